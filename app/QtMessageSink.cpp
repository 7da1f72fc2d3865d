/*
 * Shows a message in a modal box and returns the user's answer. The kind picks the icon first and
 * then the buttons: a confirmation gets Yes and No, the other kinds a single OK. The call blocks
 * until the box is closed.
 */
#include "app/QtMessageSink.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include "app/AppTexts.h"

bool TQtMessageSink::Show(MessageKind kind, const std::string& text) {
    QMessageBox box(FParent);
    box.setWindowTitle(QString::fromStdString(AppText(TAppTextId::ApplicationTitle)));
    box.setText(QString::fromStdString(text));
    switch (kind) {
        case MessageKind::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case MessageKind::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case MessageKind::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MessageKind::Confirmation:
            box.setIcon(QMessageBox::Question);
            break;
    }
    if (kind == MessageKind::Confirmation) {
        QPushButton* yes = box.addButton(QString::fromStdString(AppText(TAppTextId::ButtonYes)),
                                         QMessageBox::YesRole);
        QPushButton* no = box.addButton(QString::fromStdString(AppText(TAppTextId::ButtonNo)),
                                        QMessageBox::NoRole);
        // Enter on the freshly opened box and Escape both mean No, so a confirmation needs a
        // deliberate Yes to return true.
        box.setDefaultButton(no);
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() == yes;
    }
    QPushButton* ok = box.addButton(QString::fromStdString(AppText(TAppTextId::ButtonOk)),
                                    QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
    // True however the OK box was closed, so the result carries no answer for these kinds.
    return true;
}
