// The further operations of colour grids: compositing into images
// (ColourGridCompositing.cpp), the transforms (ColourGridTransforms.cpp),
// box reduction (ColourGridReduction.cpp, with the mask grids' reduction
// beside it) and the operations through a mask (ColourGridThroughMask.cpp).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pixels/ColourGrid.h"

namespace {

// Random values go into all four bytes, alpha included. The callers seed the generator with
// constants, so a failing round can be repeated.
void fillRandom(TPixelBuffer& image, std::mt19937& rng) {
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) image.SetPixel(x, y, rng());
}

// A grid with random tiles in about half of its slots.
void randomSparseGrid(TColourGrid& grid, int width, int height, std::mt19937& rng) {
    // The size comes first because LastTileX and LastTileY, which bound the loops, follow from it.
    // Both are inclusive, hence the <= below.
    grid.SetSize(width, height);
    for (int ty = 0; ty <= grid.LastTileY(); ++ty) {
        for (int tx = 0; tx <= grid.LastTileX(); ++tx) {
            // A skipped slot stays without a tile and reads as the grid's default colour, which is
            // the case the tile-wise loops have to treat separately.
            if (rng() % 2) continue;
            // The slot has to hold a tile before GetTile is dereferenced. The fill covers the
            // tile's own width and height, so at the right and bottom it can reach beyond the
            // grid's size.
            grid.EnsureTile(tx, ty);
            fillRandom(*grid.GetTile(tx, ty), rng);
        }
    }
}

// Row by row, so pixel (x, y) lies at y * width + x. The compositing test indexes its expected
// values by that rule.
std::vector<uint32_t> pixelsOf(const TPixelBuffer& image) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) pixels.push_back(image.GetPixel(x, y));
    return pixels;
}

// ---- Compositing --------------------------------------------------------------

enum class Mode { Multiply, Add, Subtract };

// The layer blend of one channel, written out as the compositing rule states
// it: d the image value, s the layer value, o the opacity.
uint32_t blendChannel(Mode mode, uint32_t d, uint32_t s, uint32_t o) {
    // Worked with d = 200, s = 100, o = 128. Multiply: 128 * 155 / 255 = 77, 255 - 77 = 178, 200 *
    // 178 / 255 = 139. Add: 128 * 100 / 255 = 50, giving 250. Subtract: 150. Each division
    // truncates, so the order of the steps is part of the rule. The branches for 255 give the same
    // values as the general formulas.
    switch (mode) {
        case Mode::Multiply:
            return o == 255 ? d * s / 255 : d * (255 - (o * (255 - s) / 255)) / 255;
        case Mode::Add: {
            const uint32_t sp = o == 255 ? s : o * s / 255;
            return std::min<uint32_t>(255, d + sp);
        }
        case Mode::Subtract: {
            const uint32_t sp = o == 255 ? s : o * s / 255;
            // The comparison comes before the subtraction because the values are unsigned: 10 - 50
            // would wrap to a huge number instead of stopping at 0.
            return d > sp ? d - sp : 0;
        }
    }
    // Not reached for the three enumerators; it gives the function a result on the path after the
    // switch.
    return d;
}

// x, y, w and h choose the rectangle in grid coordinates, and ix, iy is where its top left corner
// lands in the image.
void composite(const TColourGrid& grid, Mode mode, TPixelBuffer& image, int x, int y, int w, int h,
               int ix, int iy, int opacity) {
    switch (mode) {
        case Mode::Multiply:
            grid.MultiplyRectTo(image, x, y, w, h, ix, iy, opacity);
            break;
        case Mode::Add:
            grid.AddRectTo(image, x, y, w, h, ix, iy, opacity);
            break;
        case Mode::Subtract:
            grid.SubtractRectTo(image, x, y, w, h, ix, iy, opacity);
            break;
    }
}

TEST(ColourGridCompositing, MatchesThePerPixelRuleOverTilesOnly) {
    std::mt19937 rng(21);
    // Positions run from well before the left and top edges to beyond the right and bottom ones of
    // both the 190 x 170 grid and the 150 x 140 image, so clipping is met on all sides. A length
    // of 0 gives an empty rectangle.
    std::uniform_int_distribution<int> pos(-80, 200), len(0, 260);
    const int opacities[] = {255, 128, 1, 0, 77};
    for (int round = 0; round < 60; ++round) {
        const Mode mode = static_cast<Mode>(round % 3);
        // The mode changes with the round and the opacity after three rounds, so the 15 pairs are
        // each met four times in 60 rounds. Round 4, for example, is Add at opacity 128.
        const int opacity = opacities[(round / 3) % 5];
        TColourGrid grid;
        randomSparseGrid(grid, 190, 170, rng);
        TPixelBuffer image;
        image.SetSize(150, 140);
        fillRandom(image, rng);
        // Taken before compositing, since the image is changed in place and the rule needs the old
        // values.
        std::vector<uint32_t> expected = pixelsOf(image);
        const int x = pos(rng), y = pos(rng), w = len(rng), h = len(rng);
        const int ix = pos(rng), iy = pos(rng);
        composite(grid, mode, image, x, y, w, h, ix, iy, opacity);
        for (int j = 0; j < h; ++j) {
            for (int i = 0; i < w; ++i) {
                const int gx = x + i, gy = y + j, px = ix + i, py = iy + j;
                if (px < 0 || py < 0 || px >= 150 || py >= 140) continue;
                // A slot without a tile leaves the image alone although GetPixel would return the
                // default colour there, so the rule has to ask for the tile and cannot go by the
                // colour.
                if (!grid.HasTileAt(gx, gy) || opacity == 0) continue;
                const uint32_t s = grid.GetPixel(gx, gy);
                uint32_t& d = expected[static_cast<size_t>(py) * 150 + px];
                // The image keeps its own alpha byte; the loop below blends the three lower bytes
                // at shifts 0, 8 and 16.
                uint32_t out = d & 0xFF000000;
                for (int shift = 0; shift < 24; shift += 8)
                    out |= blendChannel(mode, (d >> shift) & 0xFF, (s >> shift) & 0xFF,
                                        static_cast<uint32_t>(opacity))
                           << shift;
                d = out;
            }
        }
        ASSERT_EQ(pixelsOf(image), expected) << "round " << round;
    }
}

// If the default white were composited, Add at 255 would turn the image white and Subtract would
// turn it black. An unchanged random image shows that empty slots are skipped, not blended.
TEST(ColourGridCompositing, GridWithoutTilesChangesNothing) {
    TColourGrid grid;
    grid.SetSize(300, 300);
    std::mt19937 rng(1);
    TPixelBuffer image;
    image.SetSize(300, 300);
    fillRandom(image, rng);
    const std::vector<uint32_t> before = pixelsOf(image);
    for (int opacity : {0, 1, 128, 255}) {
        grid.MultiplyOnto(image, 0, 0, opacity);
        grid.AddOnto(image, 0, 0, opacity);
        grid.SubtractOnto(image, 0, 0, opacity);
    }
    EXPECT_EQ(pixelsOf(image), before);
}

TEST(ColourGridCompositing, OneTileCompositesOnlyItsArea) {
    TColourGrid grid;
    grid.SetSize(300, 300);
    grid.SetDefaultColor(0x000000);
    // The rectangle coincides with tile (1, 2), columns 64 to 127 and rows 128 to 191, so a single
    // tile is created. Inside it 0x20 + 0x10 = 0x30, and the alpha of the image stays at 0xFF
    // instead of being added to.
    grid.FillRect(64, 128, 64, 64, 0xFF101010);
    TPixelBuffer image;
    image.SetSize(300, 300);
    image.Fill(0xFF202020);
    grid.AddOnto(image, 0, 0, 255);
    for (int y = 0; y < 300; y += 3) {
        for (int x = 0; x < 300; x += 3) {
            const bool inTile = x >= 64 && x < 128 && y >= 128 && y < 192;
            ASSERT_EQ(image.GetPixel(x, y), inTile ? 0xFF303030u : 0xFF202020u) << x << "," << y;
        }
    }
}

TEST(ColourGridCompositing, WholeGridAtAnOffset) {
    TColourGrid grid;
    grid.SetSize(100, 100);
    grid.FillRect(0, 0, 100, 100, 0xFF808080);
    TPixelBuffer image;
    image.SetSize(64, 64);
    image.Fill(0xFFFFFFFF);
    // Image column px shows grid column px + 90 and image row py shows grid row py - 50. Column 9
    // is therefore the last filled one, 99, and row 49 lies just above the grid. White times 0x80
    // gives 255 * 128 / 255 = 128.
    grid.MultiplyOnto(image, -90, 50, 255);
    EXPECT_EQ(image.GetPixel(9, 50), 0xFF808080u);
    EXPECT_EQ(image.GetPixel(10, 50), 0xFFFFFFFFu);  // grid column 100: beyond its fill
    EXPECT_EQ(image.GetPixel(9, 49), 0xFFFFFFFFu);
}

// ---- Transforms ------------------------------------------------------------------

TEST(ColourGridTransforms, FlipHorizontalMovesPixelsAndAllocatesTheArea) {
    // Column x moves to 99 - x, so 0 goes to 99 and 30 to 69. The two pixels start in the left
    // pair of tiles and end in the right pair.
    TColourGrid grid;
    grid.SetSize(100, 70);
    grid.SetPixel(0, 5, 0xFF000001);
    grid.SetPixel(30, 69, 0xFF000002);
    grid.FlipHorizontal();
    EXPECT_EQ(grid.GetPixel(99, 5), 0xFF000001u);
    EXPECT_EQ(grid.GetPixel(69, 69), 0xFF000002u);
    EXPECT_EQ(grid.GetPixel(0, 5), 0xFFFFFFu);
    EXPECT_EQ(grid.TileCount(), 4);  // the area 100 x 70 spans 2 x 2 tiles
    // The flip left the left-hand tiles holding nothing but the default colour. Compact drops
    // those two and keeps the two with a set pixel.
    grid.Compact();
    EXPECT_EQ(grid.TileCount(), 2);
}

TEST(ColourGridTransforms, FlipVerticalAndRotate180) {
    TColourGrid grid;
    grid.SetSize(70, 130);
    grid.SetPixel(3, 0, 0xFF000001);
    grid.SetPixel(69, 100, 0xFF000002);
    // The target gets the same size as the source before the call. A pixel (x, y) arrives at (69 -
    // x, 129 - y), so (3, 0) becomes (66, 129) and (69, 100) becomes (0, 29).
    TColourGrid turned;
    turned.SetSize(70, 130);
    grid.Rotate180To(turned);
    EXPECT_EQ(turned.GetPixel(66, 129), 0xFF000001u);
    EXPECT_EQ(turned.GetPixel(0, 29), 0xFF000002u);
    EXPECT_EQ(turned.GetPixel(3, 0), 0xFFFFFFu);

    // Turning into another grid left this one as it was, so the flip starts from the original
    // pixels: row y goes to 129 - y and the columns stay.
    grid.FlipVertical();
    EXPECT_EQ(grid.GetPixel(3, 129), 0xFF000001u);
    EXPECT_EQ(grid.GetPixel(69, 29), 0xFF000002u);
    EXPECT_EQ(grid.GetPixel(3, 0), 0xFFFFFFu);
    EXPECT_EQ(grid.TileCount(), 2 * 3);

    // Turning a grid into itself works like turning a copy.
    grid.Rotate180To(grid);
    // The turn starts from the flipped state: (3, 129) goes to (66, 0) and (69, 29) to (0, 100).
    // Source and target are one grid here, so a value must not be overwritten before it has been
    // read.
    EXPECT_EQ(grid.GetPixel(66, 0), 0xFF000001u);
    EXPECT_EQ(grid.GetPixel(0, 100), 0xFF000002u);
}

// Pixel (10, 10) shares its tile with (1, 1) but lies outside the 10 x 10 area. That it keeps the
// default shows that the inversion stops at the grid's size and leaves the default colour itself
// alone. Inside, 0x12345678 becomes 0xEDCBA987.
TEST(ColourGridTransforms, NegateInvertsAllFourBytes) {
    TColourGrid grid;
    grid.SetSize(10, 10);
    grid.SetPixel(1, 1, 0x12345678);
    grid.Negate();
    EXPECT_EQ(grid.GetPixel(0, 0), 0xFF000000u);  // default 0x00FFFFFF
    EXPECT_EQ(grid.GetPixel(1, 1), ~0x12345678u);
    EXPECT_EQ(grid.GetPixel(10, 10), 0xFFFFFFu);  // outside the area: untouched
}

// ---- Reduction ---------------------------------------------------------------------

TEST(ColourGridReduction, SmallBoxesAverageWithClampedEdges) {
    // 4 x 4 into 2 x 2: rx = 2048, boxes of 3 x 3 starting at 0 and 2; the
    // second box repeats the last column and row.
    TColourGrid grid;
    // The ratio is scaled by 1024: 4 * 1024 / 2 = 2048. Its whole part, 2, is the step between
    // boxes, and a box is one wider than that, so neighbouring boxes share column 2.
    grid.SetSize(4, 4);
    grid.SetDefaultColor(0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) grid.SetPixel(x, y, static_cast<uint32_t>(x + 4 * y));
    TPixelBuffer image;
    image.SetSize(2, 2);
    // The image starts opaque white, so the expected plain 5, 13 and 6 also show that the alpha
    // byte is averaged and written like the others.
    image.Fill(0xFFFFFFFF);
    grid.ShrinkTo(image);
    // Box (0, 0): values x + 4y for x, y in 0..2: sum 9 + 4 * 9 = 45, / 9 = 5.
    EXPECT_EQ(image.GetPixel(0, 0), 5u);
    // Box (1, 1): x, y in 2, 3, 3: sum 3 * 8 + 4 * 3 * 8 = 120, / 9 = 13.
    EXPECT_EQ(image.GetPixel(1, 1), 13u);
    // Box (1, 0): x in 2, 3, 3; y in 0..2: 3 * 8 + 4 * 3 * 3 = 60, / 9 = 6.
    EXPECT_EQ(image.GetPixel(1, 0), 6u);
}

TEST(ColourGridReduction, ThumbnailBoxesOfALargeGrid) {
    // 3000 x 1500 into 46 x 24: rx = 66782, bx = 65, by = 62, boxes of
    // 66 x 63 pixels. One black pixel inside box (0, 0) darkens the blue byte
    // of image pixel (0, 0) from 255 to 4157 * 255 / 4158 = 254.
    struct Case {
        int x, y;
        uint32_t blue;
    };
    // The first and last cases are opposite corners of the box, columns 0 to 65 and rows 0 to 62.
    // The other two lie one column and one row outside it, so a box one pixel too large or too
    // small would fail.
    const Case cases[] = {{65, 62, 254}, {66, 0, 255}, {0, 63, 255}, {0, 0, 254}};
    for (const Case& c : cases) {
        TColourGrid grid;
        grid.SetSize(3000, 1500);
        grid.SetPixel(c.x, c.y, 0xFF000000);
        TPixelBuffer image;
        image.SetSize(46, 24);
        // Width and height 0 still mean one pixel, since the rectangle includes both of its ends.
        grid.ShrinkRectTo(image, 0, 0, 0, 0);
        EXPECT_EQ(image.GetPixel(0, 0) & 0xFF, c.blue) << c.x << "," << c.y;
    }
}

TEST(ColourGridReduction, OnlyTheRequestedPixelsBothEndsIncluded) {
    TColourGrid grid;
    grid.SetSize(40, 40);
    grid.SetDefaultColor(0x00000000);
    TPixelBuffer image;
    image.SetSize(10, 10);
    image.Fill(0xFF123456);
    // Because both ends count, a width of 1 covers columns 2 and 3 and a height of 2 covers rows 3
    // to 5. FillThroughMask takes its width and height as plain counts instead, so arguments
    // cannot be carried over between the two.
    grid.ShrinkRectTo(image, 2, 3, 1, 2);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            const bool inside = x >= 2 && x <= 3 && y >= 3 && y <= 5;
            EXPECT_EQ(image.GetPixel(x, y), inside ? 0u : 0xFF123456u) << x << "," << y;
        }
    }
    grid.ShrinkRectTo(image, -5, -5, 100, 100);  // clipped to the image
    EXPECT_EQ(image.GetPixel(9, 9), 0u);
}

TEST(ColourGridReduction, RowLoopsMatchTheSampleBySampleForm) {
    std::mt19937 rng(42);
    const int gridSizes[][2] = {{1, 1}, {3, 70}, {64, 64}, {200, 129}, {130, 7}, {300, 300}};
    const int imageSizes[][2] = {{1, 1}, {46, 46}, {7, 3}, {64, 64}, {2, 90}};
    // The grid size changes with the round and the image size after six rounds, so the 30 pairs
    // are each met twice. They include images larger than the grid, where the reduction has to
    // repeat pixels.
    for (int round = 0; round < 60; ++round) {
        const int* gs = gridSizes[round % 6];
        const int* is = imageSizes[(round / 6) % 5];
        TColourGrid grid;
        randomSparseGrid(grid, gs[0], gs[1], rng);
        grid.SetDefaultColor(rng());
        TPixelBuffer fast, expected;
        fast.SetSize(is[0], is[1]);
        // Both images begin with the same random content, so a pixel written outside the requested
        // rectangle shows up as a difference as well.
        fillRandom(fast, rng);
        expected.SetSize(is[0], is[1]);
        fast.CopyTo(expected, 0, 0);
        // The ranges cross the edges of the image on both sides. A length of 0 still names one
        // pixel, and the negative ones check that both forms agree on a reversed range.
        std::uniform_int_distribution<int> pos(-5, 50), len(-2, 60);
        const int x = pos(rng), y = pos(rng), w = len(rng), h = len(rng);
        grid.ShrinkRectTo(fast, x, y, w, h);
        referenceShrinkRectTo(grid, expected, x, y, w, h);
        ASSERT_EQ(pixelsOf(fast), pixelsOf(expected)) << "round " << round;

        // The mask is rendered over the images the colour part has just filled; the assertion
        // above makes sure they are equal at that point. About half of the mask's slots stay
        // without values.
        TMaskGrid mask;
        mask.SetSize(gs[0], gs[1]);
        for (int ty = 0; ty <= mask.LastTileY(); ++ty)
            for (int tx = 0; tx <= mask.LastTileX(); ++tx)
                if (rng() % 2)
                    for (int k = 0; k < 300; ++k)
                        mask.SetValueBlend(tx * 64 + static_cast<int>(rng() % 64),
                                           ty * 64 + static_cast<int>(rng() % 64), 255,
                                           rng() & 0xFF);
        mask.RenderMaskTo(fast, x, y, w, h);
        referenceRenderMaskTo(mask, expected, x, y, w, h);
        ASSERT_EQ(pixelsOf(fast), pixelsOf(expected)) << "mask round " << round;
    }
}

// The box side is 5000 + 1 with the last row and column repeated, so a byte sums 5001 * 5001 * 255
// = 6377550255, more than 32 unsigned bits can hold. A sum of that width would wrap and the
// average would no longer be 255.
TEST(ColourGridReduction, HugeBoxesDoNotOverflow) {
    // A 5000 x 5000 white grid into one pixel: 25 million samples per byte.
    TColourGrid grid;
    grid.SetSize(5000, 5000);
    // No tile is created, so all the samples come from the default colour.
    grid.SetDefaultColor(0xFFFFFFFF);
    TPixelBuffer image;
    image.SetSize(1, 1);
    grid.ShrinkTo(image);
    EXPECT_EQ(image.GetPixel(0, 0), 0xFFFFFFFFu);
}

// ---- Through a mask ---------------------------------------------------------------

TEST(ColourGridThroughMask, FillThroughMaskOnlyWhereTheMaskHasTiles) {
    TColourGrid grid;
    grid.SetSize(200, 200);
    TMaskGrid mask;
    mask.SetSize(200, 200);
    // The mask has no tiles yet, and the fill must not allocate any in the grid either.
    grid.FillThroughMask(mask, 0, 0, 200, 200, 0xFF000000);
    EXPECT_EQ(grid.TileCount(), 0);

    // With 255 as the third argument the fourth replaces the stored value. Both pixels lie in the
    // mask's tile (1, 0), which is why the grid gains a single tile.
    mask.SetValueBlend(70, 10, 255, 255);
    mask.SetValueBlend(71, 10, 255, 128);
    grid.FillThroughMask(mask, 0, 0, 200, 200, 0xFF000000);
    EXPECT_EQ(grid.TileCount(), 1);
    EXPECT_EQ(grid.GetPixel(70, 10), 0x00000000u);  // alpha 255 lerps B G R fully; A kept
    EXPECT_EQ(grid.GetPixel(71, 10), 0x00808080u);  // 255 + Trunc(2 * 128 * -127 / 255)
    // This pixel shares the new tile but its mask value is 0, so it has to show the default colour
    // the tile was filled with.
    EXPECT_EQ(grid.GetPixel(72, 10), 0x00FFFFFFu);
}

TEST(ColourGridThroughMask, FillThroughMaskRespectsTheRectangle) {
    TColourGrid grid;
    grid.SetSize(100, 100);
    grid.SetDefaultColor(0xFF000000);
    TMaskGrid mask;
    mask.SetSize(100, 100);
    // With the mask full everywhere, the rectangle alone decides. It covers 10 to 14 in both
    // directions, so 14 is the last changed column and 15 the first one kept.
    mask.FillValue(255);
    grid.FillThroughMask(mask, 10, 10, 5, 5, 0xFFFFFFFF);
    EXPECT_EQ(grid.GetPixel(10, 10), 0xFFFFFFFFu);
    EXPECT_EQ(grid.GetPixel(14, 14), 0xFFFFFFFFu);
    EXPECT_EQ(grid.GetPixel(15, 14), 0xFF000000u);
    EXPECT_EQ(grid.GetPixel(9, 10), 0xFF000000u);
}

// Prepares one 3 x 3 neighbourhood whose sums are easy to work out by hand. SetUp runs before each
// test, so masks and target start afresh and no test depends on another.
class ColourGridBlur : public ::testing::Test {
protected:
    void SetUp() override {
        source.SetSize(10, 10);
        source.SetDefaultColor(0xFF000000);
        // Centre (5, 5) blue 90, its eight neighbours blue 0..70 step 10 and
        // red 9 each.
        int k = 0;
        // The centre is left out and does not advance k, so k runs from 0 to 7 over the neighbours
        // and the blue values add up to 10 * 28 = 280.
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i)
                if (i || j)
                    source.SetPixel(5 + i, 5 + j, 0x00090000u | static_cast<uint32_t>(10 * k++));
        // All nine pixels have alpha 0. An averaged result is expected with alpha 0xFF and a
        // copied one with 0, so the alpha tells which path was taken.
        source.SetPixel(5, 5, 0x0000005A);
        target.SetSize(10, 10);
        mask.SetSize(10, 10);
    }
    // Stores m as the mask value at the centre, blurs that one pixel and reads it back. The old
    // mask value and the old target pixel are both replaced, so a test can call this repeatedly.
    uint32_t blurredAt(int m) {
        mask.SetValueBlend(5, 5, 255, static_cast<uint8_t>(m));
        source.BlurThroughMask(target, mask, nullptr, 5, 5, 1, 1);
        return target.GetPixel(5, 5);
    }
    TColourGrid source, target;
    TMaskGrid mask;
};

// Below 2 the pixel is copied with its alpha instead of being averaged. The weighted form would
// otherwise mix in the neighbours even at 1.
TEST_F(ColourGridBlur, WeakMaskCopiesTheWholePixel) {
    EXPECT_EQ(blurredAt(0), 0x0000005Au);
    EXPECT_EQ(blurredAt(1), 0x0000005Au);
}

TEST_F(ColourGridBlur, CentreWeightFallsAsTheMaskRises) {
    // Neighbours: blue sum 280, red sum 72. Centre blue 90, red 0.
    struct Case {
        int m;
        uint32_t expected;
    };
    // The centre weighs 32 - m but at least 1, the eight neighbours weigh 1 each, and the divisor
    // is 8 plus the centre weight. For m = 2 that is 30 and 38: blue 2980 / 38 = 78, red 72 / 38 =
    // 1. For m = 16 it is 16 and 24: blue 1720 / 24 = 71, red 3. The plain box gives 41 and 8.
    const Case cases[] = {
        {255, 0xFF000000u | (72 / 9) << 16 | (280 + 90) / 9},        // plain 3 x 3 box
        {31, 0xFF000000u | (72 / 9) << 16 | (280 + 90) / 9},         // weight 1 from 31 on
        {2, 0xFF000000u | (72 / 38) << 16 | (280 + 90 * 30) / 38},   // weight 30
        {16, 0xFF000000u | (72 / 24) << 16 | (280 + 90 * 16) / 24},  // weight 16
    };
    for (const Case& c : cases) EXPECT_EQ(blurredAt(c.m), c.expected) << c.m;
}

TEST_F(ColourGridBlur, SecondMaskScalesTheFirst) {
    TMaskGrid second;
    second.SetSize(10, 10);
    // The first mask alone would give the full box, so the copy below is due to the second one.
    mask.SetValueBlend(5, 5, 255, 255);
    second.SetValueBlend(5, 5, 255, 1);  // (255 * 1) >> 8 = 0: a copy
    source.BlurThroughMask(target, mask, &second, 5, 5, 1, 1);
    EXPECT_EQ(target.GetPixel(5, 5), 0x0000005Au);
    second.SetValueBlend(5, 5, 255, 255);  // 255 leaves the mask as it is
    source.BlurThroughMask(target, mask, &second, 5, 5, 1, 1);
    EXPECT_EQ(target.GetPixel(5, 5), 0xFF000000u | (72 / 9) << 16 | (280 + 90) / 9);
}

// The samples at (-1, -1), (0, -1), (-1, 0) and (0, 0) all fall on the one bright pixel, and the
// other five are 0. That makes 4 * 144 / 9 = 64. The clamping follows the 4 x 4 source, not the
// larger target.
TEST_F(ColourGridBlur, EdgesReadClampedNeighbours) {
    TColourGrid flat;
    flat.SetSize(4, 4);
    flat.SetDefaultColor(0x00000000);
    flat.SetPixel(0, 0, 0x00000090);
    mask.FillValue(255);
    flat.BlurThroughMask(target, mask, nullptr, 0, 0, 1, 1);
    // Clamped: (0, 0) is read four times among the nine samples.
    EXPECT_EQ(target.GetPixel(0, 0), 0xFF000000u | (4 * 0x90 / 9));
    // Pixels outside the rectangle are not written.
    EXPECT_EQ(target.HasTileAt(0, 0), true);
    // The tile was created for the neighbouring pixel, so this one exists in storage and must
    // still show the default colour.
    EXPECT_EQ(target.GetPixel(1, 0), 0xFFFFFFu);
}

TEST(ColourGridThroughMask, BlurRowLoopsMatchThePixelByPixelForm) {
    std::mt19937 rng(99);
    const int sizes[][2] = {{1, 1}, {3, 70}, {64, 64}, {130, 70}, {200, 129}, {5, 300}};
    for (int round = 0; round < 80; ++round) {
        const int width = sizes[round % 6][0], height = sizes[round % 6][1];
        TColourGrid source;
        randomSparseGrid(source, width, height, rng);
        source.SetDefaultColor(rng());
        TMaskGrid mask, second;
        mask.SetSize(width, height);
        second.SetSize(width, height);
        // The values crowd around the places where the rule changes: 0 and 1 copy, 2 is the first
        // weighted one, and from 31 on the centre weight stays at 1.
        const uint8_t values[] = {0, 1, 2, 3, 16, 30, 31, 32, 200, 255};
        // Both masks are filled even in rounds that use one, so the random sequence does not
        // depend on that choice.
        for (TMaskGrid* m : {&mask, &second}) {
            for (int ty = 0; ty <= m->LastTileY(); ++ty) {
                for (int tx = 0; tx <= m->LastTileX(); ++tx) {
                    // About a third of the slots stay without a tile. In the others the tile is
                    // ensured first and then written over its full 64 x 64 pixels, even where it
                    // reaches beyond the mask's size.
                    if (rng() % 3 == 0) continue;
                    m->EnsureMaskTile(tx, ty);
                    for (int y = 0; y < 64; ++y)
                        for (int x = 0; x < 64; ++x)
                            m->SetValueBlend(tx * 64 + x, ty * 64 + y, 255,
                                             rng() % 2 ? values[rng() % 10] : rng() & 0xFF);
                }
            }
        }
        TColourGrid fast, expected;
        // In odd rounds the target is one tile column wider than the source and the masks, so
        // their limits cannot be confused without a difference showing.
        randomSparseGrid(fast, width + (round % 2) * 64, height, rng);
        // The reference target gets the same size and then the same content, so pixels that the
        // blur leaves alone are compared too.
        expected.SetSize(fast.Width(), fast.Height());
        fast.CopyToGrid(expected);
        std::uniform_int_distribution<int> pos(-70, 320), len(0, 400);
        // The remainder keeps the sign of pos, so starts from -70 up to 69 past the source's edge
        // occur, and the rectangle may miss the grid partly or completely.
        const int x = pos(rng) % (width + 70), y = pos(rng) % (height + 70);
        const int w = len(rng), h = len(rng);
        // One round in three uses the second mask; the others pass null, which stands for the
        // first mask alone.
        const TMaskGrid* secondMask = round % 3 == 0 ? &second : nullptr;
        source.BlurThroughMask(fast, mask, secondMask, x, y, w, h);
        referenceBlurThroughMask(source, expected, mask, secondMask, x, y, w, h);
        // Comparing pixels cannot tell a missing tile from one filled with the default colour, so
        // the number of tiles is compared separately.
        ASSERT_EQ(fast.TileCount(), expected.TileCount()) << "round " << round;
        // The loops run to the end of the last tiles, not to the grid's size, so stray writes in
        // the part beyond the edge are found as well.
        for (int py = 0; py < (fast.LastTileY() + 1) * 64; ++py)
            for (int px = 0; px < (fast.LastTileX() + 1) * 64; ++px)
                ASSERT_EQ(fast.GetPixel(px, py), expected.GetPixel(px, py))
                    << "round " << round << " at " << px << "," << py;
    }
}

}  // namespace
