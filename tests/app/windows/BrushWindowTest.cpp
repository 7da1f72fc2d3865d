// The brush window driven by real Qt events: what its buttons, bars and
// switches do to the program's brush, the presets they store and load, the
// brush block the next stroke's record carries, and the brush of a replayed
// stroke shown while the replay runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "app/canvas/CanvasHost.h"
#include "app/canvas/CanvasWindow.h"
#include "app/shell/MainWindow.h"
#include "app/windows/BrushWindow.h"
#include "brush/Stroke.h"
#include "document/CanvasState.h"
#include "document/EventLog.h"
#include "document/Texts.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/SettingsStore.h"

namespace {

class TTestHost : public TCanvasHost {
public:
    TStroke& Brush() override { return FBrush; }
    void BrushEdited() override { ++FEdits; }
    TClock& Clock() override { return FClock; }
    TMessageSink& Messages() override { return FMessages; }
    bool CommandKeyHeld() const override { return false; }
    bool InputActive() const override { return true; }
    bool BrushToolChosen() const override { return true; }

    // Handed out by reference, so the window, the canvas and the test all work on this one object;
    // a test that writes a field directly sends no edit notice.
    TStroke FBrush;
    TFakeClock FClock;
    TMemoryMessageSink FMessages;
    // Rises with each notice, so a test takes a reading before its action and asks for a higher
    // one afterwards, not for a fixed count.
    int FEdits = 0;
};

// Where the panel's parts are (logical pixels).
QPoint buttonPoint(int button) {
    // Buttons follow each other every 32 pixels from y = 1, and the extra 10 lands inside one:
    // button 2 gives y = 1 + 64 + 10 = 75.
    return QPoint(10, 1 + button * 32 + 10);
}
QPoint presetPoint(int slot) {
    // Slots are 24 pixels apart, so slot 4 is at x = 35 + 96 = 131. Slots count from 0, while the
    // stored presets count from 1.
    return QPoint(35 + slot * 24, 6);
}
const QPoint savePoint(186, 6);
const QPoint sizeSwitch(125, 25);
const QPoint transparencySwitch(150, 25);
const QPoint edgeSwitch(180, 25);
// Slider value v of a bar at x: x + 10 + v.
QPoint minSlider(int v) {
    // The argument is a position on the bar and not the brush value: position 40 gives a MIN of 50
    // and position 80 gives 100.
    return QPoint(34 + 10 + v, 105);
}
QPoint widthSlider(int v) {
    // The width does not grow evenly along its bar: position 20 gives 20 pixels, but position 60
    // gives 120.
    return QPoint(34 + 10 + v, 120);
}
QPoint effectSlider(int v) {
    // This bar starts further right than the other two, at x = 125, and each position counts for
    // two percent: 25 gives 50 and 40 gives 80.
    return QPoint(125 + 10 + v, 42);
}
// The minus button lies left of the bar's position 0 (x = 44) and the plus button right of its
// position 80 (x = 124), so neither point can be taken for a slider press.
const QPoint minMinus(37, 105);
const QPoint minPlus(130, 105);
const QPoint widthMinus(37, 120);
const QPoint widthPlus(130, 120);
const QPoint effectPlus(192, 42);
const QPoint envPlus(192, 55);
const QPoint speedPlus(192, 66);

// The brush block of the last stroke record in a log, as a reader gets it.
bool lastStrokeBrush(const TEventLog& log, TStroke& brush) {
    // Records differ in length, so the last stroke can only be found by walking from the start and
    // remembering the latest match. The end offset doubles as the mark for "no stroke found".
    const uint8_t* bytes = log.FLog.Memory();
    const size_t end = static_cast<size_t>(log.FLog.WritePos());
    size_t at = 0;
    size_t strokeAt = end;
    size_t strokeLength = 0;
    while (at < end) {
        size_t length = 0;
        // The walk stops at the first record that is not complete. The check also has to come
        // before the kind is read, since only then are the record's bytes known to be there. A
        // stroke found earlier is still used.
        if (TEventLog::CheckRecord(bytes + at, end - at, length) != TRecordCheck::Complete) break;
        // The kind is the record's first two bytes, low byte first: 0x01 then 0x02 reads as
        // 0x0201.
        const uint16_t kind = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
        if (IsBrushKind(kind)) {
            strokeAt = at;
            strokeLength = length;
        }
        at += length;
    }
    if (strokeAt == end) return false;
    // The record is read from a log of its own, which leaves the canvas's log and its reading
    // position untouched.
    TEventLog copy;
    copy.FLog.WriteBytes(bytes + strokeAt, static_cast<int32_t>(strokeLength));
    // The opcode must be taken first, because the stroke header follows it. It also carries the
    // brush kind, which is put on the brush separately below.
    const uint16_t kind = copy.ReadOpcode();
    float x = 0, y = 0, pressure = 0;
    copy.ReadStrokeHeader(brush, x, y, pressure);
    brush.SetKind(kind);
    return true;
}

class BrushWindowTest : public testing::Test {
protected:
    void SetUp() override {
        // The language is shared by the whole process, so it is set before the window makes its
        // first caption.
        SetTextLanguage(TLanguage::Japanese);
        // The brush gets preset 1 of the pen, which is slot 0 on the panel, before the window is
        // built to show it. Tests rely on its width of 1.5 and its MIN of 75.
        FHost.FBrush.LoadPreset(FSettings, kBrushPen, 1);
        FWindow = std::make_unique<TBrushWindow>(FHost, FSettings);
        FWindow->show();
        // Built on the same host as the brush window, so strokes drawn here use whatever brush the
        // panel has set.
        FCanvas = std::make_unique<TCanvasWindow>(FHost);
        FCanvas->resize(400, 300);
        FCanvas->show();
        ASSERT_TRUE(FCanvas->NewPicture(300, 200));
        FWindow->FollowCanvas(FCanvas.get());
    }

    void TearDown() override {
        // The window goes before the canvas it follows; left to the members' own order, the canvas
        // would be destroyed first.
        FWindow.reset();
        SetTextLanguage(TLanguage::Japanese);
    }

    void mouse(QWidget& target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        // Qt names no causing button for a move and lists only those held, while a press or
        // release names the button that caused it. The held buttons therefore come in separately.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(at), target.mapToGlobal(QPointF(at)), button, buttons,
                          Qt::NoModifier);
        // The event is handled before this call returns, so a test can check the result on its
        // next line.
        QApplication::sendEvent(&target, &event);
    }
    void press(QPoint at) { mouse(*FWindow, QEvent::MouseButtonPress, at, Qt::LeftButton); }
    // The left button is reported as held even when no press came before, so whether a drag is
    // running depends on what the window remembers from its last press or release.
    void moveTo(QPoint at) { mouse(*FWindow, QEvent::MouseMove, at, Qt::LeftButton); }
    void release(QPoint at) { mouse(*FWindow, QEvent::MouseButtonRelease, at, Qt::NoButton); }
    void click(QPoint at) {
        press(at);
        release(at);
    }
    void doubleClick(QPoint at) {
        // Qt sends press, release, double-click, release. The first pair thus acts as an ordinary
        // click and selects the button before the double-click arrives.
        click(at);
        mouse(*FWindow, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
        release(at);
    }

    // A stroke across the hosted canvas.
    void drawStroke(TCanvasWindow& canvas) {
        mouse(canvas, QEvent::MouseButtonPress, QPoint(50, 50), Qt::LeftButton);
        mouse(canvas, QEvent::MouseMove, QPoint(80, 60), Qt::LeftButton);
        mouse(canvas, QEvent::MouseMove, QPoint(110, 70), Qt::LeftButton);
        mouse(canvas, QEvent::MouseButtonRelease, QPoint(120, 70), Qt::NoButton);
    }

    std::string caption() const { return FWindow->windowTitle().toStdString(); }
    TStroke& brush() { return FHost.FBrush; }

    // The host and the settings are declared before the windows that refer to them, so they are
    // destroyed after them.
    TTestHost FHost;
    TMemorySettingsStore FSettings;
    std::unique_ptr<TBrushWindow> FWindow;
    std::unique_ptr<TCanvasWindow> FCanvas;
};

TEST_F(BrushWindowTest, ButtonsChooseTheKindAndLoadItsPreset) {
    struct TCase {
        int FButton;
        int FKind;
        float FWidth;
        const char* FKey;
        TTextId FName;
    };
    // The pen comes last because the fixture already starts with it; placed first, its click would
    // change no kind.
    const TCase cases[] = {
        {kBrushButtonWatercolour, kBrushWatercolour, 16, "wc1", TTextId::TextBrushWatercolour},
        // Without a double-click the blur button is the new blur.
        {kBrushButtonBlur, kBrushNewBlur, 12, "blur21", TTextId::TextBrushNewBlur},
        {kBrushButtonEraser, kBrushEraser, 12, "erase1", TTextId::TextBrushEraser},
        {kBrushButtonPen, kBrushPen, 1.5f, "pen1", TTextId::TextBrushPen},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.FKey);
        const int edits = FHost.FEdits;
        click(buttonPoint(test.FButton));
        EXPECT_EQ(brush().Kind(), test.FKind);
        EXPECT_FLOAT_EQ(brush().FWidth, test.FWidth);
        // Choosing a button is enough to create the key of its preset; nothing has been saved
        // here. The digit ending each key is the preset number, slot 0 plus 1.
        EXPECT_TRUE(FSettings.KeyExists(std::string(kSettingsKey) + "\\" + test.FKey));
        EXPECT_EQ(caption(), Text(TTextId::TextBrushInfo) + Text(test.FName));
        EXPECT_GT(FHost.FEdits, edits);
    }
    // Presses below the last button count as the last one.
    click(QPoint(5, 127));
    // The loop ended on the pen, so an eraser here can only come from this last click.
    EXPECT_EQ(brush().Kind(), kBrushEraser);
}

TEST_F(BrushWindowTest, DoubleClickSwitchesBetweenTheBlurs) {
    // The plain click inside the double-click selects the new blur first, and the double-click
    // then turns it into the old one. The second time round, the same gesture turns it back.
    doubleClick(buttonPoint(kBrushButtonBlur));
    EXPECT_TRUE(FWindow->OldBlur());
    EXPECT_EQ(brush().Kind(), kBrushOldBlur);
    EXPECT_FLOAT_EQ(brush().FEffect, 5);
    EXPECT_EQ(caption(), Text(TTextId::TextBrushInfo) + Text(TTextId::TextBrushOldBlur));
    doubleClick(buttonPoint(kBrushButtonBlur));
    EXPECT_EQ(brush().Kind(), kBrushNewBlur);
    // A double-click elsewhere leaves the blur alone.
    doubleClick(buttonPoint(kBrushButtonPen));
    EXPECT_FALSE(FWindow->OldBlur());
}

TEST_F(BrushWindowTest, PresetSlotsStoreAndLoad) {
    // Slot clicks at the left edge of each slot pick slots 0..4.
    for (int slot = 0; slot < TStroke::PresetsPerKind; ++slot) {
        click(presetPoint(slot));
        EXPECT_EQ(FWindow->PresetSlot(kBrushButtonPen), slot);
        // Visiting a slot creates its key, and the key's number is one higher than the slot: slot
        // 4 belongs to preset 5.
        EXPECT_TRUE(FSettings.KeyExists(TStroke::PresetKey(kBrushPen, slot + 1)));
    }
    // Slot 3 (preset 4) gets a width of its own and is saved.
    click(presetPoint(3));
    // The width has to be changed after the slot is chosen, since choosing a slot loads its preset
    // over the brush.
    press(widthSlider(10));
    release(widthSlider(10));
    ASSERT_FLOAT_EQ(brush().FWidth, 10);
    click(savePoint);
    EXPECT_EQ(caption(), Text(TTextId::TextBrushInfo) + Text(TTextId::TextSettingSaved));
    // Read straight from the store, so the check does not depend on the window loading its own
    // preset. 10 has an exact binary form, so the values may be compared for equality.
    double stored = 0;
    EXPECT_TRUE(FSettings.ReadReal(TStroke::PresetKey(kBrushPen, 4), "WIDTH", stored));
    EXPECT_DOUBLE_EQ(stored, 10);
    // Another slot has the defaults; back on slot 3 the saved width returns.
    click(presetPoint(0));
    // The saved width went to preset 4 alone, and preset 1 still gives 1.5. Without this detour,
    // the 10 seen next could simply be the width left on the brush.
    EXPECT_FLOAT_EQ(brush().FWidth, 1.5f);
    click(presetPoint(3));
    EXPECT_FLOAT_EQ(brush().FWidth, 10);
    // Each button keeps its own slot.
    click(buttonPoint(kBrushButtonWatercolour));
    EXPECT_EQ(FWindow->PresetSlot(kBrushButtonWatercolour), 0);
    click(buttonPoint(kBrushButtonPen));
    EXPECT_EQ(FWindow->PresetSlot(kBrushButtonPen), 3);
    // The watercolour click loaded another preset over the brush, so this width was read again
    // from the pen's remembered slot.
    EXPECT_FLOAT_EQ(brush().FWidth, 10);
}

TEST_F(BrushWindowTest, PresetStepsStopAtTheEnds) {
    // At slot 0 the step is refused and the slot stays put. The return value tells a caller
    // whether the slot moved.
    EXPECT_FALSE(FWindow->PresetLeft());
    EXPECT_EQ(FWindow->PresetSlot(kBrushButtonPen), 0);
    for (int slot = 1; slot < TStroke::PresetsPerKind; ++slot) {
        EXPECT_TRUE(FWindow->PresetRight());
        EXPECT_EQ(FWindow->PresetSlot(kBrushButtonPen), slot);
    }
    EXPECT_FALSE(FWindow->PresetRight());
    EXPECT_EQ(FWindow->PresetSlot(kBrushButtonPen), 4);
    // A step loads the slot it reaches just as a click does, which is why preset 5 now has a key.
    EXPECT_TRUE(FSettings.KeyExists(TStroke::PresetKey(kBrushPen, 5)));
    // The wrapping steps go round.
    EXPECT_EQ(FWindow->NextPreset(), 0);
    // These two checks depend on their order: from slot 4 the next step wraps to 0, and from there
    // the previous step wraps back to 4.
    EXPECT_EQ(FWindow->PrevPreset(), 4);
}

TEST_F(BrushWindowTest, StepButtonsAndCaptions) {
    struct TCase {
        const char* FName;
        int FButton;
        QPoint FAt;
        // A pointer to a member lets one loop set and check a different brush field in each case.
        float TStroke::*FField;
        float FBefore;
        float FAfter;
        std::string FCaption;
    };
    const std::string prefix = Text(TTextId::TextBrushInfo);
    const TCase cases[] = {
        {"MIN minus at 0 stays 0", kBrushButtonPen, minMinus, &TStroke::FMin, 0, 0,
         prefix + Text(TTextId::TextMinSize) + "0[%]"},
        {"MIN plus", kBrushButtonPen, minPlus, &TStroke::FMin, 75, 75.1f,
         prefix + Text(TTextId::TextMinSize) + "75.1[%]"},
        {"WIDTH minus", kBrushButtonPen, widthMinus, &TStroke::FWidth, 1.5f, 1.4f,
         prefix + Text(TTextId::TextMaxWidth) + "1.4[pixel]"},
        {"WIDTH minus at the smallest", kBrushButtonPen, widthMinus, &TStroke::FWidth, 0.1f, 0.1f,
         prefix + Text(TTextId::TextMaxWidth) + "0.1[pixel]"},
        {"EFFECT plus at 100 stays 100", kBrushButtonWatercolour, effectPlus, &TStroke::FEffect,
         100, 100, prefix + Text(TTextId::TextEffect) + "100[%]"},
        {"ENV plus", kBrushButtonWatercolour, envPlus, &TStroke::FEnv, 40, 40.5f,
         prefix + Text(TTextId::TextEnvironment) + "40.5[%]"},
        {"SPEED plus", kBrushButtonWatercolour, speedPlus, &TStroke::FSpeed, 30, 30.5f,
         prefix + Text(TTextId::TextSoakSpeed) + "30.5[%]"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.FName);
        click(buttonPoint(test.FButton));
        // Set after the button click, because that click loads a preset and would overwrite the
        // value. It goes straight into the brush, so a case can start at a limit such as 0 or 100.
        brush().*test.FField = test.FBefore;
        click(test.FAt);
        // Compared with a margin because steps such as 0.1 have no exact binary form. The caption
        // must still match exactly, so it has to round 75.1 to one decimal.
        EXPECT_NEAR(brush().*test.FField, test.FAfter, 1e-4);
        EXPECT_EQ(caption(), test.FCaption);
    }
}

TEST_F(BrushWindowTest, HeldStepButtonRepeatsAfterHalfASecond) {
    press(widthPlus);
    // The press itself makes one step at once, from 1.5 to 1.6; the repeats come on top of it.
    EXPECT_FLOAT_EQ(brush().FWidth, 1.6f);
    // Time moves only through the fake clock, and the ticks are called by hand. Three advances
    // make 450 ms, still under half a second, so these ticks must change nothing.
    FHost.FClock.Advance(150);
    FWindow->RepeatTick();
    FHost.FClock.Advance(150);
    FWindow->RepeatTick();
    FHost.FClock.Advance(150);
    FWindow->RepeatTick();
    EXPECT_FLOAT_EQ(brush().FWidth, 1.6f);
    FHost.FClock.Advance(150);  // held 600 ms
    FWindow->RepeatTick();
    // Once the delay has passed, each tick adds one step of 0.1: 1.7 at 600 ms and 1.8 at 750 ms.
    EXPECT_NEAR(brush().FWidth, 1.7f, 1e-5);
    FHost.FClock.Advance(150);
    FWindow->RepeatTick();
    EXPECT_NEAR(brush().FWidth, 1.8f, 1e-5);
    // MIN repeats in larger steps.
    release(widthPlus);
    press(minMinus);
    EXPECT_NEAR(brush().FMin, 74.9f, 1e-4);
    FHost.FClock.Advance(600);
    FWindow->RepeatTick();
    // The press took 0.1 from 75, and the repeat takes 0.2. One tick after a jump of 600 ms makes
    // a single step and does not catch up on the time that passed.
    EXPECT_NEAR(brush().FMin, 74.7f, 1e-4);
    // Released, the ticks do nothing.
    release(minMinus);
    FHost.FClock.Advance(600);
    FWindow->RepeatTick();
    // The same 600 ms that gave a step while the button was held gives none now, so the release
    // ended the repeat.
    EXPECT_NEAR(brush().FMin, 74.7f, 1e-4);
}

TEST_F(BrushWindowTest, SliderAndCurveDrags) {
    press(minSlider(40));
    // Halfway along a bar of 80 positions is 50 percent: 40 * 100 / 80.
    EXPECT_FLOAT_EQ(brush().FMin, 50);
    moveTo(minSlider(80));
    EXPECT_FLOAT_EQ(brush().FMin, 100);
    // Past the end of the bar the drag keeps the end value.
    moveTo(QPoint(190, 105));
    // x = 190 is well beyond position 80 at x = 124; the value stays at 100 and the drag is not
    // dropped.
    EXPECT_FLOAT_EQ(brush().FMin, 100);
    release(QPoint(190, 105));
    // A move without a drag changes nothing.
    moveTo(minSlider(10));
    // Position 10 would have given a much smaller MIN. The move reports the button as held, so it
    // is the earlier release that keeps it from counting.
    EXPECT_FLOAT_EQ(brush().FMin, 100);

    press(widthSlider(20));
    EXPECT_FLOAT_EQ(brush().FWidth, 20);
    moveTo(widthSlider(60));
    EXPECT_FLOAT_EQ(brush().FWidth, 120);
    EXPECT_EQ(caption(), Text(TTextId::TextBrushInfo) + Text(TTextId::TextMaxWidth) + "120[pixel]");
    release(widthSlider(60));

    press(QPoint(148, 100));
    // The curve takes its value from how far right the pointer is: 0.5 at x = 148 and 3.5 at x =
    // 170. At x = 137 it gives 0.01, so the gamma stays above zero.
    EXPECT_FLOAT_EQ(brush().FGamma, 0.5f);
    moveTo(QPoint(170, 100));
    EXPECT_FLOAT_EQ(brush().FGamma, 3.5f);
    EXPECT_EQ(caption(),
              Text(TTextId::TextBrushInfo) + Text(TTextId::TextPressureCorrection) + "3.5");
    moveTo(QPoint(137, 100));
    EXPECT_FLOAT_EQ(brush().FGamma, 0.01f);
    release(QPoint(137, 100));

    // EFFECT drags show whole numbers.
    click(buttonPoint(kBrushButtonWatercolour));
    press(effectSlider(25));
    EXPECT_FLOAT_EQ(brush().FEffect, 50);
    EXPECT_EQ(caption(), Text(TTextId::TextBrushInfo) + Text(TTextId::TextEffect) + "50[%]");
    release(effectSlider(25));
}

TEST_F(BrushWindowTest, PartsThatDoNotApplyIgnoreThePointer) {
    click(buttonPoint(kBrushButtonEraser));
    // A value between the ends, so that a step in either direction would show.
    brush().SetMin(30);
    const float width = brush().FWidth;
    const std::string name = caption();
    for (QPoint at :
         {minPlus, minSlider(50), effectPlus, envPlus, speedPlus, effectSlider(10), sizeSwitch}) {
        click(at);
    }
    EXPECT_FLOAT_EQ(brush().FMin, 30);
    EXPECT_FLOAT_EQ(brush().FEffect, 0);
    EXPECT_FLOAT_EQ(brush().FEnv, 0);
    EXPECT_FLOAT_EQ(brush().FSpeed, 0);
    EXPECT_FALSE(brush().FIfSize);
    EXPECT_FLOAT_EQ(brush().FWidth, width);
    // The caption is checked as well, because a part that reacted could announce a value even when
    // the field itself stayed the same.
    EXPECT_EQ(caption(), name);
    // The eraser's own switches react.
    click(edgeSwitch);
    // The eraser's preset has its edge and transparency switches on, so one click on each turns it
    // off.
    EXPECT_FALSE(brush().FIfEdge);
    EXPECT_EQ(caption(), Text(TTextId::TextBrushInfo) + Text(TTextId::TextSmoothEdgeOff));
    click(transparencySwitch);
    EXPECT_FALSE(brush().FIfTransparency);
    EXPECT_EQ(caption(), Text(TTextId::TextBrushInfo) + Text(TTextId::TextPressureAlphaOff));
    // The pen has no edge switch, but a size switch.
    click(buttonPoint(kBrushButtonPen));
    click(edgeSwitch);
    EXPECT_FALSE(brush().FIfEdge);
    click(sizeSwitch);
    EXPECT_FALSE(brush().FIfSize);
    EXPECT_EQ(caption(), Text(TTextId::TextBrushInfo) + Text(TTextId::TextPressureSizeOff));
}

TEST_F(BrushWindowTest, NextStrokeRecordCarriesTheChosenSettings) {
    // The button comes first, since its click loads a preset and would undo settings made before
    // it.
    click(buttonPoint(kBrushButtonWatercolour));
    press(effectSlider(40));  // EFFECT 80
    release(effectSlider(40));
    click(envPlus);          // ENV 40.5
    press(widthSlider(30));  // WIDTH 30
    release(widthSlider(30));
    press(QPoint(148, 100));  // GAMMA 0.5
    release(QPoint(148, 100));
    click(edgeSwitch);  // ifEDGE on
    click(sizeSwitch);  // ifSIZE off
    // The colour is written into the shared brush without a notice; the next stroke still has to
    // pick it up.
    brush().SetColor(0x3366CC);

    drawStroke(*FCanvas);
    TStroke recorded;
    ASSERT_TRUE(lastStrokeBrush(FCanvas->State().LocalLog(), recorded));
    EXPECT_EQ(recorded.Kind(), kBrushWatercolour);
    EXPECT_EQ(recorded.FColor & 0xFFFFFF, 0x3366CCu);
    EXPECT_FLOAT_EQ(recorded.FEffect, 80);
    EXPECT_FLOAT_EQ(recorded.FEnv, 40.5f);
    // The speed and the transparency switch were not touched, so the preset's own values must be
    // recorded along with the changed ones.
    EXPECT_FLOAT_EQ(recorded.FSpeed, 30);
    EXPECT_FLOAT_EQ(recorded.FWidth, 30);
    EXPECT_FLOAT_EQ(recorded.FGamma, 0.5f);
    EXPECT_TRUE(recorded.FIfEdge);
    EXPECT_FALSE(recorded.FIfSize);
    EXPECT_TRUE(recorded.FIfTransparency);

    // The eraser picked next is what the following record says.
    click(buttonPoint(kBrushButtonEraser));
    drawStroke(*FCanvas);
    // The log now holds both strokes; the helper passes over the watercolour one and returns the
    // later record.
    ASSERT_TRUE(lastStrokeBrush(FCanvas->State().LocalLog(), recorded));
    EXPECT_EQ(recorded.Kind(), kBrushEraser);
    EXPECT_FLOAT_EQ(recorded.FWidth, 12);
}

TEST_F(BrushWindowTest, ReplayedStrokeShowsItsBrush) {
    QTemporaryDir folder;
    const std::string path = (folder.path() + "/stroke.wpe").toStdString();
    click(buttonPoint(kBrushButtonWatercolour));
    // The stroke is recorded with the watercolour before the pen is chosen, so the recorded brush
    // and the program's brush differ and the window's choice between them can be seen.
    drawStroke(*FCanvas);
    ASSERT_TRUE(FCanvas->State().ExportEvents(path));
    click(buttonPoint(kBrushButtonPen));

    auto replay = std::make_unique<TCanvasWindow>(FHost);
    replay->resize(400, 300);
    replay->show();
    ASSERT_EQ(replay->OpenFile(path), TOpenResult::Replaying);
    FWindow->FollowCanvas(replay.get());
    // Opening the recording is not enough to change the display: the program's pen is shown until
    // the replay reaches the stroke.
    EXPECT_EQ(FWindow->ShownBrush().Kind(), kBrushPen);
    // The panel holds still while the replay runs.
    click(buttonPoint(kBrushButtonEraser));
    EXPECT_EQ(brush().Kind(), kBrushPen);

    bool shown = false;
    // The limit of 1000 steps ends the loop even if the replay never finishes. Caption and width
    // are checked only at the first sight of the recorded brush.
    for (int step = 0; step < 1000 && replay->State().Replaying(); ++step) {
        replay->State().ReplayStep(0, false, FHost.FClock.Now());
        if (FWindow->ShownBrush().Kind() == kBrushWatercolour && !shown) {
            shown = true;
            EXPECT_EQ(caption(),
                      Text(TTextId::TextBrushInfo) + Text(TTextId::TextBrushWatercolour));
            // 16 is the width from the watercolour's preset, while the program's pen has 1.5, so
            // the value must come from the record.
            EXPECT_FLOAT_EQ(FWindow->ShownBrush().FWidth, 16);
        }
    }
    EXPECT_TRUE(shown);
    // The program's brush stayed the pen; once it changes, it is shown again.
    EXPECT_EQ(brush().Kind(), kBrushPen);
    FWindow->ShowBrush(true);
    EXPECT_EQ(FWindow->ShownBrush().Kind(), kBrushPen);
    EXPECT_EQ(caption(), Text(TTextId::TextBrushInfo) + Text(TTextId::TextBrushPen));

    // A canvas that goes away leaves the program's brush shown.
    FWindow->FollowCanvas(replay.get());
    // The window is not told about this: it has to notice by itself that the canvas it follows is
    // gone.
    replay.reset();
    // Comparing addresses shows that the window is back on the host's own brush and not on a copy
    // with equal values.
    EXPECT_EQ(&FWindow->ShownBrush(), &brush());
    click(buttonPoint(kBrushButtonEraser));
    // The panel takes clicks again, so the hold that the replay put on it went away with the
    // canvas.
    EXPECT_EQ(brush().Kind(), kBrushEraser);
}

TEST_F(BrushWindowTest, CaptionFollowsTheLanguage) {
    SetTextLanguage(TLanguage::English);
    FWindow->Retitle();
    EXPECT_EQ(caption(), "Brush : [Pencil/Pen]");
    // A caption showing a value keeps it until the next brush name.
    click(widthPlus);
    SetTextLanguage(TLanguage::Japanese);
    FWindow->Retitle();
    // The language is Japanese again, yet the caption stays in English: retitling renews a brush
    // name but leaves a shown value as it was written.
    EXPECT_EQ(caption(), "Brush : Maximum width  1.6[pixel]");
}

TEST_F(BrushWindowTest, HintsOverTheBars) {
    click(buttonPoint(kBrushButtonWatercolour));
    // No press is needed, since hints follow the pointer's position. The hint for this bar also
    // depends on the brush kind, as the blur check at the end shows.
    moveTo(effectSlider(3));
    EXPECT_EQ(FWindow->Hint().toStdString(), Text(TTextId::BrushHintEffectWatercolour));
    moveTo(QPoint(150, 55));
    EXPECT_EQ(FWindow->Hint().toStdString(), Text(TTextId::BrushHintEnvironment));
    moveTo(QPoint(150, 70));
    EXPECT_EQ(FWindow->Hint().toStdString(), Text(TTextId::BrushHintSpeed));
    moveTo(QPoint(70, 50));
    EXPECT_TRUE(FWindow->Hint().isEmpty());
    // The colour swatch tells the brush colour in numbers.
    brush().SetColor(0x0A80FF);
    moveTo(QPoint(165, 7));
    // The bytes 0A, 80 and FF read as 10, 128 and 255. The colour was set without a notice, so the
    // hint has to take it from the brush at the time of the move.
    EXPECT_EQ(FWindow->Hint().toStdString(), "R 10  G 128  B 255  (#0A80FF)");
    doubleClick(buttonPoint(kBrushButtonBlur));
    moveTo(effectSlider(3));
    EXPECT_EQ(FWindow->Hint().toStdString(), Text(TTextId::BrushHintEffectBlur));
}

TEST_F(BrushWindowTest, PositionIsStoredAndRestored) {
    FSettings.CreateKey(kSettingsKey);
    // The position is written by hand, which checks the restoring apart from the storing done
    // further down.
    FSettings.WriteInteger(kSettingsKey, TBrushWindow::LeftSetting, 40);
    FSettings.WriteInteger(kSettingsKey, TBrushWindow::TopSetting, 50);
    FWindow->RestorePosition();
    EXPECT_EQ(FWindow->frameGeometry().topLeft(), QPoint(40, 50));
    FWindow->move(60, 70);
    FWindow->StorePosition();
    int32_t left = 0, top = 0;
    EXPECT_TRUE(FSettings.ReadInteger(kSettingsKey, TBrushWindow::LeftSetting, left));
    EXPECT_TRUE(FSettings.ReadInteger(kSettingsKey, TBrushWindow::TopSetting, top));
    // Compared with where the window really is instead of 60, 70, as the window system may have
    // the last word on placement. Both sides use the position with the frame.
    EXPECT_EQ(QPoint(left, top), FWindow->frameGeometry().topLeft());
}

// The program's brush window: the brush keys and the program's brush notice.
TEST(BrushWindowProgramTest, BrushKeysAndBrushNotices) {
    QTemporaryDir folder;
    // The services carry only pointers to these objects, so they are declared before the program
    // in order to outlive it.
    TMemorySettingsStore settings;
    TMemoryMessageSink messages;
    TFakeClock clock;
    TAppServices services;
    services.FSettings = &settings;
    services.FMessages = &messages;
    services.FClock = &clock;
    services.FRecoveryPath = (folder.path() + "/$$$tmp.wpb").toStdString();
    services.FAlwaysActive = true;
    services.FSystemLocale = QLocale(QLocale::Japanese, QLocale::Japan);
    TMainWindow program(services);
    program.show();
    program.Start(QString());
    TBrushWindow* window = program.BrushWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle().toStdString(),
              Text(TTextId::TextBrushInfo) + Text(TTextId::TextBrushPen));

    auto key = [window](int code) {
        QKeyEvent event(QEvent::KeyPress, code, Qt::NoModifier);
        // Keys go straight to the brush window, whichever widget has the focus.
        QApplication::sendEvent(window, &event);
    };
    key(Qt::Key_E);  // the first slot: nothing to the left
    EXPECT_EQ(window->PresetSlot(kBrushButtonPen), 0);
    key(Qt::Key_R);
    // The R key moves one slot to the right, and the key of preset 2 checked next shows that the
    // slot was loaded too.
    EXPECT_EQ(window->PresetSlot(kBrushButtonPen), 1);
    EXPECT_TRUE(settings.KeyExists(TStroke::PresetKey(kBrushPen, 2)));
    struct TCase {
        int FKey;
        int FKind;
    };
    // Each key picks a kind other than the current one. The pen's A comes last because the program
    // starts with the pen.
    for (const TCase test : {TCase{Qt::Key_F, kBrushEraser}, TCase{Qt::Key_D, kBrushNewBlur},
                             TCase{Qt::Key_S, kBrushWatercolour}, TCase{Qt::Key_A, kBrushPen}}) {
        key(test.FKey);
        EXPECT_EQ(program.Brush().Kind(), test.FKind);
    }
    // A change of the brush elsewhere shows in the window.
    program.Brush().SetKind(kBrushEraser);
    // Setting the kind changes only the brush; the notice is what makes the window renew its
    // caption.
    program.BrushEdited();
    EXPECT_EQ(window->windowTitle().toStdString(),
              Text(TTextId::TextBrushInfo) + Text(TTextId::TextBrushEraser));
    // The canvas that the program opened is the one the window follows:
    // its strokes carry the program's brush.
    TCanvasWindow* canvas = program.ActiveCanvas();
    ASSERT_NE(canvas, nullptr);
    program.SetLanguage(TLanguage::English);
    // The program retitles its windows itself when the language changes, so no call to Retitle is
    // needed here.
    EXPECT_EQ(window->windowTitle().toStdString(), "Brush : [Eraser]");
    // The language is shared by the whole process, so it is put back for the tests that follow.
    program.SetLanguage(TLanguage::Japanese);
}

}  // namespace
