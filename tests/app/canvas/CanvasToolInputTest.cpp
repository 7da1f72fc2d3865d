// The tool gestures of a canvas window driven by real Qt mouse and key
// events: the records they write into the local log and the core state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/canvas/CanvasHost.h"
#include "app/canvas/CanvasToolInput.h"
#include "app/canvas/CanvasWindow.h"
#include "app/qt/KeyHeldState.h"
#include "app/qt/PointerPosition.h"
#include "brush/Stroke.h"
#include "document/CanvasState.h"
#include "document/EventLog.h"
#include "pixels/Surface.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "selection/ToolModes.h"
#include "tests/app/AppTestSupport.h"

namespace {

// Tool gestures are sent to a canvas window as Qt mouse and key events, and the bytes they add to
// the local log are compared with records put into a fresh TEventLog. The host takes its key state
// and pointer position from the same events, so held keys have to be pressed and released through
// key(). Event positions are window coordinates, and canvasPoint() converts them for the expected
// records. Drags that follow the pointer are brought up to date by calling RunDrags() before their
// effect is checked.
class CanvasToolInputTest : public testing::Test {
protected:
    static constexpr int kCanvasWidth = 300;
    static constexpr int kCanvasHeight = 200;

    void SetUp() override {
        FHost.FBrush.FKind = kBrushPen;
        FHost.FBrush.SetWidth(2);
        // Neither the white of the paper nor the red used in other tests, so a filled pixel can be
        // told from both.
        FHost.FBrush.FColor = 0x2040C0;
        FCanvas = std::make_unique<TCanvasWindow>(FHost);
        FCanvas->resize(400, 300);
        FCanvas->show();
        ASSERT_TRUE(FCanvas->NewPicture(kCanvasWidth, kCanvasHeight));
        // The picture in the middle of the window.
        state().View().ZoomAt(FCanvas->Screen(), false, kCanvasWidth / 2, kCanvasHeight / 2,
                              kCanvasWidth, kCanvasHeight);
        FCanvas->RepaintAll();
    }

    TCanvasState& state() { return FCanvas->State(); }
    TToolModes& modes() { return FHost.FModes; }

    // Keeps FButtons in step with the events. The set is updated before the event is built,
    // because Qt reports the state after the change: a press already includes its button, and a
    // release no longer does. A double-click counts as a press here.
    void mouse(QEvent::Type type, Qt::MouseButton button, int x, int y,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const QPointF at(x, y);
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)
            FButtons |= button;
        if (type == QEvent::MouseButtonRelease) FButtons &= ~Qt::MouseButtons(button);
        QMouseEvent event(type, at, FCanvas->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : button, FButtons, modifiers);
        QApplication::sendEvent(FCanvas.get(), &event);
    }
    void press(int x, int y, Qt::MouseButton button = Qt::LeftButton) {
        mouse(QEvent::MouseButtonPress, button, x, y);
    }
    // The buttons still held come from FButtons, so the same call is a drag after press() and a
    // plain move otherwise.
    void moveTo(int x, int y) { mouse(QEvent::MouseMove, Qt::NoButton, x, y); }
    void release(int x, int y, Qt::MouseButton button = Qt::LeftButton) {
        mouse(QEvent::MouseButtonRelease, button, x, y);
    }
    // No move is sent in between, so the tool sees a press and a release at the same point.
    void click(int x, int y, Qt::MouseButton button = Qt::LeftButton) {
        press(x, y, button);
        release(x, y, button);
    }
    // What the platform sends for a double-click at (x, y): a click, then
    // the double-click in place of the second press, then its release.
    void doubleClick(int x, int y) {
        click(x, y);
        mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, x, y);
        release(x, y);
    }
    // Unlike the mouse buttons, modifiers are not remembered from one event to the next; the
    // caller names them for each key event.
    void key(QEvent::Type type, int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent event(type, qtKey, modifiers);
        QApplication::sendEvent(FCanvas.get(), &event);
    }
    void tapKey(int qtKey) {
        key(QEvent::KeyPress, qtKey);
        key(QEvent::KeyRelease, qtKey);
    }

    // The canvas pixel under a client point.
    TPixelPoint canvasPoint(int x, int y) {
        // WindowToCanvas() converts in place, so it works on copies.
        int32_t cx = x;
        int32_t cy = y;
        state().View().WindowToCanvas(FCanvas->Screen().ClientWidth(),
                                      FCanvas->Screen().ClientHeight(), cx, cy);
        return {cx, cy};
    }

    int32_t logSize() const { return FCanvas->State().LocalLog().FLog.WritePos(); }
    // The bytes written into the local log since `from`.
    std::vector<uint8_t> writtenSince(int32_t from) const {
        return bytesSince(FCanvas->State().LocalLog(), from);
    }
    int activeLayer() const { return FCanvas->State().Document().FLayers->Active(); }
    // Reads the active layer itself, not the composite, so layer opacity and a drag preview do not
    // show here. The top byte is masked off.
    uint32_t layerPixel(int x, int y) const {
        const TDocument& document = FCanvas->State().Document();
        return document.FLayers->Layer(activeLayer())->Grid().GetPixel(x, y) & 0xFFFFFF;
    }

    // Declared before FCanvas, so it outlives the window built on it.
    TTestToolHost FHost;
    std::unique_ptr<TCanvasWindow> FCanvas;
    Qt::MouseButtons FButtons = Qt::NoButton;
};

// The three drags span the same box, so they must all give the same record: top left corner and
// positive size, whichever corner the drag began at.
TEST_F(CanvasToolInputTest, RectangleDraggedEitherWayRecordsTheSameRectangle) {
    struct TCase {
        const char* FName;
        int FFromX, FFromY, FToX, FToY;
    };
    const std::vector<TCase> cases = {
        {"top left to bottom right", 120, 100, 180, 140},
        {"bottom right to top left", 180, 140, 120, 100},
        {"bottom left to top right", 120, 140, 180, 100},
    };
    // The fill cell of the palette, and the X key's erase rectangle.
    for (bool fill : {true, false}) {
        for (const TCase& test : cases) {
            SCOPED_TRACE(testing::Message() << test.FName << (fill ? ", fill" : ", erase"));
            if (fill)
                modes().PaletteClick(10, 60);
            else
                tapKey(Qt::Key_X);
            ASSERT_EQ(modes().Tool(), TTool::Rectangle);
            ASSERT_EQ(modes().FillVariant(), fill);
            // Taken after the tool is chosen, so the comparison covers the drag alone.
            const int32_t before = logSize();
            press(test.FFromX, test.FFromY);
            // An intermediate box with half the width. It must not show up in the log, where the
            // box at release is the one that counts.
            moveTo((test.FFromX + test.FToX) / 2, test.FToY);
            moveTo(test.FToX, test.FToY);
            release(test.FToX, test.FToY);
            // The expected corners are those of the box, not of the drag. The size is the plain
            // difference, so a drag from 120 to 180 is 60 pixels wide at this scale.
            const TPixelPoint a = canvasPoint(120, 100);
            const TPixelPoint b = canvasPoint(180, 140);
            TEventLog expected;
            if (fill)
                expected.PutFillRectangle(activeLayer(), a.x, a.y, b.x - a.x, b.y - a.y,
                                          FHost.FBrush.FColor);
            else
                expected.PutEraseRectangle(activeLayer(), a.x, a.y, b.x - a.x, b.y - a.y);
            // Comparing all bytes written also shows that nothing else was recorded beside the
            // rectangle.
            EXPECT_EQ(writtenSince(before), bytesOf(expected));
            EXPECT_EQ(modes().VertexCount(), 0);
            EXPECT_EQ(state().EditCount(), 0) << "no freehand stroke";
        }
    }
    // The fill is in the layer; the erase of the same place took it out again.
    modes().PaletteClick(10, 60);
    // No move is sent here: the release position alone is enough to make a rectangle.
    press(120, 100);
    release(180, 140);
    const TPixelPoint inside = canvasPoint(150, 120);
    EXPECT_EQ(layerPixel(inside.x, inside.y), FHost.FBrush.FColor);
}

TEST_F(CanvasToolInputTest, ShapeClickWithoutMotionOnlyEmptiesTheSelection) {
    TSelections& selection = *state().Document().FSelection;
    const TPixelPoint corners[3] = {{10, 10}, {60, 10}, {10, 60}};
    for (TTool tool : {TTool::Rectangle, TTool::Line}) {
        SCOPED_TRACE(static_cast<int>(tool));
        // Selected again for each tool, because the click of the round before emptied the
        // selection.
        selection.AddPolygon(selection.Current(), corners, 3);
        ASSERT_FALSE(selection.IsEmpty(selection.Current()));
        modes().SetTool(tool);
        const int32_t before = logSize();
        // Press and release at one point span no shape, so nothing may be recorded, but the click
        // still drops the selection.
        click(150, 120);
        EXPECT_EQ(logSize(), before);
        EXPECT_TRUE(selection.IsEmpty(selection.Current()));
        EXPECT_EQ(modes().VertexCount(), 0);
        EXPECT_FALSE(state().PenDown());
    }
}

TEST_F(CanvasToolInputTest, PolygonClosesOnDoubleClick) {
    modes().PaletteClick(10, 90);  // the fill polygon
    ASSERT_EQ(modes().Tool(), TTool::Polygon);

    // Two clicks and a double-click: its press is the third vertex.
    int32_t before = logSize();
    // Each click sets one vertex. The move further down goes to a point that is not in the
    // expected triangle, so moving must not add one.
    click(120, 100);
    click(180, 100);
    moveTo(170, 130);
    doubleClick(150, 140);
    std::vector<TPixelPoint> triangle = {canvasPoint(120, 100), canvasPoint(180, 100),
                                         canvasPoint(150, 140)};
    TEventLog expected;
    // The record is expected in canvas coordinates, with the vertices in the order they were
    // clicked.
    expected.PutFillPolygonColor(activeLayer(), FHost.FBrush.FColor, triangle.data(), 3);
    EXPECT_EQ(writtenSince(before), bytesOf(expected));
    EXPECT_EQ(modes().VertexCount(), 0);
    // On this row the triangle runs from about 127 to 172 in window coordinates, so 150 is well
    // inside it.
    const TPixelPoint inside = canvasPoint(150, 110);
    EXPECT_EQ(layerPixel(inside.x, inside.y), FHost.FBrush.FColor);

    // One click and a double-click: two vertices are no polygon.
    before = logSize();
    // The click sets one vertex and the first press of the double-click the second. Closing then
    // has too few, and both are dropped without a record.
    click(100, 60);
    doubleClick(140, 80);
    EXPECT_EQ(logSize(), before);
    EXPECT_EQ(modes().VertexCount(), 0);

    // A right-click takes the last vertex back.
    modes().PaletteClick(40, 90);  // the erase polygon
    before = logSize();
    click(120, 100);
    click(180, 100);
    // A third vertex that is not wanted. The right-click takes it back, and where that click lands
    // does not matter.
    click(30, 30);
    click(60, 60, Qt::RightButton);
    EXPECT_EQ(modes().VertexCount(), 2);
    // With two vertices left, the double-click adds (150, 140) and closes, which gives the same
    // triangle as the fill above.
    doubleClick(150, 140);
    TEventLog erased;
    erased.PutErasePolygon(activeLayer(), triangle.data(), 3);
    EXPECT_EQ(writtenSince(before), bytesOf(erased));
    // This pixel had the brush colour after the fill; erasing brings the layer back to white
    // there.
    EXPECT_EQ(layerPixel(inside.x, inside.y), 0xFFFFFFu);
}

TEST_F(CanvasToolInputTest, LineToolRecordsOneLineStroke) {
    tapKey(Qt::Key_N);
    ASSERT_EQ(modes().Tool(), TTool::Line);
    const int32_t before = logSize();
    press(120, 100);
    moveTo(150, 110);
    moveTo(180, 130);
    release(180, 130);
    // Two moves and a release must end up as one line. Its kind is in the first two bytes, low
    // byte first; the rest of the record is not compared here.
    const std::vector<uint8_t> written = writtenSince(before);
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[0] | (written[1] << 8), static_cast<int>(TEventKind::LineStroke));
    EXPECT_EQ(state().EditCount(), 0) << "no freehand stroke";
    EXPECT_FALSE(state().LocalStrokeOpen());
}

TEST_F(CanvasToolInputTest, ColourPickTakesTheCompositeOrWithCtrlTheLayer) {
    // A half-opaque red layer over white paper: the layer is red, the
    // picture pink.
    const int layer = activeLayer();
    // Fills the whole layer, so the picked point is red whatever the view maps it to.
    ASSERT_TRUE(state().FillRectangle(layer, 0, 0, kCanvasWidth, kCanvasHeight, 0xFF0000));
    ASSERT_TRUE(state().SetLayerOpacity(layer, 128));
    state().Recompose();
    const TPixelPoint at = canvasPoint(150, 120);
    const uint32_t composite = state().Document().FComposite->GetPixel(at.x, at.y) & 0xFFFFFF;
    // If the composite were plain red as well, the cases with and without Ctrl could not be told
    // apart.
    ASSERT_NE(composite, 0xFF0000u);
    // Taken after the layer has been set up, so the final check covers the picks alone.
    const int32_t before = logSize();

    struct TCase {
        const char* FName;
        TTool FTool;
        Qt::MouseButton FButton;
        bool FCtrl;
        uint32_t FColour;
    };
    const std::vector<TCase> cases = {
        {"pen, right button", TTool::Brush, Qt::RightButton, false, composite},
        {"pen, right button with Ctrl", TTool::Brush, Qt::RightButton, true, 0xFF0000},
        {"eyedropper", TTool::Eyedropper, Qt::LeftButton, false, composite},
        {"eyedropper with Ctrl", TTool::Eyedropper, Qt::LeftButton, true, 0xFF0000},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.FName);
        modes().SetTool(test.FTool);
        // Set back to a colour that no case expects, so the result of an earlier pick cannot pass
        // for a new one.
        FHost.FBrush.FColor = 0x123456;
        // Ctrl is sent as a key event because the host reads its state from there; the click
        // itself carries no modifiers.
        if (test.FCtrl) key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
        click(150, 120, test.FButton);
        if (test.FCtrl) key(QEvent::KeyRelease, Qt::Key_Control);
        EXPECT_EQ(FHost.FBrush.FColor, test.FColour);
    }
    // A left click with the pen picks nothing.
    modes().SetTool(TTool::Brush);
    FHost.FBrush.FColor = 0x123456;
    // A pen click without motion also leaves no stroke, which is why the log can still be compared
    // with its size before the picks.
    click(150, 120);
    EXPECT_EQ(FHost.FBrush.FColor, 0x123456u);
    EXPECT_EQ(logSize(), before);
}

TEST_F(CanvasToolInputTest, ShortAltTapUnrotatesTheView) {
    struct TCase {
        const char* FName;
        int FPresses;
        uint32_t FHeldMs;
        bool FUnrotated;
    };
    // The limit itself is already too long: a hold of exactly AltTapMs leaves the view rotated.
    // Two presses do not count as a tap either, although 50 ms is shorter than the 100 ms that
    // works with one.
    const std::vector<TCase> cases = {
        {"short tap", 1, 100, true},
        {"just too long", 1, TCanvasToolInput::AltTapMs, false},
        {"long hold", 1, 800, false},
        {"two presses before the release", 2, 50, false},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.FName);
        state().View().SetCentre(150, 100);
        // Rotated afresh, since a successful tap in the case before has turned the view straight.
        state().View().SetAngle(0.5f);
        FCanvas->RepaintAll();
        for (int i = 0; i < test.FPresses; ++i) key(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
        // The hold is measured on the fake clock, so no real time has to pass.
        FHost.FClock.Advance(test.FHeldMs);
        key(QEvent::KeyRelease, Qt::Key_Alt);
        EXPECT_EQ(state().View().IsRotated(), !test.FUnrotated);
        // Puts a second between this release and the next case's press.
        FHost.FClock.Advance(1000);
    }
}

TEST_F(CanvasToolInputTest, MoveDragRecordsTheLayerShiftOnRelease) {
    const int layer = activeLayer();
    // A small red square on the white layer, used to see where the layer is. Its pixel (105, 85)
    // is followed through the test.
    ASSERT_TRUE(state().FillRectangle(layer, 100, 80, 10, 10, 0xFF0000));
    tapKey(Qt::Key_V);
    ASSERT_EQ(modes().Tool(), TTool::Move);
    const int32_t before = logSize();
    press(150, 120);
    moveTo(170, 125);
    // Run by hand so that the preview is up to date for the checks below.
    FCanvas->ToolInput().RunDrags();
    // The drag shows the layer shifted and records nothing yet.
    EXPECT_EQ(logSize(), before);
    // The layer itself has not moved yet; the composite shows the square shifted by 20 and 5, from
    // (105, 85) to (125, 90).
    EXPECT_EQ(layerPixel(105, 85), 0xFF0000u);
    EXPECT_EQ(state().Document().FComposite->GetPixel(125, 90) & 0xFFFFFF, 0xFF0000u);
    moveTo(180, 130);
    release(180, 130);
    TEventLog expected;
    // The record holds the whole way from press to release, 180 - 150 = 30 and 130 - 120 = 10, not
    // the last step of the drag.
    expected.PutOffsetLayer(layer, 30, 10);
    EXPECT_EQ(writtenSince(before), bytesOf(expected));
    // The square now sits 30 and 10 further on in the layer, and the place it left is white.
    EXPECT_EQ(layerPixel(135, 95), 0xFF0000u);
    EXPECT_EQ(layerPixel(105, 85), 0xFFFFFFu);
    // The tool stays ready for another drag after the release.
    EXPECT_EQ(modes().MoveState(), TDragState::Armed);

    // A drag that comes back to where it began records nothing.
    const int32_t after = logSize();
    press(150, 120);
    moveTo(170, 125);
    // Lets the preview shift the picture first, so the check below shows that it is taken back.
    FCanvas->ToolInput().RunDrags();
    moveTo(150, 120);
    release(150, 120);
    EXPECT_EQ(logSize(), after);
    EXPECT_EQ(state().Document().FComposite->GetPixel(135, 95) & 0xFFFFFF, 0xFF0000u)
        << "the preview is gone";
}

TEST_F(CanvasToolInputTest, SpaceDragScrollsTheViewWithoutDrawing) {
    const int32_t before = logSize();
    // The scroll position is compared as a difference, since SetUp has already placed the view.
    const int32_t position = FCanvas->Screen().FHorzBar.FPosition;
    key(QEvent::KeyPress, Qt::Key_Space);
    // Holding Space arms the hand before any button is pressed.
    EXPECT_EQ(modes().HandState(), TDragState::Armed);
    press(150, 120);
    moveTo(130, 110);
    FCanvas->ToolInput().RunDrags();
    // The pointer went 20 pixels to the left (150 to 130), so the position grows by 20 and the
    // picture follows the pointer.
    EXPECT_EQ(FCanvas->Screen().FHorzBar.FPosition, position + 20);
    release(130, 110);
    // The button is already up here; letting go of Space then ends the hand and returns the state
    // to Idle.
    key(QEvent::KeyRelease, Qt::Key_Space);
    EXPECT_EQ(modes().HandState(), TDragState::Idle);
    EXPECT_EQ(logSize(), before);
    EXPECT_EQ(state().EditCount(), 0);
}

TEST_F(CanvasToolInputTest, CtrlSpaceClickZoomsInAndAltOut) {
    const int32_t zoom = state().View().FZoom;
    // The keys stay down across the clicks that follow: Ctrl and Space zoom in, and adding Alt
    // turns the direction round.
    key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    key(QEvent::KeyPress, Qt::Key_Space, Qt::ControlModifier);
    click(150, 120);
    EXPECT_EQ(state().View().FZoom, zoom + 1);
    key(QEvent::KeyPress, Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
    click(150, 120);
    click(150, 120);
    // One step in and two steps out from the starting zoom: zoom + 1 - 2 = zoom - 1.
    EXPECT_EQ(state().View().FZoom, zoom - 1);
    key(QEvent::KeyRelease, Qt::Key_Alt);
    key(QEvent::KeyRelease, Qt::Key_Space);
    key(QEvent::KeyRelease, Qt::Key_Control);
    // The clicks were taken for zooming, so the pen made no stroke.
    EXPECT_EQ(state().EditCount(), 0);
}

}  // namespace
