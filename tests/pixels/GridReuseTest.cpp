// The faster forms of the grid operations that strokes repeat over whole
// grids (copying a layer into a working copy that already has tiles,
// clearing a mask that is mostly clear, filling whole-width rectangles,
// the mask disc) against their plain forms on random input.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "pixels/ColourGrid.h"
#include "pixels/Dabs.h"
#include "pixels/MaskBuffer.h"

namespace {

// Random tiles of random content over a grid of the given size, the rest
// left empty.
void scatterTiles(TColourGrid& grid, std::mt19937& rng, int percent) {
    for (int ty = 0; ty <= grid.LastTileY(); ++ty)
        for (int tx = 0; tx <= grid.LastTileX(); ++tx) {
            if (static_cast<int>(rng() % 100) >= percent) continue;
            for (int k = 0; k < 40; ++k)
                grid.SetPixel(tx * kTileSide + static_cast<int>(rng() % kTileSide),
                              ty * kTileSide + static_cast<int>(rng() % kTileSide), rng());
        }
}

void scatterValues(TMaskGrid& mask, std::mt19937& rng, int count, int spanX, int spanY) {
    for (int k = 0; k < count; ++k)
        mask.SetValueBlend(static_cast<int>(rng() % spanX), static_cast<int>(rng() % spanY), 255,
                           static_cast<uint8_t>(rng()));
}

void expectSameGrids(const TColourGrid& a, const TColourGrid& b) {
    ASSERT_EQ(a.DefaultColor(), b.DefaultColor());
    for (int ty = 0; ty < kTileSlotsPerSide; ++ty)
        for (int tx = 0; tx < kTileSlotsPerSide; ++tx) ASSERT_EQ(a.HasTile(tx, ty), b.HasTile(tx, ty));
    const int w = (a.LastTileX() + 1) * kTileSide, h = (a.LastTileY() + 1) * kTileSide;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(a.GetPixel(x, y), b.GetPixel(x, y)) << x << "," << y;
}

void expectSameMasks(const TMaskGrid& a, const TMaskGrid& b) {
    for (int ty = 0; ty < kTileSlotsPerSide; ++ty)
        for (int tx = 0; tx < kTileSlotsPerSide; ++tx) ASSERT_EQ(a.HasTile(tx, ty), b.HasTile(tx, ty));
    const int w = (a.LastTileX() + 1) * kTileSide, h = (a.LastTileY() + 1) * kTileSide;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(a.GetValue(x, y), b.GetValue(x, y)) << x << "," << y;
}

// The same values everywhere (also past the grid's edge inside its last
// tiles); the first mask holds no tile the second lacks.
void expectSameValuesNoExtraTiles(const TMaskGrid& a, const TMaskGrid& b) {
    for (int ty = 0; ty < kTileSlotsPerSide; ++ty)
        for (int tx = 0; tx < kTileSlotsPerSide; ++tx)
            if (a.HasTile(tx, ty)) {
                ASSERT_TRUE(b.HasTile(tx, ty)) << tx << "," << ty;
            }
    const int w = (a.LastTileX() + 1) * kTileSide, h = (a.LastTileY() + 1) * kTileSide;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(a.GetValue(x, y), b.GetValue(x, y)) << x << "," << y;
}

// A random disc for the dab comparisons: a centre (fractional, sometimes
// negative), a radius that is tiny, small, medium or large in turn, and an
// alpha that now and then lies above 1.
struct TRandomDisc {
    float x, y, r, a;
};

TRandomDisc randomDisc(std::mt19937& rng, int round) {
    std::uniform_real_distribution<float> pos(-20.0f, 200.0f), unit(0.0f, 1.0f);
    TRandomDisc disc;
    disc.x = pos(rng);
    disc.y = pos(rng);
    switch (round % 4) {
        case 0:
            disc.r = unit(rng) * 1.5f;
            break;
        case 1:
            disc.r = 1 + unit(rng) * 3;
            break;
        case 2:
            disc.r = 3 + unit(rng) * 12;
            break;
        default:
            disc.r = unit(rng) * 90;
            break;
    }
    disc.a = round % 7 == 0 ? 1 + unit(rng) : unit(rng);
    return disc;
}

}  // namespace

// Copying into a grid that already holds tiles (which the copy now reuses
// in place) gives exactly what copying into an empty grid gives, also when
// the two grids differ in size and default colour.
TEST(GridReuse, CopyToGridOverExistingTilesEqualsCopyIntoEmptyGrid) {
    std::mt19937 rng(7);
    const int sizes[][2] = {{200, 130}, {128, 64}, {64, 300}, {7, 5}, {500, 20}};
    for (int round = 0; round < 20; ++round) {
        const auto& s = sizes[round % 5];
        const auto& t = sizes[(round / 5 + round) % 5];
        SCOPED_TRACE(testing::Message() << "round " << round);
        TColourGrid source, reused, fresh;
        source.SetSize(s[0], s[1]);
        source.SetDefaultColor(round % 2 ? 0xFFFFFF : 0x000000);
        scatterTiles(source, rng, 60);
        reused.SetSize(t[0], t[1]);
        fresh.SetSize(t[0], t[1]);
        reused.SetDefaultColor(0x123456);
        scatterTiles(reused, rng, 70);
        source.CopyToGrid(reused);
        source.CopyToGrid(fresh);
        expectSameGrids(reused, fresh);
        EXPECT_EQ(reused.TileMemory(), fresh.TileMemory());
        EXPECT_EQ(reused.Width(), t[0]);
        EXPECT_EQ(reused.Height(), t[1]);
    }
}

// ClearValues leaves the mask reading exactly as FillValue(0) does: 0 over
// the grid, while values past the grid's edge in its last tiles are left as
// FillValue leaves them; it creates no tile (an empty slot reads 0).
TEST(GridReuse, ClearValuesEqualsFillValueZero) {
    std::mt19937 rng(11);
    const int sizes[][2] = {{200, 130}, {128, 128}, {64, 1}, {1, 1}, {300, 70}};
    for (int round = 0; round < 25; ++round) {
        const auto& s = sizes[round % 5];
        SCOPED_TRACE(testing::Message() << "round " << round);
        TMaskGrid fast, plain;
        fast.SetSize(s[0], s[1]);
        plain.SetSize(s[0], s[1]);
        // Some rounds clear a mask that is already clear or has no tiles.
        const int count = round % 3 == 0 ? 0 : static_cast<int>(rng() % 400);
        std::mt19937 copy = rng;
        scatterValues(fast, rng, count, s[0] + 64, s[1] + 64);
        scatterValues(plain, copy, count, s[0] + 64, s[1] + 64);
        if (round % 4 == 1) {
            fast.FillValue(0);
            plain.FillValue(0);
        }
        const int tilesBefore = fast.TileCount();
        fast.ClearValues();
        plain.FillValue(0);
        expectSameValuesNoExtraTiles(fast, plain);
        EXPECT_EQ(fast.TileCount(), tilesBefore);
    }
}

// ClearValues skips tiles that nobody was given since it last cleared them;
// every way of writing a mask between two clears must still be undone. A
// mask used stroke after stroke, each time written another way, against the
// same mask cleared with FillValue(0).
TEST(GridReuse, ClearValuesAfterEveryKindOfWriteEqualsFillValueZero) {
    std::mt19937 rng(13);
    TMaskGrid fast, plain, source;
    fast.SetSize(300, 200);
    plain.SetSize(300, 200);
    source.SetSize(300, 200);
    scatterValues(source, rng, 500, 320, 256);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const float x = static_cast<float>(rng() % 340) - 20, y = static_cast<float>(rng() % 240) - 20;
        const float r = 1 + static_cast<float>(rng() % 40);
        const int rx = static_cast<int>(rng() % 320) - 10, ry = static_cast<int>(rng() % 220) - 10;
        const int rw = static_cast<int>(rng() % 120), rh = static_cast<int>(rng() % 120);
        for (TMaskGrid* mask : {&fast, &plain}) {
            switch (round % 6) {
                case 0: MaskDiscDab(*mask, 255, x, y, r, 1.0f, false); break;
                case 1: mask->FillValueRect(rx, ry, rw, rh, 77); break;
                case 2: source.CopyMaskTo(*mask, rx, ry, rw, rh, rx / 2, ry / 2); break;
                case 3: mask->FillSpanX(ry, 255, true, 1.0, x, x + r * 3); break;
                case 4: {
                    const TPixelPoint corners[] = {{rx, ry}, {rx + rw, ry + 10}, {rx + 5, ry + rh}};
                    mask->FillPolygon(corners, 3);
                    break;
                }
                default: mask->SetValueBlend(rx, ry, 255, 200); break;
            }
        }
        // Past the grid's edge inside its last tiles too, which neither
        // clear reaches.
        fast.SetValueBlend(305, 199, 255, 9);
        plain.SetValueBlend(305, 199, 255, 9);
        expectSameValuesNoExtraTiles(fast, plain);
        fast.ClearValues();
        plain.FillValue(0);
        expectSameValuesNoExtraTiles(fast, plain);
    }
}

// TMaskBuffer::FillValueRect writes a rectangle as wide as the buffer in one
// run; the result must be that of filling it pixel by pixel.
TEST(GridReuse, FillValueRectMatchesAPixelByPixelFill) {
    std::mt19937 rng(5);
    for (int round = 0; round < 300; ++round) {
        const int w = 1 + static_cast<int>(rng() % 70), h = 1 + static_cast<int>(rng() % 70);
        TMaskBuffer buffer;
        buffer.SetSize(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) buffer.rowStart(y)[x] = static_cast<uint8_t>(rng());
        uint8_t expected[70][70];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) expected[y][x] = buffer.rowStart(y)[x];
        // Whole-width rectangles half the time, some reaching past the edges.
        const bool whole = rng() & 1;
        const int rx = whole ? -static_cast<int>(rng() % 3) : static_cast<int>(rng() % (w + 4)) - 2;
        const int rw = whole ? w + 4 : static_cast<int>(rng() % (w + 4));
        const int ry = static_cast<int>(rng() % (h + 4)) - 2;
        const int rh = static_cast<int>(rng() % (h + 4));
        const uint8_t value = static_cast<uint8_t>(rng());
        buffer.FillValueRect(rx, ry, rw, rh, value);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (x >= rx && x < rx + rw && y >= ry && y < ry + rh) expected[y][x] = value;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(buffer.rowStart(y)[x], expected[y][x]) << x << "," << y;
    }
}

// The mask disc works its coverage out per row from interval overlaps; the
// plain form counts the 5 x 5 samples of every pixel; the inside of a large
// disc is raised as one run. Small and large radii, fractional and negative
// centres, with and without falloff.
TEST(GridReuse, MaskDiscDabMatchesThePlainFormOverManyDiscs) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 1500; ++round) {
        // Alphas above 1 give coverages past 255, which wrap as bytes.
        const auto [x, y, r, a] = randomDisc(rng, round);
        const bool falloff = rng() & 1;
        const int value = round % 3 == 0 ? static_cast<int>(rng() % 256) : 255;
        SCOPED_TRACE(testing::Message() << x << " " << y << " " << r << " " << a << " " << falloff);
        TMaskGrid fast, plain;
        fast.SetSize(190, 170);
        plain.SetSize(190, 170);
        const int count = static_cast<int>(rng() % 200);
        std::mt19937 copy = rng;
        scatterValues(fast, rng, count, 256, 256);
        scatterValues(plain, copy, count, 256, 256);
        MaskDiscDab(fast, value, x, y, r, a, falloff);
        referenceMaskDiscDab(plain, value, x, y, r, a, falloff);
        expectSameMasks(fast, plain);
    }
}

// The colour disc the same way (4 x 4 samples, soft rim or not), and its
// blend written straight into the tile row against SetPixelBlend.
TEST(GridReuse, ColorDiscDabMatchesThePlainFormOverManyDiscs) {
    std::mt19937 rng(4048);
    for (int round = 0; round < 1500; ++round) {
        const auto [x, y, r, a] = randomDisc(rng, round);
        const bool edge = rng() & 1;
        SCOPED_TRACE(testing::Message() << x << " " << y << " " << r << " " << a << " " << edge);
        TColourGrid fast, plain;
        fast.SetSize(190, 170);
        plain.SetSize(190, 170);
        fast.SetDefaultColor(0x808080);
        plain.SetDefaultColor(0x808080);
        for (int k = 0; k < 200; ++k) {
            const int px = static_cast<int>(rng() % 256), py = static_cast<int>(rng() % 256);
            const uint32_t c = rng();
            fast.SetPixel(px, py, c);
            plain.SetPixel(px, py, c);
        }
        const uint32_t colour = rng();
        ColorDiscDab(fast, colour, edge, x, y, r, a);
        referenceColorDiscDab(plain, colour, edge, x, y, r, a);
        expectSameGrids(fast, plain);
    }
}
