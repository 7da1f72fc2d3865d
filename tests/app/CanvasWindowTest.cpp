// The canvas window driven by real Qt events: what reaches the local log.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <cstring>
#include <memory>
#include <vector>

#include "app/CanvasHost.h"
#include "app/CanvasWindow.h"
#include "brush/Stroke.h"
#include "document/CanvasState.h"
#include "pixels/Surface.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"

namespace {

// Real Qt mouse and key events go to a shown canvas window, and the outcome is read back from the
// local log, the edit count, the shown image or a saved file. TTestHost hands the window its
// brush, clock, message sink and key state, which a test can set directly. The fixture builds the
// window on that host with an empty 300 x 200 picture, and send() turns gesture steps into events
// while keeping track of the button. Log checks measure growth from a position taken before the
// gesture.
class TTestHost : public TCanvasHost {
public:
    TStroke& Brush() override { return FBrush; }
    TClock& Clock() override { return FClock; }
    TMessageSink& Messages() override { return FMessages; }
    bool CommandKeyHeld() const override { return FKeyHeld; }
    bool InputActive() const override { return true; }
    bool BrushToolChosen() const override { return true; }

    TStroke FBrush;
    TFakeClock FClock;
    TMemoryMessageSink FMessages;
    // Set by a test in place of real key events. The window sees it through CommandKeyHeld().
    bool FKeyHeld = false;
};

// One pointer step of a gesture.
struct TPointerStep {
    enum TKind { Press, Move, Release } FKind;
    // Position in the canvas window's own coordinates; send() works out the global one.
    int FX;
    int FY;
};

// One gesture and what it must leave behind. With FStrokes at 0 the log must not grow at all, and
// FFurtherPoints is not looked at.
struct TGestureCase {
    const char* FName;
    std::vector<TPointerStep> FSteps;
    int FStrokes;        // strokes finished
    int FFurtherPoints;  // points of the stroke record after its first
};

class CanvasWindowTest : public testing::Test {
protected:
    // The brush width is set here because the thinning of close points is tested against a spacing
    // of 2. A failed ASSERT in SetUp keeps the test body from running, so tests can rely on the
    // picture being there.
    void SetUp() override {
        FHost.FBrush.FKind = kBrushPen;
        FHost.FBrush.SetWidth(2);
        FCanvas = std::make_unique<TCanvasWindow>(FHost);
        FCanvas->resize(400, 300);
        FCanvas->show();
        ASSERT_TRUE(FCanvas->NewPicture(300, 200));
    }

    // Delivers one step through sendEvent, which returns after the window has handled it, so the
    // caller can check the log straight away. Steps depend on order: a Press marks the button as
    // down for the Moves that follow, until a Release clears it.
    void send(const TPointerStep& step) {
        const QPointF at(step.FX, step.FY);
        const QPointF global = FCanvas->mapToGlobal(at);
        switch (step.FKind) {
            case TPointerStep::Press: {
                QMouseEvent event(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                  Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(FCanvas.get(), &event);
                FButtonDown = true;
                break;
            }
            case TPointerStep::Move: {
                // A move names no button as its cause; whether the left button is held shows in
                // the buttons state alone. That is how the case without a button differs from a
                // drag.
                QMouseEvent event(QEvent::MouseMove, at, global, Qt::NoButton,
                                  FButtonDown ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(FCanvas.get(), &event);
                break;
            }
            case TPointerStep::Release: {
                // Qt reports the state after the release, so the left button is the cause but is
                // no longer among the held ones.
                QMouseEvent event(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                  Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(FCanvas.get(), &event);
                FButtonDown = false;
                break;
            }
        }
    }

    // The write position counts the bytes in the log, so the difference of two readings is what
    // was written in between.
    int32_t logSize() const { return FCanvas->State().LocalLog().FLog.WritePos(); }

    TTestHost FHost;
    // Declared after FHost, so the window is destroyed before the host it refers to.
    std::unique_ptr<TCanvasWindow> FCanvas;
    bool FButtonDown = false;
};

// Runs the gestures one after another on the same canvas. The expected counts show that the
// release position is not recorded as a point of its own: press (50, 50), move (60, 55), release
// (70, 60) gives one further point, not two.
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
        // The canvas keeps the strokes of earlier cases, so the edit count is compared as a
        // difference, as the log size is.
        const int strokesBefore = FCanvas->State().EditCount();
        const int32_t before = logSize();
        for (const TPointerStep& step : gesture.FSteps) send(step);
        EXPECT_EQ(FCanvas->State().EditCount() - strokesBefore, gesture.FStrokes);
        EXPECT_FALSE(FCanvas->State().LocalStrokeOpen());
        const int32_t written = logSize() - before;
        // A press that comes to nothing must not leave even a stroke header in the log.
        if (gesture.FStrokes == 0) {
            EXPECT_EQ(written, 0);
            continue;
        }
        // The first point is part of the header, so three further points take the header plus
        // three times PointSize.
        EXPECT_EQ(written,
                  TEventLog::StrokeHeaderSize + TEventLog::PointSize * gesture.FFurtherPoints);
        const uint8_t* record = FCanvas->State().LocalLog().FLog.Memory() + before;
        // The last two bytes of the header hold the number of further points, low byte first: 3 is
        // stored as 3, 0. Checking it beside the length shows that the count was filled in once
        // the stroke was complete.
        const int count = record[TEventLog::StrokeHeaderSize - 2] |
                          (record[TEventLog::StrokeHeaderSize - 1] << 8);
        EXPECT_EQ(count, gesture.FFurtherPoints);
    }
}

// The flag is set before the press, so the whole gesture runs with the key held.
// CtrlSSavesTheNamedPicture sends the same three steps without it and gets a stroke.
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
    // (150, 100) is the centre of the 300 x 200 picture. The view is changed directly here, so
    // RepaintAll() follows to bring the shown image up to date before the stroke adds its own
    // partial updates.
    state.View().ZoomAt(FCanvas->Screen(), false, 150, 100, 300, 200);
    FCanvas->RepaintAll();
    send({TPointerStep::Press, 150, 120});
    send({TPointerStep::Move, 170, 110});
    send({TPointerStep::Move, 190, 130});
    send({TPointerStep::Release, 210, 140});
    const QImage& shown = FCanvas->ShownImage();
    const TSurface& composite = *state.Document().FComposite;
    int dark = 0;
    int compared = 0;
    // Samples one pixel in three both ways and leaves out the strips at the right and bottom that
    // the scroll bars may cover.
    for (int y = 0; y < FCanvas->Screen().ClientHeight() - kScrollBarAllowance; y += 3) {
        for (int x = 0; x < FCanvas->Screen().ClientWidth() - kScrollBarAllowance; x += 3) {
            // WindowToCanvas() converts its last two arguments in place, so it gets copies and x
            // and y stay usable for reading the shown image.
            int32_t cx = x;
            int32_t cy = y;
            state.View().WindowToCanvas(FCanvas->Screen().ClientWidth(),
                                        FCanvas->Screen().ClientHeight(), cx, cy);
            // Window points beside the picture have no composite pixel to compare with.
            if (cx < 0 || cy < 0 || cx >= composite.Width() || cy >= composite.Height()) continue;
            // The top byte is masked off on both sides, so the colours are compared without it.
            const uint32_t expected = composite.GetPixel(cx, cy) & 0xFFFFFF;
            ASSERT_EQ(shown.pixel(x, y) & 0xFFFFFF, expected) << x << "," << y;
            ++compared;
            if (qGray(shown.pixel(x, y)) < 128) ++dark;
        }
    }
    // Guards against a view that maps nearly everything outside the picture, where the loop would
    // pass without comparing much.
    EXPECT_GT(compared, 1000);
    // A blank window over a blank picture would match too; the dark pixels show that the stroke
    // reached the screen.
    EXPECT_GT(dark, 0);
}

TEST_F(CanvasWindowTest, CtrlSSavesTheNamedPicture) {
    QTemporaryDir folder;
    const std::string path = (folder.path() + "/picture.wpb").toStdString();
    // The name must be set before the key arrives, because Ctrl+S saves to the document's own
    // name; a picture without one is refused, as the next test shows.
    FCanvas->State().SetName(path);
    send({TPointerStep::Press, 50, 50});
    send({TPointerStep::Move, 80, 60});
    send({TPointerStep::Release, 90, 70});
    QKeyEvent press(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier);
    QApplication::sendEvent(FCanvas.get(), &press);

    TCanvasState reopened;
    TMemoryMessageSink messages;
    ASSERT_EQ(reopened.OpenDocument(path, &messages), TDocumentStatus::Loaded);
    // The composite is put together again from the loaded layers before it is read.
    reopened.Recompose();
    const TSurface& saved = *reopened.Document().FComposite;
    const TSurface& drawn = *FCanvas->State().Document().FComposite;
    // The sizes are asserted first, since the row comparison below reads drawn.Width() * 4 bytes
    // from both pictures.
    ASSERT_EQ(saved.Width(), drawn.Width());
    ASSERT_EQ(saved.Height(), drawn.Height());
    for (int y = 0; y < drawn.Height(); ++y)
        ASSERT_EQ(0, std::memcmp(saved.pixelRow(y), drawn.pixelRow(y), drawn.Width() * 4)) << y;
    // The history came along: replayed, it makes the same picture.
    TCanvasState replayed;
    // Starts from an empty state and uses nothing but the log read from the file, so a match shows
    // that the log alone is enough to rebuild the picture.
    ASSERT_TRUE(replayed.ReplayHistory(reopened.MemberLog(0)));
    replayed.Recompose();
    const TSurface& again = *replayed.Document().FComposite;
    for (int y = 0; y < drawn.Height(); ++y)
        ASSERT_EQ(0, std::memcmp(again.pixelRow(y), drawn.pixelRow(y), drawn.Width() * 4)) << y;
}

TEST_F(CanvasWindowTest, UnnamedPictureIsNotSaved) {
    EXPECT_FALSE(FCanvas->SaveNamed());
}

// Both loops end when the zoom call returns false at its limit. A new window starts at
// ActualSizeZoom and a successful call moves one step, so the number of steps up is MaxZoom minus
// ActualSizeZoom.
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
    // Asking again at the limit is still refused.
    EXPECT_FALSE(FCanvas->ZoomOutAt(x, y));
}

}  // namespace
