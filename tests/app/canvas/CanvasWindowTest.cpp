// The canvas window driven by real Qt events: what reaches the local log.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <cstring>
#include <memory>
#include <vector>

#include "app/canvas/CanvasCursors.h"
#include "app/canvas/CanvasHost.h"
#include "app/canvas/CanvasWindow.h"
#include "app/qt/KeyHeldState.h"
#include "brush/Stroke.h"
#include "document/CanvasState.h"
#include "document/Texts.h"
#include "pixels/Surface.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/SettingsStore.h"

namespace {

// Stands in for the program around the canvas. The answers come from public fields that a test
// sets directly, and the two notification methods just count their calls, so a test can both steer
// the canvas and see what it reported back.
class TTestHost : public TCanvasHost {
public:
    TStroke& Brush() override { return FBrush; }
    TClock& Clock() override { return FClock; }
    TMessageSink& Messages() override { return FMessages; }
    // Two independent sources are joined: the plain flag for tests that need no key events, and
    // the installed key state for those that send them. FKeys is null unless a test sets it, so it
    // is checked before use. The host doesn't own it.
    bool CommandKeyHeld() const override {
        return FKeyHeld || (FKeys != nullptr && FKeys->CommandKeyHeld());
    }
    bool InputActive() const override { return true; }
    bool BrushToolChosen() const override { return FBrushTool; }
    bool PenNear() const override { return FPenNear; }
    void NoteTabletEvent() override { ++FTabletEvents; }
    void EraserEndUsed() override { ++FEraserUses; }

    TStroke FBrush;
    TFakeClock FClock;
    TMemoryMessageSink FMessages;
    bool FKeyHeld = false;
    // The program's key-held state, fed by real key events, when a test
    // installs one.
    TKeyHeldState* FKeys = nullptr;
    bool FBrushTool = true;
    bool FPenNear = false;
    int FTabletEvents = 0;
    int FEraserUses = 0;
};

// One pointer step of a gesture.
struct TPointerStep {
    // Decides which mouse event send() builds from the step; FX and FY are the position inside the
    // canvas widget, not on the picture.
    enum TKind { Press, Move, Release } FKind;
    int FX;
    int FY;
};

struct TGestureCase {
    const char* FName;
    std::vector<TPointerStep> FSteps;
    // Compared with the growth of the edit count, not its total, because the cases run one after
    // another on the same canvas.
    int FStrokes;        // strokes finished
    // The first point sits in the stroke header, so a stroke of four points counts 3 here.
    int FFurtherPoints;  // points of the stroke record after its first
};

// Gives each test its own host and a shown canvas with an empty 300 by 200 picture, so totals such
// as an edit count of 0 can be checked as they stand.
class CanvasWindowTest : public testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so tests can rely on an open picture.
    // The brush width of 2 matters too: the thinning cases count on the spacing that belongs to a
    // small brush.
    void SetUp() override {
        FHost.FBrush.FKind = kBrushPen;
        FHost.FBrush.SetWidth(2);
        FCanvas = std::make_unique<TCanvasWindow>(FHost);
        FCanvas->resize(400, 300);
        FCanvas->show();
        ASSERT_TRUE(FCanvas->NewPicture(300, 200));
    }

    // Builds the matching Qt mouse event and delivers it with sendEvent, which returns after the
    // canvas has handled it. The event can therefore live on the stack, and the log can be checked
    // straight after the call.
    void send(const TPointerStep& step) {
        const QPointF at(step.FX, step.FY);
        const QPointF global = FCanvas->mapToGlobal(at);
        switch (step.FKind) {
            case TPointerStep::Press: {
                // Qt separates the button that caused the event from the buttons held after it. A
                // press names the left button in both places, a move has no causing button, and a
                // release no longer lists the button as held.
                QMouseEvent event(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                  Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(FCanvas.get(), &event);
                FButtonDown = true;
                break;
            }
            case TPointerStep::Move: {
                // The held buttons come from FButtonDown, so the same Move step is a drag after a
                // Press and a plain hover otherwise. The "moves without a button" case depends on
                // this.
                QMouseEvent event(QEvent::MouseMove, at, global, Qt::NoButton,
                                  FButtonDown ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(FCanvas.get(), &event);
                break;
            }
            case TPointerStep::Release: {
                QMouseEvent event(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                  Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(FCanvas.get(), &event);
                FButtonDown = false;
                break;
            }
        }
    }

    // The write position in bytes. NewPicture has already put a record in the log, so tests take
    // this before and after a gesture and compare the difference.
    int32_t logSize() const { return FCanvas->State().LocalLog().FLog.WritePos(); }

    // Must stay declared before FCanvas: the canvas is built on a reference to the host, and
    // members are destroyed in reverse order, so this way the host outlives it.
    TTestHost FHost;
    std::unique_ptr<TCanvasWindow> FCanvas;
    bool FButtonDown = false;
};

// Runs each gesture and checks the stroke count, the bytes written and the count stored in the
// record. In "close moves are thinned" the move to 60 starts the stroke, 61 and 62 are kept as the
// first two points, 63 is dropped at one pixel from 62, and the release adds the third further
// point.
TEST_F(CanvasWindowTest, GesturesRecordTheirPoints) {
    const std::vector<TGestureCase> cases = {
        {"press and release without motion",
         {{TPointerStep::Press, 50, 50}, {TPointerStep::Release, 50, 50}},
         0,
         0},
        {"one move and a release",
         {{TPointerStep::Press, 50, 50},
          {TPointerStep::Move, 60, 55},
          {TPointerStep::Release, 70, 60}},
         1,
         1},
        {"moves far apart",
         {{TPointerStep::Press, 50, 50},
          {TPointerStep::Move, 60, 50},
          {TPointerStep::Move, 70, 50},
          {TPointerStep::Move, 80, 50},
          {TPointerStep::Release, 80, 50}},
         1,
         3},
        // The first two points are always kept; a step of one pixel is not
        // more than the spacing of 2 at 100 %.
        {"close moves are thinned",
         {{TPointerStep::Press, 50, 50},
          {TPointerStep::Move, 60, 50},
          {TPointerStep::Move, 61, 50},
          {TPointerStep::Move, 62, 50},
          {TPointerStep::Move, 63, 50},
          {TPointerStep::Release, 63, 50}},
         1,
         3},
        {"moves without a button",
         {{TPointerStep::Move, 60, 50}, {TPointerStep::Move, 90, 50}},
         0,
         0},
    };
    for (const TGestureCase& gesture : cases) {
        SCOPED_TRACE(gesture.FName);
        const int strokesBefore = FCanvas->State().EditCount();
        const int32_t before = logSize();
        for (const TPointerStep& step : gesture.FSteps) send(step);
        EXPECT_EQ(FCanvas->State().EditCount() - strokesBefore, gesture.FStrokes);
        // Holds for gestures that drew nothing as well: whatever the steps were, no stroke may be
        // left open for the next case to continue.
        EXPECT_FALSE(FCanvas->State().LocalStrokeOpen());
        const int32_t written = logSize() - before;
        // A gesture without a stroke must leave no bytes at all. The rest of the loop body is
        // skipped because there is then no record at the old write position to read.
        if (gesture.FStrokes == 0) {
            EXPECT_EQ(written, 0);
            continue;
        }
        // A header, which includes the first point, plus one fixed-size entry for each further
        // point. Any extra record written by the gesture would show up as a difference here.
        EXPECT_EQ(written,
                  TEventLog::StrokeHeaderSize + TEventLog::PointSize * gesture.FFurtherPoints);
        const uint8_t* record = FCanvas->State().LocalLog().FLog.Memory() + before;
        // The last two header bytes hold the number of further points, low byte first: 3 is stored
        // as 3, 0 and 300 as 44, 1, since 44 + 1 * 256 = 300.
        const int count = record[TEventLog::StrokeHeaderSize - 2] |
                          (record[TEventLog::StrokeHeaderSize - 1] << 8);
        EXPECT_EQ(count, gesture.FFurtherPoints);
    }
}

// Uses the host's plain flag, so this checks the canvas's own reaction to the answer; the test
// with real key events further down covers how the answer comes about.
TEST_F(CanvasWindowTest, HeldCommandKeyDrawsNothing) {
    FHost.FKeyHeld = true;
    const int32_t before = logSize();
    send({TPointerStep::Press, 50, 50});
    send({TPointerStep::Move, 80, 60});
    send({TPointerStep::Release, 90, 70});
    EXPECT_EQ(logSize(), before);
    EXPECT_EQ(FCanvas->State().EditCount(), 0);
}

TEST_F(CanvasWindowTest, ShownImageIsThePictureTheRightWayUp) {
    // The picture in the middle of the window, then a stroke across it:
    // every shown pixel over the canvas is the composite pixel the view maps
    // there, so the rows were flipped and the dirty parts brought over.
    TCanvasState& state = FCanvas->State();
    // 150, 100 is the middle of the 300 by 200 picture.
    state.View().ZoomAt(FCanvas->Screen(), false, 150, 100, 300, 200);
    // Done before the stroke, not after it. What the stroke changes must then reach the shown
    // image through the canvas's own partial updates, which is what the comparison below is meant
    // to catch.
    FCanvas->RepaintAll();
    send({TPointerStep::Press, 150, 120});
    send({TPointerStep::Move, 170, 110});
    send({TPointerStep::Move, 190, 130});
    send({TPointerStep::Release, 210, 140});
    const QImage& shown = FCanvas->ShownImage();
    const TSurface& composite = *state.Document().FComposite;
    int dark = 0;
    int compared = 0;
    // Leaves out a strip at the right and bottom edges as wide as the scroll bar allowance, and
    // samples every third pixel both ways to keep the loop short.
    for (int y = 0; y < FCanvas->Screen().ClientHeight() - kScrollBarAllowance; y += 3) {
        for (int x = 0; x < FCanvas->Screen().ClientWidth() - kScrollBarAllowance; x += 3) {
            // WindowToCanvas converts its last two arguments in place, so it gets copies; x and y
            // are still needed to read the shown image.
            int32_t cx = x;
            int32_t cy = y;
            state.View().WindowToCanvas(FCanvas->Screen().ClientWidth(),
                                        FCanvas->Screen().ClientHeight(), cx, cy);
            // The window is larger than the picture, so some samples map outside it and have no
            // composite pixel to compare with.
            if (cx < 0 || cy < 0 || cx >= composite.Width() || cy >= composite.Height()) continue;
            // The mask drops the top byte on both sides, leaving the three colour bytes to be
            // compared.
            const uint32_t expected = composite.GetPixel(cx, cy) & 0xFFFFFF;
            ASSERT_EQ(shown.pixel(x, y) & 0xFFFFFF, expected) << x << "," << y;
            ++compared;
            if (qGray(shown.pixel(x, y)) < 128) ++dark;
        }
    }
    // Guards against an empty pass: if the view mapped almost every sample off the picture, the
    // loop would compare next to nothing and still succeed. A 300 by 200 patch of window alone
    // gives about 6700 samples.
    EXPECT_GT(compared, 1000);
    // Shows that the stroke itself was seen; a blank image equal to a blank composite would pass
    // the comparison too.
    EXPECT_GT(dark, 0);
}

// Saves through the keyboard shortcut, then checks the file in two ways: the loaded picture must
// equal the drawn one, and so must the picture made by replaying the history stored with it.
TEST_F(CanvasWindowTest, CtrlSSavesTheNamedPicture) {
    QTemporaryDir folder;
    const std::string path = (folder.path() + "/picture.wpb").toStdString();
    // The name is what makes the shortcut save without asking for one; an unnamed picture is
    // refused, as the next test shows.
    FCanvas->State().SetName(path);
    send({TPointerStep::Press, 50, 50});
    send({TPointerStep::Move, 80, 60});
    send({TPointerStep::Release, 90, 70});
    QKeyEvent press(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier);
    QApplication::sendEvent(FCanvas.get(), &press);

    // A separate state, so nothing left in the canvas's memory can make the loaded picture look
    // right.
    TCanvasState reopened;
    TMemoryMessageSink messages;
    ASSERT_EQ(reopened.OpenDocument(path, &messages), TDocumentStatus::Loaded);
    // The composite is rebuilt from the loaded document before it is compared.
    reopened.Recompose();
    const TSurface& saved = *reopened.Document().FComposite;
    const TSurface& drawn = *FCanvas->State().Document().FComposite;
    // The sizes are checked first because the row comparison takes its height and width from the
    // drawn picture and would otherwise read past a smaller saved one.
    ASSERT_EQ(saved.Width(), drawn.Width());
    ASSERT_EQ(saved.Height(), drawn.Height());
    // Goes row by row, at 4 bytes a pixel, so it needs no assumption about how rows follow each
    // other in memory, and a failure names the row.
    for (int y = 0; y < drawn.Height(); ++y)
        ASSERT_EQ(0, std::memcmp(saved.pixelRow(y), drawn.pixelRow(y), drawn.Width() * 4)) << y;
    // The history came along: replayed, it makes the same picture.
    TCanvasState replayed;
    ASSERT_TRUE(replayed.ReplayHistory(reopened.MemberLog(0)));
    replayed.Recompose();
    const TSurface& again = *replayed.Document().FComposite;
    for (int y = 0; y < drawn.Height(); ++y)
        ASSERT_EQ(0, std::memcmp(again.pixelRow(y), drawn.pixelRow(y), drawn.Width() * 4)) << y;
}

TEST_F(CanvasWindowTest, UnnamedPictureIsNotSaved) {
    EXPECT_FALSE(FCanvas->SaveNamed());
}

// Each zoom call moves one level and returns false once the limit is reached, which is what ends
// the loops. The step count therefore equals the distance from the starting level, actual size, to
// the largest.
TEST_F(CanvasWindowTest, ZoomStopsAtTheLimits) {
    int x = 0, y = 0;
    FCanvas->ViewCentre(x, y);
    int steps = 0;
    while (FCanvas->ZoomInAt(x, y)) ++steps;
    EXPECT_EQ(FCanvas->State().View().FZoom, TViewTransform::MaxZoom);
    EXPECT_EQ(steps, TViewTransform::MaxZoom - TViewTransform::ActualSizeZoom);
    while (FCanvas->ZoomOutAt(x, y)) {
    }
    EXPECT_EQ(FCanvas->State().View().FZoom, TViewTransform::MinZoom);
    // Asking again at the limit must still be refused, not wrap round or step past it.
    EXPECT_FALSE(FCanvas->ZoomOutAt(x, y));
}

// A stroke record read back as every reader reads it.
struct TRecordedStroke {
    // The first point, taken from the record's header. FPoints holds the ones after it, so a
    // stroke with n entries there has n + 1 points in all.
    float FX = 0;
    float FY = 0;
    float FPressure = 0;
    struct TPoint {
        float FX, FY, FPressure;
    };
    std::vector<TPoint> FPoints;
};

// Reads the stroke record starting at byte offset at, which must be the first byte of a record.
// Returns false if the opcode there is not a stroke's; the stroke is then left untouched.
bool readStroke(const TEventLog& log, int32_t at, TRecordedStroke& stroke) {
    TEventLog copy;
    // Copies the log from that offset to its end into a fresh one. Reading moves a position and
    // changes the in-stroke state, which can't be done on the const log and shouldn't disturb the
    // canvas's own.
    copy.FLog.WriteBytes(log.FLog.Memory() + at, log.FLog.WritePos() - at);
    if (copy.ReadOpcode() > kBrushNewBlur) return false;
    // The header also carries the brush settings; they have to be read to get past them, and are
    // then dropped.
    TStroke brush;
    copy.ReadStrokeHeader(brush, stroke.FX, stroke.FY, stroke.FPressure);
    stroke.FPoints.clear();
    // The log clears FInStroke after the stroke's last point, so the loop stops there and does not
    // run into a record that may follow.
    while (copy.FInStroke) {
        TRecordedStroke::TPoint point{};
        copy.ReadStrokePoint(point.FX, point.FY, point.FPressure);
        stroke.FPoints.push_back(point);
    }
    return true;
}

// The canvas pixel a client point (device pixels) maps to.
void canvasPoint(TCanvasWindow& canvas, int x, int y, float& cx, float& cy) {
    // Integer copies, because the conversion works in place on whole pixels. The result is widened
    // to float to match the type of a recorded position, and whole numbers of this size convert
    // exactly, so tests may compare with plain equality.
    int32_t px = x;
    int32_t py = y;
    canvas.State().View().WindowToCanvas(canvas.Screen().ClientWidth(),
                                         canvas.Screen().ClientHeight(), px, py);
    cx = static_cast<float>(px);
    cy = static_cast<float>(py);
}

// Steps the view to the wanted level, out or in; at most one of the loops does any work. Both also
// stop when the canvas refuses a step, so a level outside the limits ends in the failed check
// below and not in an endless loop.
void zoomTo(TCanvasWindow& canvas, int zoom) {
    int x = 0, y = 0;
    canvas.ViewCentre(x, y);
    while (canvas.State().View().FZoom > zoom && canvas.ZoomOutAt(x, y)) {
    }
    while (canvas.State().View().FZoom < zoom && canvas.ZoomInAt(x, y)) {
    }
    ASSERT_EQ(canvas.State().View().FZoom, zoom);
}

TEST_F(CanvasWindowTest, OneMoveAndReleaseRecordStartAndReleasePoint) {
    send({TPointerStep::Press, 50, 50});
    send({TPointerStep::Move, 60, 55});
    send({TPointerStep::Release, 70, 60});
    // The stroke is the last record, after the new-canvas record.
    TRecordedStroke stroke;
    const TEventLog& log = FCanvas->State().LocalLog();
    // Counts back from the end of the log by one header and one point, the size this gesture must
    // have written. If more or fewer points were recorded, the offset would miss the record's
    // start.
    const int32_t strokeAt =
        log.FLog.WritePos() - TEventLog::StrokeHeaderSize - TEventLog::PointSize;
    ASSERT_TRUE(readStroke(log, strokeAt, stroke));
    float x = 0, y = 0;
    // The stroke starts at the first move, (60, 55), not at the press at (50, 50): a mouse press
    // alone records nothing.
    canvasPoint(*FCanvas, 60, 55, x, y);
    EXPECT_EQ(stroke.FX, x);
    EXPECT_EQ(stroke.FY, y);
    // A mouse has no pressure of its own: points made while the button is down count as full
    // pressure, and the release point below as 0.
    EXPECT_EQ(stroke.FPressure, 1.0f);
    ASSERT_EQ(stroke.FPoints.size(), 1u);
    canvasPoint(*FCanvas, 70, 60, x, y);
    EXPECT_EQ(stroke.FPoints[0].FX, x);
    EXPECT_EQ(stroke.FPoints[0].FY, y);
    EXPECT_EQ(stroke.FPoints[0].FPressure, 0.0f);
}

// A drag of eight equal steps to the right: the first two points after the
// start are always kept, later ones only when further from the last kept
// point than the spacing (by zoom for small brushes, by size for wide ones).
TEST_F(CanvasWindowTest, SpacingFollowsZoomAndBrushSize) {
    struct TCase {
        const char* FName;
        int FZoom;
        float FWidth;
        int FStep;  // device pixels
        int FFurtherPoints;
    };
    // Traced for a step equal to the spacing: moves 1 and 2 are kept unconditionally, move 3 is
    // exactly one spacing from move 2 and so not further, move 4 is two spacings away and kept,
    // and so on in turn.
    constexpr int kEverySecond = 5 + 1;  // moves 1, 2, 4, 6, 8 and the release
    constexpr int kAll = 8 + 1;
    const std::vector<TCase> cases = {
        {"25 %: a step of 4 canvas pixels is not more than 4", TViewTransform::MinZoom, 2, 1,
         kEverySecond},
        {"25 %: a step of 8 canvas pixels", TViewTransform::MinZoom, 2, 2, kAll},
        {"50 %: a step of 2 canvas pixels is not more than 3", TViewTransform::MinZoom + 1, 2, 1,
         kEverySecond},
        {"100 %: a step of 2", TViewTransform::ActualSizeZoom, 2, 2, kEverySecond},
        {"100 %: a step of 3", TViewTransform::ActualSizeZoom, 2, 3, kAll},
        {"width 20: a step of 7 is not more than 20 / 4 + 2", TViewTransform::ActualSizeZoom, 20, 7,
         kEverySecond},
        {"width 20: a step of 8", TViewTransform::ActualSizeZoom, 20, 8, kAll},
        // Steps of 4 canvas pixels against a spacing of 40 / 4 + 2 = 12:
        // moves 1, 2 and 6 are kept.
        {"width 40 at 25 %: the size, not the zoom", TViewTransform::MinZoom, 40, 1, 3 + 1},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.FName);
        // Both zoom and width are set anew for each case because the cases share one canvas and
        // one brush.
        zoomTo(*FCanvas, test.FZoom);
        FHost.FBrush.SetWidth(test.FWidth);
        const int32_t before = logSize();
        const int y = 100;
        int x = 100;
        send({TPointerStep::Press, x, y});
        // A move on the spot starts the stroke at the press position. Without it the first of the
        // eight steps would be used up as the start and the counts would be one lower.
        send({TPointerStep::Move, x, y});
        // The step is added before the position is sent, so move 1 is already one step from the
        // start. At 25 % a step of 1 device pixel is 4 canvas pixels.
        for (int move = 1; move <= 8; ++move) send({TPointerStep::Move, x += test.FStep, y});
        // The release repeats the last move's position and is recorded all the same; it is the "+
        // 1" in the expected counts.
        send({TPointerStep::Release, x, y});
        TRecordedStroke stroke;
        ASSERT_TRUE(readStroke(FCanvas->State().LocalLog(), before, stroke));
        EXPECT_EQ(static_cast<int>(stroke.FPoints.size()), test.FFurtherPoints);
    }
}

// Any of the command keys, held as the program follows them (real key
// events through the key-held state), keeps a drag from drawing.
TEST_F(CanvasWindowTest, HeldCommandKeysKeepDragsFromDrawing) {
    // Lives on this test's stack while FHost belongs to the fixture, so the host's pointer has to
    // be cleared again before the test ends.
    TKeyHeldState keys;
    keys.Install();
    FHost.FKeys = &keys;
    const std::vector<Qt::Key> commandKeys = {
        Qt::Key_Space, Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_M, Qt::Key_X,
        Qt::Key_A,     Qt::Key_S,     Qt::Key_D,       Qt::Key_F,   Qt::Key_E, Qt::Key_R};
    for (Qt::Key key : commandKeys) {
        SCOPED_TRACE(key);
        // Sent without modifiers even for Shift, Control and Alt, and send() reports none either.
        // The drag can be stopped only by the key state that followed this event, not by modifier
        // flags on the mouse events.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(FCanvas.get(), &press);
        const int32_t before = logSize();
        send({TPointerStep::Press, 50, 50});
        send({TPointerStep::Move, 80, 60});
        send({TPointerStep::Move, 100, 70});
        send({TPointerStep::Release, 100, 70});
        EXPECT_EQ(logSize(), before);
        // Each key is let go before the next is pressed, so every round tests one key alone. A key
        // still counted as held would also stop the final drag.
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(FCanvas.get(), &release);
    }
    EXPECT_EQ(FCanvas->State().EditCount(), 0);
    // Released, the keys let the same drag draw.
    send({TPointerStep::Press, 50, 50});
    send({TPointerStep::Move, 80, 60});
    send({TPointerStep::Release, 100, 70});
    // The counterpart to the loop: it shows the drags drew nothing because of the keys, not
    // because this gesture never draws.
    EXPECT_EQ(FCanvas->State().EditCount(), 1);
    FHost.FKeys = nullptr;
}

TEST_F(CanvasWindowTest, LongDragIsCutIntoStrokesOfAtMost60001Points) {
    const int32_t before = logSize();
    send({TPointerStep::Press, 50, 50});
    // Moves between two places far enough apart that none is thinned: the
    // first starts the stroke, 60001 more are recorded.
    const int recorded = TCanvasState::MaxLocalStrokePoints + 1;
    // Runs one time more than recorded, since move 0 starts the stroke and goes into the header.
    // The positions alternate between 50 and 60, ten pixels apart against a spacing of 2 at 100 %.
    for (int move = 0; move <= recorded; ++move) send({TPointerStep::Move, move % 2 ? 60 : 50, 50});
    EXPECT_TRUE(FCanvas->State().LocalStrokeOpen());
    // The log's point count leaves out the start, so it equals the number of further points while
    // the stroke is still open.
    EXPECT_EQ(FCanvas->State().LocalLog().FPointCount, recorded);
    // The next sample ends the stroke without being recorded...
    send({TPointerStep::Move, 80, 50});
    EXPECT_FALSE(FCanvas->State().LocalStrokeOpen());
    EXPECT_EQ(FCanvas->State().EditCount(), 1);
    TRecordedStroke first;
    ASSERT_TRUE(readStroke(FCanvas->State().LocalLog(), before, first));
    EXPECT_EQ(static_cast<int>(first.FPoints.size()), recorded);
    // The sample that ended the stroke must add no bytes: the size is the header and the recorded
    // points, nothing after them.
    EXPECT_EQ(logSize() - before, TEventLog::StrokeHeaderSize + TEventLog::PointSize * recorded);
    // ...and the one after starts a new stroke there.
    const int32_t secondAt = logSize();
    // The button was never released, so this move starts the second stroke by itself, and the
    // release adds that stroke's single further point.
    send({TPointerStep::Move, 90, 50});
    EXPECT_TRUE(FCanvas->State().LocalStrokeOpen());
    send({TPointerStep::Release, 100, 50});
    EXPECT_EQ(FCanvas->State().EditCount(), 2);
    TRecordedStroke second;
    ASSERT_TRUE(readStroke(FCanvas->State().LocalLog(), secondAt, second));
    float x = 0, y = 0;
    canvasPoint(*FCanvas, 90, 50, x, y);
    EXPECT_EQ(second.FX, x);
    EXPECT_EQ(second.FPoints.size(), 1u);
}

// Test tablet devices: the pen's tip and its eraser end, as Qt reports
// them (one device each).
const QPointingDevice* tabletDevice(QPointingDevice::PointerType type) {
    // Made once on the first call and then reused; qApp is the parent, so the application object
    // must already exist and it deletes them. The two ids differ so that Qt can tell the tip from
    // the eraser end.
    static QPointingDevice* pen = new QPointingDevice(
        "test pen", 7001, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3, QString(),
        QPointingDeviceUniqueId(), qApp);
    static QPointingDevice* eraser =
        new QPointingDevice("test pen eraser", 7002, QInputDevice::DeviceType::Stylus,
                            QPointingDevice::PointerType::Eraser,
                            QInputDevice::Capability::Position | QInputDevice::Capability::Pressure,
                            1, 3, QString(), QPointingDeviceUniqueId(), qApp);
    return type == QPointingDevice::PointerType::Eraser ? eraser : pen;
}

// One tablet event; true when the canvas took it (Qt makes no mouse event
// of a taken one).
bool sendTablet(QWidget& widget, QEvent::Type type, QPointF at, double pressure,
                QPointingDevice::PointerType end = QPointingDevice::PointerType::Pen,
                Qt::MouseButton button = Qt::LeftButton) {
    // Zero pressure stands for hovering, so no button is reported as held then, nor on release. A
    // press at 0.5 with the left button reports it as held.
    const Qt::MouseButtons buttons =
        type == QEvent::TabletRelease || pressure == 0 ? Qt::NoButton : Qt::MouseButtons(button);
    // The five zeros are the tilts, tangential pressure, rotation and height, which these tests
    // don't use. A move names no causing button, as with the mouse.
    QTabletEvent event(type, tabletDevice(end), at, widget.mapToGlobal(at), pressure, 0, 0, 0, 0, 0,
                       Qt::NoModifier, type == QEvent::TabletMove ? Qt::NoButton : button, buttons);
    QApplication::sendEvent(&widget, &event);
    return event.isAccepted();
}

// Checks that a pen stroke is stored in rounded form and also drawn from those stored values. If
// the canvas drew with the raw input, the live picture could differ from what a replay of its log
// gives.
TEST_F(CanvasWindowTest, TabletStrokeIsRecordedAsStoredAndEqualsItsReplay) {
    FHost.FBrush.SetWidth(8);
    FHost.FBrush.FIfSize = true;
    FHost.FBrush.FIfTransparency = true;
    struct TSample {
        double FX, FY, FPressure;
    };
    // Sub-pixel positions and pressures that are no whole 1/1024 steps.
    const std::vector<TSample> samples = {
        {50.4, 60.6, 0.3337}, {57.5, 63.2, 0.5001},  {64.7, 66.49, 0.71234},
        {71.2, 70.8, 0.9999}, {78.9, 74.1, 0.12345}, {86.3, 79.7, 0.66667},
    };
    const int32_t before = logSize();
    // Unlike a mouse press, a pen press has a real pressure and becomes the start of the stroke
    // itself; the header is checked against samples[0] below.
    ASSERT_TRUE(sendTablet(*FCanvas, QEvent::TabletPress, QPointF(samples[0].FX, samples[0].FY),
                           samples[0].FPressure));
    for (size_t i = 1; i < samples.size(); ++i)
        EXPECT_TRUE(sendTablet(*FCanvas, QEvent::TabletMove, QPointF(samples[i].FX, samples[i].FY),
                               samples[i].FPressure));
    EXPECT_TRUE(sendTablet(*FCanvas, QEvent::TabletRelease, QPointF(90.2, 80.0), 0.0));
    EXPECT_EQ(FCanvas->State().EditCount(), 1);
    EXPECT_GT(FHost.FTabletEvents, 0);

    // Pressure is cut down, not rounded, to whole 1/1024 steps: 0.3337 * 1024 is 341.7, stored as
    // 341 / 1024, about 0.3330.
    auto stored = [](double pressure) {
        return static_cast<float>(static_cast<int>(pressure * 1024)) / 1024.0f;
    };
    TRecordedStroke stroke;
    ASSERT_TRUE(readStroke(FCanvas->State().LocalLog(), before, stroke));
    // Neighbouring samples lie more than 7 pixels apart, so none is thinned out.
    ASSERT_EQ(stroke.FPoints.size(), samples.size());  // five moves and the release
    float x = 0, y = 0;
    // Positions are rounded to the nearest device pixel before they are mapped: 50.4, 60.6 becomes
    // 50, 61. The samples after the first are rounded the same way below.
    canvasPoint(*FCanvas, 50, 61, x, y);
    EXPECT_EQ(stroke.FX, x);
    EXPECT_EQ(stroke.FY, y);
    EXPECT_EQ(stroke.FPressure, stored(samples[0].FPressure));
    for (size_t i = 1; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        canvasPoint(*FCanvas, static_cast<int>(std::lround(samples[i].FX)),
                    static_cast<int>(std::lround(samples[i].FY)), x, y);
        // Shifted by one because sample 0 is in the header: sample 1 is FPoints[0].
        EXPECT_EQ(stroke.FPoints[i - 1].FX, x);
        EXPECT_EQ(stroke.FPoints[i - 1].FY, y);
        EXPECT_EQ(stroke.FPoints[i - 1].FPressure, stored(samples[i].FPressure));
    }
    EXPECT_EQ(stroke.FPoints.back().FPressure, 0.0f);

    // The live picture is the picture its own log makes.
    TCanvasState replayed;
    ASSERT_TRUE(replayed.ReplayHistory(FCanvas->State().LocalLog()));
    replayed.Recompose();
    const TSurface& drawn = *FCanvas->State().Document().FComposite;
    const TSurface& again = *replayed.Document().FComposite;
    ASSERT_EQ(again.Width(), drawn.Width());
    ASSERT_EQ(again.Height(), drawn.Height());
    for (int row = 0; row < drawn.Height(); ++row)
        ASSERT_EQ(0, std::memcmp(again.pixelRow(row), drawn.pixelRow(row), drawn.Width() * 4))
            << row;
}

TEST_F(CanvasWindowTest, MouseIsNotFollowedForThePen) {
    struct TCase {
        const char* FName;
        bool FMadeFromPen;  // Qt made the mouse events of pen input
        bool FPenNear;
    };
    const std::vector<TCase> cases = {
        {"mouse events made from pen events", true, false},
        {"the mouse while the pen is near", false, true},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.FName);
        FHost.FPenNear = test.FPenNear;
        // The device is how the canvas can tell the two kinds apart: mouse events that Qt makes
        // from pen input carry the pen's device, real ones the primary pointing device.
        const QPointingDevice* device = test.FMadeFromPen
                                            ? tabletDevice(QPointingDevice::PointerType::Pen)
                                            : QPointingDevice::primaryPointingDevice();
        // Used in place of send() because these events need a chosen device. This constructor
        // takes the position in the widget and in the window separately; the canvas is itself the
        // window, so both are the same point.
        auto mouse = [&](QEvent::Type type, int x, Qt::MouseButton button,
                         Qt::MouseButtons buttons) {
            const QPointF at(x, 50);
            QMouseEvent event(type, at, at, FCanvas->mapToGlobal(at), button, buttons,
                              Qt::NoModifier, device);
            QApplication::sendEvent(FCanvas.get(), &event);
        };
        const int32_t before = logSize();
        mouse(QEvent::MouseButtonPress, 50, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, 70, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, 90, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, 90, Qt::LeftButton, Qt::NoButton);
        // If such events were followed, a pen stroke could be recorded a second time as a mouse
        // stroke.
        EXPECT_EQ(logSize(), before);
        EXPECT_FALSE(FCanvas->State().LocalStrokeOpen());
        EXPECT_FALSE(FCanvas->State().PenDown());
    }
    FHost.FPenNear = false;
}

// Pen presses that cannot draw are left to Qt, which makes mouse presses
// of them for the tools; those that can are taken and drawn.
TEST_F(CanvasWindowTest, TabletPressIsTakenOnlyWhenItDraws) {
    struct TCase {
        const char* FName;
        bool FKeyHeld;
        bool FBrushTool;
        Qt::MouseButton FButton;
        bool FTaken;
    };
    const std::vector<TCase> cases = {
        {"the tip with the brush tool", false, true, Qt::LeftButton, true},
        {"a command key held", true, true, Qt::LeftButton, false},
        {"another tool", false, false, Qt::LeftButton, false},
        {"the barrel button", false, true, Qt::RightButton, false},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.FName);
        FHost.FKeyHeld = test.FKeyHeld;
        FHost.FBrushTool = test.FBrushTool;
        // The cases share one canvas, so each is judged by how much the count grows.
        const int strokes = FCanvas->State().EditCount();
        EXPECT_EQ(sendTablet(*FCanvas, QEvent::TabletPress, QPointF(40, 40), 0.5,
                             QPointingDevice::PointerType::Pen, test.FButton),
                  test.FTaken);
        // Sent even when the press was refused, to show that the moves and release after it don't
        // start a stroke on their own.
        sendTablet(*FCanvas, QEvent::TabletMove, QPointF(60, 50), 0.5,
                   QPointingDevice::PointerType::Pen, test.FButton);
        sendTablet(*FCanvas, QEvent::TabletRelease, QPointF(70, 50), 0.0,
                   QPointingDevice::PointerType::Pen, test.FButton);
        EXPECT_EQ(FCanvas->State().EditCount() - strokes, test.FTaken ? 1 : 0);
        EXPECT_FALSE(FCanvas->State().PenDown());
    }
    FHost.FKeyHeld = false;
    FHost.FBrushTool = true;
}

TEST_F(CanvasWindowTest, HoveringEraserEndAsksForTheEraser) {
    const int32_t before = logSize();
    // The tip hovers first, so the count below shows that hovering as such asks for nothing; only
    // the eraser end does.
    sendTablet(*FCanvas, QEvent::TabletMove, QPointF(40, 40), 0.0);
    EXPECT_EQ(FHost.FEraserUses, 0);
    // Hover moves are left to Qt, whose mouse moves of them serve the tools.
    EXPECT_FALSE(sendTablet(*FCanvas, QEvent::TabletMove, QPointF(45, 40), 0.0,
                            QPointingDevice::PointerType::Eraser));
    EXPECT_EQ(FHost.FEraserUses, 1);
    EXPECT_EQ(logSize(), before);
}

TEST(CanvasWindowWheelTest, WheelStepsWithinTheZoomLimits) {
    struct TCase {
        const char* FName;
        int FZoomBefore;
        std::vector<int> FTurns;  // angle deltas; negative is toward the user
        int FZoomAfter;
    };
    const std::vector<TCase> cases = {
        {"wheel down at 800 % does nothing",
         TViewTransform::MaxZoom,
         {-120},
         TViewTransform::MaxZoom},
        {"wheel up at 25 % does nothing", TViewTransform::MinZoom, {120}, TViewTransform::MinZoom},
        {"wheel down zooms in",
         TViewTransform::ActualSizeZoom,
         {-120},
         TViewTransform::ActualSizeZoom + 1},
        {"wheel up zooms out",
         TViewTransform::ActualSizeZoom,
         {120},
         TViewTransform::ActualSizeZoom - 1},
        {"half a notch does nothing",
         TViewTransform::ActualSizeZoom,
         {-60},
         TViewTransform::ActualSizeZoom},
        {"two half notches are one step",
         TViewTransform::ActualSizeZoom,
         {-60, -60},
         TViewTransform::ActualSizeZoom + 1},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.FName);
        // A new canvas for each case. A half notch left over from one case would otherwise add to
        // the first turn of the next.
        TTestHost host;
        TCanvasWindow canvas(host);
        canvas.resize(400, 300);
        canvas.show();
        ASSERT_TRUE(canvas.NewPicture(300, 200));
        zoomTo(canvas, test.FZoomBefore);
        // Taken after zoomTo, since zooming may move the origin itself.
        const int originX = canvas.State().View().FOriginX;
        const int originY = canvas.State().View().FOriginY;
        for (int turn : test.FTurns) {
            // Away from the window's middle at 200, 150.
            const QPointF at(150, 120);
            // One wheel notch is 120 angle units, given in the second part of the angle delta; the
            // pixel delta stays empty. Two turns of -60 add up to one notch and so to one zoom
            // step.
            QWheelEvent event(at, canvas.mapToGlobal(at), QPoint(), QPoint(0, turn), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(&canvas, &event);
        }
        EXPECT_EQ(canvas.State().View().FZoom, test.FZoomAfter);
        // When the level stays the same, the view must not creep either, as it could if the canvas
        // recentred on the pointer before noticing the limit or the half notch.
        if (test.FZoomAfter == test.FZoomBefore) {
            EXPECT_EQ(canvas.State().View().FOriginX, originX);
            EXPECT_EQ(canvas.State().View().FOriginY, originY);
        }
    }
}

// The accepted case has to come last: after it the window is closed, while each refusal leaves it
// open for the next round.
TEST_F(CanvasWindowTest, ClosingAsksFirst) {
    struct TCase {
        const char* FName;
        TLanguage FLanguage;
        bool FYes;
        const char* FQuestion;
    };
    const std::vector<TCase> cases = {
        {"No keeps the window", TLanguage::Japanese, false, "本当に閉じますか？"},
        {"No, in English", TLanguage::English, false, "Do you really want to close it?"},
        {"Yes closes it", TLanguage::Japanese, true, "本当に閉じますか？"},
    };
    // The text language is kept outside the fixture, so it is remembered here and put back at the
    // end for the tests that run later.
    const TLanguage language = TextLanguage();
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.FName);
        SetTextLanguage(test.FLanguage);
        // Emptied for each case so that exactly one message, this round's question, is expected.
        FHost.FMessages.FMessages.clear();
        FHost.FMessages.FConfirmReply = test.FYes;
        // close() returns whether the widget accepted being closed, so the reply must come through
        // both here and in the window's visibility.
        EXPECT_EQ(FCanvas->close(), test.FYes);
        EXPECT_EQ(FCanvas->isVisible(), !test.FYes);
        // Checked with ASSERT because the next lines read the first message, which doesn't exist
        // if none was shown.
        ASSERT_EQ(FHost.FMessages.FMessages.size(), 1u);
        EXPECT_EQ(FHost.FMessages.FMessages[0].kind, MessageKind::Confirmation);
        EXPECT_EQ(FHost.FMessages.FMessages[0].text, test.FQuestion);
    }
    SetTextLanguage(language);
}

TEST_F(CanvasWindowTest, BrushOutlineShowsTheBrushSizeAtTheZoom) {
    FHost.FBrush.SetWidth(10);
    // The outline follows the pointer, so a move without a button is needed to place it before its
    // size can be checked.
    send({TPointerStep::Move, 120, 100});
    const double ratio = FCanvas->devicePixelRatioF();
    const double scale = FCanvas->State().View().Scale();
    QRectF outline = FCanvas->BrushOutlineRect();
    // The brush width counts as a radius: 10 gives an outline 20 canvas pixels across. The scale
    // turns that into device pixels, and the ratio turns those into the logical units Qt widgets
    // use.
    EXPECT_DOUBLE_EQ(outline.width(), 2 * 10 * scale / ratio);
    EXPECT_DOUBLE_EQ(outline.center().x(), 120);
    EXPECT_DOUBLE_EQ(outline.center().y(), 100);
    int x = 0, y = 0;
    FCanvas->ViewCentre(x, y);
    ASSERT_TRUE(FCanvas->ZoomInAt(x, y));
    // The rectangle is a copy of one moment, so it is fetched again after the zoom changes.
    outline = FCanvas->BrushOutlineRect();
    EXPECT_DOUBLE_EQ(outline.width(), 2 * 10 * FCanvas->State().View().Scale() / ratio);
    EXPECT_GT(FCanvas->State().View().Scale(), scale);

    // None for another tool, a brush too small to show, turned off, or
    // once the pointer left.
    FHost.FBrushTool = false;
    EXPECT_TRUE(FCanvas->BrushOutlineRect().isEmpty());
    FHost.FBrushTool = true;
    FHost.FBrush.SetWidth(0.5f);
    EXPECT_TRUE(FCanvas->BrushOutlineRect().isEmpty());
    FHost.FBrush.SetWidth(10);
    FCanvas->SetBrushOutlineShown(false);
    EXPECT_TRUE(FCanvas->BrushOutlineRect().isEmpty());
    FCanvas->SetBrushOutlineShown(true);
    // The outline returns at the same pointer position without a new move, which also shows that
    // the empty result after the Leave event below comes from that event.
    EXPECT_FALSE(FCanvas->BrushOutlineRect().isEmpty());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(FCanvas.get(), &leave);
    EXPECT_TRUE(FCanvas->BrushOutlineRect().isEmpty());
}

// The preference is read when a canvas is built, so each check makes a new one in its own block,
// with the setting written in between.
TEST(CanvasWindowSettingsTest, BrushOutlinePreferenceIsRead) {
    TTestHost host;
    {
        TCanvasWindow canvas(host);
        EXPECT_TRUE(canvas.BrushOutlineShown());
    }
    Settings().WriteBool(kSettingsKey, TCanvasWindow::BrushOutlineSetting, false);
    {
        TCanvasWindow canvas(host);
        EXPECT_FALSE(canvas.BrushOutlineShown());
    }
    // The settings outlive this test, so the value is set back to true for canvases built by later
    // tests.
    Settings().WriteBool(kSettingsKey, TCanvasWindow::BrushOutlineSetting, true);
}

TEST_F(CanvasWindowTest, CursorSlotsChooseTheCursor) {
    // A new canvas starts with the pen cursor, before any slot is chosen.
    EXPECT_EQ(FCanvas->CursorSlot(), CursorPen);
    struct TCase {
        int FSlot;
        // What CursorSlot() reports afterwards. It differs from the slot asked for in the case of
        // 99, which is none of the cursors: the pen stays chosen.
        int FShownSlot;
        Qt::CursorShape FShape;
    };
    const std::vector<TCase> cases = {
        {CursorHand, CursorHand, Qt::PointingHandCursor},
        {CursorSizeAll, CursorSizeAll, Qt::SizeAllCursor},
        {CursorCross, CursorCross, Qt::CrossCursor},
        {CursorZoomIn, CursorZoomIn, Qt::BitmapCursor},
        {CursorEyedropper, CursorEyedropper, Qt::BitmapCursor},
        {CursorPen, CursorPen, Qt::BitmapCursor},
        {99, CursorPen, Qt::BitmapCursor},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.FSlot);
        FCanvas->SetCursorSlot(test.FSlot);
        EXPECT_EQ(FCanvas->CursorSlot(), test.FShownSlot);
        // Qt gives every cursor made from an image the shape BitmapCursor, so the shape can't tell
        // the pen from the eyedropper; the slot check before it does that.
        EXPECT_EQ(FCanvas->cursor().shape(), test.FShape);
    }
}

}  // namespace
