// The picture size, preferences, replay options and quick help dialogs: the
// rules of their fields as plain functions, then each dialog driven through
// its widgets, checking what it returns and what it stores.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>

#include "app/dialogs/PictureDialogs.h"
#include "app/dialogs/PreferencesDialog.h"
#include "app/dialogs/QuickHelpDialog.h"
#include "app/dialogs/ReplayOptionsDialog.h"
#include "document/Texts.h"
#include "platform/SettingsStore.h"

namespace {

// Runs `drive` on the modal dialog as soon as it is shown; the dialog's own
// event loop runs it, so the call that opened the dialog returns after the
// drive has pressed OK or Cancel.
void whenDialogShows(std::function<void(QDialog&)> drive) {
    // Call this just before the call that opens the dialog, once for each dialog: that call blocks
    // until the dialog closes, and the poll stops after its first find. With an interval of 0 the
    // timer fires on every pass of the event loop, which the dialog itself is running by then.
    auto* poll = new QTimer;
    poll->setInterval(0);
    // Both captures are copies, because this function has returned long before the timer fires.
    QObject::connect(poll, &QTimer::timeout, [poll, drive] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) return;
        // Stopped before the drive runs: a drive may process events itself, and a timer still
        // running would then start it a second time on the same dialog.
        poll->stop();
        // The timer is still emitting its signal here, so it can only be deleted later.
        poll->deleteLater();
        drive(*dialog);
    });
    poll->start();
}

// Finds a widget by its object name. If there is none, the test is marked as failed and the dialog
// rejected, so the blocked call that opened it returns instead of hanging. The caller still needs
// a reference, so it gets a static spare widget, one for each type, and the rest of the drive runs
// on that harmlessly to the dialog.
template <typename T>
T& child(QDialog& dialog, const char* name) {
    T* found = dialog.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) {
        ADD_FAILURE() << "no " << name;
        dialog.reject();
        static T none;
        return none;
    }
    return *found;
}

// Selecting everything first makes the first key replace the old number. The keys arrive one by
// one, so the field's own filtering and correction run after each, as they do for a user.
void typeInto(QDialog& dialog, const char* field, const QString& keys) {
    auto& box = child<QSpinBox>(dialog, field);
    box.setFocus();
    box.selectAll();
    QTest::keyClicks(&box, keys);
}

// A click on a radio button's or check box's indicator: its label may end
// well before the middle of the widget.
void tick(QAbstractButton& button) {
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(8, button.height() / 2));
}

void press(QDialog& dialog, const char* button) {
    QTest::mouseClick(&child<QPushButton>(dialog, button), Qt::LeftButton);
}

// A missing value is reported under its name and comes back as -1, so the caller's comparison
// fails too unless it expects -1.
int32_t storedInteger(const TSettingsStore& settings, const char* name) {
    int32_t value = -1;
    EXPECT_TRUE(settings.ReadInteger(kSettingsKey, name, value)) << name;
    return value;
}

// Each test starts in Japanese and leaves the language so.
class DialogsTest : public testing::Test {
protected:
    void SetUp() override { SetTextLanguage(TLanguage::Japanese); }
    void TearDown() override { SetTextLanguage(TLanguage::Japanese); }
    // New and empty for each test, so a test sees the defaults until it writes something itself.
    TMemorySettingsStore FSettings;
};

TEST(DialogRulesTest, TypedCharacters) {
    struct TCase {
        QString typed;
        bool kept;
    };
    // Every character has to be an ASCII digit or an editing key: "1a" falls for its second
    // character, and the full-width three is refused although it is a digit. Empty text is kept
    // because keys such as the arrows produce none and must still reach the field.
    const TCase cases[] = {
        {"7", true},  {"0", true},   {"\b", true}, {"\x7f", true},
        {"", true},   {"\t", true},  {"a", false}, {"-", false},
        {" ", false}, {".", false},  {"+", false}, {QString::fromUtf8("３"), false},
        {"12", true}, {"1a", false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(KeepsTypedCharacter(c.typed), c.kept) << c.typed.toStdString();
}

// Two rules meet here: the number is brought into the range from 1 to the maximum, but text of
// five or more characters gives the maximum whatever its value.
TEST(DialogRulesTest, TypedFieldValue) {
    struct TCase {
        QString text;
        int maximum;
        int value;
    };
    const TCase cases[] = {
        {"", MaxPictureSide, 1},   // an emptied field reads 1
        {"0", MaxPictureSide, 1},  // below the range
        {"1", MaxPictureSide, 1},
        {"640", MaxPictureSide, 640},
        {"5000", MaxPictureSide, 5000},
        {"9999", MaxPictureSide, 5000},   // four digits above the limit
        {"50001", MaxPictureSide, 5000},  // five digits: the maximum
        {"00012", MaxPictureSide, 5000},  // five digits even with leading zeros
        {"0012", MaxPictureSide, 12},
        {"1600", MaxResolutionPercent, 1600},
        {"1601", MaxResolutionPercent, 1600},
        {"99999", MaxResolutionPercent, 1600},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TypedFieldValue(c.text, c.maximum), c.value) << c.text.toStdString();
    }
}

TEST(DialogRulesTest, AspectRule) {
    struct TCase {
        const char* what;
        int width, height;
        bool keepAspect, editingX;
        // The four numbers are pixel X, pixel Y, percent X and percent Y.
        TResolutionFields in, out;
    };
    // Following uses the picture's own sides: 300 * 200 / 400 = 150. A percentage is cut where its
    // side would pass 5000, rounded down: 5000 * 100 / 3000 gives 166. In the taller case 400 % of
    // 1000 fits, but copied to the side of 3000 it is cut to 166, and that goes back to X. In the
    // 100 by 5000 case X = 200 asks for Y = 10000, so Y is cut to 5000 and X returns to 100.
    const TCase cases[] = {
        {"width follows into height",
         400,
         200,
         true,
         true,
         {300, 200, 100, 100},
         {300, 150, 100, 100}},
        {"height follows into width",
         400,
         200,
         true,
         false,
         {400, 50, 100, 100},
         {100, 50, 100, 100}},
        {"no lock: the other side stays",
         400,
         200,
         false,
         true,
         {300, 200, 100, 100},
         {300, 200, 100, 100}},
        {"percent copied to the other side",
         400,
         200,
         true,
         true,
         {400, 200, 250, 100},
         {400, 200, 250, 250}},
        {"200 % of 3000 pixels is cut to 166 %",
         3000,
         1000,
         false,
         true,
         {3000, 1000, 200, 100},
         {3000, 1000, 166, 100}},
        {"cut percent carries over",
         3000,
         1000,
         true,
         true,
         {3000, 1000, 200, 100},
         {3000, 1000, 166, 166}},
        {"copied percent cut for the taller side",
         1000,
         3000,
         true,
         true,
         {1000, 3000, 400, 100},
         {1000, 3000, 166, 166}},
        {"following past 5000 cuts both sides",
         100,
         5000,
         true,
         true,
         {200, 5000, 100, 100},
         {100, 5000, 100, 100}},
        {"following below 1 stays at 1", 5000, 1, true, true, {1, 1, 100, 100}, {1, 1, 100, 100}},
    };
    for (const TCase& c : cases) {
        // The rule changes the fields in place, so it works on a copy and the table stays as
        // written.
        TResolutionFields fields = c.in;
        ApplyAspectRule(fields, c.width, c.height, c.keepAspect, c.editingX);
        EXPECT_EQ(fields.FPixelX, c.out.FPixelX) << c.what;
        EXPECT_EQ(fields.FPixelY, c.out.FPixelY) << c.what;
        EXPECT_EQ(fields.FPercentX, c.out.FPercentX) << c.what;
        EXPECT_EQ(fields.FPercentY, c.out.FPercentY) << c.what;
    }
}

TEST(DialogRulesTest, ResolutionTargetStaysWithinTheCanvasLimits) {
    struct TCase {
        TResolutionFields fields;
        bool percentPage;
        int width, height, newWidth, newHeight;
    };
    // The page decides which pair counts. In the second row the percentages win over 300 and 150:
    // 400 * 50 / 100 = 200 and 200 * 25 / 100 = 50. In the last row 1600 % of 4000 would be 64000.
    const TCase cases[] = {
        {{300, 150, 100, 100}, false, 400, 200, 300, 150},
        {{300, 150, 50, 25}, true, 400, 200, 200, 50},
        {{1, 1, 1, 1}, true, 50, 50, 1, 1},                  // 1 % of 50 pixels is not 0
        {{1, 1, 1600, 1600}, true, 4000, 4000, 5000, 5000},  // never past 5000
    };
    for (const TCase& c : cases) {
        int width = 0;
        int height = 0;
        ResolutionTarget(c.fields, c.percentPage, c.width, c.height, width, height);
        EXPECT_EQ(width, c.newWidth);
        EXPECT_EQ(height, c.newHeight);
    }
}

TEST(DialogRulesTest, CaptionsAndScales) {
    // Only the file name of the path appears, and an empty path leaves out the name together with
    // its space.
    EXPECT_EQ(PictureSizeCaption("T", "/home/a/cat.wpb", 640, 480), "T - cat.wpb 640*480");
    EXPECT_EQ(PictureSizeCaption("T", "", 640, 480), "T - 640*480");
    EXPECT_EQ(JpegQualityText(95), "[95%]");
    // With scaling off the item is ignored: item 3 alone would give 4.
    EXPECT_FLOAT_EQ(ReplayScaleFor(false, 3), 1.0f);
    // One entry more than the list has items: the loop also asks for the item just past the end,
    // which gives 1 as -1 does.
    const float scaled[] = {0.5f, 2.0f, 3.0f, 4.0f, 5.0f, 1.0f};
    for (int item = 0; item <= ReplayScaleCount; ++item) {
        EXPECT_FLOAT_EQ(ReplayScaleFor(true, item), scaled[item]) << item;
    }
    EXPECT_FLOAT_EQ(ReplayScaleFor(true, -1), 1.0f);
}

// Each tab has its own pair of settings, NewWidth and NewHeight followed by the tab's number. The
// first part reads them directly, the second goes through the dialog twice to see what OK and
// Cancel leave behind.
TEST_F(DialogsTest, NewPictureSizesAreRememberedPerTab) {
    int width = 0;
    int height = 0;
    // Nothing is stored yet, so both sides come back as the defaults.
    ReadNewPictureSize(FSettings, 2, width, height);
    EXPECT_EQ(width, DefaultNewPictureWidth);
    EXPECT_EQ(height, DefaultNewPictureHeight);
    // Values out of range are clamped when read, each to its nearer limit, rather than replaced by
    // the default.
    FSettings.WriteInteger(kSettingsKey, "NewWidth3", 90000);  // outside the range
    FSettings.WriteInteger(kSettingsKey, "NewHeight3", 0);
    ReadNewPictureSize(FSettings, 3, width, height);
    EXPECT_EQ(width, MaxPictureSide);
    EXPECT_EQ(height, MinPictureSide);
    // Emptied so that the dialog below opens without tab 3's sizes.
    FSettings.Clear();

    whenDialogShows([](QDialog& dialog) {
        child<QTabBar>(dialog, "tabs").setCurrentIndex(2);
        EXPECT_EQ(child<QSpinBox>(dialog, "width").value(), DefaultNewPictureWidth);
        typeInto(dialog, "width", "640");
        typeInto(dialog, "height", "x48a0");  // letters are dropped
        press(dialog, "ok");
    });
    // Blocks until the drive above has pressed OK; only then are the sizes handed over and stored.
    ASSERT_TRUE(AskNewPictureSize(nullptr, FSettings, width, height));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(storedInteger(FSettings, "NewWidth2"), 640);
    EXPECT_EQ(storedInteger(FSettings, "NewHeight2"), 480);
    // OK stores only the tab it was pressed on.
    EXPECT_FALSE(FSettings.ValueExists(kSettingsKey, "NewWidth0"));

    // Tab 2 shows its size again, tab 0 still the default; Cancel changes
    // nothing.
    width = height = -1;
    whenDialogShows([](QDialog& dialog) {
        auto& tabs = child<QTabBar>(dialog, "tabs");
        EXPECT_EQ(tabs.currentIndex(), 2);
        EXPECT_EQ(child<QSpinBox>(dialog, "height").value(), 480);
        tabs.setCurrentIndex(0);
        EXPECT_EQ(child<QSpinBox>(dialog, "width").value(), DefaultNewPictureWidth);
        EXPECT_EQ(child<QSpinBox>(dialog, "height").value(), DefaultNewPictureHeight);
        typeInto(dialog, "width", "1234");
        press(dialog, "cancel");
    });
    EXPECT_FALSE(AskNewPictureSize(nullptr, FSettings, width, height));
    EXPECT_EQ(width, -1);
    // The 1234 typed on tab 0 went no further than the field.
    EXPECT_FALSE(FSettings.ValueExists(kSettingsKey, "NewWidth0"));
}

TEST_F(DialogsTest, NewPictureClipboardTab) {
    QClipboard* clipboard = QApplication::clipboard();
    // The clipboard outlives a single test, so an image left in it would change the first half.
    clipboard->clear();
    int width = 0;
    int height = 0;
    whenDialogShows([](QDialog& dialog) {
        auto& tabs = child<QTabBar>(dialog, "tabs");
        tabs.setCurrentIndex(NewPictureClipboardTab);
        // Without an image the choice is turned back at once, within the call that made it.
        EXPECT_EQ(tabs.currentIndex(), 0);  // nothing to take the size of
        press(dialog, "cancel");
    });
    EXPECT_FALSE(AskNewPictureSize(nullptr, FSettings, width, height));

    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(Qt::white);
    clipboard->setImage(image);
    // Read back first, because the rest means nothing where the image does not stay.
    if (clipboard->image().isNull()) GTEST_SKIP() << "this platform keeps no clipboard";
    whenDialogShows([](QDialog& dialog) {
        child<QTabBar>(dialog, "tabs").setCurrentIndex(NewPictureClipboardTab);
        press(dialog, "ok");
    });
    ASSERT_TRUE(AskNewPictureSize(nullptr, FSettings, width, height));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    // The clipboard tab remembers its size under its number like the other tabs.
    EXPECT_EQ(storedInteger(FSettings, "NewWidth5"), 640);
    clipboard->clear();
    // The next showing opens on the first tab again rather than an empty
    // clipboard's.
    whenDialogShows([](QDialog& dialog) {
        EXPECT_EQ(child<QTabBar>(dialog, "tabs").currentIndex(), 0);
        press(dialog, "cancel");
    });
    EXPECT_FALSE(AskNewPictureSize(nullptr, FSettings, width, height));
}

TEST_F(DialogsTest, CanvasSizeFieldsAndAnchor) {
    int width = 0;
    int height = 0;
    int anchor = -1;
    whenDialogShows([](QDialog& dialog) {
        EXPECT_TRUE(
            dialog.windowTitle().startsWith(QString::fromStdString(Text(TTextId::TextSizeTitle))));
        EXPECT_TRUE(dialog.windowTitle().endsWith("cat.wpb 300*200"));
        // The button at index 4 is checked on opening although the caller's anchor holds -1.
        EXPECT_TRUE(child<QRadioButton>(dialog, "anchor4").isChecked());
        auto& widthField = child<QSpinBox>(dialog, "width");
        typeInto(dialog, "width", "9999");
        // Corrected while typing, not only on OK.
        EXPECT_EQ(widthField.text(), "5000");
        typeInto(dialog, "height", "25");
        auto& heightField = child<QSpinBox>(dialog, "height");
        // End puts the cursor behind "25"; the first Backspace leaves "2", the second empties the
        // field.
        QTest::keyClick(&heightField, Qt::Key_End);
        QTest::keyClick(&heightField, Qt::Key_Backspace);
        QTest::keyClick(&heightField, Qt::Key_Backspace);
        EXPECT_EQ(heightField.text(), "1");  // an emptied field shows 1
        // The 1 that filled the emptied field is real text with the cursor behind it, so the next
        // digit is appended to it and does not replace it.
        QTest::keyClicks(&heightField, "2");
        EXPECT_EQ(heightField.text(), "12");
        tick(child<QRadioButton>(dialog, "anchor8"));
        press(dialog, "ok");
    });
    ASSERT_TRUE(AskCanvasSize(nullptr, 300, 200, width, height, anchor, "/tmp/cat.wpb"));
    EXPECT_EQ(width, 5000);
    EXPECT_EQ(height, 12);
    // The button named anchor8 stands for the bottom right corner.
    EXPECT_EQ(anchor, AnchorBottomRight);

    whenDialogShows([](QDialog& dialog) {
        typeInto(dialog, "width", "10");
        press(dialog, "cancel");
    });
    width = -1;
    // Called without a path this time; the parameter is optional.
    EXPECT_FALSE(AskCanvasSize(nullptr, 300, 200, width, height, anchor));
    EXPECT_EQ(width, -1);
}

TEST_F(DialogsTest, ResolutionKeepsTheAspectRatio) {
    int width = 0;
    int height = 0;
    whenDialogShows([](QDialog& dialog) {
        EXPECT_TRUE(dialog.windowTitle().startsWith(
            QString::fromStdString(Text(TTextId::TextResolutionTitle))));
        EXPECT_TRUE(child<QCheckBox>(dialog, "keepAspect").isChecked());
        typeInto(dialog, "pixelX", "300");
        // The ratio is the picture's, 400 to 200, and not that of the last field values. So the
        // keys 3, 30, 300 end at exactly 150, with no rounding carried over from the first digits.
        EXPECT_EQ(child<QSpinBox>(dialog, "pixelY").value(), 150);
        press(dialog, "ok");
    });
    ASSERT_TRUE(AskResolution(nullptr, 400, 200, width, height));
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 150);

    // By percent on a 3000-pixel-wide picture: 200 % is cut to 166 %.
    whenDialogShows([](QDialog& dialog) {
        // The page open when OK is pressed decides whether pixels or percentages give the result.
        child<QTabWidget>(dialog, "pages").setCurrentIndex(1);
        typeInto(dialog, "percentX", "200");
        EXPECT_EQ(child<QSpinBox>(dialog, "percentX").value(), 166);
        EXPECT_EQ(child<QSpinBox>(dialog, "percentY").value(), 166);
        press(dialog, "ok");
    });
    ASSERT_TRUE(AskResolution(nullptr, 3000, 1000, width, height));
    // 3000 * 166 / 100 = 4980, and 1000 * 166 / 100 = 1660.
    EXPECT_EQ(width, 4980);
    EXPECT_EQ(height, 1660);

    // Without the lock each side keeps its own value; Cancel returns nothing.
    whenDialogShows([](QDialog& dialog) {
        // The box opens checked, so one click takes the lock off. With it on, a height of 50 would
        // have turned the width into 100.
        tick(child<QCheckBox>(dialog, "keepAspect"));
        typeInto(dialog, "pixelY", "50");
        EXPECT_EQ(child<QSpinBox>(dialog, "pixelX").value(), 400);
        press(dialog, "cancel");
    });
    width = -1;
    EXPECT_FALSE(AskResolution(nullptr, 400, 200, width, height));
    EXPECT_EQ(width, -1);
}

TEST_F(DialogsTest, PreferencesRoundTrip) {
    TPreferences defaults = ReadPreferences(FSettings);
    EXPECT_EQ(defaults.FJpegQuality, 80);
    EXPECT_FALSE(defaults.FTabletCorrect);
    EXPECT_EQ(defaults.FTabletWidth, 100);
    EXPECT_EQ(defaults.FTabletHeight, 100);
    EXPECT_TRUE(defaults.FBrushOutline);

    // Too high a quality is cut to 100 when read; the stored number plays no part in that.
    FSettings.WriteInteger(kSettingsKey, "JpegQuality", 500);
    EXPECT_EQ(ReadPreferences(FSettings).FJpegQuality, 100);

    // The brush outline is left as TPreferences sets it, while the other fields get values that
    // differ from the defaults, so a mix-up with those would show.
    TPreferences stored;
    stored.FJpegQuality = 60;
    stored.FTabletCorrect = true;
    stored.FTabletX = 10;
    stored.FTabletY = 20;
    stored.FTabletWidth = 70;
    stored.FTabletHeight = 60;
    ASSERT_TRUE(WritePreferences(FSettings, stored));

    // Cancel keeps the old value.
    whenDialogShows([](QDialog& dialog) {
        auto& slider = child<QSlider>(dialog, "jpegQuality");
        EXPECT_EQ(slider.value(), 60);
        // End moves the slider to its top, so there is a change for Cancel to throw away.
        QTest::keyClick(&slider, Qt::Key_End);
        press(dialog, "cancel");
    });
    EXPECT_FALSE(EditPreferences(nullptr, FSettings));
    EXPECT_EQ(storedInteger(FSettings, "JpegQuality"), 60);

    whenDialogShows([](QDialog& dialog) {
        auto& slider = child<QSlider>(dialog, "jpegQuality");
        QTest::keyClick(&slider, Qt::Key_End);
        // From 100 at the top, five single steps down give 95, and the label has to follow.
        for (int step = 0; step < 5; ++step) QTest::keyClick(&slider, Qt::Key_Left);
        EXPECT_EQ(child<QLabel>(dialog, "jpegQualityText").text(), "[95%]");
        // The outline was on, so the click turns it off.
        tick(child<QCheckBox>(dialog, "brushOutline"));
        press(dialog, "ok");
    });
    ASSERT_TRUE(EditPreferences(nullptr, FSettings));
    EXPECT_EQ(storedInteger(FSettings, "JpegQuality"), 95);
    // Starts as the opposite of the expected answer, so the read has to set it. The false it gets
    // then does the same for TabletCorrect.
    bool value = true;
    ASSERT_TRUE(FSettings.ReadBool(kSettingsKey, "BrushOutline", value));
    EXPECT_FALSE(value);
    ASSERT_TRUE(FSettings.ReadBool(kSettingsKey, "TabletCorrect", value));
    EXPECT_TRUE(value);
    // The drive did not touch the tablet fields; OK must write them back as they were loaded.
    EXPECT_EQ(storedInteger(FSettings, "TabletCorrectX"), 10);
    EXPECT_EQ(storedInteger(FSettings, "TabletCorrectY"), 20);
    EXPECT_EQ(storedInteger(FSettings, "TabletCorrectWidth"), 70);
    EXPECT_EQ(storedInteger(FSettings, "TabletCorrectHeight"), 60);
}

TEST_F(DialogsTest, ReplayScale) {
    struct TCase {
        bool scaled;
        int item;  // -1: leave the list alone
        float scale;
    };
    // A list left alone stands at 2.0, which only counts once scaling is chosen: the first row
    // still gives 1. Items 0 and 4 are the two ends of the list.
    const TCase cases[] = {{false, -1, 1.0f}, {true, -1, 2.0f}, {true, 0, 0.5f}, {true, 4, 5.0f}};
    for (const TCase& c : cases) {
        whenDialogShows([c](QDialog& dialog) {
            auto& scales = child<QComboBox>(dialog, "scales");
            // Checked in every round, so this also shows that the dialog does not remember the
            // choice made in the round before.
            EXPECT_FALSE(scales.isEnabled());
            EXPECT_EQ(scales.currentText(), "2.0");
            if (c.scaled) {
                tick(child<QRadioButton>(dialog, "scaled"));
                EXPECT_TRUE(scales.isEnabled());
            }
            if (c.item >= 0) scales.setCurrentIndex(c.item);
            press(dialog, "ok");
        });
        float scale = 0.0f;
        ASSERT_TRUE(AskReplayScale(nullptr, scale));
        EXPECT_FLOAT_EQ(scale, c.scale);
    }
    whenDialogShows([](QDialog& dialog) { press(dialog, "cancel"); });
    float scale = -1.0f;
    EXPECT_FALSE(AskReplayScale(nullptr, scale));
    EXPECT_FLOAT_EQ(scale, -1.0f);
}

// Quick help is not modal: ShowQuickHelp returns while it is open, so whenDialogShows cannot be
// used for it. It is looked up by object name among the top-level windows, skipping closed ones
// that still exist; null means that none is showing.
QDialog* shownQuickHelp() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "quickHelpDialog" && widget->isVisible()) {
            return qobject_cast<QDialog*>(widget);
        }
    }
    return nullptr;
}

TEST_F(DialogsTest, EveryQuestionBelongsToTheActiveWindowAndStaysInView) {
    // The user works in a tool window that stays above the frame: each
    // question opens over it, not under it next to the frame.
    QWidget frame;
    frame.show();
    QWidget tool(&frame, Qt::Tool | Qt::WindowStaysOnTopHint);
    tool.show();
    tool.activateWindow();
    // The window system activates windows in its own time, and each question looks for the active
    // window when it opens, so the test has to wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&tool));
    int width = 0, height = 0, anchor = 0;
    float scale = 1;
    // Each entry passes the frame as parent, although the dialog is expected to belong to the tool
    // window. The results are ignored, as every dialog is rejected.
    const std::pair<const char*, std::function<void()>> questions[] = {
        {"new picture", [&] { AskNewPictureSize(&frame, FSettings, width, height); }},
        {"canvas size", [&] { AskCanvasSize(&frame, 300, 200, width, height, anchor); }},
        {"resolution", [&] { AskResolution(&frame, 300, 200, width, height); }},
        {"replay scale", [&] { AskReplayScale(&frame, scale); }},
    };
    for (const auto& [name, ask] : questions) {
        // In C++17 a structured binding cannot be captured by its plain name, so the name is
        // copied into a capture of its own.
        whenDialogShows([&tool, name = name](QDialog& dialog) {
            EXPECT_EQ(dialog.parentWidget(), &tool) << name;
            // A dialog without this flag could end up beneath the tool window, which has it.
            EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << name;
            dialog.reject();
        });
        ask();
        // Closing the dialog may leave another window active, so the tool window is activated
        // again before the next question.
        tool.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&tool)) << name;
    }
}

TEST_F(DialogsTest, QuickHelpShowsTheLinesOfTheLanguage) {
    for (const TLanguage language : {TLanguage::Japanese, TLanguage::English}) {
        SetTextLanguage(language);
        // In the second round the Japanese help is still open, so this also checks that asking
        // again shows the lines of the new language.
        ShowQuickHelp(nullptr);
        QDialog* help = shownQuickHelp();
        ASSERT_NE(help, nullptr);
        EXPECT_EQ(help->windowTitle().toStdString(), Text(TTextId::QuickHelpCaption));
        const QStringList lines =
            child<QPlainTextEdit>(*help, "quickHelpText").toPlainText().split('\n');
        // Has to stop the test on a mismatch, because the loop below indexes the lines up to this
        // count.
        ASSERT_EQ(lines.size(), QuickHelpLineCount);
        for (int line = 0; line < QuickHelpLineCount; ++line) {
            EXPECT_EQ(lines[line].toStdString(), QuickHelpLines()[line]) << line;
        }
    }
    // It would otherwise stay on screen and be found by the next search for a visible help window.
    shownQuickHelp()->close();
}

// Pictures of every dialog in both languages, for looking at the layouts:
// set QUILLORA_DIALOG_PICTURES to a folder to have them written.
TEST_F(DialogsTest, Pictures) {
    const QString folder = qEnvironmentVariable("QUILLORA_DIALOG_PICTURES");
    if (folder.isEmpty()) GTEST_SKIP() << "QUILLORA_DIALOG_PICTURES not set";
    QDir().mkpath(folder);
    for (const TLanguage language : {TLanguage::Japanese, TLanguage::English}) {
        SetTextLanguage(language);
        const QString suffix = language == TLanguage::English ? "-en.png" : "-ja.png";
        // Makes a drive for whenDialogShows that saves the dialog under the given name and then
        // rejects it. Folder and suffix are copied, so the drive does not depend on variables of
        // this scope.
        auto grab = [folder, suffix](const char* name) {
            return [folder, suffix, name](QDialog& dialog) {
                // Lets pending layout and paint events finish before the picture is taken.
                QApplication::processEvents();
                EXPECT_TRUE(dialog.grab().save(folder + "/" + name + suffix));
                dialog.reject();
            };
        };
        int width = 0, height = 0, anchor = 0;
        float scale = 0;
        whenDialogShows(grab("new-picture"));
        AskNewPictureSize(nullptr, FSettings, width, height);
        whenDialogShows(grab("canvas-size"));
        AskCanvasSize(nullptr, 640, 480, width, height, anchor, "cat.wpb");
        whenDialogShows(grab("resolution"));
        AskResolution(nullptr, 640, 480, width, height, "cat.wpb");
        // The second page has to be opened first, so this drive does that and then runs the one
        // made by grab.
        whenDialogShows([grab](QDialog& dialog) {
            child<QTabWidget>(dialog, "pages").setCurrentIndex(1);
            grab("resolution-percent")(dialog);
        });
        AskResolution(nullptr, 640, 480, width, height, "cat.wpb");
        whenDialogShows(grab("preferences"));
        EditPreferences(nullptr, FSettings);
        whenDialogShows([grab](QDialog& dialog) {
            // Turns the scale list on, so that the picture shows it enabled.
            tick(child<QRadioButton>(dialog, "scaled"));
            grab("replay-options")(dialog);
        });
        AskReplayScale(nullptr, scale);
        ShowQuickHelp(nullptr);
        // No dialog loop runs for quick help, so its events are processed here before the picture
        // is taken.
        QApplication::processEvents();
        EXPECT_TRUE(shownQuickHelp()->grab().save(folder + "/quick-help" + suffix));
        shownQuickHelp()->close();
    }
}

}  // namespace
