// The further operations of mask grids: coverage spans and polygon fill
// (MaskGridCoverage.cpp) and the reduction to grey (MaskGridReduction.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pixels/MaskGrid.h"

namespace {

std::vector<int> rowValues(const TMaskGrid& mask, int y, int x0, int x1) {
    std::vector<int> values;
    for (int x = x0; x <= x1; ++x) values.push_back(mask.GetValue(x, y));
    return values;
}

TEST(MaskGridSpans, FillSpanXCoversSubPixels) {
    TMaskGrid mask;
    mask.SetSize(64, 64);
    // c = 960, m = 320: x = 10 holds 63 of 64 sub-positions, 11..19 all, 20 none.
    mask.FillSpanX(5, 255, false, 1.0, 10.0, 20.0);
    const std::vector<int> expected = {0, 251, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0};
    EXPECT_EQ(rowValues(mask, 5, 9, 21), expected);
    EXPECT_EQ(mask.GetValue(10, 4), 0);
    EXPECT_EQ(mask.GetValue(10, 6), 0);
}

TEST(MaskGridSpans, FillSpanYIsTheSameAlongAColumn) {
    TMaskGrid mask;
    mask.SetSize(64, 64);
    mask.FillSpanY(7, 255, false, 1.0, 10.0, 20.0);
    std::vector<int> column;
    for (int y = 9; y <= 21; ++y) column.push_back(mask.GetValue(7, y));
    const std::vector<int> expected = {0, 251, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0};
    EXPECT_EQ(column, expected);
}

TEST(MaskGridSpans, FractionalEndsAndStrength) {
    TMaskGrid mask;
    mask.SetSize(64, 64);
    // v = Trunc(200 * 0.5) = 100. x1 = 2.5, x2 = 4.25: c = Trunc(3.375 * 64) =
    // 216, m = Trunc(0.875 * 64) = 56. Sub-positions of 64x + i in (160, 272).
    mask.FillSpanX(0, 200, false, 0.5, 2.5, 4.25);
    // x = 2: i in 33..63 -> 31; x = 3: all 64 -> 100; x = 4: i in 0..15 -> 16.
    EXPECT_EQ(mask.GetValue(2, 0), 31 * 100 / 64);
    EXPECT_EQ(mask.GetValue(3, 0), 100);
    EXPECT_EQ(mask.GetValue(4, 0), 16 * 100 / 64);
    EXPECT_EQ(mask.GetValue(5, 0), 0);
}

TEST(MaskGridSpans, RaiseOnlyKeepsHigherValuesAndOtherwiseOverwrites) {
    TMaskGrid mask;
    mask.SetSize(64, 64);
    mask.FillValueRect(0, 0, 64, 1, 200);
    mask.FillSpanX(0, 100, true, 1.0, 10.0, 20.0);
    EXPECT_EQ(mask.GetValue(15, 0), 200);
    EXPECT_EQ(mask.GetValue(25, 0), 200);
    mask.FillSpanX(0, 100, false, 1.0, 10.0, 20.0);
    EXPECT_EQ(mask.GetValue(15, 0), 100);
    EXPECT_EQ(mask.GetValue(9, 0), 0);  // the range Trunc(x1 - 1) .. Trunc(x2 + 1) is written
    EXPECT_EQ(mask.GetValue(22, 0), 200);
}

TEST(MaskGridSpans, RaiseOnlyWithNothingToRaiseCreatesNoTile) {
    TMaskGrid mask;
    mask.SetSize(64, 64);
    mask.FillSpanX(3, 0, true, 1.0, 10.0, 20.0);
    EXPECT_EQ(mask.TileCount(), 0);
}

TEST(MaskGridSpans, OutsideTheGridAndHostileNumbersAreHarmless) {
    TMaskGrid mask;
    mask.SetSize(100, 100);
    mask.FillSpanX(-1, 255, false, 1.0, 0.0, 50.0);
    mask.FillSpanX(500, 255, false, 1.0, 0.0, 50.0);
    mask.FillSpanY(-3, 255, false, 1.0, 0.0, 50.0);
    EXPECT_EQ(mask.TileCount(), 0);
    mask.FillSpanX(10, 255, true, 1.0, -1e300, 1e300);
    EXPECT_EQ(mask.GetValue(0, 10), 255);
    EXPECT_EQ(mask.GetValue(127, 10), 255);
    mask.FillSpanX(11, 255, true, 1.0, std::nan(""), 5.0);
    mask.FillSpanX(12, 255, true, 50.0, 1.0, 5.0);  // strength beyond 1 is held at 255
    EXPECT_EQ(mask.GetValue(3, 12), 255);
}

// ---- Polygon fill ---------------------------------------------------------------

TEST(MaskGridPolygon, AxisAlignedSquareFillsItsInside) {
    TMaskGrid mask;
    mask.SetSize(64, 64);
    const TPixelPoint square[] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
    mask.FillPolygon(square, 4);
    for (int y = 11; y < 30; ++y)
        for (int x = 11; x < 30; ++x) ASSERT_EQ(mask.GetValue(x, y), 255) << x << "," << y;
    // The edge pixels on the square's left and top side are covered too.
    EXPECT_EQ(mask.GetValue(10, 20), 255);
    EXPECT_EQ(mask.GetValue(20, 10), 255);
    // Well outside stays 0.
    for (int k = 0; k < 64; ++k) {
        EXPECT_EQ(mask.GetValue(k, 5), 0);
        EXPECT_EQ(mask.GetValue(k, 35), 0);
        EXPECT_EQ(mask.GetValue(5, k), 0);
        EXPECT_EQ(mask.GetValue(35, k), 0);
    }
}

TEST(MaskGridPolygon, DegeneratePolygonsDrawNothing) {
    TMaskGrid mask;
    mask.SetSize(64, 64);
    const TPixelPoint twoEqual[] = {{10, 10}, {10, 10}, {30, 30}};
    mask.FillPolygon(twoEqual, 3);
    const TPixelPoint closedTwice[] = {{10, 10}, {30, 30}, {10, 10}, {10, 10}};
    mask.FillPolygon(closedTwice, 4);
    mask.FillPolygon(twoEqual, 0);
    mask.FillPolygon(nullptr, 5);
    EXPECT_EQ(mask.TileCount(), 0);
}

TEST(MaskGridPolygon, DuplicatedCornersDoNotChangeTheResult) {
    TMaskGrid plain, duplicated;
    plain.SetSize(80, 80);
    duplicated.SetSize(80, 80);
    const TPixelPoint triangle[] = {{5, 5}, {70, 20}, {20, 60}};
    const TPixelPoint withRepeats[] = {{5, 5},   {5, 5},   {70, 20}, {70, 20},
                                       {70, 20}, {20, 60}, {5, 5}};
    plain.FillPolygon(triangle, 3);
    duplicated.FillPolygon(withRepeats, 7);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x) ASSERT_EQ(plain.GetValue(x, y), duplicated.GetValue(x, y));
}

TEST(MaskGridPolygon, SlantedEdgesAreAntiAliased) {
    TMaskGrid mask;
    mask.SetSize(64, 64);
    const TPixelPoint diamond[] = {{32, 4}, {60, 32}, {32, 60}, {4, 32}};
    mask.FillPolygon(diamond, 4);
    EXPECT_EQ(mask.GetValue(32, 32), 255);
    EXPECT_EQ(mask.GetValue(2, 2), 0);
    // Along a diagonal edge there are pixels between empty and full.
    int partial = 0;
    for (int x = 0; x < 32; ++x) {
        const int v = mask.GetValue(x, 20);
        if (v > 0 && v < 255) ++partial;
    }
    EXPECT_GT(partial, 0);
    // Moving into the shape never lowers coverage along a row.
    for (int x = 1; x <= 32; ++x) EXPECT_GE(mask.GetValue(x, 20), mask.GetValue(x - 1, 20));
}

TEST(MaskGridPolygon, RowsAndColumnsAreTreatedAlike) {
    // The two passes mirror each other: a polygon with x and y exchanged
    // gives the transposed mask for shallow and steep edges. (An edge at
    // exactly 45 degrees counts as shallow, so it alone breaks the mirror.)
    const std::vector<std::vector<TPixelPoint>> shapes = {
        {{3, 2}, {50, 9}, {41, 37}, {12, 55}},
        {{30, 1}, {58, 28}, {30, 57}, {2, 30}},
        {{5, 5}, {60, 12}, {8, 20}, {55, 40}, {4, 59}},
    };
    for (const auto& shape : shapes) {
        std::vector<TPixelPoint> swapped;
        for (const TPixelPoint& p : shape) swapped.push_back({p.y, p.x});
        TMaskGrid a, b;
        a.SetSize(64, 64);
        b.SetSize(64, 64);
        a.FillPolygon(shape.data(), static_cast<int>(shape.size()));
        b.FillPolygon(swapped.data(), static_cast<int>(swapped.size()));
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(a.GetValue(x, y), b.GetValue(y, x)) << x << "," << y;
    }
}

TEST(MaskGridPolygon, ShallowEdgeCrossingsMoveInwardByHalfTheirSlope) {
    // Triangle (0, 0), (40, 10), (0, 10). In row 5 the shallow edge crosses
    // at x = 5.375 * 40 / 9.99 = 21.52 on average and runs 4 pixels per row,
    // so the row span ends at 19.52: pixel 20 gets nothing from the row pass
    // (it would be full without the shift). The column pass, which leaves
    // shallow edges where they cross, gives it the span 5.095 .. 10 of
    // column 20: 56 of 64 sub-positions of row 5, 223.
    TMaskGrid mask;
    mask.SetSize(64, 64);
    const TPixelPoint triangle[] = {{0, 0}, {40, 10}, {0, 10}};
    mask.FillPolygon(triangle, 3);
    EXPECT_EQ(mask.GetValue(19, 5), 255);
    EXPECT_EQ(mask.GetValue(20, 5), 223);
    EXPECT_EQ(mask.GetValue(30, 8), 255);
    EXPECT_EQ(mask.GetValue(30, 4), 0);
}

TEST(MaskGridPolygon, ClippedToTheGrid) {
    TMaskGrid mask;
    mask.SetSize(50, 40);
    const TPixelPoint big[] = {{-100, -100}, {500, -100}, {500, 500}, {-100, 500}};
    mask.FillPolygon(big, 4);
    // Spans that start exactly on a pixel border hold 63 of its 64
    // sub-positions; only the corner pixel misses in both passes.
    EXPECT_EQ(mask.GetValue(0, 0), 251);
    EXPECT_EQ(mask.GetValue(0, 5), 255);
    EXPECT_EQ(mask.GetValue(5, 0), 255);
    EXPECT_EQ(mask.GetValue(49, 39), 255);
    EXPECT_EQ(mask.GetValue(70, 10), 0);  // beyond the width, inside the tile range
}

TEST(MaskGridPolygon, ManyCrossingsPerRowAreAllKept) {
    // A comb of 700 teeth crosses each middle row 1400 times. Every tooth
    // must be filled, the last ones as well as the first.
    std::vector<TPixelPoint> comb;
    const int teeth = 700;
    comb.push_back({0, 100});
    for (int t = 0; t < teeth; ++t) {
        comb.push_back({4 * t + 1, 100});
        comb.push_back({4 * t + 1, 10});
        comb.push_back({4 * t + 3, 10});
        comb.push_back({4 * t + 3, 100});
    }
    comb.push_back({4 * teeth, 100});
    comb.push_back({4 * teeth, 110});
    comb.push_back({0, 110});
    TMaskGrid mask;
    mask.SetSize(4 * teeth + 10, 120);
    mask.FillPolygon(comb.data(), static_cast<int>(comb.size()));
    for (int t : {0, 1, 350, 698, 699}) {
        EXPECT_EQ(mask.GetValue(4 * t + 2, 50), 255) << t;  // inside a tooth
        EXPECT_EQ(mask.GetValue(4 * t + 4, 50), 0) << t;    // between teeth
    }
    EXPECT_EQ(mask.GetValue(1000, 105), 255);  // the spine
}

// ---- Reduction to grey -----------------------------------------------------------

TEST(MaskGridReduction, BoxAverageAsOpaqueGrey) {
    TMaskGrid mask;
    mask.SetSize(4, 4);
    // Left half 255, right half 0.
    mask.FillValueRect(0, 0, 2, 4, 255);
    TPixelBuffer image;
    image.SetSize(2, 2);
    image.Fill(0);
    mask.RenderMaskTo(image, 0, 0, 1, 1);
    // Boxes of 3 x 3: the left box holds columns 0..2 (two of three at 255),
    // the right one columns 2, 3, 3 (all 0).
    EXPECT_EQ(image.GetPixel(0, 0), 0xFFAAAAAAu);
    EXPECT_EQ(image.GetPixel(1, 1), 0xFF000000u);
}

}  // namespace
