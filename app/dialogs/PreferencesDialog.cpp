/*
 * Loads the program's preferences from the settings, lets the user edit some of them in a modal
 * dialog and stores them again. EditPreferences runs that path: ReadPreferences fills a
 * TPreferences, the dialog works on its own copy, and after OK the result of Chosen goes to
 * WritePreferences. Reading and writing use the same setting names, so a preference added to one
 * must be added to the other.
 */
#include "app/dialogs/PreferencesDialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>

#include "app/canvas/CanvasWindow.h"
#include "app/qt/AppTexts.h"
#include "document/Texts.h"
#include "platform/SettingsStore.h"

// Two constants name the same setting, and this keeps them equal at compile time. The + 1 includes
// the terminating zero in the comparison, so a name that merely begins with the other does not
// pass.
static_assert(std::char_traits<char>::compare(
                  BrushOutlinePreferenceSetting, TCanvasWindow::BrushOutlineSetting,
                  std::char_traits<char>::length(BrushOutlinePreferenceSetting) + 1) == 0,
              "the canvas reads the preference the dialog stores");

namespace {

// One step for both the tick marks and the page keys, so a page step moves the slider by one tick.
constexpr int jpegTickInterval = 10;

QString qText(TTextId id) {
    return QString::fromStdString(Text(id));
}

// The value passed in is the default: it is replaced when the store reports a stored number and
// stays as it is otherwise. The local gives ReadInteger the int32_t it takes.
void readInteger(const TSettingsStore& settings, const char* name, int& value) {
    int32_t stored = value;
    if (settings.ReadInteger(kSettingsKey, name, stored)) value = stored;
}

// Shows the JPEG quality and the brush outline. The tablet values have no controls here, but they
// travel through in FPreferences.
class TPreferencesDialog : public QDialog {
public:
    // Qt::CustomizeWindowHint drops the default title bar buttons, so the window keeps a title
    // without a close button and is left through OK, Cancel or Escape.
    TPreferencesDialog(QWidget* parent, const TPreferences& preferences)
        : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                              Qt::CustomizeWindowHint),
          FPreferences(preferences) {
        setObjectName(QStringLiteral("preferencesDialog"));
        setWindowTitle(qText(TTextId::PreferencesCaption));
        auto* layout = new QVBoxLayout(this);

        auto* grid = new QGridLayout;
        auto* jpegLabel = new QLabel(qText(TTextId::PreferencesLabelJpeg), this);
        FQuality = new QSlider(Qt::Horizontal, this);
        FQuality->setObjectName(QStringLiteral("jpegQuality"));
        FQuality->setRange(TPreferences::MinJpegQuality, TPreferences::MaxJpegQuality);
        FQuality->setTickInterval(jpegTickInterval);
        FQuality->setTickPosition(QSlider::TicksBelow);
        FQuality->setPageStep(jpegTickInterval);
        FQuality->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 24);
        jpegLabel->setBuddy(FQuality);
        FQualityText = new QLabel(this);
        FQualityText->setObjectName(QStringLiteral("jpegQualityText"));
        // Reserves room for the widest text, "[100%]", so the slider does not change its length
        // while the number goes from two digits to three.
        FQualityText->setMinimumWidth(
            FQualityText->fontMetrics().horizontalAdvance(JpegQualityText(100)));
        FQualityText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(jpegLabel, 0, 0);
        grid->addWidget(FQuality, 0, 1);
        grid->addWidget(FQualityText, 0, 2);
        grid->setColumnStretch(1, 1);
        layout->addLayout(grid);

        FOutline = new QCheckBox(qText(TTextId::PreferencesBrushOutline), this);
        FOutline->setObjectName(QStringLiteral("brushOutline"));
        FOutline->setChecked(preferences.FBrushOutline);
        layout->addWidget(FOutline);

        auto* note = new QLabel(qText(TTextId::PreferencesTabletNote), this);
        note->setWordWrap(true);
        note->setObjectName(QStringLiteral("tabletNote"));
        note->setStyleSheet(QStringLiteral("color: #505050;"));  // a remark, not a setting
        layout->addWidget(note);

        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
        ok->setText(QString::fromStdString(AppText(TAppTextId::ButtonOk)));
        ok->setObjectName(QStringLiteral("ok"));
        ok->setDefault(true);
        QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
        cancel->setText(QString::fromStdString(AppText(TAppTextId::ButtonCancel)));
        cancel->setObjectName(QStringLiteral("cancel"));
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons);

        // Connected before the first setValue, so the text follows the slider from the start.
        connect(FQuality, &QSlider::valueChanged, this,
                [this](int quality) { FQualityText->setText(JpegQualityText(quality)); });
        FQuality->setValue(preferences.FJpegQuality);
        // setValue sends no signal when the slider already stands at that value, so the text is
        // set once by hand. It is read from the slider, which has limited the value to its range.
        FQualityText->setText(JpegQualityText(FQuality->value()));
        // The note wraps to the width the controls above it need.
        note->setMaximumWidth(std::max(sizeHint().width(), 360));
        // Keeps the dialog at its size hint, including the wrapped note, so the user cannot resize
        // it.
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }

    // Starts from the copy taken at construction, so preferences without a control, such as the
    // tablet area, are written back unchanged instead of being reset to defaults.
    TPreferences Chosen() const {
        TPreferences chosen = FPreferences;
        chosen.FJpegQuality = FQuality->value();
        chosen.FBrushOutline = FOutline->isChecked();
        return chosen;
    }

private:
    TPreferences FPreferences;
    QSlider* FQuality = nullptr;
    QLabel* FQualityText = nullptr;
    QCheckBox* FOutline = nullptr;
};

}  // namespace

// Starts from the defaults in TPreferences and overwrites them with what is stored. Just the JPEG
// quality is brought into its range; the tablet numbers are passed on as read, so code that uses
// them cannot count on limits from here.
TPreferences ReadPreferences(const TSettingsStore& settings) {
    TPreferences preferences;
    readInteger(settings, JpegQualitySetting, preferences.FJpegQuality);
    preferences.FJpegQuality = std::clamp(preferences.FJpegQuality, TPreferences::MinJpegQuality,
                                          TPreferences::MaxJpegQuality);
    settings.ReadBool(kSettingsKey, TabletCorrectSetting, preferences.FTabletCorrect);
    readInteger(settings, TabletCorrectXSetting, preferences.FTabletX);
    readInteger(settings, TabletCorrectYSetting, preferences.FTabletY);
    readInteger(settings, TabletCorrectWidthSetting, preferences.FTabletWidth);
    readInteger(settings, TabletCorrectHeightSetting, preferences.FTabletHeight);
    settings.ReadBool(kSettingsKey, BrushOutlinePreferenceSetting, preferences.FBrushOutline);
    return preferences;
}

// Uses &= rather than &&, so a failed write does not keep the later ones from being tried. The
// result is true when every write succeeded; after false, some of the values may have been stored.
bool WritePreferences(TSettingsStore& settings, const TPreferences& preferences) {
    bool written =
        settings.WriteInteger(kSettingsKey, JpegQualitySetting, preferences.FJpegQuality);
    written &= settings.WriteBool(kSettingsKey, TabletCorrectSetting, preferences.FTabletCorrect);
    written &= settings.WriteInteger(kSettingsKey, TabletCorrectXSetting, preferences.FTabletX);
    written &= settings.WriteInteger(kSettingsKey, TabletCorrectYSetting, preferences.FTabletY);
    written &=
        settings.WriteInteger(kSettingsKey, TabletCorrectWidthSetting, preferences.FTabletWidth);
    written &=
        settings.WriteInteger(kSettingsKey, TabletCorrectHeightSetting, preferences.FTabletHeight);
    written &=
        settings.WriteBool(kSettingsKey, BrushOutlinePreferenceSetting, preferences.FBrushOutline);
    return written;
}

QString JpegQualityText(int quality) {
    // The second percent sign has no digit after it, so arg leaves it as text: 85 gives "[85%]".
    return QStringLiteral("[%1%]").arg(quality);
}

// The return value tells whether the user confirmed. On Cancel nothing is written, so the stored
// preferences stay as they were.
bool EditPreferences(QWidget* parent, TSettingsStore& settings) {
    TPreferencesDialog dialog(parent, ReadPreferences(settings));
    if (dialog.exec() != QDialog::Accepted) return false;
    WritePreferences(settings, dialog.Chosen());
    return true;
}
