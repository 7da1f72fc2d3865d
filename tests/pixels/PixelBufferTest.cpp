/*
 * Checks 32-bit pixel buffers: their sizes, memory layout, single pixels, fills and transfers,
 * including transfers of a buffer onto itself. Most tests compare with values worked out by hand.
 * The last one runs random images and rectangles through the member functions and through plain
 * reference functions, and both results must agree byte for byte. For that, fillRandom makes the
 * input, copyWhole gives both sides the same start and samePixels compares them. The random
 * engines have fixed seeds, so a failing round comes back on the next run with the same standard
 * library.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "pixels/PixelBuffer.h"

namespace {

// One 32-bit draw fills all four channels, so A is random too and a loop that wrongly touches it
// shows up.
void fillRandom(TPixelBuffer& image, std::mt19937& random) {
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) image.SetPixel(x, y, random());
}

void fillRandom(TMaskBuffer& mask, std::mt19937& random) {
    for (int y = 0; y < mask.Height(); ++y)
        for (int x = 0; x < mask.Width(); ++x) {
            // Plenty of the special values 0 and 255.
            const uint32_t v = random() % 6;
            // Two of the six outcomes force 0 or 255, so about a third of the mask takes the
            // special values; the rest is a random byte.
            mask.rowStart(y)[x] = v == 0 ? 0 : v == 1 ? 255 : static_cast<uint8_t>(random());
        }
}

// The sizes are compared first, so memcmp never runs past the smaller buffer. A counts as well,
// unlike in IsUniform.
bool samePixels(const TPixelBuffer& a, const TPixelBuffer& b) {
    return a.Width() == b.Width() && a.Height() == b.Height() &&
           std::memcmp(a.Bits(), b.Bits(), static_cast<size_t>(a.Width()) * a.Height() * 4) == 0;
}

// The target gets its size first because CopyTo clips to the target; a smaller one would receive
// only part of the image.
void copyWhole(const TPixelBuffer& from, TPixelBuffer& to) {
    to.SetSize(from.Width(), from.Height());
    from.CopyTo(to, 0, 0);
}

}  // namespace

TEST(PixelBufferTest, SizeRules) {
    TPixelBuffer buffer;
    EXPECT_EQ(buffer.Width(), 4);
    EXPECT_EQ(buffer.Height(), 4);
    // A new size starts every pixel with A = 255.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(buffer.GetPixel(x, y) >> 24, 0xFFu);

    // Zero and negative sizes become 2, each axis by itself: (-7, 3) gives 2 by 3.
    buffer.SetSize(0, 0);
    EXPECT_EQ(buffer.Width(), 2);
    EXPECT_EQ(buffer.Height(), 2);
    buffer.SetSize(-7, 3);
    EXPECT_EQ(buffer.Width(), 2);
    EXPECT_EQ(buffer.Height(), 3);

    buffer.SetSize(64, 64);
    // A = 0 marks these pixels as old ones: it survives setting the same size, while a real change
    // brings A back to 255.
    buffer.Fill(0x00123456);
    buffer.SetSize(64, 64);  // the current size keeps the pixels
    EXPECT_EQ(buffer.GetPixel(10, 10), 0x00123456u);
    buffer.SetSize(64, 65);
    EXPECT_EQ(buffer.GetPixel(10, 10) >> 24, 0xFFu);
}

TEST(PixelBufferTest, RowsAreBottomUpWordsOfBgra) {
    TPixelBuffer buffer;
    buffer.SetSize(64, 64);
    buffer.Fill(0);
    buffer.FillRect(0, 0, 64, 1, 0x11223344);  // row 0
    const uint8_t* bits = buffer.Bits();
    // Row y starts at (63 - y) * 64 * 4 bytes, so row 0 is at 63 * 256 = 16128 and the last row at
    // 0.
    EXPECT_EQ(buffer.Rows()[0], 16128);
    EXPECT_EQ(buffer.Rows()[63], 0);
    // This is the last byte of row 1, just below the filled row in memory; the fill must not reach
    // it.
    EXPECT_EQ(bits[16127], 0);
    for (int i = 16128; i < 16384; i += 4) {
        ASSERT_EQ(bits[i], 0x44);  // B
        ASSERT_EQ(bits[i + 1], 0x33);
        ASSERT_EQ(bits[i + 2], 0x22);
        ASSERT_EQ(bits[i + 3], 0x11);  // A
    }
    // Row 63 starts at byte 0, so x = 5 lies at 5 * 4 = 20, with B first.
    buffer.SetPixel(5, 63, 0xAABBCCDD);
    EXPECT_EQ(bits[20], 0xDD);
}

TEST(PixelBufferTest, SinglePixelAccess) {
    TPixelBuffer buffer;
    buffer.SetSize(64, 64);
    buffer.Fill(0);
    buffer.SetPixel(0, 63, 0x01020304);
    // Reads clamp each coordinate to the nearest edge: (-5, 1000) reads (0, 63).
    EXPECT_EQ(buffer.GetPixel(-5, 1000), 0x01020304u);
    // Writes outside are dropped, not clamped. Colour 1 lies in B, which IsUniform compares, so a
    // stray plain write would show once the one legal pixel is cleared again.
    buffer.SetPixel(64, 0, 1);
    buffer.SetPixel(-1, 0, 1);
    buffer.SetPixel(0, 64, 1);
    buffer.SetPixelBlend(-1, 5, 1, 128);
    buffer.SetPixelBlend(3, 64, 1, 255);
    buffer.SetPixel(0, 63, 0);
    EXPECT_TRUE(buffer.IsUniform(0));

    // The worked blend: d = 127, Trunc(2 * 128 * 127 / 255) = 127; A stays.
    buffer.SetPixel(1, 1, 0xFF000000);
    buffer.SetPixelBlend(1, 1, 0x00FFFFFF, 128);
    EXPECT_EQ(buffer.GetPixel(1, 1), 0xFF7F7F7Fu);
    // Alpha 255 stores the whole word, so A changes from FF to 00 here, while the blend at 128
    // above kept it.
    buffer.SetPixelBlend(1, 1, 0x00102030, 255);  // whole value
    EXPECT_EQ(buffer.GetPixel(1, 1), 0x00102030u);
    buffer.SetPixelBlend(1, 1, 0xFFFFFFFF, 0);
    EXPECT_EQ(buffer.GetPixel(1, 1), 0x00102030u);
}

TEST(PixelBufferTest, SamplePixelSetsOrAccumulates) {
    TPixelBuffer buffer;
    buffer.SetSize(2, 2);
    buffer.SetPixel(0, 0, 0x10203040);
    buffer.SetPixel(1, 0, 0x01020304);
    // The 99s show that false replaces the sums; adding would give 99 + 0x40 for b.
    uint32_t b = 99, g = 99, r = 99, a = 99;
    buffer.SamplePixel(0, 0, false, b, g, r, a);
    EXPECT_EQ(b, 0x40u);
    EXPECT_EQ(g, 0x30u);
    EXPECT_EQ(r, 0x20u);
    EXPECT_EQ(a, 0x10u);
    buffer.SamplePixel(5, -5, true, b, g, r, a);  // clamped to (1, 0)
    EXPECT_EQ(b, 0x44u);
    EXPECT_EQ(g, 0x33u);
    EXPECT_EQ(r, 0x22u);
    EXPECT_EQ(a, 0x11u);
}

TEST(PixelBufferTest, FillsAndUniformity) {
    TPixelBuffer buffer;
    buffer.SetSize(8, 8);
    buffer.Fill(0xFFFFFFFF);
    EXPECT_TRUE(buffer.IsUniform(0xFFFFFF));
    EXPECT_TRUE(buffer.IsUniform(0x00FFFFFF));  // A is not compared
    // Clipped to columns and rows 6 to 7, so (7, 7) changes and (5, 7) keeps the old colour.
    buffer.FillRect(6, 6, 10, 10, 0x00000001);
    EXPECT_FALSE(buffer.IsUniform(0xFFFFFF));
    EXPECT_EQ(buffer.GetPixel(7, 7), 1u);
    EXPECT_EQ(buffer.GetPixel(5, 7), 0xFFFFFFFFu);

    buffer.Fill(0x00000000);
    buffer.FillRectBlend(0, 0, 8, 8, 0xFFFFFFFF, 0);
    EXPECT_TRUE(buffer.IsUniform(0));
    buffer.FillRectBlend(-2, -2, 4, 4, 0x00FFFFFF, 128);  // covers (0..1, 0..1)
    EXPECT_EQ(buffer.GetPixel(1, 1), 0x007F7F7Fu);
    EXPECT_EQ(buffer.GetPixel(2, 1), 0u);
    buffer.FillRectBlend(0, 0, 1, 1, 0xAB010203, 255);  // the whole colour
    EXPECT_EQ(buffer.GetPixel(0, 0), 0xAB010203u);

    // OR with FF000000 makes every pixel opaque and leaves B, G and R as they are.
    buffer.Fill(0x00000102);
    buffer.OrPixels(0xFF000000);
    EXPECT_EQ(buffer.GetPixel(3, 3), 0xFF000102u);
}

TEST(PixelBufferTest, CompositingExamples) {
    TPixelBuffer source, destination;
    source.SetSize(4, 4);
    destination.SetSize(4, 4);

    source.Fill(0x00808080);
    destination.Fill(0xFFFFFFFF);
    // Alpha 0 leaves white in place; at 255 the product 128 * 255 / 255 gives 0x80 in each colour
    // channel.
    source.MultiplyRectTo(destination, 0, 0, 4, 4, 0, 0, 0);
    EXPECT_TRUE(destination.IsUniform(0xFFFFFF));
    source.MultiplyRectTo(destination, 0, 0, 4, 4, 0, 0, 255);
    EXPECT_EQ(destination.GetPixel(0, 0), 0xFF808080u);  // A of the destination stays

    source.Fill(0x00FFFFFF);  // white never changes the destination
    destination.Fill(0xFF123456);
    for (int alpha : {1, 77, 128, 254, 255}) {
        source.MultiplyRectTo(destination, 0, 0, 4, 4, 0, 0, alpha);
        EXPECT_EQ(destination.GetPixel(2, 2), 0xFF123456u) << alpha;
    }

    source.Fill(0x00C8C8C8);       // 200
    destination.Fill(0x00646464);  // 100
    // Sums and differences saturate instead of wrapping: 200 + 100 = 300 becomes 255, and below
    // 100 - 200 = -100 becomes 0.
    source.AddRectTo(destination, 0, 0, 4, 4, 0, 0, 255);
    EXPECT_EQ(destination.GetPixel(0, 0), 0x00FFFFFFu);
    destination.Fill(0x00646464);
    source.SubtractRectTo(destination, 0, 0, 4, 4, 0, 0, 255);
    EXPECT_EQ(destination.GetPixel(0, 0), 0x00000000u);

    // An add layer of 40 at 128 over white stays white; a subtract layer of
    // 40 at 128 takes off 40 * 128 div 255 = 20.
    source.Fill(0x00282828);
    destination.Fill(0xFFFFFFFF);
    source.AddRectTo(destination, 0, 0, 4, 4, 0, 0, 128);
    EXPECT_EQ(destination.GetPixel(0, 0), 0xFFFFFFFFu);
    source.SubtractRectTo(destination, 0, 0, 4, 4, 0, 0, 128);
    // 255 - 20 = 235, which is 0xEB, and the destination's A stays FF.
    EXPECT_EQ(destination.GetPixel(0, 0), 0xFFEBEBEBu);

    // Alpha 0 does nothing in every mode.
    destination.Fill(0x12345678);
    source.AddRectTo(destination, 0, 0, 4, 4, 0, 0, 0);
    source.SubtractRectTo(destination, 0, 0, 4, 4, 0, 0, 0);
    source.BlendRectTo(destination, 0, 0, 4, 4, 0, 0, 0);
    source.BlendTo(destination, 0, 0, 0);
    EXPECT_EQ(destination.GetPixel(1, 1), 0x12345678u);

    // Blend at 255 copies whole pixels, A included.
    source.Fill(0x01020304);
    source.BlendTo(destination, 0, 0, 255);
    EXPECT_EQ(destination.GetPixel(1, 1), 0x01020304u);
}

TEST(PixelBufferTest, TransfersAreClippedAndPaired) {
    TPixelBuffer source, destination;
    source.SetSize(32, 4);
    destination.SetSize(64, 4);
    // Each pixel carries its own column in B, so the result tells which source column landed
    // where.
    for (int x = 0; x < 32; ++x)
        for (int y = 0; y < 4; ++y) source.SetPixel(x, y, 0xFF000000u | x);
    destination.Fill(0);
    // Cutting 10 columns off the left of the target must also skip 10 in the source: source
    // columns 10 to 19 land on 0 to 9.
    source.CopyRectTo(destination, 0, 0, 20, 4, -10, 0);
    for (int x = 0; x < 64; ++x)
        EXPECT_EQ(destination.GetPixel(x, 2), x < 10 ? (0xFF000000u | (x + 10)) : 0u) << x;

    destination.Fill(0);
    // Only columns 50 to 63 and rows 2 to 3 fit, so the last column takes source column 63 - 50 =
    // 13.
    source.CopyTo(destination, 50, 2);
    EXPECT_EQ(destination.GetPixel(63, 3), 0xFF000000u | 13);
    EXPECT_EQ(destination.GetPixel(50, 1), 0u);
    EXPECT_EQ(destination.GetPixel(49, 2), 0u);
}

TEST(PixelBufferTest, FillThroughMask) {
    TPixelBuffer buffer;
    TMaskBuffer mask;
    buffer.SetSize(8, 8);
    mask.SetSize(8, 8);
    buffer.Fill(0x11000000);
    mask.FillValue(0);
    buffer.FillThroughMask(mask, 0, 0, 8, 8, 0, 0, 0xFFFFFFFF);
    EXPECT_TRUE(buffer.IsUniform(0));

    mask.FillValueRect(0, 0, 1, 1, 255);
    mask.FillValueRect(1, 0, 1, 1, 128);
    // The mask value acts as the alpha: 255 sets the colour channels, 128 gives 0x7F as in the
    // worked blend, 0 changes nothing. The EE in the colour is ignored.
    buffer.FillThroughMask(mask, 0, 0, 8, 8, 0, 0, 0xEEFFFFFF);
    EXPECT_EQ(buffer.GetPixel(0, 0), 0x11FFFFFFu);  // A is never written
    EXPECT_EQ(buffer.GetPixel(1, 0), 0x117F7F7Fu);
    EXPECT_EQ(buffer.GetPixel(2, 0), 0x11000000u);

    // A mask smaller than the image is read only inside itself.
    TMaskBuffer small;
    small.SetSize(2, 2);
    small.FillValue(255);
    buffer.Fill(0);
    buffer.FillThroughMask(small, 0, 0, 8, 8, 0, 0, 0x00010101);
    EXPECT_EQ(buffer.GetPixel(1, 1), 0x00010101u);
    EXPECT_EQ(buffer.GetPixel(2, 2), 0u);
}

TEST(PixelBufferTest, TransfersWithinOneBufferReadBeforeWriting) {
    std::mt19937 random(3);
    // The shifts go both ways on each axis, since a loop that is right for one direction
    // overwrites pixels it has yet to read in the other. With dx = 4, columns 6 to 11 are both
    // source and target. Some shifts also cross the edge, so clipping and overlap meet.
    for (auto [dx, dy] : {std::pair{3, 2}, {-3, -2}, {4, 0}, {-4, 0}, {0, 5}, {0, -5}}) {
        TPixelBuffer image, copy, expected;
        image.SetSize(16, 16);
        fillRandom(image, random);
        copyWhole(image, copy);
        copyWhole(image, expected);
        // The expected result is read from a separate copy, so overlap cannot influence it.
        copy.CopyRectTo(expected, 2, 2, 10, 10, 2 + dx, 2 + dy);
        image.CopyRectTo(image, 2, 2, 10, 10, 2 + dx, 2 + dy);
        EXPECT_TRUE(samePixels(image, expected)) << "copy " << dx << "," << dy;

        // The image now holds the result of the copy, so both helpers must take their start from
        // it again.
        copyWhole(image, copy);
        copyWhole(image, expected);
        copy.AddRectTo(expected, 2, 2, 10, 10, 2 + dx, 2 + dy, 255);
        image.AddRectTo(image, 2, 2, 10, 10, 2 + dx, 2 + dy, 255);
        EXPECT_TRUE(samePixels(image, expected)) << "add " << dx << "," << dy;
    }
}

// The row loops against the plain per-pixel forms, on random tiles with
// random (often clipped) rectangles and every kind of alpha.
TEST(PixelBufferTest, FastLoopsMatchTheReferenceOnRandomTiles) {
    std::mt19937 random(12345);
    // Start points from -40 to 100 on a 64 by 64 buffer fall off every side. The sizes below add
    // 40, so they run from 0 to 140 and are never negative.
    std::uniform_int_distribution<int> coordinate(-40, 100);
    // The values crowd around 0, 128 and 255, where rounding or a shortcut for an end value would
    // first go wrong.
    const int alphas[] = {0, 1, 2, 64, 127, 128, 129, 200, 254, 255};
    using TFastBlend =
        void (TPixelBuffer::*)(TPixelBuffer&, int, int, int, int, int, int, int) const;
    using TReferenceBlend =
        void (*)(const TPixelBuffer&, TPixelBuffer&, int, int, int, int, int, int, int);
    // Pairs a member function with the plain function it must match. A new mode needs only a row
    // in the table, as long as both take the same arguments.
    struct TBlendCase {
        const char* name;
        TFastBlend fast;
        TReferenceBlend reference;
    };
    const TBlendCase blends[] = {
        {"blend", &TPixelBuffer::BlendRectTo, referenceBlendRect},
        {"add", &TPixelBuffer::AddRectTo, referenceAddRect},
        {"subtract", &TPixelBuffer::SubtractRectTo, referenceSubtractRect},
        {"multiply", &TPixelBuffer::MultiplyRectTo, referenceMultiplyRect},
    };
    TPixelBuffer source, start, fast, slow;
    source.SetSize(64, 64);
    start.SetSize(64, 64);
    TMaskBuffer mask;
    mask.SetSize(64, 64);
    for (int round = 0; round < 60; ++round) {
        fillRandom(source, random);
        fillRandom(start, random);
        fillRandom(mask, random);
        const int sx = coordinate(random), sy = coordinate(random);
        const int dx = coordinate(random), dy = coordinate(random);
        const int w = coordinate(random) + 40, h = coordinate(random) + 40;
        for (int alpha : alphas) {
            for (const TBlendCase& blend : blends) {
                SCOPED_TRACE(testing::Message()
                             << "round " << round << " alpha " << alpha << " " << blend.name);
                // Every mode and alpha begins from the untouched start image; otherwise one
                // mismatch would carry over into the cases after it.
                copyWhole(start, fast);
                copyWhole(start, slow);
                (source.*blend.fast)(fast, sx, sy, w, h, dx, dy, alpha);
                blend.reference(source, slow, sx, sy, w, h, dx, dy, alpha);
                EXPECT_TRUE(samePixels(fast, slow));
            }
        }
        const uint32_t colour = random();
        copyWhole(start, fast);
        copyWhole(start, slow);
        // Here the buffers are the target and the mask is the source, so sx, sy refer to the mask
        // and dx, dy to the image.
        fast.FillThroughMask(mask, sx, sy, w, h, dx, dy, colour);
        referenceFillThroughMask(slow, mask, sx, sy, w, h, dx, dy, colour);
        EXPECT_TRUE(samePixels(fast, slow)) << "mask, round " << round;
    }
}

// A larger size than a 32-bit row offset could hold is not allocated here
// (the test would need 4 GiB); the offsets are 64-bit by type.
static_assert(sizeof(TRowOffset) == 8);
