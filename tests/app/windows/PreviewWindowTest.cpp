// The navigator offscreen in a main window: the reduced picture's size, the
// outline of the canvas window's view, dragging it, following the active
// canvas, its position settings and its caption.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <cmath>
#include <memory>

#include "app/canvas/CanvasWindow.h"
#include "app/shell/MainWindow.h"
#include "app/windows/PreviewWindow.h"
#include "document/CanvasState.h"
#include "document/Texts.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/SettingsStore.h"
#include "tests/app/AppTestSupport.h"
#include "view/ViewTransform.h"

namespace {

// Drives the navigator with synthetic mouse and key events in a shown main window and compares
// what it shows with the state of the active canvas. Checks go both ways: canvas edits, zoom,
// scroll and rotation must reach the reduced picture and its outline, while drags and key events
// on the navigator must change the canvas view. Picture size and outline are in device pixels, but
// mouse events and widget sizes are in logical pixels, so tests convert by the device pixel ratio.
// After a change the tests usually call settle() before they read the result.
class PreviewWindowTest : public TShownMainWindowTest {
protected:
    TPreviewWindow& Preview() { return *FWindow->PreviewWindow(); }
    // Presses at a preview pixel and drags one pixel further (the press
    // alone scrolls nothing).
    void DragTo(QPointF devicePixel) {
        const QRect area = Preview().PictureArea();
        const double ratio = Preview().devicePixelRatioF();
        // Adding 0.5 aims at the middle of the device pixel, and dividing by the ratio gives a
        // logical position. With ratio 2 and the picture at (0, 5), device pixel (10, 10) becomes
        // (5.25, 10.25).
        const QPointF at = QPointF(area.topLeft()) + (devicePixel + QPointF(0.5, 0.5)) / ratio;
        // The press lands one logical pixel up and left of the target, so the move that follows is
        // a real movement and ends exactly on the target.
        send(QEvent::MouseButtonPress, at - QPointF(1, 1), Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        settle();
    }
    // The button is the one that caused the event, and buttons are those still held: a move has no
    // button of its own, and a release no longer holds any. sendEvent delivers before it returns,
    // so the event can live on the stack.
    void send(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, Preview().mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&Preview(), &event);
    }
};

TEST(PreviewFitTest, PictureFitsByTheSideThatLimitsIt) {
    struct TCase {
        int canvasWidth, canvasHeight, clientWidth, clientHeight, width, height;
    };
    // The fitted side is rounded down, not to the nearest: 226 * 400 / 600 is 150.67 and gives
    // 150.
    const TCase cases[] = {
        {600, 400, 113, 104, 113, 75},   // width fitted
        {400, 600, 113, 104, 69, 104},   // height fitted
        {600, 400, 226, 208, 226, 150},  // the same area in device pixels at ratio 2
        {500, 500, 100, 100, 100, 100},  // equal aspects fit by the width
        {5000, 1, 100, 100, 100, 1},     // a sliver keeps one row
        {600, 400, 0, 104, 0, 0},        // no client area, no picture
    };
    for (const TCase& c : cases) {
        const QSize size = TPreviewWindow::FitPreview(c.canvasWidth, c.canvasHeight, c.clientWidth,
                                                      c.clientHeight);
        EXPECT_EQ(size, QSize(c.width, c.height))
            << c.canvasWidth << "x" << c.canvasHeight << " in " << c.clientWidth << "x"
            << c.clientHeight;
    }
}

TEST_F(PreviewWindowTest, ReducedPictureFillsTheWindowAndFollowsItsSize) {
    TCanvasWindow* canvas = NewCanvas(600, 400);
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(Preview().ShownCanvas(), canvas);
    const double ratio = Preview().devicePixelRatioF();
    // Reads the window's size at each call, so the same expectation serves before and after the
    // resize.
    auto expected = [&]() {
        return TPreviewWindow::FitPreview(600, 400, std::lround(Preview().width() * ratio),
                                          std::lround(Preview().height() * ratio));
    };
    EXPECT_EQ(Preview().PreviewSize(), expected());
    const TSurface& clean = *canvas->State().Document().FPreviewClean;
    EXPECT_EQ(QSize(clean.Width(), clean.Height()), expected());

    Preview().resize(120, 200);
    settle();
    EXPECT_EQ(Preview().PreviewSize(), expected());
    const QRect area = Preview().PictureArea();
    EXPECT_TRUE(Preview().rect().contains(area)) << "the picture is inside the client area";
    // One pixel of slack, because QRect::center() works in whole pixels and an odd remainder
    // cannot be split evenly.
    EXPECT_LE(std::abs(area.center().y() - Preview().rect().center().y()), 1) << "centred";
}

TEST_F(PreviewWindowTest, EditsOfThePictureReachThePreview) {
    TCanvasWindow* canvas = NewCanvas(600, 400);
    ASSERT_NE(canvas, nullptr);
    TCanvasState& state = canvas->State();
    // A reference to the document's own surface, so each GetPixel below reads the current reduced
    // picture. The mask drops the top byte and compares only the colour.
    const TSurface& clean = *state.Document().FPreviewClean;
    const int last = clean.Width() - 1;
    EXPECT_EQ(clean.GetPixel(last, 1) & 0xFFFFFF, 0xFFFFFFu);

    // A rectangle filled by a command (no stroke reduces it on the way).
    ASSERT_TRUE(state.FillRectangle(0, 300, 0, 300, 400, 0x0000FF));
    settle();
    EXPECT_EQ(clean.GetPixel(last, 1) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(clean.GetPixel(1, 1) & 0xFFFFFF, 0xFFFFFFu);

    // A whole-picture change.
    ASSERT_TRUE(state.NegateCanvas());
    settle();
    EXPECT_EQ(clean.GetPixel(1, 1) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(clean.GetPixel(last, 1) & 0xFFFFFF, 0xFFFF00u);
}

// The outline is the canvas window's view: its middle is the canvas point
// at the middle of the canvas window and its sides are the client sides at
// the zoom, whichever way the view got there.
TEST_F(PreviewWindowTest, OutlineFollowsZoomAndScroll) {
    TCanvasWindow* canvas = NewCanvas(3000, 2000);
    ASSERT_NE(canvas, nullptr);
    canvas->parentWidget()->resize(400, 300);
    settle();
    TCanvasState& state = canvas->State();
    TCanvasScreen& screen = canvas->Screen();
    struct TStep {
        const char* name;
        int zoom;     // steps from 100 %: >0 in, <0 out
        int scrollX;  // then scroll positions relative to the margin
        int scrollY;
    };
    // The zoom counts add up from row to row, giving net steps of 0, 1, 2, 2, 0 and -1. Reordering
    // or removing a row therefore changes the zoom of the rows after it.
    const TStep steps[] = {
        {"100 %", 0, 600, 400},
        {"zoomed in once", 1, 900, 600},
        {"zoomed in twice", 1, 1500, 1000},
        {"scrolled right", 0, 2500, 1000},
        {"zoomed out", -2, 400, 300},
        {"25 %", -1, 200, 150},
    };
    for (const TStep& step : steps) {
        int x = 0, y = 0;
        canvas->ViewCentre(x, y);
        for (int i = 0; i < step.zoom; ++i) canvas->ZoomInAt(x, y);
        for (int i = 0; i > step.zoom; --i) canvas->ZoomOutAt(x, y);
        // Set after the zoom calls, so that the row's own scroll position is the one in force when
        // the outline is read.
        screen.FHorzBar.FPosition = screen.ScrollMargin() + step.scrollX;
        screen.FVertBar.FPosition = screen.ScrollMargin() + step.scrollY;
        canvas->RepaintAll();
        settle();
        const TPreviewOutline outline = Preview().Outline();
        ASSERT_FALSE(outline.FRotated);
        // Preview pixels per canvas pixel; dividing an outline coordinate by it gives canvas
        // pixels. For a preview 150 wide it is 0.05, so one preview pixel spans 20 canvas pixels.
        const double d = static_cast<double>(Preview().PreviewSize().width()) / 3000;
        const double s = state.View().Scale();
        // Corners run round the rectangle, 0 to 1 along the top and 0 to 3 down the left side, so
        // 0 and 2 are opposite and their mean is the middle.
        const QPointF middle = (outline.FCorners[0] + outline.FCorners[2]) / 2.0;
        int centreX = 0, centreY = 0;
        canvas->ViewCentre(centreX, centreY);
        // The outline cannot be finer than the preview, so the tolerance is one preview pixel in
        // canvas units plus 2 for rounding.
        EXPECT_NEAR(middle.x() / d, centreX, 1 / d + 2) << step.name;
        EXPECT_NEAR(middle.y() / d, centreY, 1 / d + 2) << step.name;
        // Client pixels divided by the scale give the canvas pixels in view: 400 client pixels at
        // scale 2 show 200.
        EXPECT_NEAR((outline.FCorners[1].x() - outline.FCorners[0].x()) / d,
                    screen.ClientWidth() / s, 1 / d + 1)
            << step.name;
        EXPECT_NEAR((outline.FCorners[3].y() - outline.FCorners[0].y()) / d,
                    screen.ClientHeight() / s, 1 / d + 1)
            << step.name;
    }
}

TEST_F(PreviewWindowTest, OutlineStaysOnThePreviewWhenTheViewShowsTheMargin) {
    TCanvasWindow* canvas = NewCanvas(600, 400);
    ASSERT_NE(canvas, nullptr);
    TCanvasScreen& screen = canvas->Screen();
    // Canvas positions start at ScrollMargin(), so position 0 puts the view's corner outside the
    // picture, where an unlimited outline would have negative corners.
    screen.FHorzBar.FPosition = 0;
    screen.FVertBar.FPosition = 0;
    canvas->RepaintAll();
    settle();
    const QSize size = Preview().PreviewSize();
    for (const QPointF& corner : Preview().Outline().FCorners) {
        EXPECT_GE(corner.x(), 0);
        EXPECT_GE(corner.y(), 0);
        // Corners are pixel positions, so the last allowed one is the size less 1: 112 for a
        // preview 113 wide.
        EXPECT_LE(corner.x(), size.width() - 1);
        EXPECT_LE(corner.y(), size.height() - 1);
    }
}

TEST_F(PreviewWindowTest, DraggingBringsThePointedPlaceToTheCanvasMiddle) {
    TCanvasWindow* canvas = NewCanvas(3000, 2000);
    ASSERT_NE(canvas, nullptr);
    canvas->parentWidget()->resize(400, 300);
    settle();
    TCanvasState& state = canvas->State();
    const double r = 3000.0 / Preview().PreviewSize().width();
    const QSize size = Preview().PreviewSize();
    struct TCase {
        double fx, fy;  // where in the preview, as a fraction of its sides
        int zoom;
    };
    // Each case starts from the scroll position the previous drag left, so the result must depend
    // on the pointed place and not on where the view was.
    const TCase cases[] = {{0.5, 0.5, 0}, {0.25, 0.75, 0}, {0.8, 0.3, 2}, {0.6, 0.6, -1}};
    for (const TCase& c : cases) {
        state.View().FZoom = c.zoom;
        canvas->RepaintAll();
        // Floored to a whole device pixel, as DragTo expects: 0.25 of 150 is 37.5 and gives 37.
        const QPointF pixel(std::floor(size.width() * c.fx), std::floor(size.height() * c.fy));
        DragTo(pixel);
        int x = 0, y = 0;
        canvas->ViewCentre(x, y);
        const double s = state.View().Scale();
        // The slack is one preview pixel plus two screen pixels, both in canvas units; at scale
        // 0.5 the second part is 4.
        EXPECT_NEAR(x, pixel.x() * r, r + 2 / s) << c.fx << "," << c.fy;
        EXPECT_NEAR(y, pixel.y() * r, r + 2 / s) << c.fx << "," << c.fy;
        // The view's scroll state in the core follows the bars.
        EXPECT_EQ(state.View().FMarginX, 0);
        EXPECT_GT(state.View().FOriginX, 0);
    }
}

TEST_F(PreviewWindowTest, RotatedViewMovesItsCentreAndAltUnrotates) {
    TCanvasWindow* canvas = NewCanvas(3000, 2000);
    ASSERT_NE(canvas, nullptr);
    TCanvasState& state = canvas->State();
    state.View().SetCentre(1500, 1000);
    state.View().SetAngle(0.5f);
    canvas->RepaintAll();
    settle();
    const TPreviewOutline outline = Preview().Outline();
    EXPECT_TRUE(outline.FRotated);
    // A turned rectangle: its top edge is not level.
    EXPECT_GT(std::abs(outline.FCorners[1].y() - outline.FCorners[0].y()), 1.0);

    const QSize size = Preview().PreviewSize();
    const double r = 3000.0 / size.width();
    // Integer division keeps this a whole pixel: a width of 150 gives 37, which at 20 canvas
    // pixels each expects a centre of 740.
    const QPointF pixel(size.width() / 4, size.height() / 4);
    DragTo(pixel);
    // A rotated view is placed by its centre point rather than by the scroll bars, so the
    // tolerance is a single canvas pixel.
    EXPECT_NEAR(state.View().FCentreX, pixel.x() * r, 1);
    EXPECT_NEAR(state.View().FCentreY, pixel.y() * r, 1);

    // Only the release of Alt is sent; that alone must turn the view back.
    QKeyEvent alt(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QApplication::sendEvent(&Preview(), &alt);
    settle();
    EXPECT_FALSE(state.View().IsRotated());
    EXPECT_FALSE(Preview().Outline().FRotated);
    int x = 0, y = 0;
    canvas->ViewCentre(x, y);
    EXPECT_NEAR(x, pixel.x() * r, 2) << "the rotation centre stays at the middle";
}

TEST_F(PreviewWindowTest, FollowsTheActiveCanvasAndForgetsAClosedOne) {
    TCanvasWindow* first = NewCanvas(600, 400);
    TCanvasWindow* second = NewCanvas(400, 600);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Preview().ShownCanvas(), second);
    EXPECT_LT(Preview().PreviewSize().width(), Preview().PreviewSize().height());
    // Only the shown canvas keeps a reduced picture.
    EXPECT_FALSE(first->State().Document().FPreviewClean->HasSurface());

    // The MDI area activates frames, not canvases, and the frame is the canvas's parent widget.
    FWindow->Area()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(first->parentWidget()));
    settle();
    EXPECT_EQ(Preview().ShownCanvas(), first);
    EXPECT_GT(Preview().PreviewSize().width(), Preview().PreviewSize().height());
    EXPECT_FALSE(second->State().Document().FPreviewClean->HasSurface());

    // subWindowList() returns a list of its own, so deleting frames does not disturb the loop.
    // Each frame deletes its child canvas, so first and second must not be used after this.
    for (QMdiSubWindow* frame : FWindow->Area()->subWindowList()) delete frame;
    settle();
    EXPECT_EQ(Preview().ShownCanvas(), nullptr);
    EXPECT_EQ(Preview().PreviewSize(), QSize(0, 0));
    DragTo(QPointF(5, 5));  // nothing to scroll, nothing breaks
    // Forces a paint while no canvas is shown.
    Preview().grab();
}

TEST_F(PreviewWindowTest, PositionAndSizeAreStoredAndRead) {
    Preview().resize(150, 130);
    Preview().StorePosition();
    int32_t value = 0;
    ASSERT_TRUE(FSettings.ReadInteger(kSettingsKey, TPreviewWindow::WidthSetting, value));
    EXPECT_EQ(value, 150);
    ASSERT_TRUE(FSettings.ReadInteger(kSettingsKey, TPreviewWindow::HeightSetting, value));
    EXPECT_EQ(value, 130);
    EXPECT_TRUE(FSettings.ValueExists(kSettingsKey, TPreviewWindow::LeftSetting));
    EXPECT_TRUE(FSettings.ValueExists(kSettingsKey, TPreviewWindow::TopSetting));

    // These differ from the size the window has now, so a restore that did nothing would fail the
    // check.
    FSettings.WriteInteger(kSettingsKey, TPreviewWindow::WidthSetting, 170);
    FSettings.WriteInteger(kSettingsKey, TPreviewWindow::HeightSetting, 190);
    Preview().RestorePosition();
    EXPECT_EQ(Preview().size(), QSize(170, 190));
    // A size no window could have is not taken.
    FSettings.WriteInteger(kSettingsKey, TPreviewWindow::WidthSetting, -4);
    // The fallback is the default width, neither the current 170 nor a limited form of the stored
    // value.
    Preview().RestorePosition();
    EXPECT_EQ(Preview().width(), TPreviewWindow::DefaultWidth);
}

TEST_F(PreviewWindowTest, CaptionFollowsTheLanguageAndClosingStoresThePlace) {
    EXPECT_EQ(Preview().windowTitle().toStdString(), "プレビュー表示");
    FWindow->SetLanguage(TLanguage::English);
    EXPECT_EQ(Preview().windowTitle().toStdString(), "Preview");
    // The test never calls StorePosition itself, so this covers the storing done when the main
    // window closes.
    FWindow->close();
    EXPECT_TRUE(FSettings.ValueExists(kSettingsKey, TPreviewWindow::WidthSetting));
}

}  // namespace
