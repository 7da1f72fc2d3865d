/*
 * Drives TStroke through small strokes on in-memory grids and compares exact mask values, pixels
 * and rectangles. A stroke reads the layer, draws into the work grid and, for the pen and the new
 * blur, collects coverage in the mask; the refresh then turns that coverage into work pixels, and
 * the layer changes only at the end. The early tests pin the helpers and the walk that places
 * dabs, the middle ones each brush's arithmetic, and the last ones run every brush with ordinary,
 * extreme and damaged input. Many of them use one-point lines, which draw a single dab.
 */
#include <gtest/gtest.h>

#include <random>

#include "brush/Stroke.h"
#include "pixels/ColourGrid.h"
#include "pixels/Dabs.h"
#include "pixels/PixelBuffer.h"

namespace {

// A layer with its working slot, driven the way the document drives a stroke:
// StartStroke, then for every point AddPoint, RenderSegment and a refresh of
// the segment's rectangle; at the end the stroke's rectangle of the work
// grid goes into the layer and the mask is cleared.
struct TStrokeRig {
    // Stays as it was before the stroke until End, so blends and blurs that start from it do not
    // compound within one stroke.
    TColourGrid FLayer;
    TColourGrid FWork;
    TMaskGrid FMask;
    TStroke FBrush;

    explicit TStrokeRig(int kind, int width = 128, int height = 128, uint32_t blank = 0xFFFFFF) {
        FLayer.SetSize(width, height);
        FLayer.SetDefaultColor(blank);
        FWork.SetSize(width, height);
        FMask.SetSize(width, height);
        FBrush.SetKind(kind);
        FBrush.ApplyDefaults(kind);
    }

    // The work grid must equal the layer before the first dab, because End copies whole rectangles
    // back, unpainted pixels included. The pressure goes to StartStroke, but the history still
    // begins at 0.
    void Begin(float x, float y, float p = 1.0f) {
        FLayer.CopyToGrid(FWork);
        FMask.FreeTiles();
        FBrush.StartStroke(FLayer, 0, x, y, p);
    }
    // AddPoint has to come first: it shifts the history, and RenderSegment then draws between the
    // two older entries. The newest sample itself is therefore not reached until later points pull
    // the smoothed path toward it.
    void To(float x, float y, float p) {
        FBrush.AddPoint(x, y, p);
        FBrush.RenderSegment(FWork, FMask, FLayer);
        RefreshSegment();
    }
    // Skips the history, so a test gets exact end points and pressures without smoothing. It does
    // not fill the work grid either; tests that look at work pixels call Begin or copy the layer
    // first.
    void Line(float x1, float y1, float p1, float x2, float y2, float p2) {
        FBrush.RenderLine(FWork, FMask, FLayer, x1, y1, p1, x2, y2, p2);
        RefreshSegment();
    }
    void RefreshSegment() {
        int32_t l, t, r, b;
        FBrush.SegmentRect(l, t, r, b);
        FBrush.RefreshRect(FWork, FMask, FLayer, l, t, r, b);
    }
    void End() {
        int32_t l, t, r, b;
        FBrush.StrokeRect(l, t, r, b);
        if (l < 0) l = 0;
        // The stroke's rectangle is widened past the painted area and may leave the grid, so it is
        // cut to the layer before copying. Right and bottom are exclusive, which is why the size
        // is r - l by b - t.
        if (t < 0) t = 0;
        if (r > FLayer.Width()) r = FLayer.Width();
        if (b > FLayer.Height()) b = FLayer.Height();
        if (r > l && b > t) {
            FWork.CopyRectTo(FLayer, l, t, r - l, b - t, l, t);
            // Coverage left here would hold down the next stroke, since the mask keeps the larger
            // value.
            FMask.FillValueRect(l, t, r - l, b - t, 0);
        }
    }
    // The top byte is dropped so that expectations can be written as plain 0xRRGGBB.
    uint32_t Work(int x, int y) const { return FWork.GetPixel(x, y) & 0xFFFFFF; }
    uint32_t Layer(int x, int y) const { return FLayer.GetPixel(x, y) & 0xFFFFFF; }
    bool WorkEqualsLayer() const {
        for (int y = 0; y < FLayer.Height(); ++y)
            for (int x = 0; x < FLayer.Width(); ++x)
                if (Work(x, y) != Layer(x, y)) return false;
        return true;
    }
    // Scans a fixed 128 by 128 area, so it suits rigs of the default size.
    int MaskMax() const {
        int m = 0;
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x) m = std::max<int>(m, FMask.GetValue(x, y));
        return m;
    }
};

TEST(RectRegion, GrowsFromTheFirstPoint) {
    TRectRegion r;
    EXPECT_TRUE(r.FEmpty);
    r.AddPoint(5, 7);
    EXPECT_FALSE(r.FEmpty);
    r.AddPoint(12, 13);
    r.AddPoint(8, 9);
    EXPECT_EQ(r.FLeft, 5);
    EXPECT_EQ(r.FTop, 7);
    EXPECT_EQ(r.FRight, 12);
    EXPECT_EQ(r.FBottom, 13);
    r.Reset();
    EXPECT_TRUE(r.FEmpty);
    // The first point after Reset must set both edges. If the old ones survived, FRight would
    // still be 12 instead of -3.
    r.AddPoint(-3, 40);
    EXPECT_EQ(r.FLeft, -3);
    EXPECT_EQ(r.FRight, -3);
    EXPECT_EQ(r.FTop, 40);
}

TEST(StrokeRects, WidenedToEvenCoordinatesTruncatingTowardZero) {
    TStroke s;
    s.FSegmentRect.AddPoint(5, 7);
    s.FSegmentRect.AddPoint(12, 13);
    int32_t l, t, r, b;
    EXPECT_TRUE(s.SegmentRect(l, t, r, b));
    // Left is (5 div 2) * 2 - 2 = 2 and right is (12 div 2) * 2 + 2 = 14. The odd bottom 13 also
    // gives 14, so the rectangle always reaches past the last point.
    EXPECT_EQ(l, 2);
    EXPECT_EQ(t, 4);
    EXPECT_EQ(r, 14);
    EXPECT_EQ(b, 14);
    s.FStrokeRect.AddPoint(-3, -5);
    s.FStrokeRect.AddPoint(-1, 0);
    EXPECT_TRUE(s.StrokeRect(l, t, r, b));
    EXPECT_EQ(l, -4); // (-3 div 2) * 2 - 2
    EXPECT_EQ(t, -6);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(b, 2);
    s.FSegmentRect.Reset();
    // An empty region has no rectangle to give, and the result says so.
    EXPECT_FALSE(s.SegmentRect(l, t, r, b));
}

TEST(StrokeHistory, StartsAtPressureZeroAndSmoothsHalfway) {
    TStroke s;
    TColourGrid layer;
    layer.SetSize(64, 64);
    s.StartStroke(layer, 0, 10, 20, 0.9f);
    for (int i = 0; i < TStroke::HistoryLength; ++i) {
        EXPECT_EQ(s.FHistX[i], 10);
        EXPECT_EQ(s.FHistY[i], 20);
        EXPECT_EQ(s.FHistP[i], 0);
    }
    s.AddPoint(30, 40, 0.8f);
    // The first segment runs from the pen-down point at pressure 0 to half
    // way toward the first sample, at half its pressure.
    EXPECT_EQ(s.FHistX[2], 10);
    EXPECT_EQ(s.FHistP[2], 0);
    EXPECT_EQ(s.FHistX[1], 20);
    EXPECT_EQ(s.FHistY[1], 30);
    EXPECT_FLOAT_EQ(s.FHistP[1], 0.4f);
    EXPECT_EQ(s.FHistX[0], 30);
    s.AddPoint(50, 40, 0.8f);
    EXPECT_EQ(s.FHistX[2], 20);
    // Smoothing starts from the previous smoothed point, not from the raw sample: (20 + 50) / 2 =
    // 35, where the raw 30 would give 40. Pressure does the same, (0.4 + 0.8) / 2 = 0.6.
    EXPECT_EQ(s.FHistX[1], 35);
    EXPECT_FLOAT_EQ(s.FHistP[1], 0.6f);
}

// Pen-down enters the history at pressure 0 and the release adds another 0, so the one segment
// drawn has no pressure at either end, whatever Begin was given.
TEST(PenStroke, ClickWithoutMovementLeavesNoMark) {
    TStrokeRig rig(kBrushPen);
    rig.FBrush.SetWidth(10);
    rig.Begin(40, 40, 1.0f);
    rig.To(40, 40, 0); // the release adds a last point at pressure 0
    rig.End();
    EXPECT_EQ(rig.MaskMax(), 0);
    EXPECT_TRUE(rig.WorkEqualsLayer());
    for (int y = 30; y < 50; ++y)
        for (int x = 30; x < 50; ++x) ASSERT_EQ(rig.Layer(x, y), 0xFFFFFFu);
}

TEST(PenStroke, FirstSegmentTapersInFromZero) {
    TStrokeRig rig(kBrushPen);
    rig.FBrush.SetWidth(10);
    // With size held constant, only opacity follows pressure, so the mask along the path shows the
    // taper directly.
    rig.FBrush.SetIfSize(false);
    rig.Begin(10, 20);
    rig.To(30, 20, 1.0f); // path (10, 20, 0) -> (20, 20, 0.5)
    // The last dab, at x = 20.5 with pressure 0.5, covers (20, 20) fully.
    EXPECT_EQ(rig.FMask.GetValue(20, 20), 127);
    // Coverage is 255 * 0.5 cut to 127. Blending black over white at that alpha leaves 129 (0x81),
    // one more than a plain 255 - 127.
    EXPECT_EQ(rig.Work(20, 20), 0x818181u);
    int last = -1;
    for (int x = 0; x <= 20; ++x) {
        EXPECT_GE(rig.FMask.GetValue(x, 20), last) << x;
        last = rig.FMask.GetValue(x, 20);
    }
    EXPECT_LT(rig.FMask.GetValue(10, 20), 127);
}

TEST(PenStroke, ThinPenIsSpansAlongTheWalk) {
    TStrokeRig rig(kBrushPen);
    rig.FBrush.SetWidth(1);
    rig.FBrush.SetIfSize(false);
    rig.FBrush.SetColor(0x000000);
    rig.FLayer.CopyToGrid(rig.FWork);
    // Horizontal: x-major, fine steps (WIDTH < 2), one dab per half step;
    // each a vertical span from y - 1 to y + 1 around y = 20.5.
    rig.Line(10, 20, 1, 15, 20, 1);
    // Six positions with two half steps each make 12 dabs, from 10.5 to 16.0. The last one lands
    // on pixel 16, one past the end point, while 17 stays blank.
    for (int x = 10; x <= 16; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(rig.FMask.GetValue(x, 18), 0);
        EXPECT_EQ(rig.FMask.GetValue(x, 19), 123);
        EXPECT_EQ(rig.FMask.GetValue(x, 20), 255);
        EXPECT_EQ(rig.FMask.GetValue(x, 21), 127);
        EXPECT_EQ(rig.FMask.GetValue(x, 22), 0);
    }
    EXPECT_EQ(rig.FMask.GetValue(9, 20), 0);
    EXPECT_EQ(rig.FMask.GetValue(17, 20), 0);
    EXPECT_EQ(rig.Work(12, 19), 0x858585u);
    EXPECT_EQ(rig.Work(12, 20), 0x000000u);
    EXPECT_EQ(rig.Work(12, 21), 0x818181u);
}

TEST(PenStroke, DiagonalIsYMajorWithHorizontalSpans) {
    TStrokeRig rig(kBrushPen);
    rig.FBrush.SetWidth(1);
    rig.FBrush.SetIfSize(false);
    // Both axes move equally far here, and the tie goes to y. The 0 at (10, 9) shows it, since a
    // vertical span would have reached that row.
    rig.Line(10, 10, 1, 12, 12, 1);
    EXPECT_EQ(rig.FMask.GetValue(9, 10), 123);
    EXPECT_EQ(rig.FMask.GetValue(10, 10), 255);
    EXPECT_EQ(rig.FMask.GetValue(11, 10), 127);
    EXPECT_EQ(rig.FMask.GetValue(10, 9), 0);
    // Row 11 gets two spans, at 11.0 and at 11.5. The second alone would give 123 here, as in row
    // 10; the mask keeps the larger 251 of the first.
    EXPECT_EQ(rig.FMask.GetValue(10, 11), 251);
    EXPECT_EQ(rig.FMask.GetValue(11, 11), 255);
    EXPECT_EQ(rig.FMask.GetValue(12, 11), 127);
}

TEST(PenStroke, WidePenIsDiscsOnly) {
    // One width on each side of the limit, so moving the limit either way fails the test.
    for (float width : {8.0f, 7.9f}) {
        SCOPED_TRACE(width);
        TStrokeRig rig(kBrushPen);
        rig.FBrush.SetWidth(width);
        rig.FBrush.SetIfSize(false);
        rig.Line(40, 40, 1, 40, 40, 1);
        TMaskGrid disc;
        disc.SetSize(128, 128);
        // The walk adds half a pixel to the given position, so the reference disc is centred on
        // 40.5.
        MaskDiscDab(disc, 255, 40.5f, 40.5f, width, 1.0f, false);
        bool same = true;
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x)
                same = same && disc.GetValue(x, y) == rig.FMask.GetValue(x, y);
        // From radius 8 a dab is the disc alone; below it a span is added.
        EXPECT_EQ(same, width >= 8);
    }
}

TEST(StrokeWalk, DabIntervalRunsOnAcrossSegments) {
    TStrokeRig rig(kBrushPen);
    rig.FBrush.SetWidth(10);
    rig.FBrush.SetIfSize(false);
    EXPECT_EQ(rig.FBrush.DabInterval(1, 1), 2);
    // 3 steps: dabs at counts 0 and 2 (x = 0.5 and 2.5).
    rig.Line(0, 50, 1, 2, 50, 1);
    // FDabCount counts steps, not dabs, and carries over from segment to segment. That keeps the
    // spacing even where two segments meet.
    EXPECT_EQ(rig.FBrush.FDabCount, 3);
    // Each dab widens the rectangle by WIDTH + 2 around its centre and truncates toward zero: 0.5
    // - 12 = -11.5 gives -11, and 2.5 + 12 = 14.5 gives 14.
    EXPECT_EQ(rig.FBrush.FSegmentRect.FLeft, -11);
    EXPECT_EQ(rig.FBrush.FSegmentRect.FRight, 14);
    // 4 steps, counts 3..6: dabs at counts 4 and 6 (x = 11.5 and 13.5).
    rig.Line(10, 50, 1, 13, 50, 1);
    EXPECT_EQ(rig.FBrush.FDabCount, 7);
    // 11.5 - 12 = -0.5 truncates to 0, and 13.5 + 12 gives 25. Had the count restarted, the dabs
    // would sit at 10.5 and 12.5 and the edges would be -1 and 24.
    EXPECT_EQ(rig.FBrush.FSegmentRect.FLeft, 0);
    EXPECT_EQ(rig.FBrush.FSegmentRect.FRight, 25);
    EXPECT_EQ(rig.FBrush.FSegmentRect.FTop, 38);
    EXPECT_EQ(rig.FBrush.FSegmentRect.FBottom, 62);
}

TEST(StrokeWalk, IntervalsByKind) {
    struct TCase {
        int kind;
        float width;
        int interval;
    } cases[] = {
        {kBrushPen, 40, 6},    {kBrushPen, 1.5f, 1},    {kBrushEraser, 12, 4}, {kBrushWatercolour, 36, 4},
        {kBrushOldBlur, 12, 4}, {kBrushNewBlur, 3.9f, 1},
    };
    for (const TCase& c : cases) {
        TStroke s;
        s.SetKind(c.kind);
        s.SetWidth(c.width);
        EXPECT_EQ(s.DabInterval(1, 1), c.interval) << c.kind;
    }
    // The pen uses the smaller of its two end radii.
    TStroke s;
    s.SetWidth(40);
    // MIN is a percentage of WIDTH: 10 of 40 leaves radius 4 at pressure 0. Spacing by the wide
    // end would give 6 and leave gaps at the thin one.
    s.SetMin(10);
    s.SetIfSize(true);
    EXPECT_EQ(s.DabInterval(1, 0), 1); // WidthAt(0) = 4
}

TEST(StrokeWalk, HorizontalSegmentWalksEveryPosition) {
    TStrokeRig rig(kBrushNewBlur);
    rig.FBrush.SetWidth(2);  // a dab at every step, no half steps
    rig.Line(5, 5, 1, 10, 5, 1);
    // Both ends are included, so 5 to 10 is six steps.
    EXPECT_EQ(rig.FBrush.FDabCount, 6);
    EXPECT_EQ(rig.FBrush.FSegmentRect.FLeft, 1);    // Trunc(5.5 - 4)
    EXPECT_EQ(rig.FBrush.FSegmentRect.FRight, 14);  // Trunc(10.5 + 4)
    // The stroke rectangle holds both end points widened by WIDTH + 2.
    EXPECT_EQ(rig.FBrush.FStrokeRect.FLeft, 1);
    EXPECT_EQ(rig.FBrush.FStrokeRect.FRight, 14);
    EXPECT_EQ(rig.FBrush.FStrokeRect.FTop, 1);
    EXPECT_EQ(rig.FBrush.FStrokeRect.FBottom, 9);
    // Backwards, and a single point.
    rig.Line(10, 5, 1, 5, 5, 1);
    EXPECT_EQ(rig.FBrush.FDabCount, 12);
    // A line of no length still takes one step, which the single-dab tests depend on.
    rig.Line(7, 7, 1, 7, 7, 1);
    EXPECT_EQ(rig.FBrush.FDabCount, 13);
}

TEST(StrokeWalk, FineStepsForThinPensAndErasers) {
    struct TCase {
        int kind;
        float width;
        bool ifSize;
        float min;
        bool fine;
    } cases[] = {
        {kBrushPen, 1.9f, false, 0, true},   {kBrushPen, 2, false, 0, false},
        {kBrushPen, 10, true, 10, true},     {kBrushPen, 10, true, 20, false},
        {kBrushEraser, 2.9f, false, 0, true}, {kBrushEraser, 3, false, 0, false},
        {kBrushNewBlur, 1, false, 0, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.width);
        TStrokeRig rig(c.kind);
        rig.FBrush.SetWidth(c.width);
        rig.FBrush.SetIfSize(c.ifSize);
        rig.FBrush.SetMin(c.min);
        // The line starts at pressure 0, so its thinner end decides: width 10 with MIN 10 is
        // radius 1 there and goes fine, while MIN 20 gives 2 and does not. Eleven positions become
        // 22 steps when fine. The pen's limit is 2, the eraser's 3, and the new blur stays coarse
        // even at width 1.
        rig.Line(10, 10, 0, 20, 10, 1);
        EXPECT_EQ(rig.FBrush.FDabCount, c.fine ? 22 : 11);
    }
}

TEST(StrokeWalk, TravelIsPressureWeightedLength) {
    TStrokeRig rig(kBrushNewBlur);
    rig.Line(0, 0, 1, 30, 40, 1); // L = 50, 41 steps
    // The 41 steps come from the longer axis, 0 to 40. Each adds an equal share of 4 * 50, so the
    // total at full pressure is 200 whatever the number of steps.
    EXPECT_NEAR(rig.FBrush.FTravel, 4 * 50 * 41 / 41.0f, 1e-3);
    rig.FBrush.FTravel = 0;
    rig.Line(0, 0, 0, 0, 0, 0);
    EXPECT_EQ(rig.FBrush.FTravel, 0);
}

TEST(PenStroke, OverlapsWithinAStrokeNeverBuildUp) {
    TStrokeRig rig(kBrushPen);
    rig.FBrush.SetWidth(10);
    rig.FBrush.SetIfSize(false);
    // Line goes around Begin, so the layer is copied by hand.
    rig.FLayer.CopyToGrid(rig.FWork);
    for (int pass = 0; pass < 3; ++pass) {
        rig.Line(10, 10, 0.5f, 30, 10, 0.5f);
        rig.Line(30, 10, 0.5f, 10, 10, 0.5f);
    }
    // Six crossings at half pressure leave the 127 of a single one, because the mask takes the
    // larger value instead of adding.
    EXPECT_EQ(rig.FMask.GetValue(20, 10), 127);
    EXPECT_EQ(rig.Work(20, 10), 0x818181u);
    rig.End();
    EXPECT_EQ(rig.Layer(20, 10), 0x818181u);
    // A second stroke starts from the painted layer and darkens it.
    rig.FLayer.CopyToGrid(rig.FWork);
    rig.Line(10, 10, 0.5f, 30, 10, 0.5f);
    rig.End();
    EXPECT_EQ(rig.Layer(20, 10), 0x424242u);
}

TEST(PenStroke, PaintsTheBrushColourThroughTheMask) {
    TStrokeRig rig(kBrushPen);
    rig.FBrush.SetWidth(6);
    rig.FBrush.SetColor(0x2040C0);
    rig.FBrush.SetIfTransparency(false);
    rig.FBrush.SetIfSize(false);
    rig.Begin(20, 30);
    // The smoothed path runs from 20 to 40 and then to 70, so the pixel at x = 40 is passed over
    // in full and takes the exact colour.
    rig.To(60, 30, 1);
    rig.To(100, 30, 1);
    // Wholly covered pixels take the brush colour; the layer is untouched
    // until the stroke ends.
    EXPECT_EQ(rig.Work(40, 30), 0x2040C0u);
    EXPECT_EQ(rig.Layer(40, 30), 0xFFFFFFu);
    EXPECT_EQ(rig.Work(40, 40), 0xFFFFFFu);
    rig.End();
    EXPECT_EQ(rig.Layer(40, 30), 0x2040C0u);
    EXPECT_EQ(rig.MaskMax(), 0);
}

TEST(PenStroke, PressureCurveAppliesToTheHistoryEnds) {
    TStrokeRig rig(kBrushPen);
    rig.FBrush.SetWidth(6);  // a dab at every step
    rig.FBrush.SetIfSize(false);
    // The curve must act on the smoothed history pressure, not on the raw sample, which is 1
    // throughout and would hide it.
    rig.FBrush.SetGamma(2);
    rig.Begin(20, 20);
    rig.To(20, 20, 1.0f); // history pressures 0 -> 0.5
    rig.To(20, 20, 1.0f); // 0.5 -> 0.75
    rig.To(20, 20, 1.0f); // 0.75 -> 0.875: its dab is at 0.75^2
    // A one-point segment draws at the pressure of its start. The dabs before it were at 0 and
    // 0.5^2 = 0.25, so the largest value kept is 255 * 0.5625, cut to 143.
    EXPECT_EQ(rig.FMask.GetValue(20, 20), static_cast<int>(255 * 0.5625f));
}

TEST(EraserStroke, PaintsTheLayersBlankColour) {
    struct TCase {
        uint32_t blank;
    } cases[] = {{0xFFFFFF}, {0x000000}};
    for (const TCase& c : cases) {
        TStrokeRig rig(kBrushEraser, 128, 128, c.blank);
        rig.FLayer.FillRect(0, 0, 128, 128, 0xFF808080);
        rig.FBrush.SetIfTransparency(false);
        rig.FBrush.SetIfEdge(false);
        rig.FBrush.SetWidth(5);
        rig.Begin(20, 20);
        rig.Line(20, 20, 1, 20, 20, 1);
        // Two blanks are tried because the eraser takes its colour from the layer's default, not
        // from a fixed white.
        EXPECT_EQ(rig.Work(20, 20), c.blank);
        EXPECT_EQ(rig.Work(40, 40), 0x808080u);
        // The eraser blends straight into the work grid and leaves the mask empty.
        EXPECT_EQ(rig.MaskMax(), 0);
        rig.End();
        EXPECT_EQ(rig.Layer(20, 20), c.blank);
    }
}

TEST(EraserStroke, PressureAndSoftEdgeWeakenIt) {
    TStrokeRig rig(kBrushEraser, 128, 128, 0x000000);
    rig.FLayer.FillRect(0, 0, 128, 128, 0xFFFFFFFF);
    rig.FBrush.SetWidth(4);
    rig.Begin(40, 40);
    rig.Line(40, 40, 1, 40, 40, 1); // soft: centre alpha 247
    EXPECT_EQ(rig.Work(40, 40), 0x090909u);
    rig.FBrush.SetIfEdge(false);
    // No End came before, so this Begin copies the untouched white layer over the first mark.
    rig.Begin(80, 80);
    rig.Line(80, 80, 0.5f, 80, 80, 0.5f); // hard: alpha 127 from white
    EXPECT_EQ(rig.Work(80, 80), 0x818181u);
}

// --- watercolour ----------------------------------------------------------

struct TWatercolourRig : TStrokeRig {
    // Blue paper and red paint keep the two sources in separate bytes, so a pixel shows directly
    // how much of each it holds.
    TWatercolourRig() : TStrokeRig(kBrushWatercolour) {
        FLayer.FillRect(0, 0, 128, 128, 0xFF0000FF);  // blue paper
        FBrush.SetColor(0xFF0000);                    // red paint
        FBrush.SetIfTransparency(false);              // dab alpha 0.35: 89
    }
    // One dab at (30, 30) at full pressure.
    void Dab(float travel) {
        // Setting the travel picks how far the paint has drifted, without drawing a long stroke
        // first. Begin must have run, since it prepares the mixture and the environment colour.
        FBrush.FTravel = travel;
        Line(30, 30, 1, 30, 30, 1);
    }
};

TEST(WatercolourStroke, PicksUpThePaperUnderThePenDown) {
    TWatercolourRig rig;
    rig.FBrush.SetEffect(50);
    rig.Begin(30, 30);
    EXPECT_EQ(rig.FBrush.FEnvR, 0);
    EXPECT_EQ(rig.FBrush.FEnvG, 0);
    EXPECT_EQ(rig.FBrush.FEnvB, 255);
    // Blue blended toward red with alpha 255 - Trunc(0.5 * 255) = 128.
    EXPECT_EQ(rig.FBrush.FMixTile->GetPixel(0, 0), 0xFF7F0080u);
    rig.FBrush.SetEffect(0);
    rig.Begin(30, 30);
    // The two ends of the range: EFFECT 0 starts with the pure brush colour, 100 with the pure
    // paper colour.
    EXPECT_EQ(rig.FBrush.FMixTile->GetPixel(0, 0), 0xFFFF0000u);
    rig.FBrush.SetEffect(100);
    rig.Begin(30, 30);
    EXPECT_EQ(rig.FBrush.FMixTile->GetPixel(0, 0), 0xFF0000FFu);
}

TEST(WatercolourStroke, PickUpAveragesElevenByElevenClampedToTheGrid) {
    TWatercolourRig rig;
    // Offsets -5 to 0 all clamp to coordinate 0, hence six reads on each axis. Leaving out the
    // positions beyond the edge would average 36 pixels and give 247 instead of 179.
    rig.FLayer.SetPixel(0, 0, 0xFF000000);
    rig.Begin(0, 0);
    // (0, 0) is read 6 x 6 times: (121 - 36) * 255 / 121.
    EXPECT_EQ(rig.FBrush.FEnvB, 179);
    rig.Begin(64, 64);
    EXPECT_EQ(rig.FBrush.FEnvB, 255);
}

TEST(WatercolourStroke, PaintDriftsFromTheStartMixtureToTheBrushColour) {
    struct TCase {
        float travel;
        uint32_t pixel;
    } cases[] = {
        {0, 0x2B00D4},   // paint = start mixture 0x7F0080
        {480, 0x4200BD}, // half way: paint 0xBE0041
        {960, 0x5800A7}, // SPEED 30 x WIDTH 16 x 2: pure red
        {5000, 0x5800A7},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.travel);
        TWatercolourRig rig;
        rig.FBrush.SetEffect(50);
        // ENV 0 keeps the environment out, so the pixel depends on the drift alone. The drift is
        // travel / 960 and stops at 1, which is why 960 and 5000 agree.
        rig.FBrush.SetEnv(0);
        rig.Begin(30, 30);
        rig.Dab(c.travel);
        EXPECT_EQ(rig.Work(30, 30), c.pixel);
        EXPECT_EQ(rig.Layer(30, 30), 0x0000FFu);
    }
}

TEST(WatercolourStroke, WithoutEffectAndSpeedThePaintIsPulledByTheEnvironment) {
    TWatercolourRig rig;
    // The start mixture is then already the brush colour, so whatever blue the paint takes on
    // comes from ENV.
    rig.FBrush.SetEffect(0);
    rig.FBrush.SetSpeed(0);
    rig.FBrush.SetEnv(40);
    rig.Begin(30, 30);
    rig.Dab(0);
    // Red pulled toward the blue paper by Trunc(0.4 * 255) = 102 gives
    // 0x9A0065, laid down with alpha 89.
    EXPECT_EQ(rig.Work(30, 30), 0x3500CAu);
}

TEST(WatercolourStroke, EnvironmentMovesBySteps) {
    TWatercolourRig rig;
    rig.FBrush.SetEnv(40);  // steps of 4
    rig.Begin(30, 30);
    rig.FBrush.FEnvR = 10;
    rig.FBrush.FEnvG = 3;
    rig.FBrush.FEnvB = 250;
    rig.Dab(0);
    // Each channel moves toward the paper's (0, 0, 255) by at most 4. The 3 stops at 0 instead of
    // passing it.
    EXPECT_EQ(rig.FBrush.FEnvR, 6);
    EXPECT_EQ(rig.FBrush.FEnvG, 0);
    EXPECT_EQ(rig.FBrush.FEnvB, 254);
}

TEST(WatercolourStroke, ZeroEnvNeverMovesOrAddsTheEnvironment) {
    TWatercolourRig rig;
    rig.FBrush.SetEnv(0);
    rig.FBrush.SetEffect(0);
    rig.Begin(30, 30);
    // A planted red that would show if the environment moved or were mixed in; travel far beyond
    // the drift distance rules out the start mixture.
    rig.FBrush.FEnvR = 200;
    rig.Dab(1e6f);
    EXPECT_EQ(rig.FBrush.FEnvR, 200);
    EXPECT_EQ(rig.FBrush.FEnvB, 255);
    EXPECT_EQ(rig.Work(30, 30), 0x5800A7u); // the pure brush colour at alpha 89
}

TEST(WatercolourStroke, SizeAndOpacityFollowPressure) {
    TWatercolourRig rig;
    rig.FBrush.SetIfTransparency(true);
    rig.Begin(30, 30);
    rig.Line(30, 30, 0, 30, 30, 0);
    // Radius WIDTH / 3 at zero pressure, and no paint at all.
    EXPECT_EQ(rig.FBrush.FSegmentRect.FLeft, 23);   // Trunc(30.5 - 7.33)
    EXPECT_EQ(rig.FBrush.FSegmentRect.FRight, 37);  // Trunc(30.5 + 7.33)
    // The rectangle still grows at zero pressure, although the dab lays down nothing.
    EXPECT_TRUE(rig.WorkEqualsLayer());
    rig.Begin(60, 60);
    rig.Line(60, 60, 1, 60, 60, 1);
    // The margin of 2 applies here too: 60.5 - 18 = 42.5 gives 42.
    EXPECT_EQ(rig.FBrush.FSegmentRect.FLeft, 42);  // radius 16
    EXPECT_EQ(rig.FBrush.FSegmentRect.FRight, 78);
}

TEST(WatercolourStroke, LaterDabsSeeEarlierOnes) {
    TWatercolourRig rig;
    rig.FBrush.SetEffect(0);
    rig.Begin(20, 60);
    for (int x = 30; x <= 100; x += 10) rig.To(static_cast<float>(x), 60, 1);
    rig.End();
    // The environment colour followed the paper, now partly red.
    EXPECT_GT(rig.FBrush.FEnvR, 0);
    EXPECT_NE(rig.Layer(50, 60), 0x0000FFu);
    EXPECT_EQ(rig.Layer(50, 110), 0x0000FFu);
}

// --- blurs ----------------------------------------------------------------

void fillNoise(TColourGrid& g, uint32_t seed) {
    // The same seed and grid size give the same pixels, which lets a test rebuild the original
    // picture later instead of saving it.
    std::mt19937 rng(seed);
    for (int y = 0; y < g.Height(); ++y)
        for (int x = 0; x < g.Width(); ++x) g.SetPixel(x, y, rng() | 0xFF000000u);
}

TEST(OldBlurStroke, BlursFromTheUnchangedLayer) {
    TStrokeRig rig(kBrushOldBlur);
    rig.FBrush.SetEffect(0);  // k = Trunc(12 * 0 / 100) = 0, raised to 1
    rig.FLayer.SetPixel(20, 20, 0xFF000000);
    rig.Begin(20, 20);
    rig.Line(20, 20, 0.3f, 20, 20, 0.3f);
    // Radius 1 is a box of nine pixels, one of them black: 8 * 255 / 9 = 226, or 0xE2.
    EXPECT_EQ(rig.Work(20, 20), 0xE2E2E2u);
    EXPECT_EQ(rig.Work(19, 20), 0xE4E4E4u);
    // A second pass blends toward the same average again, never a blur of
    // the blur.
    rig.FBrush.FDabCount = 0;  // the next step draws a dab again
    rig.Line(20, 20, 1, 20, 20, 1);
    EXPECT_EQ(rig.Work(20, 20), 0xE2E2E2u);
    EXPECT_EQ(rig.Work(19, 20), 0xE3E3E3u); // 228 moved toward 226: d = -1, one step
    EXPECT_EQ(rig.MaskMax(), 0);
}

TEST(OldBlurStroke, EffectSetsTheBoxRadius) {
    TStrokeRig rig(kBrushOldBlur);
    rig.FBrush.SetWidth(20);
    rig.FBrush.SetEffect(10);  // k = 2
    // On a flat colour a box of any radius gives the same result; noise makes a wrong radius or
    // centre visible.
    fillNoise(rig.FLayer, 7);
    rig.Begin(50, 50);
    rig.Line(50, 50, 1, 50, 50, 1);
    TColourGrid expected;
    expected.SetSize(128, 128);
    rig.FLayer.CopyToGrid(expected);
    referenceBoxBlurDab(expected, rig.FLayer, 2, 50.5f, 50.5f, 20);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) ASSERT_EQ(rig.FWork.GetPixel(x, y), expected.GetPixel(x, y));
}

TEST(NewBlurStroke, LightTouchChangesNothing) {
    TStrokeRig rig(kBrushNewBlur);
    fillNoise(rig.FLayer, 3);
    rig.Begin(20, 20);
    // Pressures below 1/16 write mask values of 0 or 1.
    rig.Line(20, 20, 0.06f, 100, 90, 0.06f);
    // A mask value of 1 must still leave the pixel alone. Blurring starts at 2, which pressure 0.1
    // reaches below.
    EXPECT_LE(rig.MaskMax(), 1);
    EXPECT_TRUE(rig.WorkEqualsLayer());
    // A little more pressure does blur.
    rig.Line(20, 20, 0.1f, 100, 90, 0.1f);
    EXPECT_EQ(rig.MaskMax(), 2);
    EXPECT_FALSE(rig.WorkEqualsLayer());
}

TEST(NewBlurStroke, FullPressureCentreIsThePlainAverage) {
    TStrokeRig rig(kBrushNewBlur);
    rig.FLayer.SetPixel(20, 20, 0xFF000000);
    rig.Begin(20, 20);
    rig.Line(20, 20, 1, 20, 20, 1);
    EXPECT_EQ(rig.FMask.GetValue(20, 20), 31);
    EXPECT_EQ(rig.FMask.GetValue(26, 20), 25);
    EXPECT_EQ(rig.Work(20, 20), 0xE2E2E2u);
    EXPECT_EQ(rig.Work(21, 20), 0xE2E2E2u);
    // Repeated passes keep the largest mask value and blur no further.
    for (float p : {1.0f, 0.5f}) {
        rig.FBrush.FDabCount = 0;
        rig.Line(20, 20, p, 20, 20, p);
    }
    EXPECT_EQ(rig.FMask.GetValue(20, 20), 31);
    EXPECT_EQ(rig.Work(20, 20), 0xE2E2E2u);
    rig.End();
    EXPECT_EQ(rig.Layer(20, 20), 0xE2E2E2u);
}

// --- every brush, end to end ----------------------------------------------

TEST(Strokes, EveryBrushRendersAPressureStrokeDeterministically) {
    for (int kind = 0; kind < kBrushKindCount; ++kind) {
        SCOPED_TRACE(kind);
        std::vector<uint32_t> first;
        for (int run = 0; run < 2; ++run) {
            // A new rig for each run, so equal pixels cannot come from state left in the brush or
            // the grids.
            TStrokeRig rig(kind);
            fillNoise(rig.FLayer, 11);
            rig.FBrush.SetColor(0x10A040);
            rig.Begin(15, 15);
            const float pts[][3] = {{25, 20, 0.3f}, {40, 30, 0.6f}, {60, 35, 1.0f}, {80, 60, 0.8f},
                                    {85, 90, 0.5f}, {70, 100, 0.4f}, {70, 100, 0}};
            for (const auto& p : pts) rig.To(p[0], p[1], p[2]);
            int32_t l, t, r, b;
            rig.FBrush.StrokeRect(l, t, r, b);
            rig.End();
            std::vector<uint32_t> pixels;
            bool changed = false;
            for (int y = 0; y < 128; ++y)
                for (int x = 0; x < 128; ++x) pixels.push_back(rig.FLayer.GetPixel(x, y));
            // Nothing changes outside the stroke's rectangle.
            TColourGrid original;
            original.SetSize(128, 128);
            fillNoise(original, 11);
            for (int y = 0; y < 128; ++y)
                for (int x = 0; x < 128; ++x) {
                    const bool inside = x >= l && x < r && y >= t && y < b;
                    const bool same = (original.GetPixel(x, y) & 0xFFFFFF) == rig.Layer(x, y);
                    if (!inside) {
                        ASSERT_TRUE(same) << x << "," << y;
                    }
                    // Without this a brush that draws nothing would pass, since no pixel outside
                    // the rectangle would differ.
                    if (!same) changed = true;
                }
            EXPECT_TRUE(changed);
            if (run == 0)
                first = pixels;
            else
                EXPECT_EQ(first, pixels);
        }
    }
}

TEST(Strokes, WalksFarOutsideTheCanvasAreHarmless) {
    for (int kind = 0; kind < kBrushKindCount; ++kind) {
        TStrokeRig rig(kind, 64, 64);
        rig.FBrush.SetWidth(200);
        rig.FBrush.SetEffect(100);
        rig.Begin(-32768, -32768);
        rig.To(-32768, 32767, 1);
        rig.To(-32000, -32768, 1);
        // C++ leaves the conversion of a NaN or of a float too large for the integer type
        // undefined, so the walk has to deal with such values before it truncates them.
        rig.Line(std::numeric_limits<float>::quiet_NaN(), 0, 1, 10, 10, 1);
        rig.Line(1e30f, 0, 1, 10, 10, 1);
        // Begin restores the work grid from the white layer, so End can only carry over what the
        // segments after it drew.
        rig.Begin(1e30f, std::numeric_limits<float>::quiet_NaN());
        rig.To(10, 10, 1);
        rig.To(-1e30f, 10, 1);
        rig.End();
        EXPECT_EQ(rig.Layer(10, 10), 0xFFFFFFu);
    }
}

TEST(Strokes, SettingsOutsideTheStepRangesAreHarmless) {
    // Values a damaged preset or record can carry: the plain setters keep
    // them, and every brush must still draw without fault.
    for (float odd : {-100.0f, 256.0f, 1e30f, -1e30f}) {
        for (int kind = 0; kind < kBrushKindCount; ++kind) {
            SCOPED_TRACE(testing::Message() << kind << " " << odd);
            TStrokeRig rig(kind, 100, 100);
            fillNoise(rig.FLayer, 5);
            // MIN scales the radius. A huge value used as it stands would spread dabs over the
            // whole grid, and the corner pixel checked below would change.
            rig.FBrush.SetMin(odd);
            rig.FBrush.SetEffect(odd);
            rig.FBrush.SetEnv(odd);
            rig.FBrush.SetSpeed(odd);
            rig.FBrush.SetWidth(30);
            // The stroke runs far from the lower left corner; a 30 pixel
            // brush cannot reach it whatever its other settings.
            const uint32_t corner = rig.Layer(2, 97);
            rig.Begin(10, 10);
            rig.To(50, 60, 1);
            rig.To(90, 20, 0.5f);
            rig.To(90, 20, 0);
            rig.End();
            EXPECT_EQ(rig.Layer(2, 97), corner);
            EXPECT_EQ(rig.FLayer.Width(), 100);
            EXPECT_EQ(rig.FLayer.Height(), 100);
        }
    }
}

}  // namespace
