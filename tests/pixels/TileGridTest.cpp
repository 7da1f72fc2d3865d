// Tile grids: tile arithmetic, the rectangle walk, the valid tile range and
// the slot table, through colour grids.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pixels/ColourGrid.h"

namespace {

// Index and offset must recombine as index * 64 + offset == v, with the offset kept in 0..63. For
// -65, flooring gives index -2 and offset 63 (-128 + 63); division that truncates toward zero
// would give -1 and -1.
TEST(TileArithmetic, IndexOffsetSpanFloorForNegatives) {
    struct Case {
        int v, index, offset;
    };
    const Case cases[] = {{0, 0, 0},    {63, 0, 63},   {64, 1, 0},    {130, 2, 2},   {-1, -1, 63},
                          {-64, -1, 0}, {-65, -2, 63}, {-128, -2, 0}, {6399, 99, 63}};
    for (const Case& c : cases) {
        EXPECT_EQ(TileIndex(c.v), c.index) << c.v;
        EXPECT_EQ(TileOffset(c.v), c.offset) << c.v;
    }
    EXPECT_EQ(TileSpan(0, 64), 1);
    EXPECT_EQ(TileSpan(0, 65), 2);
    EXPECT_EQ(TileSpan(60, 10), 2);
    // Pixels -1 and 0 lie on either side of the origin, so even a span two pixels long needs tiles
    // -1 and 0.
    EXPECT_EQ(TileSpan(-1, 2), 2);
    EXPECT_EQ(TileSpan(63, 130), 4);  // 63 .. 192: tiles 0, 1, 2, 3
}

TEST(TileArithmetic, PiecesOfRectangleAcrossFourTiles) {
    // FillRect(60, 60, 10, 10) touches four tiles with 4 x 4, 6 x 4, 4 x 6 and
    // 6 x 6 pieces, row by row, left to right.
    ASSERT_EQ(TilePieceCount(60, 60, 10, 10), 4);
    // Each row reads tx, ty, left, top, width, height, ox, oy: the tile, the piece's place inside
    // that tile, its size, and its offset from the rectangle's corner.
    const TTilePiece expected[] = {{0, 0, 60, 60, 4, 4, 0, 0},
                                   {1, 0, 0, 60, 6, 4, 4, 0},
                                   {0, 1, 60, 0, 4, 6, 0, 4},
                                   {1, 1, 0, 0, 6, 6, 4, 4}};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(TilePiece(k, 60, 60, 10, 10), expected[k]) << k;
}

TEST(TileArithmetic, PiecesTileTheRectangleExactly) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pos(-150, 300), len(1, 260);
    for (int round = 0; round < 300; ++round) {
        const int x = pos(rng), y = pos(rng), w = len(rng), h = len(rng);
        // One counter per rectangle pixel. A gap between pieces would leave a 0 and an overlap a
        // 2, so requiring exactly 1 catches both.
        std::vector<int> covered(static_cast<size_t>(w) * h, 0);
        const int64_t count = TilePieceCount(x, y, w, h);
        for (int64_t k = 0; k < count; ++k) {
            const TTilePiece p = TilePiece(k, x, y, w, h);
            ASSERT_GE(p.left, 0);
            ASSERT_GE(p.top, 0);
            ASSERT_LE(p.left + p.width, 64);
            ASSERT_LE(p.top + p.height, 64);
            for (int j = 0; j < p.height; ++j) {
                for (int i = 0; i < p.width; ++i) {
                    // The piece pixel's grid position is both the tile's and
                    // the rectangle corner plus the offset.
                    const int gx = p.tx * 64 + p.left + i, gy = p.ty * 64 + p.top + j;
                    ASSERT_EQ(gx, x + p.ox + i);
                    ASSERT_EQ(gy, y + p.oy + j);
                    covered[static_cast<size_t>(gy - y) * w + (gx - x)]++;
                }
            }
        }
        for (int c : covered) ASSERT_EQ(c, 1) << x << "," << y << " " << w << "x" << h;
    }
}

TEST(TileArithmetic, RangeLimitedWalkVisitsTheInRangePiecesInOrder) {
    std::mt19937 rng(11);
    // Lengths down to -5 bring in empty and negative rectangles, and a last index of -1 leaves no
    // tile in range, so the expected list is then empty.
    std::uniform_int_distribution<int> pos(-200, 400), len(-5, 400), last(-1, 5);
    for (int round = 0; round < 300; ++round) {
        const int x = pos(rng), y = pos(rng), w = len(rng), h = len(rng);
        const int lastX = last(rng), lastY = last(rng);
        std::vector<TTilePiece> expected, walked;
        for (int64_t k = 0; k < TilePieceCount(x, y, w, h); ++k) {
            const TTilePiece p = TilePiece(k, x, y, w, h);
            if (p.tx >= 0 && p.ty >= 0 && p.tx <= lastX && p.ty <= lastY) expected.push_back(p);
        }
        ForEachTilePiece(x, y, w, h, lastX, lastY,
                         [&](const TTilePiece& p) { walked.push_back(p); });
        // Comparing whole vectors checks the visiting order as well as the set of pieces.
        ASSERT_EQ(walked, expected);
    }
}

TEST(TileArithmetic, HugeRectangleIsWalkedOnlyInRange) {
    int pieces = 0;
    // Each side runs from -2000000000 up to 99999999, about 33 million tiles per axis. Only
    // columns 0..2 and rows 0..1 are in range, hence 3 * 2 = 6 calls.
    ForEachTilePiece(-2000000000, -2000000000, 2100000000, 2100000000, 2, 1,
                     [&](const TTilePiece&) { ++pieces; });
    EXPECT_EQ(pieces, 6);
}

TEST(TileGridTest, ValidTileRangeIncludesTheColumnPastAnExactMultiple) {
    TColourGrid grid;
    grid.SetSize(128, 128);
    // 128 / 64 = 2 is itself a valid index, although pixels 0..127 fill only tiles 0 and 1. So x =
    // 130 (tile 2) is accepted and x = 192 (tile 3) is refused.
    EXPECT_TRUE(grid.EnsureTileAt(130, 5));
    EXPECT_FALSE(grid.EnsureTileAt(192, 5));
    EXPECT_FALSE(grid.EnsureTileAt(-1, 5));
    EXPECT_TRUE(grid.TileInRange(2, 2));
    EXPECT_FALSE(grid.TileInRange(3, 0));
    EXPECT_FALSE(grid.TileInRange(-1, 0));
    EXPECT_EQ(grid.GetTile(3, 0), nullptr);
    EXPECT_EQ(grid.GetTile(-1, 0), nullptr);
}

TEST(TileGridTest, SidesBeyondTheSlotTableStayInsideIt) {
    // 6400 would put the extra tile column at index 100, past the table.
    TColourGrid grid;
    grid.SetSize(6400, 7000);
    EXPECT_EQ(grid.LastTileX(), 99);
    EXPECT_EQ(grid.LastTileY(), 99);
    EXPECT_TRUE(grid.EnsureTile(99, 99));
    EXPECT_FALSE(grid.EnsureTile(100, 0));
    // Both writes fall on tile index 100 or above and are dropped, so the count stays at the one
    // tile made by EnsureTile.
    grid.SetPixel(6400, 0, 0);
    grid.SetPixel(0, 6500, 0);
    EXPECT_EQ(grid.TileCount(), 1);
    // The fill starts in tile 98 (6300 / 64) and is cut off at 99, giving 2 x 2 tiles. Tile (99,
    // 99) already exists and is reused, so the total is 4, not 5.
    grid.FillRect(6300, 6300, 1000, 1000, 0xFF000000);
    EXPECT_EQ(grid.TileCount(), 4);

    TColourGrid negative;
    // One negative side is enough to leave the grid without valid tiles, even though the other
    // side is 50.
    negative.SetSize(-10, 50);
    EXPECT_FALSE(negative.EnsureTile(0, 0));
    negative.Fill(0xFF000000);
    EXPECT_EQ(negative.TileCount(), 0);
}

TEST(TileGridTest, OccupiedBoundsInWholeTiles) {
    TColourGrid grid;
    grid.SetSize(640, 640);
    // A grid without tiles reports one tile at the origin, not an empty rectangle.
    EXPECT_EQ(grid.OccupiedBounds(), (TPixelRect{0, 0, 64, 64}));
    grid.SetPixel(130, 70, 0);
    EXPECT_EQ(grid.OccupiedBounds(), (TPixelRect{128, 64, 64, 64}));
    grid.SetPixel(400, 300, 0);
    // The two pixels lie in tiles (2, 1) and (6, 4), so the bounds span columns 2..6 and rows
    // 1..4, including tiles in between that were never created.
    EXPECT_EQ(grid.OccupiedBounds(), (TPixelRect{128, 64, 5 * 64, 4 * 64}));
}

TEST(TileGridTest, SetSizeFreesTilesAndKeepsTheDefault) {
    TColourGrid grid;
    grid.SetSize(300, 300);
    grid.SetDefaultColor(0x000000);
    grid.Fill(0xFF123456);
    grid.SetSize(100, 100);
    EXPECT_EQ(grid.TileCount(), 0);
    EXPECT_EQ(grid.DefaultColor(), 0x000000u);
    // With its tile gone, the pixel reads as the default colour, not the earlier fill.
    EXPECT_EQ(grid.GetPixel(10, 10), 0x000000u);
}

TEST(TileGridTest, SetDefaultColorLeavesExistingTiles) {
    TColourGrid grid;
    grid.SetSize(100, 100);
    // The tile must be created before the default changes: it takes the default of that moment,
    // while x = 70 lies in tile 1, which has no storage and follows the new default.
    grid.EnsureTile(0, 0);
    grid.SetDefaultColor(0x000000);
    EXPECT_EQ(grid.GetPixel(5, 5), 0xFFFFFFu);
    EXPECT_EQ(grid.GetPixel(70, 5), 0x000000u);
}

}  // namespace
