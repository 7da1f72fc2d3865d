#pragma once
// Messages for the user as modal message boxes: error and information with
// OK, warning with a single Yes under the caption "警告" (in the current
// language), confirmation with Yes and No. Titles and button texts are the
// program's own, in the current language. A box belongs to the window the
// user is in and is kept above the tool windows, which stay above the
// other windows: a box under one of them would look like a frozen program.
#include <QMessageBox>
#include <memory>

#include "platform/MessageSink.h"

class QWidget;

// The window a modal question belongs to: the modal dialog that is open,
// else the active window (a tool window too), else `fallback`.
QWidget* ModalParent(QWidget* fallback);
// Keeps a modal question in view: above the tool windows (which stay above
// the other windows) and raised once it is shown, since a window manager
// may map it under the window that had the focus. Called before it runs.
void KeepModalInView(QWidget& dialog);

class TQtMessageSink : public TMessageSink {
public:
    explicit TQtMessageSink(QWidget* parent = nullptr) : FParent(parent) {}
    void SetParent(QWidget* parent) { FParent = parent; }
    // Shows the box modally; true for Yes (and for the boxes that only
    // acknowledge).
    bool Show(MessageKind kind, const std::string& text) override;

    // The box Show runs: caption, icon and buttons of the kind, the default
    // and escape buttons set. `affirmative` is the button that means Yes or
    // OK.
    static std::unique_ptr<QMessageBox> MakeBox(MessageKind kind, const std::string& text,
                                                QWidget* parent, QAbstractButton*& affirmative);
    // The window a box belongs to (ModalParent).
    static QWidget* BoxParent(QWidget* fallback) { return ModalParent(fallback); }

private:
    QWidget* FParent;
};
