/*
 * Checks the routines that put discs, blurs and spans into tiled mask and colour grids. The first
 * tests work out single pixels by hand from sample counts. The later ones draw the same dab into
 * two equal grids, once with the fast routine and once with a plain form, and compare the pixels
 * and, except for the blur, the tile counts. Random input comes from fixed seeds, so a failure can
 * be repeated. Tests that switch the row code with SetDabRowCode set it back to Widest at their
 * end, because the setting would otherwise carry over into later tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "pixels/Dabs.h"

namespace {

// Drops the top byte, so that the expected values worked out by hand speak only of the three
// colour channels.
uint32_t rgb(const TColourGrid& g, int x, int y) {
    return g.GetPixel(x, y) & 0xFFFFFF;
}

TEST(MaskDiscDab, SmallDiscIsSupersampledInFifths) {
    TMaskGrid mask;
    mask.SetSize(64, 64);
    // Radius 1 at (10.5, 10.5): R2 = 25, centre (52, 52) in fifths.
    MaskDiscDab(mask, 255, 10.5f, 10.5f, 1.0f, 1.0f, false);
    // Each pixel counts 5 x 5 samples, and a sample exactly on the rim is out. Pixel 11 spans
    // fifths 55 to 59, which is 3 to 7 from the centre: columns 3 and 4 are inside, column 5 has
    // at least 25 and fails, so 10 of 25 samples give 102. A corner pixel keeps only the sample
    // (3, 3), since 9 + 16 = 25 is already out, and 255 / 25 gives 10.
    const int expected[3][3] = {{10, 102, 10}, {102, 255, 102}, {10, 102, 10}};
    for (int y = 9; y <= 11; ++y)
        for (int x = 9; x <= 11; ++x)
            EXPECT_EQ(mask.GetValue(x, y), expected[y - 9][x - 9]) << x << "," << y;
    // Pixels 8 and 12 are at least 8 fifths from the centre, beyond the radius of 5.
    EXPECT_EQ(mask.GetValue(8, 10), 0);
    EXPECT_EQ(mask.GetValue(12, 10), 0);
}

TEST(MaskDiscDab, KeepsTheLargerValue) {
    TMaskGrid mask;
    mask.SetSize(64, 64);
    MaskDiscDab(mask, 255, 20.5f, 20.5f, 6.0f, 0.5f, false);
    // 255 * 0.5 gives 127. The next dab would give 63 and must not lower it; the last gives 191
    // and replaces it. Overlapping dabs therefore do not add up.
    EXPECT_EQ(mask.GetValue(20, 20), 127);
    MaskDiscDab(mask, 255, 20.5f, 20.5f, 6.0f, 0.25f, false);
    EXPECT_EQ(mask.GetValue(20, 20), 127);
    MaskDiscDab(mask, 255, 20.5f, 20.5f, 6.0f, 0.75f, false);
    EXPECT_EQ(mask.GetValue(20, 20), 191);
}

TEST(MaskDiscDab, FalloffFollowsTheSquaredDistance) {
    TMaskGrid mask;
    mask.SetSize(64, 64);
    // Radius 12 at (20.5, 20.5): R2 = 3600, centre (102, 102).
    MaskDiscDab(mask, 32, 20.5f, 20.5f, 12.0f, 1.0f, true);
    // The distance is taken from the pixel's first fifth: 26 * 5 - 102 = 28 and 20 * 5 - 102 = -2.
    // At G = 200 the value is 32 * 200 >> 8 = 25.
    EXPECT_EQ(mask.GetValue(20, 20), 31);  // G = 255: 32 * 255 >> 8
    EXPECT_EQ(mask.GetValue(26, 20), 25);  // X = 28, Y = -2: G = 200
    // Row 33 starts at fifth 165, 63 below the centre, and 63 * 63 = 3969 exceeds 3600.
    EXPECT_EQ(mask.GetValue(20, 33), 0);
}

TEST(MaskDiscDab, NothingForTinyOrEmptyRadii) {
    TMaskGrid mask;
    mask.SetSize(64, 64);
    MaskDiscDab(mask, 32, 10.5f, 10.5f, 0.1f, 1.0f, true);  // R2 = 0
    MaskDiscDab(mask, 255, 10.5f, 10.5f, 0.0f, 1.0f, false);
    MaskDiscDab(mask, 255, 10.5f, 10.5f, -3.0f, 1.0f, false);
    // A dab that draws nothing must not make a tile either. The negative radius needs its own
    // care, because squaring loses the sign and -3 would look like a disc of radius 3.
    EXPECT_EQ(mask.TileCount(), 0);
}

TEST(MaskDiscDab, DiscsOverTheEdgeTouchOnlyTheTileRange) {
    TMaskGrid mask;
    mask.SetSize(100, 100);  // tiles 0..1 on each axis
    MaskDiscDab(mask, 255, 0.5f, 0.5f, 20.0f, 1.0f, false);
    MaskDiscDab(mask, 255, 127.5f, 127.5f, 20.0f, 1.0f, false);
    EXPECT_EQ(mask.GetValue(0, 0), 255);
    EXPECT_EQ(mask.GetValue(127, 127), 255);  // beyond the edge, inside the last tile
    // Each disc lies in one tile of the range, the first in (0, 0) and the second in (1, 1). The
    // second would reach to about pixel 147, but the tiles end at 127 and no further one may be
    // made.
    EXPECT_EQ(mask.TileCount(), 2);
}

TEST(ColorDiscDab, HardDiscInQuarters) {
    TColourGrid grid;
    grid.SetSize(64, 64);
    // Radius 1 at (10.5, 10.5): R2 = 16, centre (42, 42).
    ColorDiscDab(grid, 0x000000, false, 10.5f, 10.5f, 1.0f, 1.0f);
    EXPECT_EQ(grid.GetPixel(10, 10), 0xFF000000u);  // full coverage stores the colour
    // Pixel 11 spans quarters 44 to 47, which is 2 to 5 from the centre. Columns 2 and 3 are
    // inside in all four rows, and column 4 reaches 16 and is out. Half coverage gives alpha 127,
    // and 255 - (255 * 127 >> 8) = 129 = 0x81. The diagonal pixel keeps the samples (2, 2), (2, 3)
    // and (3, 2).
    EXPECT_EQ(rgb(grid, 11, 10), 0x818181u);        // 8 of 16: alpha 127
    EXPECT_EQ(rgb(grid, 11, 11), 0xD1D1D1u);        // 3 of 16: alpha 47
    EXPECT_EQ(rgb(grid, 12, 10), 0xFFFFFFu);
}

TEST(ColorDiscDab, SoftEdgeOnlyFromRadiusThree) {
    TColourGrid soft, hard;
    soft.SetSize(64, 64);
    hard.SetSize(64, 64);
    // The two dabs differ only in the soft flag, which must have no effect at radius 2.5. Whole
    // pixels are compared here, top byte included.
    ColorDiscDab(soft, 0x000000, true, 20.5f, 20.5f, 2.5f, 1.0f);
    ColorDiscDab(hard, 0x000000, false, 20.5f, 20.5f, 2.5f, 1.0f);
    for (int y = 16; y <= 24; ++y)
        for (int x = 16; x <= 24; ++x) EXPECT_EQ(soft.GetPixel(x, y), hard.GetPixel(x, y));
    // Radius 4: R2 = 256; the centre pixel has N = 248, alpha 247.
    ColorDiscDab(soft, 0x000000, true, 40.5f, 40.5f, 4.0f, 1.0f);
    // The pixel starts at quarter 160, 2 short of the centre 162 on both axes, so N = 256 - 8 =
    // 248. Even the middle of a soft disc is not quite covered: 255 - (255 * 247 >> 8) = 9.
    EXPECT_EQ(rgb(soft, 40, 40), 0x090909u);
}

TEST(ColorDiscDab, StrengthScalesTheAlpha) {
    TColourGrid grid;
    grid.SetSize(64, 64);
    ColorDiscDab(grid, 0x000000, false, 20.5f, 20.5f, 5.0f, 0.5f);
    // Full coverage at strength 0.5 ends at the same alpha, and so the same 0x81, as half coverage
    // at full strength.
    EXPECT_EQ(rgb(grid, 20, 20), 0x818181u);  // alpha 127
}

// A layer of vertical stripes: even columns black, odd columns white.
void fillStripes(TColourGrid& g) {
    for (int y = 0; y < g.Height(); ++y)
        for (int x = 0; x < g.Width(); ++x) g.SetPixel(x, y, (x % 2) ? 0xFFFFFFFF : 0xFF000000);
}

TEST(BoxBlurDab, OnlyPixelsWhollyInsideChange) {
    TColourGrid layer, work;
    layer.SetSize(64, 64);
    work.SetSize(64, 64);
    // With box radius 1 the box around the white column 31 also holds the black columns 30 and 32,
    // so its average is 255 / 3 = 85.
    fillStripes(layer);
    fillStripes(work);
    // Radius 12 at (20.5, 20.5): R2 = 2304, centre (82, 82).
    BoxBlurDab(work, layer, 1, 20.5f, 20.5f, 12.0f);
    // (31, 20): all corners inside, alpha 60 toward the average 85.
    EXPECT_EQ(rgb(work, 31, 20), 0xD7D7D7u);
    // (32, 20): the rim crosses it.
    EXPECT_EQ(work.GetPixel(32, 20), layer.GetPixel(32, 20));
    // Row 33 starts 132 - 82 = 50 quarters below the centre and is wholly outside the radius of
    // 48, whereas column 32 spans 46 to 49 and is cut by the rim.
    EXPECT_EQ(work.GetPixel(20, 33), layer.GetPixel(20, 33));
}

TEST(BoxBlurDab, ZeroBoxRadiusStillBlursThreeByThree) {
    TColourGrid layer, work;
    layer.SetSize(64, 64);
    work.SetSize(64, 64);
    // One black pixel on a white grid shows how far the box reaches: a 3 x 3 box that holds it
    // averages 8 * 255 / 9 = 226 = 0xE2.
    layer.SetPixel(20, 20, 0xFF000000);
    work.SetPixel(20, 20, 0xFF000000);
    BoxBlurDab(work, layer, 0, 20.5f, 20.5f, 12.0f);
    EXPECT_EQ(work.GetPixel(20, 20), 0xFFE2E2E2u);  // 8 white of 9, alpha 255
    EXPECT_EQ(rgb(work, 21, 20), 0xE2E2E2u);
    EXPECT_EQ(rgb(work, 19, 20), 0xE4E4E4u);  // alpha 251 from 255 toward 226
    EXPECT_EQ(rgb(work, 22, 20), 0xFFFFFFu);  // its box holds no black pixel
}

TEST(BoxBlurDab, MatchesThePlainSumsOnRandomGrids) {
    std::mt19937 rng(1234);
    // The box radius runs from -4 to 30, which is more than its disc's radius of 15. The discs sit
    // in a corner, across the tile edge at 64, and with a centre at x = 130.5, outside the
    // picture, where only the left part of the disc can land.
    struct TCase {
        int k;
        float x, y, r;
    } cases[] = {
        {1, 20.5f, 20.5f, 12.0f},  {0, 3.2f, 70.7f, 9.3f},  {5, 60.5f, 60.5f, 20.0f},
        {30, 1.5f, 1.5f, 15.0f},   {3, 95.9f, 10.1f, 7.7f}, {-4, 50.5f, 40.5f, 3.0f},
        {2, 130.5f, 50.5f, 40.0f}, {9, 50.0f, 50.0f, 0.3f},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.k);
        TColourGrid layer, fast, plain;
        layer.SetSize(100, 90);
        fast.SetSize(100, 90);
        plain.SetSize(100, 90);
        // About a third of the pixels are never set and read as this colour, so the averages have
        // to take in the default too.
        layer.SetDefaultColor(0x336699);
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 100; ++x)
                if (rng() % 3) layer.SetPixel(x, y, rng() | 0xFF000000u);
        layer.CopyToGrid(fast);
        layer.CopyToGrid(plain);
        BoxBlurDab(fast, layer, c.k, c.x, c.y, c.r);
        referenceBoxBlurDab(plain, layer, c.k, c.x, c.y, c.r);
        // The loops run to 128, where the second tile ends, and so also check the pixels between
        // the edge of the 100 x 90 picture and the end of its tiles. ASSERT stops at the first
        // difference instead of printing thousands.
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x)
                ASSERT_EQ(fast.GetPixel(x, y), plain.GetPixel(x, y)) << x << "," << y;
    }
}

TEST(DiscDabs, MatchThePlainFormsOnRandomGrids) {
    std::mt19937 rng(99);
    // Centres may lie 30 pixels before the 100 x 130 picture or 60 past its width, so discs can
    // hang over its edges or miss it.
    std::uniform_real_distribution<float> pos(-30.0f, 160.0f), rad(0.0f, 40.0f), unit(0.0f, 1.0f);
    for (int round = 0; round < 200; ++round) {
        const float x = pos(rng), y = pos(rng);
        // Every fourth round takes a radius below 4, because small discs, which are sampled
        // differently, would be rare among radii up to 40.
        const float r = round % 4 == 0 ? unit(rng) * 4 : rad(rng);
        const float a = unit(rng);
        const bool flag = rng() & 1;
        SCOPED_TRACE(testing::Message() << x << " " << y << " " << r << " " << a << " " << flag);

        TMaskGrid fastMask, plainMask;
        fastMask.SetSize(100, 130);
        plainMask.SetSize(100, 130);
        // Each value is drawn once and written to both grids, so they start equal but not blank.
        // 128 and 192 are the ends of the tiles behind 100 x 130 pixels.
        for (int i = 0; i < 300; ++i) {
            const int px = rng() % 128, py = rng() % 192;
            const uint8_t v = static_cast<uint8_t>(rng());
            fastMask.SetValueBlend(px, py, 255, v);
            plainMask.SetValueBlend(px, py, 255, v);
        }
        const int value = round % 3 == 0 ? 32 : 255;
        MaskDiscDab(fastMask, value, x, y, r, a, flag);
        referenceMaskDiscDab(plainMask, value, x, y, r, a, flag);
        // The pixels alone would not show a needless tile, since an empty one reads the same as a
        // missing one.
        ASSERT_EQ(fastMask.TileCount(), plainMask.TileCount());
        for (int py = 0; py < 192; ++py)
            for (int px = 0; px < 128; ++px)
                ASSERT_EQ(fastMask.GetValue(px, py), plainMask.GetValue(px, py));

        TColourGrid fast, plain;
        fast.SetSize(100, 130);
        plain.SetSize(100, 130);
        for (int i = 0; i < 300; ++i) {
            const int px = rng() % 128, py = rng() % 192;
            const uint32_t c = rng();
            fast.SetPixel(px, py, c);
            plain.SetPixel(px, py, c);
        }
        const uint32_t colour = rng();
        ColorDiscDab(fast, colour, flag, x, y, r, a);
        referenceColorDiscDab(plain, colour, flag, x, y, r, a);
        ASSERT_EQ(fast.TileCount(), plain.TileCount());
        for (int py = 0; py < 192; ++py)
            for (int px = 0; px < 128; ++px)
                ASSERT_EQ(fast.GetPixel(px, py), plain.GetPixel(px, py));
    }
}

// Every pixel and the tile count of two mask grids agree.
void expectSameMask(const TMaskGrid& a, const TMaskGrid& b) {
    // A failed ASSERT leaves only this helper, so the calling test goes on with its next case.
    ASSERT_EQ(a.TileCount(), b.TileCount());
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            ASSERT_EQ(a.GetValue(x, y), b.GetValue(x, y)) << x << "," << y;
}

void expectSameGrid(const TColourGrid& a, const TColourGrid& b, int width, int height) {
    // The caller gives the bounds so that it can compare past the picture's edge to the end of the
    // tiles, such as 256 for a grid 200 pixels wide.
    ASSERT_EQ(a.TileCount(), b.TileCount());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(a.GetPixel(x, y), b.GetPixel(x, y)) << x << "," << y;
}

// Dab centres on and beside tile edges, at different fractions of a pixel.
const float kEdgeCentres[][2] = {{63.5f, 64.0f},   {64.0f, 63.5f},  {127.9f, 64.6f},
                                 {0.2f, 100.3f},   {191.37f, 5.5f}, {64.6f, 191.9f},
                                 {100.5f, 100.5f}, {130.1f, 127.4f}};

TEST(MaskDiscDab, MatchesThePlainFormOverRadiiPressuresAndTileEdges) {
    // Radii on both sides of the supersampling limit (3), of the stamped
    // range (64) and the pen widths of the benchmarks; each radius and
    // strength is dabbed at every centre, so stamps are made and reused.
    const float radii[] = {0.3f,  1.0f,  1.5f,  2.9f,  3.0f,  3.1f,  7.9f,
                           10.0f, 30.0f, 63.9f, 64.0f, 64.1f, 100.0f};
    // 300 does not fit into a mask byte, and 255 * 0.37 = 94.35 has a fraction; the fast form must
    // treat both as the plain one does.
    struct TStrength {
        int value;
        float alpha;
        bool falloff;
    } strengths[] = {{255, 1.0f, false}, {255, 0.37f, false}, {32, 0.9f, true}, {300, 1.0f, false}};
    std::mt19937 rng(7);
    for (const float r : radii) {
        for (const TStrength& st : strengths) {
            SCOPED_TRACE(testing::Message()
                         << r << " " << st.value << " " << st.alpha << " " << st.falloff);
            TMaskGrid fast, plain;
            fast.SetSize(200, 200);
            plain.SetSize(200, 200);
            for (int i = 0; i < 200; ++i) {
                const int px = rng() % 256, py = rng() % 256;
                const uint8_t v = static_cast<uint8_t>(rng());
                fast.SetValueBlend(px, py, 255, v);
                plain.SetValueBlend(px, py, 255, v);
            }
            // All eight dabs go into the same pair of grids before the one comparison, so overlaps
            // are tested as well.
            for (const auto& c : kEdgeCentres) {
                MaskDiscDab(fast, st.value, c[0], c[1], r, st.alpha, st.falloff);
                referenceMaskDiscDab(plain, st.value, c[0], c[1], r, st.alpha, st.falloff);
            }
            expectSameMask(fast, plain);
        }
    }
}

TEST(ColorDiscDab, MatchesThePlainFormOverRadiiStrengthsAndTileEdges) {
    // Hard discs blend their inside as one run, soft ones pixel by pixel;
    // strengths above 1 and below 0 are held at the ends of the alpha.
    const float radii[] = {0.3f, 1.0f, 2.9f, 3.0f, 3.1f, 7.9f, 10.0f, 30.0f, 64.1f, 100.0f};
    const float alphas[] = {1.0f, 0.61f, 0.0f, 1.7f, -0.2f};
    std::mt19937 rng(11);
    // Both row codes have to match the plain form, and with it each other. The generator runs on
    // between them, so the second pass meets new pixels.
    for (const TDabRowCode code : {TDabRowCode::Widest, TDabRowCode::Baseline}) {
        SetDabRowCode(code);
        for (const float r : radii) {
            for (const float a : alphas) {
                for (const bool edge : {false, true}) {
                    SCOPED_TRACE(testing::Message() << r << " " << a << " " << edge);
                    TColourGrid fast, plain;
                    fast.SetSize(200, 200);
                    plain.SetSize(200, 200);
                    for (int i = 0; i < 100; ++i) {
                        const int px = rng() % 256, py = rng() % 256;
                        const uint32_t c = rng();
                        fast.SetPixel(px, py, c);
                        plain.SetPixel(px, py, c);
                    }
                    for (const auto& c : kEdgeCentres) {
                        const uint32_t colour = rng();
                        ColorDiscDab(fast, colour, edge, c[0], c[1], r, a);
                        referenceColorDiscDab(plain, colour, edge, c[0], c[1], r, a);
                    }
                    expectSameGrid(fast, plain, 256, 256);
                }
            }
        }
    }
    // This line is reached even after a difference, because the ASSERT in expectSameGrid returns
    // to this test and does not end it.
    SetDabRowCode(TDabRowCode::Widest);
}

TEST(MaskSpanDab, MatchesTheGridSpansAcrossTileEdges) {
    struct TSpanCase {
        int line;
        double strength, from, to;
    } cases[] = {{10, 1.0, 61.2, 66.8},     {63, 0.5, 62.0, 65.0}, {64, 1.0, -3.5, 2.5},
                 {127, 0.73, 120.4, 140.1}, {0, 1.0, 10.5, 10.5},  {191, 2.0, 180.0, 200.0},
                 {70, 1.0, 185.0, 260.0},   {-1, 1.0, 10.0, 20.0}, {192, 1.0, 10.0, 20.0},
                 {5, -0.5, 10.0, 20.0},     {30, 0.3, 30.0, 27.0}, {40, 1.0, 1e300, 1e301}};
    std::mt19937 rng(5);
    for (const bool alongX : {true, false}) {
        for (const TSpanCase& c : cases) {
            SCOPED_TRACE(testing::Message() << alongX << " " << c.line << " " << c.from);
            TMaskGrid fast, plain;
            fast.SetSize(150, 150);
            plain.SetSize(150, 150);
            for (int i = 0; i < 300; ++i) {
                const int px = rng() % 192, py = rng() % 192;
                const uint8_t v = static_cast<uint8_t>(rng());
                fast.SetValueBlend(px, py, 255, v);
                plain.SetValueBlend(px, py, 255, v);
            }
            MaskSpanDab(fast, alongX, c.line, 255, c.strength, c.from, c.to);
            // The same numbers serve both directions, so each case is checked once along x and
            // once along y.
            if (alongX)
                plain.FillSpanX(c.line, 255, true, c.strength, c.from, c.to);
            else
                plain.FillSpanY(c.line, 255, true, c.strength, c.from, c.to);
            expectSameMask(fast, plain);
        }
    }
}

TEST(MaskDiscDab, StampsStayRightWhenRadiiAlternate) {
    // Three radii in turn outlast the stamps kept for two of them.
    TMaskGrid fast, plain;
    fast.SetSize(200, 200);
    plain.SetSize(200, 200);
    // 10.0 and 10.1 are so close that a stamp found by a rounded radius could be taken for the
    // other.
    const float radii[] = {10.0f, 10.1f, 30.0f, 10.0f, 1.5f, 10.1f};
    for (int round = 0; round < 3; ++round) {
        for (const auto& c : kEdgeCentres) {
            for (const float r : radii) {
                // The strength rises from 0.2 to 0.4 because the mask keeps the larger value: with
                // falling strengths the later rounds would mostly vanish under the first.
                const float alpha = 0.2f + 0.1f * static_cast<float>(round);
                // The shift of 0.3 per round gives the centres new fractions of a pixel, so a
                // stamp made for one round does not simply fit the next.
                MaskDiscDab(fast, 255, c[0] + 0.3f * round, c[1], r, alpha, false);
                referenceMaskDiscDab(plain, 255, c[0] + 0.3f * round, c[1], r, alpha, false);
            }
        }
    }
    expectSameMask(fast, plain);
}

// A 256 x 256 grid whose pixel (x, y) holds channel values x, 255 - x and
// 7 x mod 256 under mask value y: every alpha against every channel value.
TEST(PaintThroughMask, MatchesTheGridFillForEveryAlphaAndValue) {
    for (const TDabRowCode code : {TDabRowCode::Widest, TDabRowCode::Baseline}) {
        SetDabRowCode(code);
        for (const uint32_t colour : {0x000000u, 0xFFFFFFu, 0x80FF01u, 0x3060C0u}) {
            SCOPED_TRACE(testing::Message() << std::hex << colour);
            TColourGrid fast, plain;
            TMaskGrid mask;
            fast.SetSize(256, 256);
            plain.SetSize(256, 256);
            mask.SetSize(256, 256);
            for (int y = 0; y < 256; ++y) {
                for (int x = 0; x < 256; ++x) {
                    // For x = 10 this is 0x5A46F50A: 10 in the low byte, then 245 = 0xF5 and 70 =
                    // 0x46. The comparison covers all 32 bits, so the top byte has to come out
                    // alike too.
                    const uint32_t p = 0x5A000000u | static_cast<uint32_t>(x) |
                                       static_cast<uint32_t>(255 - x) << 8 |
                                       static_cast<uint32_t>((7 * x) & 0xFF) << 16;
                    fast.SetPixel(x, y, p);
                    plain.SetPixel(x, y, p);
                    mask.SetValueBlend(x, y, 255, static_cast<uint8_t>(y));
                }
            }
            PaintThroughMask(fast, mask, 0, 0, 256, 256, colour);
            plain.FillThroughMask(mask, 0, 0, 256, 256, colour);
            expectSameGrid(fast, plain, 256, 256);
        }
    }
    SetDabRowCode(TDabRowCode::Widest);
}

// A grid of 200 x 150 pixels (tiles 0..3 x 0..2) with some tiles left out.
void randomGrid(TColourGrid& grid, std::mt19937& rng, uint32_t defaultColour) {
    grid.SetSize(200, 150);
    grid.SetDefaultColor(defaultColour);
    // Tiles whose column and row add up to 2 or 5 get no pixels: (0, 2), (1, 1), (2, 0) and (3,
    // 2). In the others about one pixel in four keeps the default colour.
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 256; ++x)
            if ((x / 64 + y / 64) % 3 != 2 && rng() % 4) grid.SetPixel(x, y, rng());
}

// Mask values mostly 0 and 255 with rims of others in between, as strokes
// leave them, and one tile column left without tiles.
void randomMask(TMaskGrid& mask, std::mt19937& rng) {
    mask.SetSize(200, 150);
    for (int y = 0; y < 192; ++y) {
        // The loop stops at 192 although a width of 200 needs tiles up to 256, which leaves the
        // fourth tile column empty.
        for (int x = 0; x < 192; ++x) {
            // Of the eight results, 0 to 2 leave the pixel alone, 3 to 5 store 255, and 6 and 7
            // store a random value.
            const uint32_t k = rng() % 8;
            if (k < 3) continue;
            mask.SetValueBlend(x, y, 255, k < 6 ? 255 : static_cast<uint8_t>(rng()));
        }
    }
}

// Rectangles across tile edges, whole tiles, pieces beyond the picture's
// edge and outside the tile range.
const int kRects[][4] = {
    {0, 0, 200, 150}, {60, 60, 8, 8}, {63, 1, 3, 100},    {-5, -5, 20, 20},     {130, 70, 70, 80},
    {64, 64, 64, 64}, {1, 2, 13, 11}, {120, 0, 136, 192}, {190, 140, 100, 100}, {7, 130, 33, 1}};

TEST(PaintThroughMask, MatchesTheGridFillOnRandomTiles) {
    std::mt19937 rng(2024);
    for (const TDabRowCode code : {TDabRowCode::Widest, TDabRowCode::Baseline}) {
        SetDabRowCode(code);
        // The rectangle 64, 64, 64, 64 is exactly the tile (1, 1) that randomGrid leaves out, so
        // paint must also land where the colour grid has no tile yet.
        for (const auto& r : kRects) {
            SCOPED_TRACE(testing::Message() << r[0] << "," << r[1] << " " << r[2] << "x" << r[3]);
            TColourGrid source;
            TMaskGrid mask;
            randomGrid(source, rng, 0xFFFFFF);
            randomMask(mask, rng);
            TColourGrid fast, plain;
            // Both grids are copied from one source, since a second call of randomGrid would draw
            // other pixels.
            source.CopyToGrid(fast);
            source.CopyToGrid(plain);
            const uint32_t colour = rng() & 0xFFFFFF;
            PaintThroughMask(fast, mask, r[0], r[1], r[2], r[3], colour);
            plain.FillThroughMask(mask, r[0], r[1], r[2], r[3], colour);
            expectSameGrid(fast, plain, 256, 192);
        }
    }
    SetDabRowCode(TDabRowCode::Widest);
}

TEST(CopyPaintedThroughMask, MatchesTheCopyThenTheFill) {
    std::mt19937 rng(77);
    // The working copy as it is during a stroke: a copy of the layer
    // already painted, or a blank grid, of the layer's shape or another,
    // with its own default colour or the layer's.
    struct TTarget {
        bool startsAsLayer;
        // 300 x 100 pixels take 5 x 2 tiles against the layer's 4 x 3, so some rectangles reach
        // tiles that only one of the two grids can have.
        int width, height;
        // With 0x123456 a pixel that neither grid has set reads differently in the target and in
        // the white layer, so a tile wrongly skipped by the copy would show.
        uint32_t defaultColour;
    } targets[] = {{true, 200, 150, 0xFFFFFF},
                   {false, 200, 150, 0xFFFFFF},
                   {false, 200, 150, 0x123456},
                   {false, 300, 100, 0xFFFFFF}};
    for (const TDabRowCode code : {TDabRowCode::Widest, TDabRowCode::Baseline}) {
        SetDabRowCode(code);
        for (const TTarget& t : targets) {
            for (const auto& r : kRects) {
                SCOPED_TRACE(testing::Message() << t.startsAsLayer << " " << t.width << " " << r[0]
                                                << "," << r[1] << " " << r[2] << "x" << r[3]);
                TColourGrid layer;
                TMaskGrid mask;
                randomGrid(layer, rng, 0xFFFFFF);
                randomMask(mask, rng);
                TColourGrid fast, plain;
                if (t.startsAsLayer) {
                    layer.CopyToGrid(fast);
                    layer.CopyToGrid(plain);
                    // Earlier refreshes left paint in the working copy.
                    fast.FillRect(10, 10, 70, 30, 0xFF102030u);
                    plain.FillRect(10, 10, 70, 30, 0xFF102030u);
                } else {
                    fast.SetSize(t.width, t.height);
                    plain.SetSize(t.width, t.height);
                    fast.SetDefaultColor(t.defaultColour);
                    plain.SetDefaultColor(t.defaultColour);
                }
                const uint32_t colour = rng() & 0xFFFFFF;
                CopyPaintedThroughMask(fast, layer, mask, r[0], r[1], r[2], r[3], colour);
                // The copy has to come before the fill, or it would wipe out the paint. The fast
                // routine must reach the same result in one call.
                layer.CopyRectTo(plain, r[0], r[1], r[2], r[3], r[0], r[1]);
                plain.FillThroughMask(mask, r[0], r[1], r[2], r[3], colour);
                // 320 x 192 covers the tiles of both shapes: 300 pixels need five tiles across,
                // and 150 need three down.
                expectSameGrid(fast, plain, 320, 192);
            }
        }
    }
    SetDabRowCode(TDabRowCode::Widest);
}

}  // namespace
