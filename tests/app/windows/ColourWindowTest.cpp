// The colour window inside the main window, driven by real Qt events: the
// program's brush colour it sets, the stock it keeps in the settings, the
// colours typed as numbers, and the colour that reaches the next stroke.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/canvas/CanvasWindow.h"
#include "app/shell/MainMenu.h"
#include "app/shell/MainWindow.h"
#include "app/windows/ColourWindow.h"
#include "brush/Stroke.h"
#include "document/CanvasState.h"
#include "document/EventLog.h"
#include "document/Texts.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/SettingsStore.h"

namespace {

// These tests run the whole main window on a settings store in memory and send mouse and key
// events to its colour window. A colour is a 24-bit number with red in the high byte, and each
// pick is followed from the window into the program's brush and the number fields. A change from
// outside is imitated by writing the brush's colour and then calling BrushEdited, which makes the
// window show it. A restart is a close followed by a new open on the same store, while stroke
// checks read the record that begins where the canvas's log ended before the stroke.
int red(uint32_t colour) {
    return static_cast<int>((colour >> 16) & 0xFF);
}
int green(uint32_t colour) {
    return static_cast<int>((colour >> 8) & 0xFF);
}
int blue(uint32_t colour) {
    return static_cast<int>(colour & 0xFF);
}

// Within `tolerance` in each of red, green and blue.
testing::AssertionResult near(uint32_t actual, uint32_t expected, int tolerance) {
    // The channel that is furthest off decides, not the sum of the three: 0xFF0C00 is 12 away from
    // 0xFF0000 and fails a tolerance of 3.
    const int worst =
        std::max({std::abs(red(actual) - red(expected)), std::abs(green(actual) - green(expected)),
                  std::abs(blue(actual) - blue(expected))});
    if (worst <= tolerance) return testing::AssertionSuccess();
    char text[64];
    std::snprintf(text, sizeof text, "%06X is not within %d of %06X", actual & 0xFFFFFF, tolerance,
                  expected & 0xFFFFFF);
    return testing::AssertionFailure() << text;
}

void sendMouse(QWidget& widget, QEvent::Type type, QPointF at, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    // Positions stay fractional all the way to the window, which lets a test send a point such as
    // 127.5.
    QMouseEvent event(type, at, widget.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

void click(QWidget& widget, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
    // The press lists its button as held and the release lists none, which is how Qt reports a
    // plain click.
    sendMouse(widget, QEvent::MouseButtonPress, at, button, button);
    sendMouse(widget, QEvent::MouseButtonRelease, at, button, Qt::NoButton);
}

void drawStroke(TCanvasWindow& canvas) {
    sendMouse(canvas, QEvent::MouseButtonPress, QPointF(20, 30), Qt::LeftButton, Qt::LeftButton);
    sendMouse(canvas, QEvent::MouseMove, QPointF(40, 30), Qt::NoButton, Qt::LeftButton);
    sendMouse(canvas, QEvent::MouseButtonRelease, QPointF(60, 30), Qt::LeftButton, Qt::NoButton);
}

// The colour of the brush block of the stroke record at `at`.
bool strokeColour(const TEventLog& log, int32_t at, uint32_t& colour) {
    TEventLog copy;
    // Everything from the given offset on is copied into a fresh log, so reading starts at that
    // record and the canvas's own log is left alone. The offset must be the start of a record.
    copy.FLog.WriteBytes(log.FLog.Memory() + at, log.FLog.WritePos() - at);
    // Kinds above this one are not taken as strokes; the colour is then left unset, so the result
    // must be checked before it is used.
    if (copy.ReadOpcode() > kBrushNewBlur) return false;
    TStroke brush;
    float x = 0, y = 0, pressure = 0;
    copy.ReadStrokeHeader(brush, x, y, pressure);
    colour = brush.FColor;
    return true;
}

// A field point, a bar row, a stock cell: window positions in logical pixels.
QPointF fieldPoint(double x, double y) {
    // Counted from the field's own corner, so (0, 0) is the top left colour and (127, 127) the
    // bottom right one, wherever the field lies in the window.
    return QPointF(TColourWindow::FieldArea.x() + x, TColourWindow::FieldArea.y() + y);
}
QPointF barPoint(double y) {
    // Only the row matters for the bar; the 10 pixels just put the point inside it.
    return QPointF(TColourWindow::BarArea.x() + 10, TColourWindow::BarArea.y() + y);
}

class ColourWindowTest : public testing::Test {
protected:
    // A failed assertion inside open() leaves only that helper, but the framework then skips the
    // test's body, so no test runs without its window.
    void SetUp() override { open(); }

    TAppServices services() {
        TAppServices made;
        // The program gets pointers to the fixture's members, so every program opened in one test
        // shares the same settings.
        made.FSettings = &FSettings;
        made.FMessages = &FMessages;
        made.FClock = &FClock;
        made.FRecoveryPath = (FFolder.path() + "/$$$tmp.wpb").toStdString();
        made.FAlwaysActive = true;
        made.FSystemLocale = QLocale(QLocale::Japanese, QLocale::Japan);
        return made;
    }

    // A program run on the fixture's settings: the main window started with
    // its blank picture.
    void open() {
        // A running program must be closed first, because the new window is built before the
        // pointer lets go of the old one.
        FMain = std::make_unique<TMainWindow>(services());
        FMain->show();
        FMain->Start(QString());
        ASSERT_NE(FMain->ColourWindow(), nullptr);
        ASSERT_NE(FMain->ActiveCanvas(), nullptr);
    }
    // The program's end, as the user closes it (confirmed).
    void closeProgram() {
        // The close has to be accepted before the window is destroyed. After that, the settings
        // are all that the next program can start from.
        ASSERT_TRUE(FMain->close());
        FMain.reset();
    }

    TColourWindow& colours() { return *FMain->ColourWindow(); }
    // Cut to 24 bits, so that anything in the top byte does not disturb the comparisons.
    uint32_t brushColour() { return FMain->Brush().FColor & 0xFFFFFF; }

    // Types into one of the number fields and presses Enter.
    void type(const char* field, const QString& text) {
        // The fields are found by their object names: "hex", "red", "green" and "blue".
        auto* edit = colours().findChild<QLineEdit*>(QString::fromLatin1(field));
        ASSERT_NE(edit, nullptr) << field;
        edit->setFocus();
        // With everything selected, the insertion replaces the old text, and inserting an empty
        // string clears the field. Unlike setText, insert also passes through the field's own
        // input checks.
        edit->selectAll();
        edit->insert(text);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(edit, &press);
    }
    QString fieldText(const char* field) {
        return colours().findChild<QLineEdit*>(QString::fromLatin1(field))->text();
    }

    // The folder, settings, messages and clock come before the main window, so they are still
    // there while it is destroyed.
    QTemporaryDir FFolder;
    TMemorySettingsStore FSettings;
    TMemoryMessageSink FMessages;
    TFakeClock FClock;
    std::unique_ptr<TMainWindow> FMain;
};

TEST_F(ColourWindowTest, StartsWithBlackAtTheBottomLeftOfTheField) {
    EXPECT_EQ(colours().FieldPosition(), QPoint(0, TColourWindow::LastRow));
    EXPECT_EQ(colours().BarPosition(), 0);
    EXPECT_EQ(colours().ShownColour(), 0u);
    EXPECT_EQ(brushColour(), 0u);
    EXPECT_EQ(fieldText("hex"), QStringLiteral("000000"));
    EXPECT_EQ(colours().windowTitle().toStdString(), Text(TTextId::ColourWindowCaption));
}

struct TPickCase {
    const char* FName;
    double FBarY;  // < 0: the bar is not clicked
    double FFieldX;
    double FFieldY;
    uint32_t FExpected;
    // The largest difference allowed in each channel; 0 asks for the exact colour, as at the black
    // and white corners.
    int FTolerance;
};

TEST_F(ColourWindowTest, FieldAndBarClicksGiveTheirColours) {
    // Rightwards the saturation grows and downwards the brightness falls, so the middle of the red
    // field has red near 0x7F and the rest near half of that, 0x3F. The bar runs backwards through
    // the hues: row 32 of 128 is 270 degrees, violet, and row 127 is about 3 degrees, which gives
    // red with a green of 0x0C.
    const std::vector<TPickCase> cases = {
        {"top left corner is pure white", -1, 0, 0, 0xFFFFFF, 0},
        {"bottom left corner is pure black", -1, 0, 127, 0x000000, 0},
        {"top right corner at row 0 is red", -1, 127, 0, 0xFF0000, 3},
        {"half way down the left edge is grey", -1, 0, 64, 0x7F7F7F, 2},
        {"middle of the red field", -1, 64, 64, 0x7F3F3F, 2},
        {"a quarter down the bar is violet", 32, 127, 0, 0x7F00FF, 3},
        {"half way down the bar is cyan", 64, 127, 0, 0x00FFFF, 3},
        {"three quarters down the bar is yellow-green", 96, 127, 0, 0x80FF00, 3},
        {"the last bar row is nearly red", 127, 127, 0, 0xFF0C00, 3},
        // A fractional position (a pixel ratio of 1.5 or 2) counts for the
        // logical pixel it lies in.
        {"fractions truncate", -1, 127.5, 0.75, 0xFF0000, 3},
    };
    for (const TPickCase& pick : cases) {
        SCOPED_TRACE(pick.FName);
        // A negative bar value clicks row 0, which brings back the red hue, so no case depends on
        // the bar position left by the one before.
        click(colours(), barPoint(pick.FBarY < 0 ? 0 : pick.FBarY));
        click(colours(), fieldPoint(pick.FFieldX, pick.FFieldY));
        EXPECT_TRUE(near(brushColour(), pick.FExpected, pick.FTolerance));
        EXPECT_EQ(colours().ShownColour(), brushColour());
        EXPECT_EQ(fieldText("hex"), TColourWindow::HexText(brushColour()));
    }
}

TEST_F(ColourWindowTest, BarClickKeepsTheFieldPositionAndChangesTheHue) {
    // The field is set to its strongest colour first; at the white or black corner a change of hue
    // would not show in the brush.
    click(colours(), fieldPoint(127, 0));
    EXPECT_TRUE(near(brushColour(), 0xFF0000, 3));
    click(colours(), barPoint(64));
    EXPECT_EQ(colours().BarPosition(), 64);
    EXPECT_EQ(colours().FieldPosition(), QPoint(127, 0));
    EXPECT_TRUE(near(brushColour(), 0x00FFFF, 3));
}

TEST_F(ColourWindowTest, DragsFollowThePointerAndStayOnTheEdges) {
    TColourWindow& window = colours();
    sendMouse(window, QEvent::MouseButtonPress, fieldPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
    // The pointer is far outside, so each coordinate is held at its nearest edge: 500 becomes 127
    // and -40 becomes 0.
    sendMouse(window, QEvent::MouseMove, fieldPoint(500, -40), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(window.FieldPosition(), QPoint(127, 0));
    EXPECT_TRUE(near(brushColour(), 0xFF0000, 3));
    // Over the bar the field drag still moves the field marker.
    sendMouse(window, QEvent::MouseMove, fieldPoint(-300, 900), Qt::NoButton, Qt::LeftButton);
    // The drag belongs to the picture where the press happened, so the bar stays at 0 although the
    // pointer has left the field.
    EXPECT_EQ(window.FieldPosition(), QPoint(0, 127));
    EXPECT_EQ(window.BarPosition(), 0);
    EXPECT_EQ(brushColour(), 0u);
    sendMouse(window, QEvent::MouseButtonRelease, fieldPoint(-300, 900), Qt::LeftButton,
              Qt::NoButton);
    // The point is the white corner, so a drag still running would turn the brush from black to
    // white.
    sendMouse(window, QEvent::MouseMove, fieldPoint(0, 0), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(brushColour(), 0u) << "no drag after the release";

    click(window, fieldPoint(127, 0));
    sendMouse(window, QEvent::MouseButtonPress, barPoint(5), Qt::LeftButton, Qt::LeftButton);
    sendMouse(window, QEvent::MouseMove, barPoint(64), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(window.BarPosition(), 64);
    EXPECT_TRUE(near(brushColour(), 0x00FFFF, 3));
    // x = 0 is off the bar, yet the drag goes on: a bar drag follows only the height, and 1000 is
    // held at the last row, 127.
    sendMouse(window, QEvent::MouseMove, QPointF(0, 1000), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(window.BarPosition(), 127);
    sendMouse(window, QEvent::MouseMove, QPointF(0, -1000), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(window.BarPosition(), 0);
    EXPECT_EQ(window.FieldPosition(), QPoint(127, 0));
    sendMouse(window, QEvent::MouseButtonRelease, QPointF(0, -1000), Qt::LeftButton, Qt::NoButton);
}

TEST_F(ColourWindowTest, ClicksOutsideThePicturesChangeNothing) {
    click(colours(), fieldPoint(127, 0));
    // Red is picked first, so that a stray pick from one of these points would be noticed.
    const uint32_t before = brushColour();
    for (QPointF outside :
         {QPointF(46, 50), QPointF(178, 50), QPointF(20, 127.5), QPointF(100, 140)}) {
        click(colours(), outside);
        EXPECT_EQ(brushColour(), before) << outside.x() << "," << outside.y();
    }
    // Only the left button picks in the field and the bar.
    click(colours(), fieldPoint(0, 0), Qt::RightButton);
    click(colours(), barPoint(64), Qt::MiddleButton);
    // Had they counted, the right click would have given white and the middle click cyan.
    EXPECT_EQ(brushColour(), before);
}

TEST_F(ColourWindowTest, StockStartsGreyStoresAndRecalls) {
    // Stock numbers run from 1 to 16 and not from 0.
    EXPECT_EQ(colours().Stock(1), 0x858585u);
    EXPECT_EQ(colours().Stock(16), 0xD0D0D0u);
    struct TCell {
        QPointF FAt;
        int FNumber;
    };
    // Cells 1 to 8 fill the left column and 9 to 16 the right one, which starts at x = 24. Rows
    // are 12 pixels high from y = 2, so y = 37 gives (37 - 2) / 12 = 2, the third row, and in the
    // right column that is 9 + 2 = 11. Many of the points lie at the very edge of a cell.
    const TCell cells[] = {
        {{4, 2}, 1},    {{23, 13}, 1},  {{4, 14}, 2},   {{23.9, 97.5}, 8}, {{24, 2}, 9},
        {{43, 37}, 11}, {{30, 60}, 13}, {{43, 97}, 16}, {{10, 2 + 84}, 8}, {{34, 2 + 84}, 16},
    };
    uint32_t colour = 0x102030;
    for (const TCell& cell : cells) {
        SCOPED_TRACE(cell.FNumber);
        // A right click stores the brush's colour, so the brush is set first and the window told
        // of it.
        FMain->Brush().FColor = colour;
        FMain->BrushEdited();
        click(colours(), cell.FAt, Qt::RightButton);
        EXPECT_EQ(colours().Stock(cell.FNumber), colour);
        // Something else, then the stock cell brings the colour back.
        click(colours(), fieldPoint(0, 0));
        // The brush must really have moved to white, otherwise the recall below could pass without
        // doing anything.
        EXPECT_EQ(brushColour(), 0xFFFFFFu);
        click(colours(), cell.FAt, Qt::LeftButton);
        EXPECT_EQ(brushColour(), colour);
        EXPECT_EQ(colours().ShownColour(), colour);
        // Some cells are visited twice, so each round uses a new colour; one stored earlier cannot
        // pass for the current one.
        colour += 0x030507;
    }
    // The other buttons do nothing to a stock cell.
    const uint32_t kept = colours().Stock(1);
    click(colours(), QPointF(10, 5), Qt::MiddleButton);
    EXPECT_EQ(colours().Stock(1), kept);
}

TEST_F(ColourWindowTest, StockSurvivesARestart) {
    FMain->Brush().FColor = 0xA1B2C3;
    FMain->BrushEdited();
    // The third cell of the right column is stock 11.
    click(colours(), QPointF(4 + 30, 2 + 2 * 12 + 6), Qt::RightButton);
    EXPECT_EQ(colours().Stock(11), 0xA1B2C3u);
    closeProgram();
    int32_t stored = 0;
    // Read after the program has closed, when the stock must be in the settings. Stock 1 was never
    // changed, yet its default grey is stored too.
    ASSERT_TRUE(FSettings.ReadInteger(kSettingsKey, "PaletteRGB11", stored));
    EXPECT_EQ(stored, 0xA1B2C3);
    ASSERT_TRUE(FSettings.ReadInteger(kSettingsKey, "PaletteRGB1", stored));
    EXPECT_EQ(stored, 0x858585);
    EXPECT_TRUE(FSettings.ValueExists(kSettingsKey, "ColorX"));
    EXPECT_TRUE(FSettings.ValueExists(kSettingsKey, "ColorY"));

    open();
    EXPECT_EQ(colours().Stock(11), 0xA1B2C3u);
    // Only stock 11 was changed, so its neighbour must come back with the default.
    EXPECT_EQ(colours().Stock(10), TColourWindow::DefaultStock(10));
    click(colours(), QPointF(4 + 30, 2 + 2 * 12 + 6));
    EXPECT_EQ(brushColour(), 0xA1B2C3u);
}

TEST_F(ColourWindowTest, StockValuesBeyondTwentyFourBitsReadAsTheirColour) {
    // Closed before the value is written, because closing stores the whole stock and would
    // overwrite it.
    closeProgram();
    // The number does not fit a signed 32-bit integer as a positive value and is stored as a
    // negative one. Reading has to drop the top byte, FF, and keep 123456.
    FSettings.WriteInteger(kSettingsKey, "PaletteRGB3", static_cast<int32_t>(0xFF123456));
    open();
    EXPECT_EQ(colours().Stock(3), 0x123456u);
}

struct TEntryCase {
    const char* FField;
    const char* FText;
    bool FAccepted;
    uint32_t FExpected;  // the brush colour after the entry
};

TEST_F(ColourWindowTest, TypedNumbersSetTheColourAndBadOnesAreRefused) {
    // Three hex digits are doubled one by one, so #F80 becomes FF8800. A component replaces only
    // its own channel of 0x102030: a red of 255 gives FF2030. Spaces around a number and leading
    // zeros are accepted, while signs, decimals, values above 255, empty entries and full-width
    // digits are refused.
    const std::vector<TEntryCase> cases = {
        {"hex", "#FF8000", true, 0xFF8000},
        {"hex", "ff8000", true, 0xFF8000},
        {"hex", " 0a0B0c ", true, 0x0A0B0C},
        {"hex", "#F80", true, 0xFF8800},
        {"red", "255", true, 0xFF2030},
        {"green", "0", true, 0x100030},
        {"blue", " 7 ", true, 0x102007},
        {"blue", "007", true, 0x102007},
        {"hex", "#GG0000", false, 0x102030},
        {"hex", "12345", false, 0x102030},
        {"hex", "#1234567", false, 0x102030},
        {"hex", "", false, 0x102030},
        {"hex", "０１２３４５", false, 0x102030},
        {"red", "256", false, 0x102030},
        {"red", "-1", false, 0x102030},
        {"green", "+5", false, 0x102030},
        {"green", "1.5", false, 0x102030},
        {"blue", "abc", false, 0x102030},
        {"blue", "", false, 0x102030},
    };
    for (const TEntryCase& entry : cases) {
        SCOPED_TRACE(std::string(entry.FField) + " \"" + entry.FText + "\"");
        // Every case starts again from this colour, which is why it is also the expected result of
        // each refused entry.
        FMain->Brush().FColor = 0x102030;
        FMain->BrushEdited();
        ASSERT_EQ(colours().ShownColour(), 0x102030u);
        ASSERT_TRUE(colours().EntryError().isEmpty());
        const QString text = QString::fromUtf8(entry.FText);
        type(entry.FField, text);
        EXPECT_EQ(brushColour(), entry.FExpected);
        EXPECT_EQ(colours().ShownColour(), entry.FExpected);
        if (entry.FAccepted) {
            EXPECT_TRUE(colours().EntryError().isEmpty());
            EXPECT_EQ(fieldText("hex"), TColourWindow::HexText(entry.FExpected));
            EXPECT_EQ(fieldText("red"), QString::number(red(entry.FExpected)));
            // The markers went to the typed colour's closest match.
            EXPECT_TRUE(near(colours().FieldColour(), entry.FExpected, 8));
        } else {
            // The refusal depends on the field: the hex field has a message of its own, and the
            // three components share another.
            const TTextId error = std::string(entry.FField) == "hex"
                                      ? TTextId::MsgColourBadHex
                                      : TTextId::MsgColourBadComponent;
            EXPECT_EQ(colours().EntryError().toStdString(), Text(error));
            // What was typed stays to be mended.
            EXPECT_EQ(fieldText(entry.FField), text);
        }
        // A colour from elsewhere clears the refusal.
        FMain->Brush().FColor = 0x000001;
        FMain->BrushEdited();
        EXPECT_TRUE(colours().EntryError().isEmpty());
    }
}

TEST_F(ColourWindowTest, ShowsAColourPickedElsewhere) {
    // The eyedropper and the paper colour command set the brush and report it.
    struct TElsewhere {
        uint32_t FColour;
        int FTolerance;
    };
    for (const TElsewhere& picked : {TElsewhere{0x808080, 2}, TElsewhere{0x3366CC, 8},
                                     TElsewhere{0xFFFFFF, 0}, TElsewhere{0x000000, 0}}) {
        SCOPED_TRACE(picked.FColour);
        FMain->Brush().FColor = picked.FColour;
        FMain->BrushEdited();
        EXPECT_EQ(colours().ShownColour(), picked.FColour);
        EXPECT_EQ(fieldText("hex"), TColourWindow::HexText(picked.FColour));
        EXPECT_TRUE(near(colours().FieldColour(), picked.FColour, picked.FTolerance));
        // The brush keeps the exact number even when the nearest marker colour is slightly off, so
        // showing a colour must never write the marker's colour back.
        EXPECT_EQ(brushColour(), picked.FColour) << "showing is no pick";
    }
    // A grey lies in the low-saturation left part of the field.
    FMain->Brush().FColor = 0x646464;
    FMain->BrushEdited();
    // A grey has equal channels and so no saturation, which puts it by the left edge; a few
    // columns are allowed for the nearest match.
    EXPECT_LT(colours().FieldPosition().x(), 8);
}

TEST_F(ColourWindowTest, TheColourReachesTheNextStroke) {
    TCanvasWindow& canvas = *FMain->ActiveCanvas();
    struct TPick {
        const char* FName;
        std::function<void()> FDo;
        uint32_t FExpected;
    };
    // A zero stands for "whatever the brush holds after the pick", since the field's red is known
    // only within a tolerance. The stock point (10, 5) lies in cell 1, which still has its default
    // 858585.
    const std::vector<TPick> picks = {
        {"field", [&]() { click(colours(), fieldPoint(127, 0)); }, 0},
        {"stock", [&]() { click(colours(), QPointF(10, 5)); }, 0x858585},
        {"hex", [&]() { type("hex", QStringLiteral("#2468AC")); }, 0x2468AC},
    };
    for (const TPick& pick : picks) {
        SCOPED_TRACE(pick.FName);
        pick.FDo();
        const uint32_t expected = pick.FExpected != 0 ? pick.FExpected : brushColour();
        // This also catches a pick that did nothing, because the brush starts out black.
        ASSERT_NE(expected, 0u);
        // Taken before drawing, since this is the offset where the new stroke's record will begin.
        const int32_t before = canvas.State().LocalLog().FLog.WritePos();
        drawStroke(canvas);
        ASSERT_GT(canvas.State().LocalLog().FLog.WritePos(), before) << "a stroke was recorded";
        uint32_t recorded = 0;
        ASSERT_TRUE(strokeColour(canvas.State().LocalLog(), before, recorded));
        EXPECT_EQ(recorded, expected);
    }
}

TEST_F(ColourWindowTest, MenuItemTogglesTheWindow) {
    QAction* toggle = FMain->Menu().Action(TMenuItem::ColourWindow);
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(colours().isVisible());
    // This puts the item in a known state first: triggering a checkable action flips its mark, so
    // the first trigger must uncheck it and hide the window, and the second must show it again.
    toggle->setChecked(true);
    toggle->trigger();
    EXPECT_FALSE(colours().isVisible());
    toggle->trigger();
    EXPECT_TRUE(colours().isVisible());
}

}  // namespace
