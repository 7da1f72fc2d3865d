/*
 * Asks for the size of a new picture, of the canvas and of a resampled picture in three modal
 * dialogs, and holds the arithmetic behind their fields. An Ask function builds its dialog on the
 * stack, runs it and copies the result to the caller's outputs after OK. The number fields pass
 * keys and text through KeepsTypedCharacter and TypedFieldValue, so a dialog reads values already
 * in range. The new-picture dialog also loads and stores sizes in the settings and keeps its last
 * tab in a variable here; the resolution dialog sends each edit through ApplyAspectRule and takes
 * its result from ResolutionTarget.
 */
#include "app/dialogs/PictureDialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cstdint>

#include "app/qt/AppTexts.h"
#include "app/qt/QtMessageSink.h"
#include "document/Texts.h"
#include "platform/SettingsStore.h"

namespace {

// A field holds at most four digits before it jumps to its maximum.
constexpr int typedDigitsKept = 4;
constexpr int fullPercent = 100;

QString qText(TTextId id) {
    return QString::fromStdString(Text(id));
}

QString qAppText(TAppTextId id) {
    return QString::fromStdString(AppText(id));
}

// Works on copies, so no reference from std::clamp outlives its argument. low must not exceed
// high, since std::clamp is undefined then.
int keptIn(int value, int low, int high) {
    return std::clamp(value, low, high);
}

// The largest percent that keeps a side of `side` pixels within 5000.
int percentLimit(int side) {
    // A side of 0 or less has no ratio, so it gets the general maximum instead of a division.
    // Otherwise the percent is cut, not rounded: 640 gives 5000 / 640 * 100 = 781.25, so 781, as
    // 782 would already make 5004 pixels. A small side gives more than a field takes (100 gives
    // 5000), which is why ApplyAspectRule caps the result at MaxResolutionPercent.
    if (side <= 0) return MaxResolutionPercent;
    return static_cast<int>(static_cast<double>(MaxPictureSide) / side * fullPercent);
}

// Multiplies in double, so a large side times a percent cannot overflow an int, and cuts the
// fraction: 333 at 50 percent is 166.5 and becomes 166. The result can be 0, as for 30 pixels at 1
// percent; ResolutionTarget lifts that to 1.
int scaledSide(int side, int percent) {
    return static_cast<int>(static_cast<double>(side) * percent / fullPercent);
}

// A number field with its up and down arrows that takes only digits and
// re-reads itself after every key: an emptied field reads 1, a field with
// five digits or more reads its maximum.
class TDigitSpinBox : public QSpinBox {
public:
    TDigitSpinBox(int maximum, QWidget* parent) : QSpinBox(parent) {
        // MinPictureSide is the lower bound of the percent fields too, as both scales start at 1.
        setRange(MinPictureSide, maximum);
        setWrapping(false);
        // A group separator, as in 5,000, would be refused by validate, which takes nothing but
        // digits.
        setGroupSeparatorShown(false);
        setAccelerated(true);
        setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    }

protected:
    // An empty field must be Intermediate: if it were Invalid, the last digit could not be deleted
    // to type a new number. The range is not checked here, so 7000 passes in a field that ends at
    // 5000 and is brought down by TypedFieldValue.
    QValidator::State validate(QString& input, int&) const override {
        for (const QChar character : input) {
            if (!character.isDigit()) return QValidator::Invalid;
        }
        return input.isEmpty() ? QValidator::Intermediate : QValidator::Acceptable;
    }
    int valueFromText(const QString& text) const override {
        return TypedFieldValue(text, maximum());
    }
    // Called for text that is not yet acceptable when it has to become a value; with validate as
    // above that is the empty field, which turns into "1".
    void fixup(QString& input) const override {
        input = QString::number(TypedFieldValue(input, maximum()));
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Shortcuts (select all, copy, paste) are not typed characters; the
        // validator still keeps a pasted text to digits.
        const bool shortcut =
            (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
        // Arrow keys and the like carry no text, and KeepsTypedCharacter returns true for an empty
        // string, so they still reach the spin box. A dropped key is accepted, so it does not
        // travel on to the dialog.
        if (!shortcut && !KeepsTypedCharacter(event->text())) {
            event->accept();
            return;
        }
        QSpinBox::keyPressEvent(event);
    }
    // The base class handles the release first; then the text is read, turned into a value and
    // written back if it differs. "12345" becomes 5000 in a pixel field and 1600 in a percent
    // field, and "007" becomes "7".
    void keyReleaseEvent(QKeyEvent* event) override {
        QSpinBox::keyReleaseEvent(event);
        const QString typedText = lineEdit()->text();
        setValue(TypedFieldValue(typedText, maximum()));
        const QString shown = QString::number(value());
        // setValue alone may leave the text as typed when the value did not change, as with "007"
        // after the value is already 7, so the text is compared and set here. Unchanged text is
        // left alone, which keeps the cursor where the user moved it.
        if (lineEdit()->text() != shown) lineEdit()->setText(shown);
        // A field that was changed goes on being typed at its end.
        if (shown != typedText) lineEdit()->setCursorPosition(static_cast<int>(shown.size()));
    }
};

// Makes a new label per call, because a widget can stand in one grid cell group only and each row
// needs its own unit.
QLabel* unitLabel(TTextId unit, QWidget* parent) {
    return new QLabel(qText(unit), parent);
}

// A width and a height field with their labels and units, as rows of a grid.
void addSizeRows(QGridLayout* grid, int firstRow, const QString& widthLabel,
                 const QString& heightLabel, TDigitSpinBox* width, TDigitSpinBox* height,
                 TTextId unit, QWidget* parent) {
    auto* widthCaption = new QLabel(widthLabel, parent);
    auto* heightCaption = new QLabel(heightLabel, parent);
    // The buddy lets a mnemonic in the caption's text move the focus to its field.
    widthCaption->setBuddy(width);
    heightCaption->setBuddy(height);
    grid->addWidget(widthCaption, firstRow, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(width, firstRow, 1);
    grid->addWidget(unitLabel(unit, parent), firstRow, 2);
    grid->addWidget(heightCaption, firstRow + 1, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(height, firstRow + 1, 1);
    grid->addWidget(unitLabel(unit, parent), firstRow + 1, 2);
    // Room to spare goes after the units, so the fields keep one width.
    grid->setColumnStretch(3, 1);
}

// The object name identifies the field from outside, for example through findChild. The parent
// owns the field.
TDigitSpinBox* sizeField(int maximum, const char* name, QWidget* parent) {
    auto* field = new TDigitSpinBox(maximum, parent);
    field->setObjectName(QString::fromLatin1(name));
    // Twice the width of five digits leaves room for the arrows beside the longest number, in
    // whatever font is in use.
    field->setMinimumWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("00000")) * 2);
    return field;
}

QDialogButtonBox* okCancelButtons(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    ok->setText(qAppText(TAppTextId::ButtonOk));
    ok->setObjectName(QStringLiteral("ok"));
    // Enter passes KeepsTypedCharacter as a control character, so it can reach the default button
    // from a number field.
    ok->setDefault(true);
    cancel->setText(qAppText(TAppTextId::ButtonCancel));
    cancel->setObjectName(QStringLiteral("cancel"));
    // accept is virtual, so this connection also runs the override in TNewPictureDialog, which
    // stores the size before the dialog closes.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// Call this last in a constructor: the button row goes below whatever the layout holds by then.
// The fixed size constraint ties the dialog to its size hint, so the user cannot resize it.
void finishLayout(QDialog* dialog, QVBoxLayout* layout) {
    layout->addWidget(okCancelButtons(dialog));
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// The tab the new-picture dialog showed last: the dialog opens on it again
// during the program's run, as it keeps its choice between showings.
int lastNewPictureTab = 0;

// One pair of fields serves all tabs: showTab refills it whenever the tab changes, so numbers
// edited on a tab but not confirmed with OK are lost on leaving it. The settings store is held by
// reference and must outlive the dialog.
class TNewPictureDialog : public QDialog {
public:
    TNewPictureDialog(QWidget* parent, TSettingsStore& settings)
        : QDialog(parent), FSettings(settings) {
        setObjectName(QStringLiteral("newPictureDialog"));
        setWindowTitle(qText(TTextId::NewPictureCaption));
        auto* layout = new QVBoxLayout(this);
        FTabs = new QTabBar(this);
        FTabs->setObjectName(QStringLiteral("tabs"));
        FTabs->setExpanding(false);
        // Tab indexes double as setting numbers: index 0 is labelled 1 and stored as NewWidth0 and
        // NewHeight0. The clipboard tab has to be added right after the presets, so that its index
        // equals NewPictureClipboardTab.
        for (int tab = 0; tab < NewPicturePresetCount; ++tab) {
            FTabs->addTab(QString::fromStdString(
                FormatText(TTextId::NewPictureTabPreset, {{"number", tab + 1}})));
        }
        FTabs->addTab(qText(TTextId::NewPictureTabClipboard));
        layout->addWidget(FTabs);

        auto* page = new QGroupBox(this);
        auto* grid = new QGridLayout(page);
        FWidth = sizeField(MaxPictureSide, "width", page);
        FHeight = sizeField(MaxPictureSide, "height", page);
        addSizeRows(grid, 0, qText(TTextId::NewPictureLabelWidth),
                    qText(TTextId::NewPictureLabelHeight), FWidth, FHeight, TTextId::UnitPixels,
                    page);
        layout->addWidget(page);
        finishLayout(this, layout);

        // The order matters. The tab is chosen before the signal is connected, so the fields are
        // not filled twice. The explicit showTab is needed because choosing the tab that is
        // already current sends no signal, and it must come after the connect, because falling
        // back from an empty clipboard relies on currentChanged.
        FTabs->setCurrentIndex(keptIn(lastNewPictureTab, 0, NewPictureClipboardTab));
        connect(FTabs, &QTabBar::currentChanged, this, [this](int tab) { showTab(tab); });
        showTab(FTabs->currentIndex());
    }

    int Tab() const { return FTabs->currentIndex(); }
    int Width() const { return FWidth->value(); }
    int Height() const { return FHeight->value(); }

    // Runs on OK alone, so Cancel changes neither the stored sizes nor the tab to open next time.
    // The clipboard tab's size is written too, under index 5, although showTab fills that tab from
    // the clipboard.
    void accept() override {
        const int tab = Tab();
        FSettings.WriteInteger(kSettingsKey, NewWidthSetting(tab).toStdString(), Width());
        FSettings.WriteInteger(kSettingsKey, NewHeightSetting(tab).toStdString(), Height());
        lastNewPictureTab = tab;
        QDialog::accept();
    }

private:
    TSettingsStore& FSettings;
    QTabBar* FTabs = nullptr;
    TDigitSpinBox* FWidth = nullptr;
    TDigitSpinBox* FHeight = nullptr;

    // Without an image on the clipboard, the tab switches to 0; that signal calls showTab(0),
    // which has filled the fields by the time setCurrentIndex returns, so the outer call just
    // leaves.
    void showTab(int tab) {
        if (tab == NewPictureClipboardTab) {
            const QImage image = QApplication::clipboard()->image();
            if (image.isNull()) {
                FTabs->setCurrentIndex(0);  // shows tab 0 through currentChanged
                return;
            }
            // An image of 6000 x 400 is offered as 5000 x 400: each side is limited by itself,
            // without keeping the ratio.
            FWidth->setValue(keptIn(image.width(), MinPictureSide, MaxPictureSide));
            FHeight->setValue(keptIn(image.height(), MinPictureSide, MaxPictureSide));
            return;
        }
        int width = DefaultNewPictureWidth;
        int height = DefaultNewPictureHeight;
        ReadNewPictureSize(FSettings, tab, width, height);
        FWidth->setValue(width);
        FHeight->setValue(height);
    }
};

// Collects a size and one of nine anchors. The two sides are independent here, and the dialog
// changes nothing itself; AskCanvasSize reads the choice after OK.
class TCanvasSizeDialog : public QDialog {
public:
    TCanvasSizeDialog(QWidget* parent, int currentWidth, int currentHeight, const QString& fileName)
        : QDialog(parent) {
        setObjectName(QStringLiteral("canvasSizeDialog"));
        setWindowTitle(PictureSizeCaption(qText(TTextId::TextSizeTitle), fileName, currentWidth,
                                          currentHeight));
        auto* layout = new QVBoxLayout(this);
        auto* grid = new QGridLayout;
        FWidth = sizeField(MaxPictureSide, "width", this);
        FHeight = sizeField(MaxPictureSide, "height", this);
        // The caption shows the current size as it is, while the fields start from it limited to
        // 1..5000.
        FWidth->setValue(keptIn(currentWidth, MinPictureSide, MaxPictureSide));
        FHeight->setValue(keptIn(currentHeight, MinPictureSide, MaxPictureSide));
        addSizeRows(grid, 0, qText(TTextId::CanvasSizeLabelWidth),
                    qText(TTextId::CanvasSizeLabelHeight), FWidth, FHeight, TTextId::UnitPixels,
                    this);
        layout->addLayout(grid);

        // The order is part of the anchor numbering: the index into this array becomes the
        // button's id, its place in the grid and the value Anchor returns. Anchor 5, for example,
        // lands in row 5 / 3 = 1, column 5 % 3 = 2, the right end of the middle row.
        static constexpr std::array<TTextId, 9> anchorTexts = {
            TTextId::CanvasSizeAnchorTopLeft,    TTextId::CanvasSizeAnchorTop,
            TTextId::CanvasSizeAnchorTopRight,   TTextId::CanvasSizeAnchorLeft,
            TTextId::CanvasSizeAnchorCentre,     TTextId::CanvasSizeAnchorRight,
            TTextId::CanvasSizeAnchorBottomLeft, TTextId::CanvasSizeAnchorBottom,
            TTextId::CanvasSizeAnchorBottomRight};
        auto* anchors = new QGroupBox(qText(TTextId::CanvasSizeAnchorGroup), this);
        auto* anchorGrid = new QGridLayout(anchors);
        FAnchors = new QButtonGroup(this);
        constexpr int anchorColumns = 3;
        for (int anchor = 0; anchor < static_cast<int>(anchorTexts.size()); ++anchor) {
            auto* button = new QRadioButton(qText(anchorTexts[anchor]), anchors);
            button->setObjectName(QStringLiteral("anchor%1").arg(anchor));
            FAnchors->addButton(button, anchor);
            anchorGrid->addWidget(button, anchor / anchorColumns, anchor % anchorColumns);
        }
        FAnchors->button(AnchorCentre)->setChecked(true);
        layout->addWidget(anchors);
        finishLayout(this, layout);
    }

    int Width() const { return FWidth->value(); }
    int Height() const { return FHeight->value(); }
    int Anchor() const {
        // checkedId is -1 when no button is checked; the centre stands in, so callers get 0..8.
        const int checked = FAnchors->checkedId();
        return checked < 0 ? AnchorCentre : checked;
    }

private:
    TDigitSpinBox* FWidth = nullptr;
    TDigitSpinBox* FHeight = nullptr;
    QButtonGroup* FAnchors = nullptr;
};

// Holds a pixel pair and a percent pair on two pages. The pairs are not converted into each other:
// 150 percent on one page leaves the pixel fields as they were, and the page in front on OK
// decides which pair counts.
class TResolutionDialog : public QDialog {
public:
    TResolutionDialog(QWidget* parent, int currentWidth, int currentHeight, const QString& fileName)
        : QDialog(parent), FCurrentWidth(currentWidth), FCurrentHeight(currentHeight) {
        setObjectName(QStringLiteral("resolutionDialog"));
        setWindowTitle(PictureSizeCaption(qText(TTextId::TextResolutionTitle), fileName,
                                          currentWidth, currentHeight));
        auto* layout = new QVBoxLayout(this);
        FPages = new QTabWidget(this);
        FPages->setObjectName(QStringLiteral("pages"));

        auto* pixelPage = new QWidget(FPages);
        auto* pixelGrid = new QGridLayout(pixelPage);
        FPixelX = sizeField(MaxPictureSide, "pixelX", pixelPage);
        FPixelY = sizeField(MaxPictureSide, "pixelY", pixelPage);
        addSizeRows(pixelGrid, 0, qText(TTextId::ResolutionLabelWidth),
                    qText(TTextId::ResolutionLabelHeight), FPixelX, FPixelY, TTextId::UnitPixels,
                    pixelPage);
        FPages->addTab(pixelPage, qText(TTextId::ResolutionTabPixels));

        auto* percentPage = new QWidget(FPages);
        auto* percentGrid = new QGridLayout(percentPage);
        FPercentX = sizeField(MaxResolutionPercent, "percentX", percentPage);
        FPercentY = sizeField(MaxResolutionPercent, "percentY", percentPage);
        addSizeRows(percentGrid, 0, qText(TTextId::ResolutionLabelWidth),
                    qText(TTextId::ResolutionLabelHeight), FPercentX, FPercentY,
                    TTextId::UnitPercent, percentPage);
        // Must stay the second page, since Target takes index 1 to mean percent.
        FPages->addTab(percentPage, qText(TTextId::ResolutionTabPercent));
        layout->addWidget(FPages);

        FKeepAspect = new QCheckBox(qText(TTextId::ResolutionKeepAspect), this);
        FKeepAspect->setObjectName(QStringLiteral("keepAspect"));
        FKeepAspect->setChecked(true);
        layout->addWidget(FKeepAspect);

        auto* caution = new QLabel(qText(TTextId::ResolutionCaution), this);
        caution->setStyleSheet(QStringLiteral("color: #800000;"));
        caution->setWordWrap(true);
        layout->addWidget(caution);
        finishLayout(this, layout);

        // The percent fields start from the struct's defaults of 100. The fields are filled before
        // the signals are connected, so opening the dialog does not count as an edit.
        TResolutionFields fields;
        fields.FPixelX = currentWidth;
        fields.FPixelY = currentHeight;
        showFields(fields);

        for (TDigitSpinBox* field : {FPixelX, FPercentX}) {
            connect(field, &QSpinBox::valueChanged, this, [this] { fieldEdited(true); });
        }
        for (TDigitSpinBox* field : {FPixelY, FPercentY}) {
            connect(field, &QSpinBox::valueChanged, this, [this] { fieldEdited(false); });
        }
        // Switching the box on makes the sides agree at once. FEditingX is read when the box is
        // toggled, so the side edited last is kept and the other one follows.
        connect(FKeepAspect, &QCheckBox::toggled, this, [this] { fieldEdited(FEditingX); });
    }

    void Target(int& width, int& height) const {
        ResolutionTarget(fields(), FPages->currentIndex() == 1, FCurrentWidth, FCurrentHeight,
                         width, height);
    }

private:
    int FCurrentWidth;
    int FCurrentHeight;
    bool FEditingX = true;  // the width was the side edited last
    bool FShowing = false;  // the fields are being set from the rule
    QTabWidget* FPages = nullptr;
    TDigitSpinBox* FPixelX = nullptr;
    TDigitSpinBox* FPixelY = nullptr;
    TDigitSpinBox* FPercentX = nullptr;
    TDigitSpinBox* FPercentY = nullptr;
    QCheckBox* FKeepAspect = nullptr;

    TResolutionFields fields() const {
        return {FPixelX->value(), FPixelY->value(), FPercentX->value(), FPercentY->value()};
    }

    // Each setValue may send valueChanged, which leads back into fieldEdited. FShowing stops that;
    // otherwise setting the height here would count as a height edit, flip FEditingX and start the
    // rule again with half of the fields updated.
    void showFields(const TResolutionFields& fields) {
        FShowing = true;
        FPixelX->setValue(fields.FPixelX);
        FPixelY->setValue(fields.FPixelY);
        FPercentX->setValue(fields.FPercentX);
        FPercentY->setValue(fields.FPercentY);
        FShowing = false;
    }

    // Takes a snapshot of the four fields, lets ApplyAspectRule correct it and writes it back, so
    // both the edited field and its partner may change.
    void fieldEdited(bool editingX) {
        if (FShowing) return;
        FEditingX = editingX;
        TResolutionFields now = fields();
        ApplyAspectRule(now, FCurrentWidth, FCurrentHeight, FKeepAspect->isChecked(), FEditingX);
        showFields(now);
    }
};

}  // namespace

bool KeepsTypedCharacter(const QString& typed) {
    for (const QChar character : typed) {
        // isDigit is also true for digits of other scripts, such as full-width ones; the bound of
        // 0x80 leaves 0 to 9. A single refused character refuses the whole string, so "1a" gives
        // false, while an empty string gives true.
        if (character.isDigit() && character.unicode() < 0x80) continue;
        if (character.category() == QChar::Other_Control) continue;
        return false;
    }
    return true;
}

int TypedFieldValue(const QString& text, int maximum) {
    if (text.isEmpty()) return MinPictureSide;
    // Counts characters, not the number's size, so "00012" also gives the maximum. Checking the
    // length before toInt means a long pasted number never gets as far as overflowing.
    if (text.size() > typedDigitsKept) return maximum;
    bool isNumber = false;
    const int number = text.toInt(&isNumber);
    if (!isNumber) return MinPictureSide;
    // "0" becomes 1, and "9999" becomes 5000 in a pixel field or 1600 in a percent field.
    return keptIn(number, MinPictureSide, maximum);
}

QString NewWidthSetting(int tab) {
    return QStringLiteral("NewWidth%1").arg(tab);
}

QString NewHeightSetting(int tab) {
    return QStringLiteral("NewHeight%1").arg(tab);
}

// What width and height held before is not used: the locals start from the default size and are
// then read from the settings. Each side is limited by itself, so a stored 9000 x 0 comes back as
// 5000 x 1.
void ReadNewPictureSize(const TSettingsStore& settings, int tab, int& width, int& height) {
    int32_t storedWidth = DefaultNewPictureWidth;
    int32_t storedHeight = DefaultNewPictureHeight;
    settings.ReadInteger(kSettingsKey, NewWidthSetting(tab).toStdString(), storedWidth);
    settings.ReadInteger(kSettingsKey, NewHeightSetting(tab).toStdString(), storedHeight);
    width = keptIn(storedWidth, MinPictureSide, MaxPictureSide);
    height = keptIn(storedHeight, MinPictureSide, MaxPictureSide);
}

void ApplyAspectRule(TResolutionFields& fields, int width, int height, bool keepAspect,
                     bool editingX) {
    // The divisions below need positive sides; without them the fields stay as they are.
    if (width <= 0 || height <= 0) return;
    fields.FPixelX = keptIn(fields.FPixelX, MinPictureSide, MaxPictureSide);
    fields.FPixelY = keptIn(fields.FPixelY, MinPictureSide, MaxPictureSide);
    // For a 480 x 640 picture the limits are 1041 and 781 percent, so the longer side has the
    // lower limit.
    const int limitX = std::min(percentLimit(width), MaxResolutionPercent);
    const int limitY = std::min(percentLimit(height), MaxResolutionPercent);
    fields.FPercentX = keptIn(fields.FPercentX, MinPictureSide, limitX);
    fields.FPercentY = keptIn(fields.FPercentY, MinPictureSide, limitY);
    if (!keepAspect) return;

    // The side that follows is worked out from the edited one; where it would
    // pass 5000 pixels it stops there and the edited side is cut back to the
    // same ratio.
    if (editingX) {
        // With 640 x 480 and a width of 1000, the height is 1000 / 640 * 480 = 750. With 480 x 640
        // and a width of 4000 it would be 5333, so the height stops at 5000 and the width becomes
        // 5000 / 640 * 480 = 3750.
        const double followed = static_cast<double>(fields.FPixelX) / width * height;
        if (followed > MaxPictureSide) {
            fields.FPixelY = MaxPictureSide;
            fields.FPixelX =
                keptIn(static_cast<int>(static_cast<double>(MaxPictureSide) / height * width),
                       MinPictureSide, MaxPictureSide);
        } else {
            // A very flat picture can give less than one pixel: for 5000 x 1 and a width of 100
            // the height is 0.02, which is cut to 0 and raised to 1.
            fields.FPixelY = std::max(static_cast<int>(followed), MinPictureSide);
        }
        // The shared percent must suit both sides. FPercentX is already within limitX, so the
        // height's limit is all that is left to apply: 900 on a 480 x 640 picture becomes 781 for
        // both.
        fields.FPercentX = std::min(fields.FPercentX, limitY);
        fields.FPercentY = fields.FPercentX;
    } else {
        // The same rule with the sides exchanged: 640 x 480 with a height of 4000 would need a
        // width of 5333, so it becomes 5000 x 3750.
        const double followed = static_cast<double>(fields.FPixelY) / height * width;
        if (followed > MaxPictureSide) {
            fields.FPixelX = MaxPictureSide;
            fields.FPixelY =
                keptIn(static_cast<int>(static_cast<double>(MaxPictureSide) / width * height),
                       MinPictureSide, MaxPictureSide);
        } else {
            fields.FPixelX = std::max(static_cast<int>(followed), MinPictureSide);
        }
        fields.FPercentY = std::min(fields.FPercentY, limitX);
        fields.FPercentX = fields.FPercentY;
    }
}

void ResolutionTarget(const TResolutionFields& fields, bool percentPage, int width, int height,
                      int& newWidth, int& newHeight) {
    // 640 x 480 at 150 percent gives 960 x 720. The limits below are applied again because the
    // percent values need not have passed ApplyAspectRule: 5000 at 1600 percent would be 80000.
    const int wantedWidth = percentPage ? scaledSide(width, fields.FPercentX) : fields.FPixelX;
    const int wantedHeight = percentPage ? scaledSide(height, fields.FPercentY) : fields.FPixelY;
    newWidth = keptIn(wantedWidth, MinPictureSide, MaxPictureSide);
    newHeight = keptIn(wantedHeight, MinPictureSide, MaxPictureSide);
}

QString PictureSizeCaption(const QString& title, const QString& fileName, int width, int height) {
    // A path that ends in a slash has an empty file name, so it gets the short form of the caption
    // as well.
    const QString name = QFileInfo(fileName).fileName();
    const QString size = QStringLiteral("%1*%2").arg(width).arg(height);
    if (name.isEmpty()) return title + QStringLiteral(" - ") + size;
    // The name is joined on rather than filled in with arg, so a file name that contains "%1"
    // appears unchanged.
    return title + QStringLiteral(" - ") + name + QLatin1Char(' ') + size;
}

bool AskNewPictureSize(QWidget* parent, TSettingsStore& settings, int& width, int& height) {
    TNewPictureDialog dialog(ModalParent(parent), settings);
    KeepModalInView(dialog);
    if (dialog.exec() != QDialog::Accepted) return false;
    // exec hides the dialog but does not destroy it, so its fields can still be read.
    width = dialog.Width();
    height = dialog.Height();
    return true;
}

bool AskCanvasSize(QWidget* parent, int currentWidth, int currentHeight, int& width, int& height,
                   int& anchor, const QString& fileName) {
    TCanvasSizeDialog dialog(ModalParent(parent), currentWidth, currentHeight, fileName);
    KeepModalInView(dialog);
    if (dialog.exec() != QDialog::Accepted) return false;
    width = dialog.Width();
    height = dialog.Height();
    anchor = dialog.Anchor();
    return true;
}

bool AskResolution(QWidget* parent, int currentWidth, int currentHeight, int& width, int& height,
                   const QString& fileName) {
    // The aspect rule needs a real ratio, so an empty picture is refused without showing a dialog;
    // the caller gets the same false as for Cancel.
    if (currentWidth <= 0 || currentHeight <= 0) return false;
    TResolutionDialog dialog(ModalParent(parent), currentWidth, currentHeight, fileName);
    KeepModalInView(dialog);
    if (dialog.exec() != QDialog::Accepted) return false;
    dialog.Target(width, height);
    return true;
}
