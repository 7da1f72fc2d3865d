/*
 * Checks the lookup tables and lerpByte used for 8-bit blending, then how TMaskBuffer stores,
 * clips and copies its values. The tables are compared with their formulas over all index pairs,
 * and blending into a buffer is held against lerpByte. ClipCopyRect is tested alone, with listed
 * and random rectangles, before CopyValuesTo is tested for the same trimming and for overlapping
 * copies. Many buffers are filled with values that encode their position, so a wrong offset shows
 * up as a wrong value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include "pixels/MaskBuffer.h"

TEST(BlendTableTest, EntriesFollowTheirDefinitions) {
    for (int i = 0; i < 256; ++i) {
        for (int j = 0; j < 256; ++j) {
            // The second index is a signed byte, so 129 means -127. It holds half of a difference,
            // because a whole one can reach 255 either way and would not fit; the factor 2 in the
            // formula makes up for it.
            const int d = j < 128 ? j : j - 256;
            // The inner cast truncates towards zero and the outer one wraps into a byte.
            // Converting a negative double straight to an unsigned type would be undefined.
            ASSERT_EQ(LerpTable[i][j], static_cast<uint8_t>(static_cast<int>(2.0 * i * d / 255)))
                << i << "," << j;
            ASSERT_EQ(MulTable[i][j], i * j / 255) << i << "," << j;
            // The first index says how much of the second one's distance from 255 is kept: 0 gives
            // 255 and 255 gives the value itself. For 128 and 40 it is 255 - 128 * 215 / 255 = 255
            // - 107 = 148.
            ASSERT_EQ(ScreenTable[i][j], 255 - i * (255 - j) / 255) << i << "," << j;
        }
    }
    EXPECT_EQ(LerpTable[128][127], 127);
    // -254 stored as a byte: added with wrap-around it takes 254 off.
    EXPECT_EQ(LerpTable[255][0x81], 2);
    EXPECT_EQ(static_cast<uint8_t>(255 + LerpTable[255][0x81]), 1);
    EXPECT_EQ(MulTable[128][255], 128);
    EXPECT_EQ(ScreenTable[0][0], 255);
    EXPECT_EQ(ScreenTable[255][40], 40);
}

TEST(BlendTableTest, LerpStaysBetweenTheTwoValues) {
    for (int p = 0; p < 256; ++p) {
        for (int v = 0; v < 256; ++v) {
            // The two ends must be exact, not merely within range, which is why the inner loop
            // leaves out 0 and 255.
            EXPECT_EQ(lerpByte(p, v, 0), p);
            EXPECT_EQ(lerpByte(p, v, 255), v);
            for (int a = 1; a < 255; ++a) {
                const int out = lerpByte(p, v, a);
                ASSERT_GE(out, std::min(p, v)) << p << " " << v << " " << a;
                ASSERT_LE(out, std::max(p, v)) << p << " " << v << " " << a;
            }
        }
    }
    // Halving the difference can leave the result one step short.
    EXPECT_EQ(lerpByte(254, 255, 254), 254);
    // Half of 255 is 127, and 2 * 128 * 127 / 255 truncates to 127, where the exact blend would
    // give 128.
    EXPECT_EQ(lerpByte(0, 255, 128), 127);
}

TEST(MaskBufferTest, StartsAtFourByFourAndResizes) {
    TMaskBuffer mask;
    EXPECT_EQ(mask.Width(), 4);
    EXPECT_EQ(mask.Height(), 4);
    mask.SetSize(64, 32);
    EXPECT_EQ(mask.Width(), 64);
    EXPECT_EQ(mask.Height(), 32);
    mask.SetSize(-3, 5);  // a negative side holds nothing rather than a wild size
    EXPECT_EQ(mask.Width(), 0);
    // With no columns there is nothing to clamp to, so the read has to give 0. The two fills after
    // it have no result to compare; they just have to return.
    EXPECT_EQ(mask.GetValue(0, 0), 0);
    mask.FillValue(9);
    mask.FillValueRect(0, 0, 10, 10, 9);
}

TEST(MaskBufferTest, RowsAreStoredBottomUp) {
    TMaskBuffer mask;
    mask.SetSize(64, 64);
    EXPECT_EQ(mask.Rows()[0], 63 * 64);
    EXPECT_EQ(mask.Rows()[63], 0);
    mask.FillValue(0);
    mask.FillValueRect(0, 0, 64, 1, 7);  // the top row
    EXPECT_EQ(mask.Bits()[63 * 64], 7);
    // The byte just before the top row is the last pixel of row 1, at 62 * 64 + 63, so this shows
    // that the fill did not start too early.
    EXPECT_EQ(mask.Bits()[63 * 64 - 1], 0);
    EXPECT_EQ(mask.Bits()[0], 0);
}

TEST(MaskBufferTest, ReadsClampAndWritesOutsideAreIgnored) {
    TMaskBuffer mask;
    mask.SetSize(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) mask.rowStart(y)[x] = static_cast<uint8_t>(y * 8 + x);
    // Each coordinate is clamped by itself: (-5, 1000) reads (0, 7), which holds 56, and (1000,
    // -1) reads (7, 0), which holds 7.
    EXPECT_EQ(mask.GetValue(-5, 1000), 7 * 8);
    EXPECT_EQ(mask.GetValue(1000, -1), 7);
    EXPECT_EQ(mask.GetValue(INT_MIN, INT_MAX), 56);

    std::vector<uint8_t> before(mask.Bits(), mask.Bits() + 64);
    for (auto [x, y] : {std::pair{-1, 0}, {8, 0}, {0, -1}, {0, 8}, {INT_MIN, INT_MAX}})
        mask.SetValueBlend(x, y, 255, 200);
    EXPECT_EQ(std::vector<uint8_t>(mask.Bits(), mask.Bits() + 64), before);

    mask.SetValueBlend(2, 3, 255, 200);
    EXPECT_EQ(mask.GetValue(2, 3), 200);
    mask.SetValueBlend(2, 3, 0, 0);
    EXPECT_EQ(mask.GetValue(2, 3), 200);
    // The third argument is the strength and the fourth the value: 255 replaced the pixel, 0 left
    // it alone, and 128 has to match lerpByte.
    mask.SetValueBlend(2, 3, 128, 0);
    EXPECT_EQ(mask.GetValue(2, 3), lerpByte(200, 0, 128));
}

TEST(MaskBufferTest, FillValueRectIsClipped) {
    TMaskBuffer mask;
    mask.SetSize(6, 4);
    mask.FillValue(1);
    // Position and size, not two corners: columns -2..1 and rows 2..11 are trimmed to columns 0..1
    // and rows 2..3.
    mask.FillValueRect(-2, 2, 4, 10, 5);
    // Position plus width exceeds the range of int here, so the clipping must not depend on a
    // plain 32-bit sum.
    mask.FillValueRect(INT_MAX - 1, 0, INT_MAX, 1, 9);  // far right: nothing
    mask.FillValueRect(0, 0, -3, 2, 9);                 // negative size: nothing
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(mask.GetValue(x, y), (x < 2 && y >= 2) ? 5 : 1) << x << "," << y;
}

// Rectangles are listed as width, height, source x and y, destination x and y. Trimming a negative
// start on one side moves the other side along: source (-4, -3) with size 10 x 10 becomes size 6 x
// 7, source (0, 0) and destination (4, 3).
struct TClipCase {
    TClipRect in;
    bool accepted;
    TClipRect out;  // when accepted
};

TEST(MaskBufferTest, ClipCopyRectTrimsToBothBuffers) {
    // Source 64 x 64, destination 32 x 16.
    const TClipCase cases[] = {
        {{10, 10, 0, 0, 0, 0}, true, {10, 10, 0, 0, 0, 0}},
        {{20, 5, 0, 0, -10, 0}, true, {10, 5, 10, 0, 0, 0}},  // dest x -10
        {{64, 64, 0, 0, 0, 0}, true, {32, 16, 0, 0, 0, 0}},
        {{10, 10, -4, -3, 0, 0}, true, {6, 7, 0, 0, 4, 3}},
        {{10, 10, 60, 0, 0, 0}, true, {4, 10, 60, 0, 0, 0}},
        {{10, 10, 0, 0, 28, 12}, true, {4, 4, 0, 0, 28, 12}},
        {{10, 10, 0, 0, -10, 0}, false, {}},  // w + dx = 0
        {{10, 10, 0, 0, 0, -10}, false, {}},  // h + dy = 0
        {{10, 10, 0, 0, 32, 0}, false, {}},   // dx = DW
        {{10, 10, 0, 0, 0, 16}, false, {}},   // dy = DH
        {{10, 10, 64, 0, 0, 0}, false, {}},   // sx = SW
        {{10, 10, 0, 64, 0, 0}, false, {}},   // sy = SH
        {{10, 10, -11, 0, 0, 0}, false, {}},  // sx + w < 0
        {{10, 10, -10, 0, 0, 0}, false, {}},  // nothing left after trimming
        {{0, 10, 0, 0, 0, 0}, false, {}},
        {{-5, 10, 0, 0, 8, 0}, false, {}},
        {{INT_MAX, INT_MAX, INT_MIN, INT_MIN, 0, 0}, false, {}},
        {{INT_MAX, INT_MAX, 0, 0, 0, 0}, true, {32, 16, 0, 0, 0, 0}},
        {{INT_MAX, 5, -5, 0, INT_MIN + 10, 0}, false, {}},
    };
    for (const auto& c : cases) {
        // ClipCopyRect changes its argument in place, so it gets a copy and the trace can still
        // print the input. After a refusal the rectangle's contents are not checked.
        TClipRect r = c.in;
        const bool accepted = TMaskBuffer::ClipCopyRect(64, 64, 32, 16, r);
        SCOPED_TRACE(testing::Message()
                     << c.in.FWidth << " " << c.in.FHeight << " " << c.in.FSourceX << " "
                     << c.in.FSourceY << " " << c.in.FDestX << " " << c.in.FDestY);
        ASSERT_EQ(accepted, c.accepted);
        if (!accepted) continue;
        EXPECT_EQ(r.FWidth, c.out.FWidth);
        EXPECT_EQ(r.FHeight, c.out.FHeight);
        EXPECT_EQ(r.FSourceX, c.out.FSourceX);
        EXPECT_EQ(r.FSourceY, c.out.FSourceY);
        EXPECT_EQ(r.FDestX, c.out.FDestX);
        EXPECT_EQ(r.FDestY, c.out.FDestY);
    }
}

TEST(MaskBufferTest, ClippedRectanglesStayInsideOnRandomInput) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> coordinate(-100, 100);
    for (int n = 0; n < 20000; ++n) {
        // Sides run from 1 to 70 while coordinates and sizes run from -100 to 100, so the
        // rectangles can miss, overlap or exceed either buffer. Refused ones are skipped; this
        // test does not judge whether the refusal was right.
        const int sw = 1 + random() % 70, sh = 1 + random() % 70;
        const int dw = 1 + random() % 70, dh = 1 + random() % 70;
        TClipRect r{coordinate(random), coordinate(random), coordinate(random),
                    coordinate(random), coordinate(random), coordinate(random)};
        const TClipRect in = r;
        if (!TMaskBuffer::ClipCopyRect(sw, sh, dw, dh, r)) continue;
        ASSERT_GT(r.FWidth, 0);
        ASSERT_GT(r.FHeight, 0);
        ASSERT_GE(r.FSourceX, 0);
        ASSERT_GE(r.FSourceY, 0);
        ASSERT_GE(r.FDestX, 0);
        ASSERT_GE(r.FDestY, 0);
        ASSERT_LE(r.FSourceX + r.FWidth, sw);
        ASSERT_LE(r.FSourceY + r.FHeight, sh);
        ASSERT_LE(r.FDestX + r.FWidth, dw);
        ASSERT_LE(r.FDestY + r.FHeight, dh);
        // Source and destination keep their pairing.
        ASSERT_EQ(r.FSourceX - in.FSourceX, r.FDestX - in.FDestX);
        ASSERT_EQ(r.FSourceY - in.FSourceY, r.FDestY - in.FDestY);
    }
}

TEST(MaskBufferTest, CopyValuesToIsClippedAndPaired) {
    TMaskBuffer source, destination;
    source.SetSize(32, 8);
    destination.SetSize(64, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 32; ++x) source.rowStart(y)[x] = static_cast<uint8_t>(x + 100);
    destination.FillValue(0);
    // Ten of the 20 columns fall left of the destination, so source columns 10..19 land in 0..9.
    // Column x then holds x + 10 + 100, and everything from column 10 on stays 0.
    source.CopyValuesTo(destination, 0, 0, 20, 8, -10, 0);
    for (int x = 0; x < 64; ++x) EXPECT_EQ(destination.GetValue(x, 3), x < 10 ? x + 110 : 0) << x;
}

TEST(MaskBufferTest, CopyValuesWithinOneBufferReadsBeforeWriting) {
    TMaskBuffer mask, expected;
    // The offsets move the block both ways along each axis, because a copy order that suits one
    // direction would overwrite unread values in the other. Some also push the 10 x 10 block over
    // an edge, such as dy = 5, where it would end at row 17 of 16.
    for (auto [dx, dy] : {std::pair{3, 2}, {-3, -2}, {4, 0}, {-4, 0}, {0, 5}, {0, -5}}) {
        mask.SetSize(16, 16);
        expected.SetSize(16, 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) mask.rowStart(y)[x] = static_cast<uint8_t>(y * 16 + x);
        mask.CopyValuesTo(expected, 0, 0, 16, 16, 0, 0);
        TMaskBuffer copy;
        copy.SetSize(16, 16);
        mask.CopyValuesTo(copy, 0, 0, 16, 16, 0, 0);
        // The expected result reads from a separate, untouched copy, so overlap cannot affect it;
        // the next line makes the same move within one buffer.
        copy.CopyValuesTo(expected, 2, 2, 10, 10, 2 + dx, 2 + dy);
        mask.CopyValuesTo(mask, 2, 2, 10, 10, 2 + dx, 2 + dy);
        EXPECT_TRUE(std::equal(mask.Bits(), mask.Bits() + 256, expected.Bits())) << dx << "," << dy;
    }
}
