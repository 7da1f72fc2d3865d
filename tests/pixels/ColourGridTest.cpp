// Colour grids: pixel access, fills, compaction and copies between grids
// and images.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pixels/ColourGrid.h"

namespace {

// Tiles come into being on the first write, not on SetSize or on a read. Until then a pixel reads
// as the default colour, which is 0xFFFFFF with A = 0 when nobody has set another.
TEST(ColourGridTest, NewGridReadsDefaultAndSetPixelCreatesOneTile) {
    TColourGrid grid;
    grid.SetSize(200, 100);
    EXPECT_EQ(grid.GetPixel(10, 10), 0xFFFFFFu);
    EXPECT_EQ(grid.TileCount(), 0);
    grid.SetPixel(10, 10, 0xFF123456);
    EXPECT_EQ(grid.TileCount(), 1);
    EXPECT_NE(grid.GetTile(0, 0), nullptr);
    EXPECT_EQ(grid.GetPixel(10, 10), 0xFF123456u);
    // The neighbour shares tile (0, 0) with the written pixel, so this reads real tile memory: a
    // new tile has to be filled with the default, or this and the far corner (63, 63) would show
    // leftovers.
    EXPECT_EQ(grid.GetPixel(11, 10), 0xFFFFFFu);
    EXPECT_EQ(grid.GetPixel(63, 63), 0xFFFFFFu);
    // One tile of 64 x 64 pixels at 4 bytes each: 64 * 64 * 4 = 16384.
    EXPECT_EQ(grid.TileMemory(), 16384);
}

// The two readers treat a position off the grid differently: GetPixel answers with the default
// colour, while SamplePixel moves the position to the nearest pixel of the grid.
TEST(ColourGridTest, ReadsOutsideTheGrid) {
    TColourGrid grid;
    grid.SetSize(100, 100);
    grid.SetDefaultColor(0x00ABCDEF);
    grid.SetPixel(0, 0, 0xFF102030);
    // The last pixel by size, not by tile range: tile (1, 1) reaches on to 127, where only the
    // default is stored. A clamp to the tile range would miss this value in the (500, 500) sample
    // below.
    grid.SetPixel(99, 99, 0xFF405060);
    EXPECT_EQ(grid.GetPixel(-1, 0), 0x00ABCDEFu);
    EXPECT_EQ(grid.GetPixel(0, -1), 0x00ABCDEFu);
    uint32_t b, g, r, a;
    grid.SamplePixel(-1, 0, false, b, g, r, a);
    // SamplePixel hands out the channels apart, so they are packed again with B in the lowest byte
    // and A in the highest. With false as the third argument the old contents of the four
    // variables don't matter, which is why they may start uninitialised.
    EXPECT_EQ((a << 24) | (r << 16) | (g << 8) | b, 0xFF102030u);
    grid.SamplePixel(500, 500, false, b, g, r, a);
    EXPECT_EQ((a << 24) | (r << 16) | (g << 8) | b, 0xFF405060u);
    // Accumulating adds the bytes.
    grid.SamplePixel(0, 0, true, b, g, r, a);
    // The sums build on the (99, 99) sample just taken, so the order of the calls counts. They are
    // not cut to a byte: A is 255 + 255 = 510 = 0x1FE.
    EXPECT_EQ(b, 0x60u + 0x30u);
    EXPECT_EQ(a, 0x1FEu);
}

TEST(ColourGridTest, SetPixelBlendCreatesTheTileFilledWithTheDefault) {
    TColourGrid grid;
    grid.SetSize(64, 64);
    grid.SetDefaultColor(0xFF000000);
    grid.SetPixelBlend(5, 5, 0x00FFFFFF, 128);
    // White over black at 128 gives 127 (0x7F), as 255 * 128 / 256 = 127.5 does when cut down;
    // dividing by 255 would give 128. A stays 0xFF although the blended colour has A = 0.
    EXPECT_EQ(grid.GetPixel(5, 5), 0xFF7F7F7Fu);
    EXPECT_EQ(grid.GetPixel(6, 5), 0xFF000000u);
    // A blend left of the grid is dropped without making a tile, so the count stays at 1.
    grid.SetPixelBlend(-5, 5, 0x00FFFFFF, 128);
    EXPECT_EQ(grid.TileCount(), 1);
}

TEST(ColourGridTest, FillRectCreatesTilesEvenForTheDefaultColour) {
    TColourGrid grid;
    grid.SetSize(200, 200);
    // The square covers 60..69 both ways and so crosses the tile border at 64 in x and in y, which
    // touches 2 x 2 tiles.
    grid.FillRect(60, 60, 10, 10, 0xFFFFFFFF);
    EXPECT_EQ(grid.TileCount(), 4);
    grid.FillRect(60, 60, 10, 10, 0xFF00FF00);
    // The scan runs five pixels past the square on each side, so it catches a fill that is off by
    // one at its edges as well as a gap at the tile border.
    for (int y = 55; y < 75; ++y) {
        for (int x = 55; x < 75; ++x) {
            const bool inside = x >= 60 && x < 70 && y >= 60 && y < 70;
            ASSERT_EQ(grid.GetPixel(x, y), inside ? 0xFF00FF00u : 0xFFFFFFu) << x << "," << y;
        }
    }
    grid.Fill(0xFF000001);
    EXPECT_EQ(grid.TileCount(), 16);  // tiles 0..3 both ways: 200 / 64 = 3
    EXPECT_EQ(grid.GetPixel(199, 199), 0xFF000001u);
    // Tile 3 spans 192..255, so this pixel lies in a tile that exists. Fill stops at the grid's
    // size, and the rest of an edge tile keeps the default.
    EXPECT_EQ(grid.GetPixel(200, 200), 0xFFFFFFu);  // beyond the edge, not filled
}

TEST(ColourGridTest, CompactFreesTilesEqualToTheDefaultInColourBytes) {
    TColourGrid grid;
    grid.SetSize(200, 200);
    // Differs from the default 0x00FFFFFF in A alone. Compact leaves A out of its comparison, so
    // this tile goes, and with it the A values it held.
    grid.FillRect(0, 0, 64, 64, 0xFFFFFFFF);  // A = 255, B G R = default
    grid.SetPixel(70, 5, 0xFF000000);         // tile (1, 0) stays
    // Gives a tile that holds nothing but the default, the plain case for Compact. Three tiles
    // exist at this point.
    grid.EnsureTile(2, 2);
    grid.Compact();
    EXPECT_EQ(grid.TileCount(), 1);
    EXPECT_NE(grid.GetTile(1, 0), nullptr);
}

TEST(ColourGridTest, CompactRectLimitsTheTilesItLooksAt) {
    TColourGrid grid;
    grid.SetSize(640, 640);
    grid.AllocateAll();
    // The last tile index is 640 / 64 = 10, so the range is 0..10 and 11 * 11 = 121 tiles,
    // although column and row 10 begin just past the last pixel, 639.
    EXPECT_EQ(grid.TileCount(), 121);
    // Columns TileIndex(130) - 1 .. TileIndex(130) + 70 div 64 = 1..3, rows
    // 0..1 for y = 10, h = 70 (row -1 is skipped).
    grid.CompactRect(130, 10, 70, 70);
    // Every tile still holds only the default, so each one CompactRect looks at is freed and the
    // count shows exactly which ones it visited.
    EXPECT_EQ(grid.TileCount(), 121 - 3 * 2);
    for (int ty = 0; ty <= 1; ++ty)
        for (int tx = 1; tx <= 3; ++tx) EXPECT_EQ(grid.GetTile(tx, ty), nullptr);
    // The direct neighbours to the left, to the right and below the visited block must survive,
    // which pins its borders.
    EXPECT_NE(grid.GetTile(0, 0), nullptr);
    EXPECT_NE(grid.GetTile(4, 0), nullptr);
    EXPECT_NE(grid.GetTile(1, 2), nullptr);
    grid.CompactRect(-1000, -1000, 100, 100);  // nothing in range: harmless
    EXPECT_EQ(grid.TileCount(), 115);
}

// ---- Grid-to-grid copy --------------------------------------------------------

// A grid of the given size with random tiles (about half of the slots) of
// random pixels.
void randomGrid(TColourGrid& grid, int width, int height, uint32_t defaultColour,
                std::mt19937& rng) {
    // The size has to come first, since the loops below take the tile range from it.
    grid.SetSize(width, height);
    grid.SetDefaultColor(defaultColour);
    for (int ty = 0; ty <= grid.LastTileY(); ++ty) {
        for (int tx = 0; tx <= grid.LastTileX(); ++tx) {
            if (rng() % 2) continue;
            grid.EnsureTile(tx, ty);
            TPixelBuffer* tile = grid.GetTile(tx, ty);
            // Writes the whole tile, also the part of an edge tile that lies beyond the grid's
            // width or height. Copies work on that part too, so it must hold telling values.
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x) tile->SetPixel(x, y, rng());
        }
    }
}

// Every pixel of the valid tile range.
std::vector<uint32_t> snapshot(const TColourGrid& grid) {
    // Row after row, so entry k is the pixel (k % rowLength, k / rowLength); the failure message
    // of the random copy test relies on this order.
    std::vector<uint32_t> pixels;
    for (int y = 0; y < (grid.LastTileY() + 1) * 64; ++y)
        for (int x = 0; x < (grid.LastTileX() + 1) * 64; ++x) pixels.push_back(grid.GetPixel(x, y));
    return pixels;
}

// With no source tile and equal defaults the target already reads right, so the copy must not
// spend memory on tiles, even at an offset that fits no tile border.
TEST(ColourGridCopy, EmptyOntoEmptyWithEqualDefaultsCreatesNothing) {
    TColourGrid source, target;
    source.SetSize(300, 300);
    target.SetSize(300, 300);
    source.CopyRectTo(target, 0, 0, 300, 300, 17, 33);
    EXPECT_EQ(target.TileCount(), 0);
}

TEST(ColourGridCopy, EmptySourceWithAnotherDefaultPaintsItsDefault) {
    TColourGrid source, target;
    source.SetSize(300, 300);
    source.SetDefaultColor(0x000000);
    target.SetSize(300, 300);
    source.CopyRectTo(target, 10, 10, 20, 20, 100, 100);
    // The painted area 100..119 lies inside tile 1 (64..127) both ways, so one tile is enough. It
    // has to be made, because an empty slot would go on reading as the target's own default.
    EXPECT_EQ(target.TileCount(), 1);
    EXPECT_EQ(target.GetPixel(100, 100), 0x000000u);
    EXPECT_EQ(target.GetPixel(119, 119), 0x000000u);
    EXPECT_EQ(target.GetPixel(120, 119), 0xFFFFFFu);
    EXPECT_EQ(target.GetPixel(99, 100), 0xFFFFFFu);
}

TEST(ColourGridCopy, EmptySourceClearsExistingTargetTilesToItsDefault) {
    TColourGrid source, target;
    source.SetSize(200, 200);
    target.SetSize(200, 200);
    target.Fill(0xFF000000);
    source.CopyRectTo(target, 0, 0, 200, 200, 0, 0);
    EXPECT_EQ(target.GetPixel(150, 150), 0xFFFFFFu);
    // The tile count is checked only after Compact: the copy has to leave the default colour in
    // all 16 tiles made by Fill, or some of them would survive here.
    target.Compact();
    EXPECT_EQ(target.TileCount(), 0);
}

TEST(ColourGridCopy, MatchesAPixelByPixelCopyAtAnyOffset) {
    std::mt19937 rng(3);
    // Chosen so that rectangles start left of or above the grids, run past their far edges, miss
    // them altogether or have no width or height.
    std::uniform_int_distribution<int> pos(-90, 260), len(0, 300);
    for (int round = 0; round < 60; ++round) {
        TColourGrid source, target, expected;
        // Drawn separately for source and target, so rounds with equal and with different defaults
        // both occur; an empty source slot is handled differently in the two cases.
        const uint32_t defaults[] = {0xFFFFFF, 0x000000};
        randomGrid(source, 200, 190, defaults[rng() % 2], rng);
        randomGrid(target, 230, 150, defaults[rng() % 2], rng);
        expected.SetSize(target.Width(), target.Height());
        // Must run before CopyRectTo changes the target, since the reference starts from the
        // target's old contents. The size is set beforehand because CopyToGrid keeps the size of
        // the grid it writes to.
        target.CopyToGrid(expected);
        const int x = pos(rng), y = pos(rng), w = len(rng), h = len(rng);
        const int tx = pos(rng), ty = pos(rng);
        source.CopyRectTo(target, x, y, w, h, tx, ty);
        // Reference: every source pixel of the rectangle that lies in the
        // source's tile range lands on the target where the target's range
        // holds it.
        const int sourceLimitX = (source.LastTileX() + 1) * 64;
        // The limit is the end of the tile range, not the height: 190 rows give the last tile 190
        // / 64 = 2 and so a limit of 192. Rows 190 and 191 are copied as well.
        const int sourceLimitY = (source.LastTileY() + 1) * 64;
        for (int j = 0; j < h; ++j) {
            for (int i = 0; i < w; ++i) {
                if (x + i < 0 || y + j < 0 || x + i >= sourceLimitX || y + j >= sourceLimitY)
                    continue;
                // The target position goes in unchecked; SetPixel drops what lies off the grid.
                expected.SetPixel(tx + i, ty + j, source.GetPixel(x + i, y + j));
            }
        }
        const std::vector<uint32_t> got = snapshot(target), want = snapshot(expected);
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < got.size(); ++k) {
            const int limitX = (target.LastTileX() + 1) * 64;
            ASSERT_EQ(got[k], want[k])
                << "round " << round << " pixel " << k % limitX << "," << k / limitX << " rect "
                << x << "," << y << " " << w << "x" << h << " to " << tx << "," << ty;
        }
    }
}

TEST(ColourGridCopy, OnlyTouchedTargetTilesAreCreated) {
    TColourGrid source, target;
    source.SetSize(256, 256);
    target.SetSize(256, 256);
    source.SetPixel(0, 0, 0xFF000000);  // source tile (0, 0) exists
    // A whole tile at a 10-pixel offset covers 2 x 2 target tiles.
    source.CopyRectTo(target, 0, 0, 64, 64, 10, 10);
    // The area 10..73 crosses the border at 64 both ways. All four tiles are made although three
    // of them receive nothing but white, because the source tile exists and its pixels are copied
    // without a look at their colour.
    EXPECT_EQ(target.TileCount(), 4);
    // Aligned to the target's tiles it covers exactly one.
    TColourGrid aligned;
    aligned.SetSize(256, 256);
    source.CopyRectTo(aligned, 0, 0, 64, 64, 128, 64);
    EXPECT_EQ(aligned.TileCount(), 1);
    EXPECT_EQ(aligned.GetPixel(128, 64), 0xFF000000u);
}

TEST(ColourGridCopy, CopyToGridCopiesTilesDefaultAndKeepsTargetSize) {
    TColourGrid source, target;
    source.SetSize(300, 300);
    source.SetDefaultColor(0x000000);
    source.SetPixel(5, 5, 0xFF010203);
    source.SetPixel(290, 290, 0xFF040506);  // tile (4, 4): beyond the target's range
    target.SetSize(200, 200);
    target.Fill(0xFFFF0000);
    source.CopyToGrid(target);
    EXPECT_EQ(target.Width(), 200);
    EXPECT_EQ(target.DefaultColor(), 0x000000u);
    // The copy replaces the target's contents: the 16 tiles made by Fill are gone, tile (0, 0) has
    // arrived, and tile (4, 4) is left out as the target's range ends at 200 / 64 = 3.
    EXPECT_EQ(target.TileCount(), 1);
    EXPECT_EQ(target.GetPixel(5, 5), 0xFF010203u);
    EXPECT_EQ(target.GetPixel(100, 100), 0x000000u);
    // The copy is independent of the source.
    source.SetPixel(5, 5, 0);
    EXPECT_EQ(target.GetPixel(5, 5), 0xFF010203u);
    // Onto itself it changes nothing.
    target.CopyToGrid(target);
    EXPECT_EQ(target.GetPixel(5, 5), 0xFF010203u);
}

TEST(ColourGridCopy, CopyRectToImageFillsEmptySlotsWithTheDefault) {
    TColourGrid grid;
    grid.SetSize(128, 64);
    grid.SetDefaultColor(0x00112233);
    grid.SetPixel(70, 3, 0xFFAABBCC);
    TPixelBuffer image;
    image.SetSize(50, 10);
    image.Fill(0xFF000000);
    // Grid x 60..79 goes to image x 5..24 and grid y 0..4 to image y 2..6. Columns 60..63 come
    // from the empty slot 0, the rest from tile 1, so one call takes both paths.
    grid.CopyRectToImage(image, 60, 0, 20, 5, 5, 2);
    EXPECT_EQ(image.GetPixel(4, 2), 0xFF000000u);   // left of the target area
    EXPECT_EQ(image.GetPixel(5, 2), 0x00112233u);   // grid (60, 0), empty slot
    EXPECT_EQ(image.GetPixel(15, 5), 0xFFAABBCCu);  // grid (70, 3)
    EXPECT_EQ(image.GetPixel(24, 6), 0x00112233u);  // grid (79, 4): new tile holds the default
    EXPECT_EQ(image.GetPixel(25, 2), 0xFF000000u);  // right of the target area
    EXPECT_EQ(image.GetPixel(5, 7), 0xFF000000u);   // below it
}

TEST(ColourGridCopy, CopyToImageAndAssignFromRoundTrip) {
    std::mt19937 rng(5);
    TColourGrid grid, back;
    randomGrid(grid, 150, 130, 0xFFFFFF, rng);
    TPixelBuffer image;
    image.SetSize(150, 130);
    grid.CopyToImage(image, 0, 0);
    back.SetSize(150, 130);
    back.AssignFrom(image);
    // AssignFrom makes each tile of the range, also where the source grid had an empty slot and
    // the image therefore holds only the default.
    EXPECT_EQ(back.TileCount(), 9);  // every tile of the range 0..2 x 0..2
    for (int y = 0; y < 130; ++y)
        for (int x = 0; x < 150; ++x) ASSERT_EQ(back.GetPixel(x, y), grid.GetPixel(x, y));
    // Pixels of range tiles outside the image keep the default colour.
    EXPECT_EQ(back.GetPixel(150, 0), 0xFFFFFFu);
    EXPECT_EQ(back.GetPixel(191, 191), 0xFFFFFFu);
}

TEST(ColourGridCopy, PutRectReadsTheImageClamped) {
    TPixelBuffer image;
    image.SetSize(2, 2);
    image.SetPixel(0, 0, 1);
    image.SetPixel(1, 0, 2);
    image.SetPixel(0, 1, 3);
    image.SetPixel(1, 1, 4);
    TColourGrid grid;
    grid.SetSize(100, 100);
    // Reads image columns -1..2 of an image two pixels wide: -1 is taken as 0 and 2 as 1, which
    // repeats the edge pixels as 1, 1, 2, 2. The values arrive unblended, with their A of 0.
    grid.PutRect(image, -1, 0, 4, 2, 10, 20);
    const uint32_t expected[2][4] = {{1, 1, 2, 2}, {3, 3, 4, 4}};
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(grid.GetPixel(10 + i, 20 + j), expected[j][i]);
    EXPECT_EQ(grid.GetPixel(14, 20), 0xFFFFFFu);
    // Off the grid: nothing written, no tile made.
    TColourGrid other;
    other.SetSize(100, 100);
    other.PutRect(image, 0, 0, 2, 2, -5, -5);
    EXPECT_EQ(other.TileCount(), 0);
}

}  // namespace
