// The fill through a mask takes short cuts where the mask is 0 or 255
// throughout (a word of a row in a pixel buffer, a piece of a tile in a
// grid): every short cut must give the pixels of the plain blend, also where
// such runs meet partial coverage, the edge of a tile or the edge of the
// rectangle.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pixels/ColourGrid.h"
#include "pixels/Dabs.h"

namespace {

// How a row or a tile of a mask is made up.
enum class TPattern {
    Zero,       // 0 throughout
    Full,       // 255 throughout
    Random,     // any value
    Runs,       // runs of 0, 255 and other values, of random lengths
    FullButOne  // 255 except one random value
};

uint8_t randomPartial(std::mt19937& rng) {
    return static_cast<uint8_t>(1 + rng() % 254);
}

void fillRow(uint8_t* row, int n, TPattern pattern, std::mt19937& rng) {
    switch (pattern) {
        case TPattern::Zero:
            std::memset(row, 0, n);
            return;
        case TPattern::Full:
            std::memset(row, 255, n);
            return;
        case TPattern::Random:
            for (int i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(rng());
            return;
        case TPattern::Runs:
            for (int i = 0; i < n;) {
                const int run = 1 + static_cast<int>(rng() % 20);
                const int kind = static_cast<int>(rng() % 3);
                for (int k = 0; k < run && i < n; ++k, ++i)
                    row[i] = kind == 0 ? 0 : kind == 1 ? 255 : randomPartial(rng);
            }
            return;
        case TPattern::FullButOne:
            std::memset(row, 255, n);
            row[rng() % n] = static_cast<uint8_t>(rng() % 255);
            return;
    }
}

TPattern randomPattern(std::mt19937& rng) {
    return static_cast<TPattern>(rng() % 5);
}

void fillRandomPixels(TPixelBuffer& image, std::mt19937& rng) {
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) image.SetPixel(x, y, rng());
}

bool samePixels(const TPixelBuffer& a, const TPixelBuffer& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (a.GetPixel(x, y) != b.GetPixel(x, y)) return false;
    return true;
}

}  // namespace

TEST(PixelBufferFillThroughMask, WordShortCutsMatchThePlainBlend) {
    // Rows of each pattern, rectangles that start and end anywhere within a
    // word (the short cuts take eight mask bytes at a time).
    std::mt19937 rng(1301);
    TPixelBuffer start, fast, slow;
    start.SetSize(64, 64);
    TMaskBuffer mask;
    mask.SetSize(64, 64);
    for (int round = 0; round < 300; ++round) {
        const TPattern tilePattern = randomPattern(rng);
        for (int y = 0; y < 64; ++y)
            fillRow(mask.rowStart(y), 64, rng() % 4 ? tilePattern : randomPattern(rng), rng);
        fillRandomPixels(start, rng);
        std::uniform_int_distribution<int> pos(-9, 70), len(0, 80);
        const int sx = pos(rng), sy = pos(rng), dx = pos(rng), dy = pos(rng);
        const int w = len(rng), h = len(rng);
        const uint32_t colour = rng();
        fast.SetSize(64, 64);
        slow.SetSize(64, 64);
        start.CopyTo(fast, 0, 0);
        start.CopyTo(slow, 0, 0);
        fast.FillThroughMask(mask, sx, sy, w, h, dx, dy, colour);
        referenceFillThroughMask(slow, mask, sx, sy, w, h, dx, dy, colour);
        ASSERT_TRUE(samePixels(fast, slow)) << "round " << round << " rect " << sx << "," << sy
                                            << " " << w << "x" << h << " to " << dx << "," << dy;
    }
}

namespace {

struct TGridCase {
    std::string FName;
    int FWidth, FHeight;
    bool FLayerTiles;   // the layer has tiles of its own before the fill
    bool FSharedLayer;  // and they are shared with another grid
    bool FWholeRect;    // the rectangle is the whole grid, else a random one
};

// A mask whose tiles each have one pattern (half of them a few rows of
// another), with some slots left empty.
void randomMask(TMaskGrid& mask, int width, int height, std::mt19937& rng) {
    mask.SetSize(width, height);
    for (int ty = 0; ty <= mask.LastTileY(); ++ty) {
        for (int tx = 0; tx <= mask.LastTileX(); ++tx) {
            if (rng() % 6 == 0) continue;
            mask.EnsureMaskTile(tx, ty);
            TMaskBuffer& tile = *mask.GetTile(tx, ty);
            const TPattern pattern = randomPattern(rng);
            const bool pure = rng() % 2;
            for (int y = 0; y < 64; ++y)
                fillRow(tile.rowStart(y), 64, pure || rng() % 8 ? pattern : randomPattern(rng),
                        rng);
        }
    }
}

void randomLayer(TColourGrid& grid, int width, int height, bool tiles, std::mt19937& rng) {
    grid.SetSize(width, height);
    // An A that is not 255 shows that the fill keeps the tiles' A, the
    // default colour's in new tiles.
    grid.SetDefaultColor(rng());
    if (!tiles) return;
    for (int ty = 0; ty <= grid.LastTileY(); ++ty) {
        for (int tx = 0; tx <= grid.LastTileX(); ++tx) {
            if (rng() % 2) continue;
            grid.EnsureTile(tx, ty);
            fillRandomPixels(*grid.GetTile(tx, ty), rng);
        }
    }
}

class TColourGridFillThroughMask : public testing::TestWithParam<TGridCase> {};

}  // namespace

TEST_P(TColourGridFillThroughMask, MatchesThePlainBlend) {
    const TGridCase& c = GetParam();
    std::mt19937 rng(static_cast<uint32_t>(c.FWidth * 7919 + c.FHeight));
    for (TDabRowCode code : {TDabRowCode::Widest, TDabRowCode::Baseline}) {
        SetDabRowCode(code);
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(testing::Message()
                         << "round " << round << (code == TDabRowCode::Widest ? " wide" : " base"));
            TMaskGrid mask;
            randomMask(mask, c.FWidth, c.FHeight, rng);
            TColourGrid fast, expected, other;
            randomLayer(fast, c.FWidth, c.FHeight, c.FLayerTiles, rng);
            expected.SetSize(c.FWidth, c.FHeight);
            expected.SetDefaultColor(fast.DefaultColor());
            fast.CopyToGrid(expected);
            if (c.FSharedLayer) other.ShareFrom(fast);
            std::vector<uint32_t> before;
            if (c.FSharedLayer)
                for (int y = 0; y < c.FHeight; ++y)
                    for (int x = 0; x < c.FWidth; ++x) before.push_back(other.GetPixel(x, y));
            int x = 0, y = 0, w = c.FWidth, h = c.FHeight;
            if (!c.FWholeRect) {
                std::uniform_int_distribution<int> pos(-70, c.FWidth), len(0, c.FWidth + 140);
                x = pos(rng), y = pos(rng) % (c.FHeight + 70), w = len(rng), h = len(rng);
            }
            const uint32_t colour = rng();
            fast.FillThroughMask(mask, x, y, w, h, colour);
            referenceFillThroughMask(expected, mask, x, y, w, h, colour);
            // The plain form makes a tile wherever the mask has one, also for
            // nothing: after the compaction every edit ends with, the two
            // hold the same tiles.
            fast.Compact();
            expected.Compact();
            ASSERT_EQ(fast.TileCount(), expected.TileCount());
            for (int py = 0; py < (fast.LastTileY() + 1) * 64; ++py)
                for (int px = 0; px < (fast.LastTileX() + 1) * 64; ++px)
                    ASSERT_EQ(fast.GetPixel(px, py), expected.GetPixel(px, py))
                        << "at " << px << "," << py << " rect " << x << "," << y << " " << w << "x"
                        << h;
            if (c.FSharedLayer) {
                size_t i = 0;
                for (int py = 0; py < c.FHeight; ++py)
                    for (int px = 0; px < c.FWidth; ++px, ++i)
                        ASSERT_EQ(other.GetPixel(px, py), before[i]) << "shared tile written";
            }
        }
    }
    SetDabRowCode(TDabRowCode::Widest);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TColourGridFillThroughMask,
    testing::Values(TGridCase{"EmptyLayerWhole", 200, 130, false, false, true},
                    TGridCase{"EmptyLayerRandomRect", 200, 130, false, false, false},
                    TGridCase{"TiledLayerWhole", 190, 128, true, false, true},
                    TGridCase{"TiledLayerRandomRect", 190, 128, true, false, false},
                    TGridCase{"SharedTilesWhole", 130, 70, true, true, true},
                    TGridCase{"SharedTilesRandomRect", 130, 70, true, true, false},
                    TGridCase{"ExactTileMultiple", 128, 64, true, false, true},
                    TGridCase{"Narrow", 5, 300, true, false, false}),
    [](const testing::TestParamInfo<TGridCase>& info) { return info.param.FName; });

TEST(ColourGridFillThroughMaskTiles, MaskReadingZeroMakesNoTile) {
    // A mask tile of nothing (as a polygon's bounding tiles may hold) costs
    // the layer no tile; a full one makes the tile with the default's A.
    TColourGrid grid;
    grid.SetSize(200, 100);
    grid.SetDefaultColor(0x40FFFFFF);
    TMaskGrid mask;
    mask.SetSize(200, 100);
    mask.EnsureMaskTile(0, 0);
    mask.EnsureMaskTile(1, 0);
    mask.GetTile(1, 0)->FillValue(255);
    grid.FillThroughMask(mask, 0, 0, 200, 100, 0xFF102030);
    EXPECT_FALSE(grid.HasTile(0, 0));
    ASSERT_TRUE(grid.HasTile(1, 0));
    EXPECT_EQ(grid.GetPixel(64, 0), 0x40102030u);
    EXPECT_EQ(grid.GetPixel(127, 63), 0x40102030u);
    EXPECT_EQ(grid.TileCount(), 1);
}
