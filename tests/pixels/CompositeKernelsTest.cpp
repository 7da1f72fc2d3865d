// The compositing row kernels (ColourGridCompositingRows.cpp and the AVX2
// file) against their plain reference, and the stack walk that composites
// all layers of one image tile at a time against compositing layer after
// layer with the pixel buffers' reference blends.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "pixels/ColourGrid.h"
#include "pixels/ColourGridCompositing.h"

namespace {

const TCompositeMode kModes[] = {TCompositeMode::Multiply, TCompositeMode::Add,
                                 TCompositeMode::Subtract};
// The tests walk this whole list and pass over what CompositeKernelAvailable refuses, so on a
// machine without AVX2 they pass without having tried that kernel.
const TCompositeKernel kKernels[] = {TCompositeKernel::Plain, TCompositeKernel::Sse2,
                                     TCompositeKernel::Avx2};

const char* modeName(TCompositeMode mode) {
    switch (mode) {
        case TCompositeMode::Multiply:
            return "multiply";
        case TCompositeMode::Add:
            return "add";
        case TCompositeMode::Subtract:
            return "subtract";
    }
    // Reached only by a value outside the three modes; without it the function would run off its
    // end with no result.
    return "?";
}

// Random pixels with the channel extremes 0 and 255 drawn often, since the
// saturating and dividing steps go wrong there first.
uint32_t randomPixel(std::mt19937& rng) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t pick = rng() % 8;
        // Each extreme comes up in about 13 of 100 channels (1/8 from the pick, plus a few from
        // the free draw), against 1 in 256 for plain random bytes. A is drawn the same way.
        const uint32_t channel = pick == 0 ? 0 : (pick == 1 ? 255 : rng() & 0xFF);
        out |= channel << shift;
    }
    return out;
}

void fillRandom(TPixelBuffer& buffer, std::mt19937& rng) {
    for (int y = 0; y < buffer.Height(); ++y)
        for (int x = 0; x < buffer.Width(); ++x) buffer.SetPixel(x, y, randomPixel(rng));
}

// Reads through GetPixel from the top row down, so two images compare equal by content, however
// their rows lie in memory.
std::vector<uint32_t> pixelsOf(const TPixelBuffer& image) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) pixels.push_back(image.GetPixel(x, y));
    return pixels;
}

// The pixel buffer's own reference blend of the mode (per pixel through
// GetPixel and SetPixel).
void referenceBlend(TCompositeMode mode, const TPixelBuffer& source, TPixelBuffer& destination,
                    int sx, int sy, int w, int h, int dx, int dy, int opacity) {
    // All three blends take the same arguments: the rectangle in the source, then the place in the
    // destination. The destination is changed in place, so callers pass a copy they made
    // beforehand.
    switch (mode) {
        case TCompositeMode::Multiply:
            referenceMultiplyRect(source, destination, sx, sy, w, h, dx, dy, opacity);
            break;
        case TCompositeMode::Add:
            referenceAddRect(source, destination, sx, sy, w, h, dx, dy, opacity);
            break;
        case TCompositeMode::Subtract:
            referenceSubtractRect(source, destination, sx, sy, w, h, dx, dy, opacity);
            break;
    }
}

// Every pair of destination and source bytes, at every opacity, through
// every kernel the machine has: the three channels of a pixel carry three
// of the 65536 pairs, and A carries a fourth that must come out unchanged.
TEST(CompositeKernels, EveryBytePairAtEveryOpacityMatchesThePlainForm) {
    std::vector<uint32_t> destination, source;
    // Three pairs go into each pixel, which makes 21846 pixels for the 65536 pairs.
    for (uint32_t pair = 0; pair < 65536; pair += 3) {
        uint32_t d = 0, s = 0;
        for (uint32_t k = 0; k < 3; ++k) {
            // The last pixel starts at pair 65535, and its other two channels wrap round to pairs
            // 0 and 1.
            const uint32_t p = (pair + k) & 0xFFFF;
            // The high byte of the pair becomes the destination channel and the low byte the
            // source channel. Pair 258 = 0x0102 gives 1 and 2 in the lowest channel, 0x0103 gives
            // 1 and 3 in the next, so d = 0x010101 and s = 0x040302.
            d |= (p >> 8) << (8 * k);
            s |= (p & 0xFF) << (8 * k);
        }
        // The shift binds tighter than the |, so the byte lands in A. The factors 7 and 13 make
        // the A bytes of the two rows differ in most pixels, so a kernel that took A from the
        // source would show.
        destination.push_back(d | ((pair * 7) & 0xFF) << 24);
        source.push_back(s | ((pair * 13) & 0xFF) << 24);
    }
    const int count = static_cast<int>(destination.size());
    for (TCompositeKernel kernel : kKernels) {
        if (!CompositeKernelAvailable(kernel)) continue;
        for (TCompositeMode mode : kModes) {
            // Starts at 1; a layer of opacity 0 is covered by the stack test further down.
            for (int opacity = 1; opacity <= 255; ++opacity) {
                std::vector<uint32_t> expected = destination;
                referenceCompositeRow(mode, opacity, expected.data(), source.data(), count);
                // A fresh copy each time, because a kernel works in place and would otherwise
                // start from the result of the previous opacity.
                std::vector<uint32_t> actual = destination;
                // Filled by hand because the pixels are in plain vectors; MakeCompositePiece, used
                // further down, starts from pixel buffers.
                TCompositePiece piece;
                piece.FDestination = actual.data();
                piece.FSource = source.data();
                piece.FWidth = count;
                piece.FHeight = 1;
                CompositePieceWith(kernel, mode, opacity, piece);
                ASSERT_EQ(actual, expected) << "kernel " << static_cast<int>(kernel) << ", "
                                            << modeName(mode) << " at " << opacity;
            }
        }
    }
}

// The plain form itself is the rule the pixel buffers state: it matches
// their per-pixel reference blends on whole tiles.
TEST(CompositeKernels, PlainFormIsThePixelBufferRule) {
    // The test above measures the kernels against referenceCompositeRow. This one ties that
    // function to the pixel buffers' blends, so together they show that the kernels follow the
    // buffers' rule.
    std::mt19937 rng(5);
    for (TCompositeMode mode : kModes) {
        for (int opacity : {1, 2, 100, 128, 254, 255}) {
            TPixelBuffer source, destination;
            source.SetSize(64, 64);
            destination.SetSize(64, 64);
            fillRandom(source, rng);
            fillRandom(destination, rng);
            TPixelBuffer expected;
            expected.SetSize(64, 64);
            // Has to happen before either blend, so that both start from the same pixels.
            destination.CopyTo(expected, 0, 0);
            referenceBlend(mode, source, expected, 0, 0, 64, 64, 0, 0, opacity);
            // Works on the raw rows of the buffers, one call per row, while the expected image was
            // blended as one rectangle.
            for (int y = 0; y < 64; ++y)
                referenceCompositeRow(mode, opacity, destination.pixelRow(y), source.pixelRow(y),
                                      64);
            ASSERT_EQ(pixelsOf(destination), pixelsOf(expected))
                << modeName(mode) << " at " << opacity;
        }
    }
}

// Pieces of random tiles at every offset and width (so every tail length of
// the wide loops), into a larger bottom-up image, with a next piece to
// prefetch that must stay untouched.
TEST(CompositeKernels, RandomTilePiecesMatchTheReferenceBlends) {
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> offset(0, 63);
    const int opacities[] = {1, 64, 127, 128, 200, 254, 255};
    for (TCompositeKernel kernel : kKernels) {
        if (!CompositeKernelAvailable(kernel)) continue;
        for (TCompositeMode mode : kModes) {
            for (int opacity : opacities) {
                for (int round = 0; round < 12; ++round) {
                    TPixelBuffer tile, nextTile, image;
                    tile.SetSize(64, 64);
                    nextTile.SetSize(64, 64);
                    image.SetSize(150, 90);
                    fillRandom(tile, rng);
                    fillRandom(nextTile, rng);
                    fillRandom(image, rng);
                    const int left = offset(rng), top = offset(rng);
                    // The width is 1..64 - left, so a piece is never empty and never leaves its
                    // tile: left = 63 allows only width 1. The height follows the same rule.
                    const int width = 1 + static_cast<int>(rng() % (64 - left));
                    const int height = 1 + static_cast<int>(rng() % (64 - top));
                    // Keeps the piece inside the image: a width of 64 gives dx 0..86, and 86 + 64
                    // = 150 ends exactly at the right edge.
                    const int dx = static_cast<int>(rng() % (150 - width + 1));
                    const int dy = static_cast<int>(rng() % (90 - height + 1));
                    TPixelBuffer expected;
                    expected.SetSize(150, 90);
                    image.CopyTo(expected, 0, 0);
                    // Needs the tile and the untouched copy of the image only, so it can run
                    // before the kernel. The kernel then writes to the image itself.
                    referenceBlend(mode, tile, expected, left, top, width, height, dx, dy, opacity);
                    const std::vector<uint32_t> nextBefore = pixelsOf(nextTile);
                    const TCompositePiece piece =
                        MakeCompositePiece(image, dx, dy, tile, left, top, width, height);
                    // A whole tile aimed at the image's top left corner. Were it composited
                    // instead of only prefetched, the image would differ from the expected one
                    // there.
                    const TCompositePiece next =
                        MakeCompositePiece(image, 0, 0, nextTile, 0, 0, 64, 64);
                    CompositePieceWith(kernel, mode, opacity, piece, &next);
                    ASSERT_EQ(pixelsOf(image), pixelsOf(expected))
                        << "kernel " << static_cast<int>(kernel) << ", " << modeName(mode) << " at "
                        << opacity << ", piece " << left << "," << top << " " << width << "x"
                        << height;
                    // The image comparison would not notice a write into the next tile itself, so
                    // its pixels are compared as well.
                    ASSERT_EQ(pixelsOf(nextTile), nextBefore);
                }
            }
        }
    }
}

// ---- The stack walk ------------------------------------------------------------

struct TStackCase {
    // The name serves the failure message only; the four numbers are the rectangle that gets
    // composited, in canvas pixels.
    const char* name;
    int x, y, w, h;
};

// A sparse random grid of the canvas size: tiles in about a third of the
// slots, the edge tiles included.
void randomSparseGrid(TColourGrid& grid, int width, int height, std::mt19937& rng) {
    grid.SetSize(width, height);
    for (int ty = 0; ty <= grid.LastTileY(); ++ty) {
        for (int tx = 0; tx <= grid.LastTileX(); ++tx) {
            // An empty slot must leave the image below as it is, so most slots stay empty and the
            // walk meets images tiles with few, many or no layers.
            if (rng() % 3 != 0) continue;
            grid.EnsureTile(tx, ty);
            // Fills the full 64 x 64 pixels. On a canvas 200 wide, tile 3 runs from 192 to 255, so
            // the walk has to cut off random pixels past the edge.
            fillRandom(*grid.GetTile(tx, ty), rng);
        }
    }
}

TEST(CompositeLayers, MatchesCompositingLayerAfterLayer) {
    constexpr int kWidth = 200, kHeight = 150;
    std::mt19937 rng(2024);
    const int opacities[] = {255, 128, 1, 0, 200, 64, 255, 17};
    // Made at full length at once: the layers keep pointers to these grids, and a vector that grew
    // later could move them.
    std::vector<TColourGrid> grids(8);
    std::vector<TCompositeLayer> layers;
    for (size_t i = 0; i < grids.size(); ++i) {
        randomSparseGrid(grids[i], kWidth, kHeight, rng);
        // The modes repeat in the order Multiply, Add, Subtract, so neighbouring layers differ in
        // mode and a wrong layer order shows in the result.
        layers.push_back({&grids[i], kModes[i % 3], opacities[i]});
    }
    // The rectangles meet the 64-pixel tile grid in different ways. The strip covers x 3..193 and
    // so ends two pixels into tile 3, and the single pixel (127, 63) is the last column of tile 1
    // and the last row of tile 0.
    const TStackCase cases[] = {
        {"whole canvas", 0, 0, kWidth, kHeight},
        {"one tile", 64, 64, 64, 64},
        {"straddling four tiles", 40, 30, 64, 64},
        {"odd strip", 3, 97, 191, 5},
        {"one pixel", 127, 63, 1, 1},
        {"edge tiles", 150, 100, 50, 50},
    };
    const uint32_t paper = 0xFFE0D0C0;
    for (const TStackCase& c : cases) {
        TPixelBuffer image, expected;
        image.SetSize(kWidth, kHeight);
        // Old random contents show two things: the paper has to replace them inside the rectangle,
        // and outside it they must survive.
        fillRandom(image, rng);
        expected.SetSize(kWidth, kHeight);
        image.CopyTo(expected, 0, 0);
        expected.FillRect(c.x, c.y, c.w, c.h, paper);
        for (const TCompositeLayer& layer : layers) {
            // A layer of opacity 0 leaves no trace in the expected image, so CompositeLayersTo
            // must treat it as absent.
            if (layer.FOpacity == 0) continue;
            const TColourGrid& grid = *layer.FGrid;
            // The tiles of one layer don't overlap, so their order is free. The order of the
            // layers is not, since each blend reads what the layers before it left.
            for (int ty = 0; ty <= grid.LastTileY(); ++ty) {
                for (int tx = 0; tx <= grid.LastTileX(); ++tx) {
                    const TPixelBuffer* tile = grid.GetTile(tx, ty);
                    if (!tile) continue;
                    // The tile's part inside the rectangle, in tile terms.
                    const int left = std::max(0, c.x - tx * 64);
                    const int top = std::max(0, c.y - ty * 64);
                    // For the rectangle at x = 40, w = 64, tile 0 gives left 40 and right 64, and
                    // tile 1 gives left 0 and right 104 - 64 = 40.
                    const int right = std::min(64, c.x + c.w - tx * 64);
                    const int bottom = std::min(64, c.y + c.h - ty * 64);
                    // A tile off the rectangle ends up with right at or below left: tile 2 of the
                    // same example has left 0 and right 104 - 128 = -24.
                    if (right <= left || bottom <= top) continue;
                    // The target position adds the tile's origin back: tile 0 of the example lands
                    // at x = 40 and tile 1 at x = 64, so the parts join without a gap.
                    referenceBlend(layer.FMode, *tile, expected, left, top, right - left,
                                   bottom - top, tx * 64 + left, ty * 64 + top, layer.FOpacity);
                }
            }
        }
        CompositeLayersTo(image, c.x, c.y, c.w, c.h, paper, layers.data(),
                          static_cast<int>(layers.size()));
        // EXPECT rather than ASSERT, so a failing rectangle doesn't keep the remaining ones from
        // being tried.
        EXPECT_EQ(pixelsOf(image), pixelsOf(expected)) << c.name;
    }
}

TEST(CompositeLayers, WithoutLayersFillsThePaperOnly) {
    TPixelBuffer image;
    image.SetSize(100, 80);
    image.Fill(0xFF123456);
    // A null layer pointer is allowed with a count of 0; the paper is still laid.
    CompositeLayersTo(image, 10, 20, 70, 30, 0xFFFFFFFF, nullptr, 0);
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 100; ++x) {
            // The area covers x 10..79 and y 20..49, and the scan of the whole image shows that
            // nothing around it was touched.
            const bool inside = x >= 10 && x < 80 && y >= 20 && y < 50;
            ASSERT_EQ(image.GetPixel(x, y), inside ? 0xFFFFFFFFu : 0xFF123456u) << x << "," << y;
        }
    }
}

}  // namespace
