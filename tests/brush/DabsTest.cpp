#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "pixels/Dabs.h"

namespace {

uint32_t rgb(const TColourGrid& g, int x, int y) {
    return g.GetPixel(x, y) & 0xFFFFFF;
}

TEST(MaskDiscDab, SmallDiscIsSupersampledInFifths) {
    TMaskGrid mask;
    mask.SetSize(64, 64);
    // Radius 1 at (10.5, 10.5): R2 = 25, centre (52, 52) in fifths.
    MaskDiscDab(mask, 255, 10.5f, 10.5f, 1.0f, 1.0f, false);
    const int expected[3][3] = {{10, 102, 10}, {102, 255, 102}, {10, 102, 10}};
    for (int y = 9; y <= 11; ++y)
        for (int x = 9; x <= 11; ++x)
            EXPECT_EQ(mask.GetValue(x, y), expected[y - 9][x - 9]) << x << "," << y;
    EXPECT_EQ(mask.GetValue(8, 10), 0);
    EXPECT_EQ(mask.GetValue(12, 10), 0);
}

TEST(MaskDiscDab, KeepsTheLargerValue) {
    TMaskGrid mask;
    mask.SetSize(64, 64);
    MaskDiscDab(mask, 255, 20.5f, 20.5f, 6.0f, 0.5f, false);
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
    EXPECT_EQ(mask.GetValue(20, 20), 31);  // G = 255: 32 * 255 >> 8
    EXPECT_EQ(mask.GetValue(26, 20), 25);  // X = 28, Y = -2: G = 200
    EXPECT_EQ(mask.GetValue(20, 33), 0);
}

TEST(MaskDiscDab, NothingForTinyOrEmptyRadii) {
    TMaskGrid mask;
    mask.SetSize(64, 64);
    MaskDiscDab(mask, 32, 10.5f, 10.5f, 0.1f, 1.0f, true);  // R2 = 0
    MaskDiscDab(mask, 255, 10.5f, 10.5f, 0.0f, 1.0f, false);
    MaskDiscDab(mask, 255, 10.5f, 10.5f, -3.0f, 1.0f, false);
    EXPECT_EQ(mask.TileCount(), 0);
}

TEST(MaskDiscDab, DiscsOverTheEdgeTouchOnlyTheTileRange) {
    TMaskGrid mask;
    mask.SetSize(100, 100);  // tiles 0..1 on each axis
    MaskDiscDab(mask, 255, 0.5f, 0.5f, 20.0f, 1.0f, false);
    MaskDiscDab(mask, 255, 127.5f, 127.5f, 20.0f, 1.0f, false);
    EXPECT_EQ(mask.GetValue(0, 0), 255);
    EXPECT_EQ(mask.GetValue(127, 127), 255);  // beyond the edge, inside the last tile
    EXPECT_EQ(mask.TileCount(), 2);
}

TEST(ColorDiscDab, HardDiscInQuarters) {
    TColourGrid grid;
    grid.SetSize(64, 64);
    // Radius 1 at (10.5, 10.5): R2 = 16, centre (42, 42).
    ColorDiscDab(grid, 0x000000, false, 10.5f, 10.5f, 1.0f, 1.0f);
    EXPECT_EQ(grid.GetPixel(10, 10), 0xFF000000u);  // full coverage stores the colour
    EXPECT_EQ(rgb(grid, 11, 10), 0x818181u);        // 8 of 16: alpha 127
    EXPECT_EQ(rgb(grid, 11, 11), 0xD1D1D1u);        // 3 of 16: alpha 47
    EXPECT_EQ(rgb(grid, 12, 10), 0xFFFFFFu);
}

TEST(ColorDiscDab, SoftEdgeOnlyFromRadiusThree) {
    TColourGrid soft, hard;
    soft.SetSize(64, 64);
    hard.SetSize(64, 64);
    ColorDiscDab(soft, 0x000000, true, 20.5f, 20.5f, 2.5f, 1.0f);
    ColorDiscDab(hard, 0x000000, false, 20.5f, 20.5f, 2.5f, 1.0f);
    for (int y = 16; y <= 24; ++y)
        for (int x = 16; x <= 24; ++x) EXPECT_EQ(soft.GetPixel(x, y), hard.GetPixel(x, y));
    // Radius 4: R2 = 256; the centre pixel has N = 248, alpha 247.
    ColorDiscDab(soft, 0x000000, true, 40.5f, 40.5f, 4.0f, 1.0f);
    EXPECT_EQ(rgb(soft, 40, 40), 0x090909u);
}

TEST(ColorDiscDab, StrengthScalesTheAlpha) {
    TColourGrid grid;
    grid.SetSize(64, 64);
    ColorDiscDab(grid, 0x000000, false, 20.5f, 20.5f, 5.0f, 0.5f);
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
    fillStripes(layer);
    fillStripes(work);
    // Radius 12 at (20.5, 20.5): R2 = 2304, centre (82, 82).
    BoxBlurDab(work, layer, 1, 20.5f, 20.5f, 12.0f);
    // (31, 20): all corners inside, alpha 60 toward the average 85.
    EXPECT_EQ(rgb(work, 31, 20), 0xD7D7D7u);
    // (32, 20): the rim crosses it.
    EXPECT_EQ(work.GetPixel(32, 20), layer.GetPixel(32, 20));
    EXPECT_EQ(work.GetPixel(20, 33), layer.GetPixel(20, 33));
}

TEST(BoxBlurDab, ZeroBoxRadiusStillBlursThreeByThree) {
    TColourGrid layer, work;
    layer.SetSize(64, 64);
    work.SetSize(64, 64);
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
        layer.SetDefaultColor(0x336699);
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 100; ++x)
                if (rng() % 3) layer.SetPixel(x, y, rng() | 0xFF000000u);
        layer.CopyToGrid(fast);
        layer.CopyToGrid(plain);
        BoxBlurDab(fast, layer, c.k, c.x, c.y, c.r);
        referenceBoxBlurDab(plain, layer, c.k, c.x, c.y, c.r);
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x)
                ASSERT_EQ(fast.GetPixel(x, y), plain.GetPixel(x, y)) << x << "," << y;
    }
}

TEST(DiscDabs, MatchThePlainFormsOnRandomGrids) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> pos(-30.0f, 160.0f), rad(0.0f, 40.0f), unit(0.0f, 1.0f);
    for (int round = 0; round < 200; ++round) {
        const float x = pos(rng), y = pos(rng);
        const float r = round % 4 == 0 ? unit(rng) * 4 : rad(rng);
        const float a = unit(rng);
        const bool flag = rng() & 1;
        SCOPED_TRACE(testing::Message() << x << " " << y << " " << r << " " << a << " " << flag);

        TMaskGrid fastMask, plainMask;
        fastMask.SetSize(100, 130);
        plainMask.SetSize(100, 130);
        for (int i = 0; i < 300; ++i) {
            const int px = rng() % 128, py = rng() % 192;
            const uint8_t v = static_cast<uint8_t>(rng());
            fastMask.SetValueBlend(px, py, 255, v);
            plainMask.SetValueBlend(px, py, 255, v);
        }
        const int value = round % 3 == 0 ? 32 : 255;
        MaskDiscDab(fastMask, value, x, y, r, a, flag);
        referenceMaskDiscDab(plainMask, value, x, y, r, a, flag);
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

}  // namespace
