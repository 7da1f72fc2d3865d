/*
 * Asks whether an event file is replayed plainly or by a factor from a fixed list. The dialog
 * holds two radio buttons and the list; Scale hands their state to ReplayScaleFor, which turns it
 * into a number without touching a widget. AskReplayScale runs the dialog and writes to the
 * caller's variable only after OK, so a cancelled dialog leaves the old value in place.
 */
#include "app/dialogs/ReplayOptionsDialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/qt/AppTexts.h"
#include "app/qt/QtMessageSink.h"
#include "document/Texts.h"

namespace {

constexpr float plainScale = 1.0f;

QString qText(TTextId id) {
    return QString::fromStdString(Text(id));
}

// The parent owns the label, so the caller only has to place it in a layout.
QLabel* redNote(TTextId id, QWidget* parent) {
    auto* label = new QLabel(qText(id), parent);
    label->setStyleSheet(QStringLiteral("color: red;"));
    return label;
}

class TReplayOptionsDialog : public QDialog {
public:
    explicit TReplayOptionsDialog(QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("replayOptionsDialog"));
        setWindowTitle(qText(TTextId::ReplayCaption));
        auto* layout = new QVBoxLayout(this);

        auto* choices = new QGroupBox(qText(TTextId::ReplayScaleGroup), this);
        auto* choiceLayout = new QVBoxLayout(choices);
        // Both radio buttons have the same parent, which makes them exclusive: checking one clears
        // the other.
        auto* plain = new QRadioButton(qText(TTextId::ReplayPlain), choices);
        plain->setObjectName(QStringLiteral("plain"));
        FScaled = new QRadioButton(qText(TTextId::ReplayScaled), choices);
        FScaled->setObjectName(QStringLiteral("scaled"));
        plain->setChecked(true);
        choiceLayout->addWidget(plain);
        choiceLayout->addWidget(FScaled);
        layout->addWidget(choices);

        FScaleBox = new QGroupBox(qText(TTextId::ReplayScaleBox), this);
        auto* scaleLayout = new QHBoxLayout(FScaleBox);
        FScales = new QComboBox(FScaleBox);
        FScales->setObjectName(QStringLiteral("scales"));
        // The items go in by the order of ReplayScales, so the index of the list is also the index
        // into that array; ReplayScaleFor depends on it. With one decimal the entries read "0.5",
        // "2.0" and so on.
        for (const float scale : ReplayScales) FScales->addItem(QString::number(scale, 'f', 1));
        FScales->setCurrentIndex(DefaultReplayScaleItem);
        scaleLayout->addWidget(FScales);
        scaleLayout->addWidget(new QLabel(qText(TTextId::ReplayScaleTimes), FScaleBox));
        scaleLayout->addStretch(1);
        layout->addWidget(FScaleBox);

        layout->addWidget(redNote(TTextId::ReplayNoteScaled, this));
        layout->addWidget(redNote(TTextId::ReplayNoteAppend, this));

        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
        ok->setText(QString::fromStdString(AppText(TAppTextId::ButtonOk)));
        ok->setObjectName(QStringLiteral("ok"));
        ok->setDefault(true);
        QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
        cancel->setText(qText(TTextId::ReplayCancel));
        cancel->setObjectName(QStringLiteral("cancel"));
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons);
        // The dialog keeps the size its layout asks for, and the user cannot resize it.
        layout->setSizeConstraint(QLayout::SetFixedSize);

        // The list only counts for the scaled replay.
        FScaleBox->setEnabled(false);
        // The signal reports both directions, so going back to the plain replay greys the list
        // again. It comes only on a change, which is why the starting state is set by hand above.
        connect(FScaled, &QRadioButton::toggled, FScaleBox, &QWidget::setEnabled);
    }

    // The list keeps its index while it is disabled, so the radio button has to decide: a plain
    // replay with "3.0" still showing gives 1.0.
    float Scale() const { return ReplayScaleFor(FScaled->isChecked(), FScales->currentIndex()); }

private:
    QRadioButton* FScaled = nullptr;
    QGroupBox* FScaleBox = nullptr;
    QComboBox* FScales = nullptr;
};

}  // namespace

// A combo box reports -1 when nothing is selected, hence the check at the lower end too. When
// scaled, item 0 gives 0.5 and item 4 gives 5.0, while -1 and 5 give 1.0.
float ReplayScaleFor(bool scaled, int item) {
    if (!scaled || item < 0 || item >= ReplayScaleCount) return plainScale;
    return ReplayScales[item];
}

bool AskReplayScale(QWidget* parent, float& scale) {
    TReplayOptionsDialog dialog(ModalParent(parent));
    KeepModalInView(dialog);
    if (dialog.exec() != QDialog::Accepted) return false;
    // The widgets can still be read here: exec only hides the dialog, which lives until this
    // function returns.
    scale = dialog.Scale();
    return true;
}
