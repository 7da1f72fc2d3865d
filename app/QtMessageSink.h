#pragma once
// Messages for the user as modal message boxes: error and information with
// OK, warning with OK, confirmation with Yes and No. Titles and button texts
// are the program's own, in the current language.
#include "platform/MessageSink.h"

class QWidget;

class TQtMessageSink : public TMessageSink {
public:
    explicit TQtMessageSink(QWidget* parent = nullptr) : FParent(parent) {}
    void SetParent(QWidget* parent) { FParent = parent; }
    bool Show(MessageKind kind, const std::string& text) override;

private:
    QWidget* FParent;
};
