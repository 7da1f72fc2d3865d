#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "pixels/PixelBuffer.h"
#include "pixels/Surface.h"
#include "view/ViewTransform.h"

namespace {

// kViewBackground, written out so that a changed colour shows here.
constexpr uint32_t grey = 0x606060;
constexpr uint32_t sentinel = 0xFF123456;
constexpr float pi = 3.14159265358979f;

// A canvas whose every pixel is different, so a wrong pixel cannot pass.
void fillDistinct(TPixelBuffer& image, int width, int height, uint32_t salt = 0) {
    image.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.SetPixel(x, y,
                           0xFF000000u | ((x * 37 + salt) & 0xFF) << 16 | (y * 11 & 0xFF) << 8 |
                               static_cast<uint32_t>(x * 131 + y * 7) % 251);
}

bool insideCanvas(const TPixelBuffer& canvas, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < canvas.Width() && y < canvas.Height();
}

bool sameBuffers(const TPixelBuffer& a, const TPixelBuffer& b, std::string& where) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) {
        where = "sizes differ";
        return false;
    }
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if ((a.GetPixel(x, y) & 0xFFFFFF) != (b.GetPixel(x, y) & 0xFFFFFF)) {
                where =
                    "first difference at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                return false;
            }
    return true;
}

// A window whose scroll margin c is small enough for tiny test canvases.
struct TTestWindow : TViewWindow {
    TTestWindow(int w, int h, int screenWidth) : TViewWindow(w, h) { FScreenWidth = screenWidth; }
    bool FNormal = true;
    bool IsNormalState() const override { return FNormal; }
};

}  // namespace

// ---------------------------------------------------------------------------
// Zoom steps

TEST(ViewZoom, TableOfSteps) {
    struct Row {
        int zoom;
        float scale;
        const char* text;
        int fit600;
    };
    const Row rows[] = {
        {-2, 0.25f, " 25%", 150}, {-1, 0.5f, " 50%", 300}, {0, 1.0f, "100%", 600},
        {1, 1.5f, "150%", 900},   {2, 2.0f, "200%", 1200}, {3, 3.0f, "300%", 1800},
        {4, 4.0f, "400%", 2400},  {5, 6.0f, "600%", 3600}, {6, 8.0f, "800%", 4800},
        {7, 1.0f, "100%", 600},   {-3, 1.0f, "100%", 600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.zoom);
        TViewTransform view;
        view.FZoom = row.zoom;
        EXPECT_EQ(view.Scale(), row.scale);
        EXPECT_EQ(TViewTransform::ZoomText(row.zoom), row.text);
        EXPECT_EQ(TViewTransform::FitSize(row.zoom, 600), row.fit600);
    }
    // Integer arithmetic of the fit factor: 5 x 3 div 2 = 7, 5 div 4 = 1.
    EXPECT_EQ(TViewTransform::FitSize(1, 5), 7);
    EXPECT_EQ(TViewTransform::FitSize(-2, 5), 1);
}

TEST(ViewZoom, StepsStopAtBothEnds) {
    TViewTransform view;
    EXPECT_EQ(view.FZoom, TViewTransform::ActualSizeZoom);
    int steps = 0;
    while (view.ZoomIn()) ++steps;
    EXPECT_EQ(steps, 6);
    EXPECT_EQ(view.FZoom, TViewTransform::MaxZoom);
    EXPECT_FALSE(view.CanZoomIn());
    EXPECT_FALSE(view.ZoomIn());
    EXPECT_EQ(view.FZoom, TViewTransform::MaxZoom);
    steps = 0;
    while (view.ZoomOut()) ++steps;
    EXPECT_EQ(steps, 8);
    EXPECT_EQ(view.FZoom, TViewTransform::MinZoom);
    EXPECT_FALSE(view.ZoomOut());
    EXPECT_EQ(view.FZoom, TViewTransform::MinZoom);
    view.ResetZoom();
    EXPECT_EQ(view.FZoom, TViewTransform::ActualSizeZoom);
    EXPECT_EQ(view.Scale(), 1.0f);
}

// ---------------------------------------------------------------------------
// Mappings

TEST(ViewMapping, NewViewIsUnrotatedAtFullSize) {
    TViewTransform view;
    EXPECT_FALSE(view.IsRotated());
    int32_t x = 17, y = 23;
    view.WindowToCanvas(100, 100, x, y);
    EXPECT_EQ(x, 17);
    EXPECT_EQ(y, 23);
}

TEST(ViewMapping, TruncationTowardZeroNearTheOrigin) {
    TViewTransform view;  // scroll positions at c: margin 0, origin 0
    struct Row {
        int zoom;
        int window;
        int canvas;
    };
    const Row rows[] = {
        {2, 1, 0}, {2, -1, 0}, {0, -1, -1}, {0, 1, 1}, {-2, 1, 4}, {-2, -1, -4}, {1, 2, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.zoom);
        view.FZoom = row.zoom;
        int32_t x = row.window, y = row.window;
        view.WindowToCanvas(50, 50, x, y);
        EXPECT_EQ(x, row.canvas);
        EXPECT_EQ(y, row.canvas);
    }
}

TEST(ViewMapping, UnrotatedRoundTripsAtEveryStep) {
    struct Place {
        int marginX, marginY, originX, originY;
    };
    const Place places[] = {{0, 0, 0, 0}, {13, 7, 0, 0}, {0, 0, 5, 9}, {0, 0, 33, 1}};
    for (int zoom = TViewTransform::MinZoom; zoom <= TViewTransform::MaxZoom; ++zoom) {
        for (const Place& place : places) {
            SCOPED_TRACE(testing::Message() << "zoom " << zoom << " origin " << place.originX);
            TViewTransform view;
            view.FZoom = zoom;
            view.FMarginX = place.marginX;
            view.FMarginY = place.marginY;
            view.FOriginX = place.originX;
            view.FOriginY = place.originY;
            if (view.Scale() >= 1.0f) {
                // Canvas to window and back gives the same canvas pixel; at
                // 150 % the two truncations can meet one pixel apart.
                const int tolerance = zoom == 1 ? 1 : 0;
                for (int v = place.originX; v < place.originX + 40; ++v) {
                    int32_t x = v, y = v + place.originY - place.originX;
                    view.CanvasToWindow(300, 200, x, y);
                    view.WindowToCanvas(300, 200, x, y);
                    ASSERT_LE(std::abs(x - v), tolerance);
                    ASSERT_LE(std::abs(y - (v + place.originY - place.originX)), tolerance);
                }
            } else {
                // Reduced: window to canvas and back gives the same window point.
                for (int v = place.marginX; v < place.marginX + 40; ++v) {
                    int32_t x = v, y = v - place.marginX + place.marginY;
                    view.WindowToCanvas(300, 200, x, y);
                    view.CanvasToWindow(300, 200, x, y);
                    ASSERT_EQ(x, v);
                    ASSERT_EQ(y, v - place.marginX + place.marginY);
                }
            }
        }
    }
}

TEST(ViewMapping, RotatedRoundTripsWithinTwoPixels) {
    const float angles[] = {0.3f, pi / 2, -1.1f, pi, 2.5f};
    for (int zoom = TViewTransform::MinZoom; zoom <= TViewTransform::MaxZoom; ++zoom) {
        for (float angle : angles) {
            SCOPED_TRACE(testing::Message() << "zoom " << zoom << " angle " << angle);
            TViewTransform view;
            view.FZoom = zoom;
            view.SetAngle(angle);
            view.SetCentre(120.5f, 80.25f);
            // The window centre shows the rotation centre.
            int32_t x = 150, y = 100;
            view.WindowToCanvas(300, 200, x, y);
            EXPECT_EQ(x, 120);
            EXPECT_EQ(y, 80);
            const float s = view.Scale();
            for (int i = 0; i < 30; ++i) {
                if (s >= 1.0f) {
                    const int32_t cx = 90 + i * 3, cy = 60 + i * 2;
                    int32_t px = cx, py = cy;
                    view.CanvasToWindow(300, 200, px, py);
                    view.WindowToCanvas(300, 200, px, py);
                    // Each direction truncates once.
                    ASSERT_LE(std::abs(px - cx), 2);
                    ASSERT_LE(std::abs(py - cy), 2);
                } else {
                    const int32_t wx = 100 + i * 3, wy = 70 + i * 2;
                    int32_t px = wx, py = wy;
                    view.WindowToCanvas(300, 200, px, py);
                    view.CanvasToWindow(300, 200, px, py);
                    ASSERT_LE(std::abs(px - wx), 2);
                    ASSERT_LE(std::abs(py - wy), 2);
                }
            }
        }
    }
}

TEST(ViewMapping, HalfTurnMirrorsAboutTheCentre) {
    TViewTransform view;
    view.SetAngle(pi);
    view.SetCentre(100.5f, 50.5f);
    int32_t x = 150 + 20, y = 100 + 10;  // 20 right and 10 below the window centre
    view.WindowToCanvas(300, 200, x, y);
    EXPECT_EQ(x, 80);  // 100.5 - 20
    EXPECT_EQ(y, 40);  // 50.5 - 10
}

TEST(ViewMapping, ViewCentre) {
    TViewTransform view;
    int32_t x = 0, y = 0;
    view.ViewCentre(200, 100, x, y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
    view.FZoom = 2;
    view.FMarginX = 20;
    view.FOriginY = 30;
    view.ViewCentre(200, 100, x, y);
    EXPECT_EQ(x, 40);  // 100 / 2 - 20 / 2
    EXPECT_EQ(y, 55);  // 50 / 2 + 30
    view.SetAngle(0.5f);
    view.SetCentre(12.9f, -3.7f);
    view.ViewCentre(200, 100, x, y);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, -3);
}

TEST(ViewMapping, PanRotatedMovesTheCentreAgainstTheDrag) {
    TViewTransform view;
    view.SetCentre(50, 50);
    view.PanRotated(10, -4);  // angle 0: plain subtraction
    EXPECT_FLOAT_EQ(view.FCentreX, 40);
    EXPECT_FLOAT_EQ(view.FCentreY, 54);
    view.SetAngle(pi / 2);
    view.PanRotated(10, 0);  // a drag to the right moves along the rotated axis
    EXPECT_NEAR(view.FCentreX, 40, 1e-4);
    EXPECT_NEAR(view.FCentreY, 44, 1e-4);
    view.AddAngle(pi / 2);
    EXPECT_FLOAT_EQ(view.FAngle, pi);
}

// ---------------------------------------------------------------------------
// Scroll layout, fitting, zooming at a point, leaving rotation

TEST(ViewScroll, BarsAndPositions) {
    // c = 50; client 200 x 150; canvas 300 x 200 at 100 %.
    TTestWindow window(200, 150, 100);
    TViewTransform view;
    window.FHorzBar.FPosition = 50;
    window.FVertBar.FPosition = 50;
    view.LayoutScrollBars(window, 300, 200);
    const TScrollBar& h = window.FHorzBar;
    const TScrollBar& v = window.FVertBar;
    EXPECT_TRUE(h.FVisible);
    EXPECT_TRUE(v.FVisible);
    EXPECT_EQ(h.FTop, 150 - 16);
    EXPECT_EQ(h.FWidth, 184);
    EXPECT_EQ(h.FMax, 400);
    EXPECT_EQ(h.FPageSize, 200);
    EXPECT_EQ(h.FLargeChange, 184);
    EXPECT_EQ(h.FSmallChange, 10);
    EXPECT_EQ(v.FLeft, 200 - 16);
    EXPECT_EQ(v.FHeight, 134);
    EXPECT_EQ(v.FMax, 300);
    EXPECT_EQ(v.FPageSize, 150);
    EXPECT_EQ(v.FLargeChange, 134);
    // Both positions at c: canvas (0, 0) at window (0, 0).
    EXPECT_EQ(view.FMarginX, 0);
    EXPECT_EQ(view.FOriginX, 0);
    int32_t x = 0, y = 0;
    view.CanvasToWindow(200, 150, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);

    // At 200 % the ranges double and the small change follows the scale.
    view.FZoom = 2;
    view.LayoutScrollBars(window, 300, 200);
    EXPECT_EQ(h.FMax, 700);
    EXPECT_EQ(h.FLargeChange, 92);
    EXPECT_EQ(h.FSmallChange, 20);
    EXPECT_EQ(v.FMax, 500);
}

TEST(ViewScroll, MarginsAndGreyStrips) {
    struct Row {
        int position;
        int marginX, originX;
        int greyLeftEnd;     // window x where the left strip ends (0: none)
        int greyRightStart;  // window x where the right strip starts (200: none)
        int correctedPosition;
    };
    // c = 50, client 200 x 150, canvas 300 x 200 at 100 %.
    const Row rows[] = {
        {20, 30, 0, 30, 200, 20},     // a position below c shows c - position of grey
        {50, 0, 0, 0, 200, 50},       // the canvas starts at the window edge
        {130, 0, 80, 0, 200, 130},    // scrolled into the canvas
        {170, 0, 120, 0, 180, 170},   // the canvas ends at window x 180
        {1000, 0, 150, 0, 150, 200},  // beyond the end: corrected to the last position
        {-40, 50, 0, 50, 200, 0},     // a scroll bar never goes below 0
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.position);
        TTestWindow window(200, 150, 100);
        window.Buffer().Fill(sentinel);
        window.FHorzBar.FPosition = row.position;
        window.FVertBar.FPosition = 50;
        TViewTransform view;
        view.LayoutScrollBars(window, 300, 200);
        EXPECT_EQ(window.FHorzBar.FPosition, row.correctedPosition);
        EXPECT_EQ(view.FMarginX, row.marginX);
        EXPECT_EQ(view.FOriginX, row.originX);
        for (int x = 0; x < 200; ++x) {
            const bool inGrey = x < row.greyLeftEnd || x >= row.greyRightStart;
            ASSERT_EQ(window.Buffer().GetPixel(x, 70), inGrey ? (grey | 0xFF000000u) : sentinel)
                << "x " << x;
        }
    }
}

TEST(ViewScroll, VerticalAxisAndCanvasSmallerThanWindow) {
    // c = 50, client 200 x 150, canvas 40 x 30 at 100 %: the last position is
    // 40 + 100 - 200 < 0, so the bars rest at 0 and the canvas sits at c.
    TTestWindow window(200, 150, 100);
    window.Buffer().Fill(sentinel);
    window.FHorzBar.FPosition = 10;
    window.FVertBar.FPosition = 35;
    TViewTransform view;
    view.LayoutScrollBars(window, 40, 30);
    EXPECT_EQ(window.FHorzBar.FPosition, 0);
    EXPECT_EQ(window.FVertBar.FPosition, 0);
    EXPECT_EQ(view.FMarginX, 50);
    EXPECT_EQ(view.FMarginY, 50);
    const uint32_t g = grey | 0xFF000000u;
    EXPECT_EQ(window.Buffer().GetPixel(60, 10), g);  // above the canvas
    EXPECT_EQ(window.Buffer().GetPixel(60, 55), sentinel);
    EXPECT_EQ(window.Buffer().GetPixel(60, 79), sentinel);  // the canvas ends at y 80
    EXPECT_EQ(window.Buffer().GetPixel(60, 80), g);
    EXPECT_EQ(window.Buffer().GetPixel(89, 55), sentinel);
    EXPECT_EQ(window.Buffer().GetPixel(90, 55), g);
}

TEST(ViewScroll, RotatedHidesTheBarsAndKeepsTheLayout) {
    TTestWindow window(200, 150, 100);
    window.Buffer().Fill(sentinel);
    TViewTransform view;
    view.FMarginX = 7;
    view.SetAngle(0.5f);
    view.LayoutScrollBars(window, 300, 200);
    EXPECT_FALSE(window.FHorzBar.FVisible);
    EXPECT_FALSE(window.FVertBar.FVisible);
    EXPECT_EQ(view.FMarginX, 7);
    EXPECT_EQ(window.Buffer().GetPixel(0, 0), sentinel);
}

TEST(ViewScroll, FitWindowAndZoomAt) {
    TTestWindow window(100, 100, 1000);  // c = 500
    TViewTransform view;
    view.FZoom = 1;
    view.FitWindow(600, 400, window);
    EXPECT_EQ(window.ClientWidth(), 980);
    EXPECT_EQ(window.ClientHeight(), 680);
    EXPECT_EQ(window.Buffer().Width(), 980);

    view.FZoom = 2;
    view.ZoomAt(window, false, 100, 50, 600, 400);
    EXPECT_EQ(window.ClientWidth(), 980);  // not asked to fit
    EXPECT_EQ(window.FHorzBar.FPosition, 500 + 200 - 490);
    EXPECT_EQ(window.FVertBar.FPosition, 500 + 100 - 340);
    // After the layout the point is shown at the window centre.
    view.LayoutScrollBars(window, 600, 400);
    int32_t x = 100, y = 50;
    view.CanvasToWindow(980, 680, x, y);
    EXPECT_EQ(x, 490);
    EXPECT_EQ(y, 340);

    // Points are clamped into the canvas; fitting happens in the normal state only.
    view.ZoomAt(window, true, 9999, -5, 600, 400);
    EXPECT_EQ(window.ClientWidth(), 1280);
    EXPECT_EQ(window.FHorzBar.FPosition, 500 + 1200 - 640);
    EXPECT_EQ(window.FVertBar.FPosition, 500 + 0 - 440);
    window.FNormal = false;
    view.FZoom = 0;
    view.ZoomAt(window, true, 0, 0, 600, 400);
    EXPECT_EQ(window.ClientWidth(), 1280);
}

TEST(ViewScroll, UnrotateKeepsTheCentreInTheMiddle) {
    TTestWindow window(300, 200, 1000);  // c = 500
    TViewTransform view;
    view.FZoom = 2;
    window.FHorzBar.FPosition = 1;
    view.Unrotate(window);  // not rotated: nothing
    EXPECT_EQ(window.FHorzBar.FPosition, 1);

    view.SetAngle(1.0f);
    view.SetCentre(80.7f, 60.2f);
    view.LayoutScrollBars(window, 400, 300);
    EXPECT_FALSE(window.FHorzBar.FVisible);
    view.Unrotate(window);
    EXPECT_FALSE(view.IsRotated());
    EXPECT_TRUE(window.FHorzBar.FVisible);
    EXPECT_TRUE(window.FVertBar.FVisible);
    EXPECT_EQ(window.FHorzBar.FPosition, 500 + 161 - 150);
    EXPECT_EQ(window.FVertBar.FPosition, 500 + 120 - 100);
    view.LayoutScrollBars(window, 400, 300);
    int32_t x = 150, y = 100;
    view.WindowToCanvas(300, 200, x, y);
    EXPECT_EQ(x, 80);
    EXPECT_EQ(y, 60);
}

// ---------------------------------------------------------------------------
// Caption

TEST(ViewCaption, Texts) {
    TViewTransform view;
    EXPECT_EQ(view.CaptionText(0, "NONAME", 600, 400), "<OFFLINE>  \"NONAME\" 600*400 : 100%");
    view.FZoom = -2;
    EXPECT_EQ(view.CaptionText(1, "a.wpb", 1, 5000), "<NETWORKING>  \"a.wpb\" 1*5000 :  25%");
    view.FZoom = 6;
    EXPECT_EQ(view.CaptionText(2, "x", 3, 4), " \"x\" 3*4 : 800%");
}

// ---------------------------------------------------------------------------
// Repaint

namespace {

// Every window pixel shows the canvas pixel that WindowToCanvas names for
// it, or grey where it names none.
void expectShowsTheMapping(const TViewTransform& view, const TPixelBuffer& canvas,
                           const TPixelBuffer& buffer) {
    for (int y = 0; y < buffer.Height(); ++y) {
        for (int x = 0; x < buffer.Width(); ++x) {
            int32_t cx = x, cy = y;
            view.WindowToCanvas(buffer.Width(), buffer.Height(), cx, cy);
            const bool shown =
                insideCanvas(canvas, cx, cy) && x >= view.FMarginX && y >= view.FMarginY;
            const uint32_t expected = shown ? canvas.GetPixel(cx, cy) & 0xFFFFFF : grey;
            ASSERT_EQ(buffer.GetPixel(x, y) & 0xFFFFFF, expected)
                << "window (" << x << ", " << y << ") canvas (" << cx << ", " << cy << ")";
        }
    }
}

}  // namespace

TEST(ViewRepaint, UnrotatedShowsTheMappingAtEveryStep) {
    // c = 20; canvas 13 x 11; client 37 x 29 (sizes that are no multiple of
    // any scale, so the right and bottom edges are exercised).
    TPixelBuffer canvas;
    fillDistinct(canvas, 13, 11);
    TSurface viewSurface;
    // Positions as offsets from c: a margin, the edge, scrolled in by 24
    // screen pixels (whole canvas pixels at every step).
    const int offsets[] = {-8, 0, 24};
    for (int zoom = TViewTransform::MinZoom; zoom <= TViewTransform::MaxZoom; ++zoom) {
        for (int offset : offsets) {
            SCOPED_TRACE(testing::Message() << "zoom " << zoom << " offset " << offset);
            TTestWindow window(37, 29, 40);
            window.Buffer().Fill(sentinel);
            window.FHorzBar.FPosition = 20 + offset;
            window.FVertBar.FPosition = 20 + offset / 2;
            TViewTransform view;
            view.FZoom = zoom;
            view.Repaint(canvas, viewSurface, window);
            expectShowsTheMapping(view, canvas, window.Buffer());
        }
    }
}

TEST(ViewRepaint, FullSizeIsAPlainCopyAtTheMargin) {
    TPixelBuffer canvas;
    fillDistinct(canvas, 4, 3);
    TSurface viewSurface;
    TTestWindow window(8, 6, 10);   // c = 5
    window.FHorzBar.FPosition = 3;  // margin 2
    window.FVertBar.FPosition = 4;  // margin 1
    TViewTransform view;
    view.Repaint(canvas, viewSurface, window);
    EXPECT_EQ(window.Buffer().GetPixel(2, 1), canvas.GetPixel(0, 0));
    EXPECT_EQ(window.Buffer().GetPixel(5, 3), canvas.GetPixel(3, 2));
    EXPECT_EQ(window.Buffer().GetPixel(1, 1) & 0xFFFFFF, grey);
    EXPECT_EQ(window.Buffer().GetPixel(6, 3) & 0xFFFFFF, grey);
    EXPECT_EQ(window.Buffer().GetPixel(2, 4) & 0xFFFFFF, grey);
}

TEST(ViewRepaint, DoubleSizeRepeatsEachPixel) {
    TPixelBuffer canvas;
    fillDistinct(canvas, 3, 2);
    TSurface viewSurface;
    TTestWindow window(6, 4, 0);  // c = 0: the canvas fills the window
    TViewTransform view;
    view.FZoom = 2;
    view.Repaint(canvas, viewSurface, window);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(window.Buffer().GetPixel(x, y), canvas.GetPixel(x / 2, y / 2));
}

TEST(ViewRepaint, ReducedViewsAreResampled) {
    TPixelBuffer canvas;
    fillDistinct(canvas, 8, 8);
    TSurface viewSurface;
    TTestWindow window(8, 8, 0);
    TViewTransform view;
    view.FZoom = -1;
    view.Repaint(canvas, viewSurface, window);
    EXPECT_EQ(viewSurface.Width(), 8);
    // Window (x, y) shows canvas (2x, 2y); the right half lies beyond the canvas.
    EXPECT_EQ(window.Buffer().GetPixel(1, 3) & 0xFFFFFF, canvas.GetPixel(2, 6) & 0xFFFFFF);
    EXPECT_EQ(window.Buffer().GetPixel(3, 0) & 0xFFFFFF, canvas.GetPixel(6, 0) & 0xFFFFFF);
    EXPECT_EQ(window.Buffer().GetPixel(4, 0) & 0xFFFFFF, grey);
    EXPECT_EQ(window.Buffer().GetPixel(0, 7) & 0xFFFFFF, grey);
}

TEST(ViewRepaint, RotatedViewShowsTheCentreInTheMiddle) {
    TPixelBuffer canvas;
    fillDistinct(canvas, 20, 16);
    TSurface viewSurface;
    TTestWindow window(40, 30, 100);
    TViewTransform view;
    view.SetAngle(pi);
    view.SetCentre(10.5f, 8.5f);
    view.Repaint(canvas, viewSurface, window);
    EXPECT_FALSE(window.FHorzBar.FVisible);
    EXPECT_EQ(viewSurface.Width(), 40);
    EXPECT_EQ(viewSurface.Height(), 30);
    const TPixelBuffer& buffer = window.Buffer();
    EXPECT_EQ(buffer.GetPixel(20, 15) & 0xFFFFFF, canvas.GetPixel(10, 8) & 0xFFFFFF);
    // A half turn: 5 to the right of the centre shows 5 to the left of it.
    // The sine of a float half turn is not quite 0, so the row may fall one
    // short of the exact one.
    auto showsNear = [&](int wx, int wy, int cx, int cy) {
        const uint32_t shown = buffer.GetPixel(wx, wy) & 0xFFFFFF;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if ((canvas.GetPixel(cx + dx, cy + dy) & 0xFFFFFF) == shown) return true;
        return false;
    };
    EXPECT_TRUE(showsNear(25, 15, 5, 8));
    EXPECT_TRUE(showsNear(20, 20, 10, 3));
    EXPECT_TRUE(showsNear(14, 11, 16, 12));
    // Beyond the canvas: grey.
    EXPECT_EQ(buffer.GetPixel(0, 0) & 0xFFFFFF, grey);
    EXPECT_EQ(buffer.GetPixel(39, 29) & 0xFFFFFF, grey);
}

TEST(ViewRepaint, PartialRepaintMeetsTheFullRepaint) {
    // After an edit of a rectangle, painting just that rectangle must leave
    // the window exactly as a full repaint of the edited picture would.
    struct Edit {
        int x, y, w, h;
    };
    const Edit edits[] = {{0, 0, 1, 1}, {3, 2, 5, 4}, {11, 9, 2, 2}, {-3, -2, 6, 5}, {1, 5, 1, 1}};
    const float angles[] = {0.0f, 0.4f, pi / 2, -2.2f};
    for (float angle : angles) {
        for (int zoom = TViewTransform::MinZoom; zoom <= TViewTransform::MaxZoom; ++zoom) {
            for (const Edit& edit : edits) {
                SCOPED_TRACE(testing::Message() << "angle " << angle << " zoom " << zoom << " edit "
                                                << edit.x << "," << edit.y);
                TPixelBuffer before, after;
                fillDistinct(before, 13, 11);
                fillDistinct(after, 13, 11);
                after.FillRect(edit.x, edit.y, edit.w, edit.h, 0xFF0000FF);
                TViewTransform view;
                view.FZoom = zoom;
                view.SetAngle(angle);
                view.SetCentre(6.5f, 4.0f);
                TTestWindow partial(41, 33, 30);
                TTestWindow full(41, 33, 30);
                partial.FHorzBar.FPosition = full.FHorzBar.FPosition = 12;
                partial.FVertBar.FPosition = full.FVertBar.FPosition = 18;
                TSurface surfaceA, surfaceB;
                view.Repaint(before, surfaceA, partial);
                view.PaintRect(after, surfaceA, &partial, edit.x, edit.y, edit.w, edit.h);
                view.Repaint(after, surfaceB, full);
                std::string where;
                ASSERT_TRUE(sameBuffers(partial.Buffer(), full.Buffer(), where)) << where;
            }
        }
    }
}

TEST(ViewRepaint, PaintRectWithoutAWindowDoesNothing) {
    // No window to paint into: neither the picture nor the view's surface
    // is touched, whichever form the missing window takes.
    TPixelBuffer canvas;
    fillDistinct(canvas, 4, 4);
    TPixelBuffer canvasBefore;
    fillDistinct(canvasBefore, 4, 4);
    TSurface viewSurface;
    fillDistinct(viewSurface, 6, 5, 77);
    TPixelBuffer surfaceBefore;
    fillDistinct(surfaceBefore, 6, 5, 77);
    TViewTransform view;
    view.PaintRect(canvas, viewSurface, static_cast<TViewWindow*>(nullptr), 0, 0, 4, 4);
    view.PaintRect(canvas, viewSurface, static_cast<TPixelBuffer*>(nullptr), 0, 0, 4, 4);
    std::string where;
    EXPECT_TRUE(sameBuffers(viewSurface, surfaceBefore, where)) << where;
    EXPECT_TRUE(sameBuffers(canvas, canvasBefore, where)) << where;
}
