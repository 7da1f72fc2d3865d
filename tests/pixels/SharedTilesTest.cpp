// Copy on write of shared tiles: a grid that shares its tiles with another
// (an undo snapshot, a working copy, a checkpoint) must never see the
// other's writes, whichever write path they take.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pixels/ColourGrid.h"
#include "pixels/Dabs.h"
#include "pixels/MaskGrid.h"

namespace {

// Each test makes grids share tiles, changes one of them and reads the other, or checks which
// tiles a copy shares at all. The write paths sit in tables of named functions, so a new way of
// changing a grid is covered by adding one entry. Reading the kept grid before and after the
// write, over its full tile range, shows any change that leaks through a shared tile. The size is
// deliberately no multiple of the 64-pixel tile side: 200 x 150 gives 4 x 3 tiles, with 8 columns
// used in the last column and 22 rows in the last row.
constexpr int kW = 200;
constexpr int kH = 150;

// The fixed seed repeats the same noise in every run. Noise makes flips, shifts and rotations
// visible, which a flat colour would hide; the top byte is always 0xFF.
void paint(TColourGrid& grid) {
    std::mt19937 rng(7);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) grid.SetPixel(x, y, rng() | 0xFF000000u);
}

// Reads whole tiles, 256 x 192 pixels here, so a stray write beyond the width or height is noticed
// too.
std::vector<uint32_t> pixelsOf(const TColourGrid& grid) {
    std::vector<uint32_t> out;
    const int w = (grid.LastTileX() + 1) * kTileSide, h = (grid.LastTileY() + 1) * kTileSide;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.push_back(grid.GetPixel(x, y));
    return out;
}

// A named way to change a grid; the function receives whichever side of the sharing is to be
// written.
struct TColourWrite {
    std::string name;
    std::function<void(TColourGrid&)> write;
};

TEST(SharedTilesTest, EveryColourWritePathLeavesTheSharingGridAlone) {
    // The lambdas below hold mask, other and image by reference and use them in several entries,
    // so these must stay alive until the loop has ended.
    TMaskGrid mask;
    mask.SetSize(kW, kH);
    mask.FillValueRect(10, 10, 150, 100, 200);
    TColourGrid other;
    other.SetSize(kW, kH);
    other.Fill(0xFF123456u);
    TPixelBuffer image;
    image.SetSize(kW, kH);
    image.Fill(0xFF654321u);
    const std::vector<TColourWrite> writes = {
        {"SetPixel", [](TColourGrid& g) { g.SetPixel(70, 70, 1); }},
        {"SetPixelBlend", [](TColourGrid& g) { g.SetPixelBlend(70, 70, 0xFF00FF00u, 128); }},
        {"FillRect", [](TColourGrid& g) { g.FillRect(0, 0, kW, kH, 2); }},
        {"Fill", [](TColourGrid& g) { g.Fill(3); }},
        {"CopyRectTo target", [&](TColourGrid& g) { other.CopyRectTo(g, 0, 0, kW, kH, 5, 3); }},
        {"CopyRectTo aligned", [&](TColourGrid& g) { other.CopyTo(g, 0, 0); }},
        {"CopyToGrid then write",
         [&](TColourGrid& g) {
             // The grid now shares tiles with other in place of its former partner, and the write
             // that follows has to part from that new sharing.
             other.CopyToGrid(g);
             g.SetPixel(1, 1, 9);
         }},
        {"AssignFrom", [&](TColourGrid& g) { g.AssignFrom(image); }},
        {"PutRect", [&](TColourGrid& g) { g.PutRect(image, 0, 0, 100, 100, 3, 3); }},
        {"FillThroughMask",
         [&](TColourGrid& g) { g.FillThroughMask(mask, 0, 0, kW, kH, 0xFF0000FFu); }},
        {"BlurThroughMask target",
         [&](TColourGrid& g) { other.BlurThroughMask(g, mask, nullptr, 0, 0, kW, kH); }},
        {"BlurThroughMask into itself",
         [&](TColourGrid& g) { g.BlurThroughMask(g, mask, nullptr, 0, 0, kW, kH); }},
        {"FlipVertical", [](TColourGrid& g) { g.FlipVertical(); }},
        {"FlipHorizontal", [](TColourGrid& g) { g.FlipHorizontal(); }},
        {"Negate", [](TColourGrid& g) { g.Negate(); }},
        {"Rotate180To itself", [](TColourGrid& g) { g.Rotate180To(g); }},
        {"Rotate180To target", [&](TColourGrid& g) { other.Rotate180To(g); }},
        {"GetTile", [](TColourGrid& g) { g.GetTile(1, 1)->pixelRow(3)[3] = 4; }},
        {"ColorDiscDab",
         [](TColourGrid& g) { ColorDiscDab(g, 0xFF00FF, false, 80, 80, 30, 1.0f); }},
        {"Compact after fill",
         [](TColourGrid& g) {
             // Filling with the default colour first means Compact runs on tiles that hold nothing
             // else.
             g.Fill(g.DefaultColor());
             g.Compact();
         }},
        // Changes to the slot table alone, which the sharing grid must not
        // see either.
        {"FreeTile", [](TColourGrid& g) { g.FreeTile(1, 1); }},
        {"FreeTiles", [](TColourGrid& g) { g.FreeTiles(); }},
        {"SetSize", [](TColourGrid& g) { g.SetSize(kW, kH); }},
        {"EnsureTile then write",
         [](TColourGrid& g) {
             // Slot (0,0) is shared at first. Once it is freed and ensured again, a write through
             // the raw row pointer must land in a tile of this grid's own.
             g.FreeTile(0, 0);
             g.EnsureTile(0, 0);
             g.GetTile(0, 0)->pixelRow(0)[0] = 5;
         }},
    };
    for (const TColourWrite& c : writes) {
        SCOPED_TRACE(c.name);
        for (int direction = 0; direction < 2; ++direction) {
            // Both sides of the sharing: writing the copy and writing the
            // original.
            TColourGrid original;
            // Fresh grids for each direction keep one write from affecting the next check.
            original.SetSize(kW, kH);
            paint(original);
            TColourGrid copy;
            copy.SetSize(kW, kH);
            original.CopyToGrid(copy);
            // Without real sharing the comparison below would pass whatever the write does, so the
            // test stops here.
            ASSERT_TRUE(copy.TileShared(1, 1));
            TColourGrid& written = direction == 0 ? copy : original;
            const TColourGrid& kept = direction == 0 ? original : copy;
            // Taken after the sharing is set up and before the write, so the write alone can
            // explain a difference.
            const std::vector<uint32_t> before = pixelsOf(kept);
            c.write(written);
            EXPECT_EQ(pixelsOf(kept), before);
        }
    }
}

TEST(SharedTilesTest, WholeTilesAreSharedAndPartialOnesCopied) {
    TColourGrid layer;
    layer.SetSize(kW, kH);
    paint(layer);
    TColourGrid snapshot;
    snapshot.SetSize(kW, kH);
    layer.CopyRectTo(snapshot, 0, 0, kW, kH, 0, 0);
    // Interior tiles are whole; the last column (200 = 3 * 64 + 8) is not.
    EXPECT_TRUE(snapshot.TileShared(0, 0));
    // Tile (2,1) spans x 128 to 191 and y 64 to 127, wholly inside the copied area; tile (3,0)
    // starts at x 192 and has only 8 columns in it.
    EXPECT_TRUE(snapshot.TileShared(2, 1));
    EXPECT_FALSE(snapshot.TileShared(3, 0));
    // The comparison includes the area past 200 x 150, so partly copied tiles must agree there as
    // well.
    EXPECT_EQ(pixelsOf(snapshot), pixelsOf(layer));
    // An unaligned copy shares nothing but gives the same pixels.
    TColourGrid shifted;
    shifted.SetSize(kW, kH);
    // Moved by one pixel, target tile (1,0) draws on source columns 63 to 126, which lie in two
    // tiles, so no single tile could be shared. Source pixel 64 lands at 65.
    layer.CopyRectTo(shifted, 0, 0, kW, kH, 1, 0);
    EXPECT_FALSE(shifted.TileShared(1, 0));
    EXPECT_EQ(shifted.GetPixel(65, 5), layer.GetPixel(64, 5));
}

struct TMaskWrite {
    std::string name;
    std::function<void(TMaskGrid&)> write;
};

TEST(SharedTilesTest, EveryMaskWritePathLeavesTheSharingGridAlone) {
    TMaskGrid source;
    source.SetSize(kW, kH);
    source.FillValueRect(0, 0, 90, 90, 77);
    const TPixelPoint triangle[3] = {{0, 0}, {190, 10}, {40, 140}};
    const std::vector<TMaskWrite> writes = {
        {"SetValueBlend", [](TMaskGrid& m) { m.SetValueBlend(70, 70, 255, 1); }},
        {"FillValue", [](TMaskGrid& m) { m.FillValue(5); }},
        {"FillValueRect", [](TMaskGrid& m) { m.FillValueRect(3, 3, 100, 100, 6); }},
        {"ClearValues", [](TMaskGrid& m) { m.ClearValues(); }},
        {"CopyMaskTo target", [&](TMaskGrid& m) { source.CopyMaskTo(m, 0, 0, kW, kH, 7, 7); }},
        {"FillSpanX", [](TMaskGrid& m) { m.FillSpanX(70, 255, false, 1.0, 0, 190); }},
        {"FillSpanY", [](TMaskGrid& m) { m.FillSpanY(70, 255, false, 1.0, 0, 140); }},
        {"FillPolygon", [&](TMaskGrid& m) { m.FillPolygon(triangle, 3); }},
        {"GetTile", [](TMaskGrid& m) { m.GetTile(1, 1)->rowStart(2)[2] = 3; }},
        {"MaskDiscDab", [](TMaskGrid& m) { MaskDiscDab(m, 255, 80, 80, 30, 1.0f, false); }},
    };
    // Here only the copy is written and the original is watched, unlike the colour test, which
    // tries both directions.
    for (const TMaskWrite& c : writes) {
        SCOPED_TRACE(c.name);
        TMaskGrid original;
        original.SetSize(kW, kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                original.SetValueBlend(x, y, 255, static_cast<uint8_t>(x * 7 + y));
        TMaskGrid copy;
        // The copy gets no SetSize of its own; what it holds comes from ShareFrom alone.
        copy.ShareFrom(original);
        ASSERT_TRUE(copy.TileShared(1, 1));
        std::vector<uint8_t> before;
        // 192 x 256 is the full range of 3 x 4 tiles for this size, written out as numbers, so it
        // has to follow any change of kW or kH.
        for (int y = 0; y < 192; ++y)
            for (int x = 0; x < 256; ++x) before.push_back(original.GetValue(x, y));
        c.write(copy);
        std::vector<uint8_t> after;
        for (int y = 0; y < 192; ++y)
            for (int x = 0; x < 256; ++x) after.push_back(original.GetValue(x, y));
        EXPECT_EQ(after, before);
    }
}

}  // namespace
