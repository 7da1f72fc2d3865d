/*
 * Shows modal message boxes and turns the user's answer into a bool. Show has MakeBox build the
 * box for the kind of message, runs it until it closes and compares the clicked button with the
 * affirmative one MakeBox reported.
 */
#include "app/qt/QtMessageSink.h"

#include <QApplication>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include "app/qt/AppTexts.h"
#include "document/Texts.h"

namespace {

QString qText(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// The caller owns the box and the box owns its buttons, so affirmative is valid only while the box
// lives.
std::unique_ptr<QMessageBox> TQtMessageSink::MakeBox(MessageKind kind, const std::string& text,
                                                     QWidget* parent,
                                                     QAbstractButton*& affirmative) {
    auto box = std::make_unique<QMessageBox>(parent);
    KeepModalInView(*box);
    box->setWindowTitle(qText(kind == MessageKind::Warning
                                  ? Text(TTextId::CaptionWarning)
                                  : AppText(TAppTextId::ApplicationTitle)));
    box->setText(qText(text));
    switch (kind) {
        case MessageKind::Error:
            box->setIcon(QMessageBox::Critical);
            break;
        case MessageKind::Warning:
            box->setIcon(QMessageBox::Warning);
            break;
        case MessageKind::Information:
            box->setIcon(QMessageBox::Information);
            break;
        case MessageKind::Confirmation:
            box->setIcon(QMessageBox::Question);
            break;
    }
    switch (kind) {
        case MessageKind::Confirmation: {
            affirmative =
                box->addButton(qText(AppText(TAppTextId::ButtonYes)), QMessageBox::YesRole);
            QPushButton* no =
                box->addButton(qText(AppText(TAppTextId::ButtonNo)), QMessageBox::NoRole);
            // A stray Enter or Escape must not confirm.
            box->setDefaultButton(no);
            box->setEscapeButton(no);
            break;
        }
        // Yes is the only button, so Enter and Escape both close the box through it.
        case MessageKind::Warning: {
            QPushButton* yes =
                box->addButton(qText(AppText(TAppTextId::ButtonYes)), QMessageBox::AcceptRole);
            box->setDefaultButton(yes);
            box->setEscapeButton(yes);
            affirmative = yes;
            break;
        }
        case MessageKind::Error:
        case MessageKind::Information: {
            QPushButton* ok =
                box->addButton(qText(AppText(TAppTextId::ButtonOk)), QMessageBox::AcceptRole);
            box->setDefaultButton(ok);
            box->setEscapeButton(ok);
            affirmative = ok;
            break;
        }
    }
    return box;
}

// An open modal dialog comes first, since it blocks input to other windows; the fallback serves
// when the program has no active window.
QWidget* ModalParent(QWidget* fallback) {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    return fallback;
}

void KeepModalInView(QWidget& dialog) {
    // Belongs before the dialog is shown, since changing a window flag hides a visible widget.
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    QWidget* shown = &dialog;
    // The zero delay puts this off until the event loop runs, which for Show is inside exec, after
    // the box is shown. With the dialog as context, the call is dropped if the dialog is destroyed
    // first.
    QTimer::singleShot(0, shown, [shown]() {
        shown->raise();
        shown->activateWindow();
    });
}

bool TQtMessageSink::Show(MessageKind kind, const std::string& text) {
    QAbstractButton* affirmative = nullptr;
    const std::unique_ptr<QMessageBox> box = MakeBox(kind, text, BoxParent(FParent), affirmative);
    box->exec();
    // Only a confirmation can give false: Escape counts as a click on No, the escape button
    // MakeBox set.
    return kind != MessageKind::Confirmation || box->clickedButton() == affirmative;
}
