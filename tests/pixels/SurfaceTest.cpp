#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <vector>

#include "pixels/Surface.h"
#include "platform/MessageSink.h"
#include "tests/TestFiles.h"

namespace {

using testfiles::readFile;
std::string tempPath(const std::string& leaf) {
    return testfiles::tempPath("quillora-dc", leaf);
}

// Fills the buffer with a pattern that gives every pixel its own value.
void fillPattern(TPixelBuffer& image, uint32_t seed = 0) {
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
            image.SetPixel(x, y, 0xFF000000u | ((seed + y * 37u + x * 11u) * 2654435761u >> 8));
}

// The pixels that differ from the given colour, as (x, y) pairs.
std::vector<std::pair<int, int>> pixelsNot(const TPixelBuffer& image, uint32_t colour) {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
            if (image.GetPixel(x, y) != colour) out.push_back({x, y});
    return out;
}

// Routes the program's messages into memory for one test.
class CapturedMessages {
public:
    CapturedMessages() { SetMessageSink(&FSink); }
    ~CapturedMessages() { SetMessageSink(nullptr); }
    TMemoryMessageSink FSink;
};

}  // namespace

// ---- Surface -----------------------------------------------------------------

TEST(SurfaceTest, StartsAsOpaqueFourByFourWithBottomUpRows) {
    TSurface surface;
    ASSERT_EQ(surface.Width(), 4);
    ASSERT_EQ(surface.Height(), 4);
    EXPECT_TRUE(pixelsNot(surface, 0xFF000000).empty());
    surface.SetSize(5, 3);
    // Row 0 (the top) is the last row in memory: the layout of a bottom-up
    // 32-bit screen image.
    EXPECT_EQ(surface.Rows()[0], 2 * 5 * 4);
    EXPECT_EQ(surface.Rows()[2], 0);
    surface.SetPixel(1, 0, 0x11223344);
    const uint8_t* bytes = surface.Bits() + 2 * 5 * 4 + 4;
    EXPECT_EQ(bytes[0], 0x44);  // B, G, R, A
    EXPECT_EQ(bytes[3], 0x11);
}

TEST(SurfaceTest, SetSizeKeepsContentOnlyWhenUnchanged) {
    TSurface surface;
    surface.SetSize(6, 5);
    fillPattern(surface);
    const uint32_t before = surface.GetPixel(3, 2);
    surface.SetSize(6, 5);
    EXPECT_EQ(surface.GetPixel(3, 2), before);
    surface.SetPixel(0, 0, 0x00123456);
    surface.SetSize(0, -3);  // sides below 1 become 2
    EXPECT_EQ(surface.Width(), 2);
    EXPECT_EQ(surface.Height(), 2);
    EXPECT_TRUE(pixelsNot(surface, 0xFF000000).empty());
}

TEST(SurfaceTest, ReleasedSurfaceReportsAndRecoversOnSetSize) {
    CapturedMessages messages;
    TSurface surface;
    EXPECT_EQ(surface.Handle(), &surface);
    EXPECT_TRUE(messages.FSink.FMessages.empty());

    surface.SetSize(8, 8);
    surface.ReleaseSurface();
    EXPECT_FALSE(surface.HasSurface());
    EXPECT_EQ(surface.Handle(), nullptr);
    ASSERT_EQ(messages.FSink.FMessages.size(), 1u);
    EXPECT_EQ(messages.FSink.FMessages[0].kind, MessageKind::Error);
    EXPECT_EQ(messages.FSink.FMessages[0].text, "表示用画像ではありません(RiveRizereError)");

    // Operations on a released surface do nothing and read 0.
    surface.SetPixel(0, 0, 1);
    EXPECT_EQ(surface.GetPixel(0, 0), 0u);
    DrawLine(surface, 0xFFFFFFFF, true, 0, 0, 10, 10);
    TPixelBuffer window;
    surface.PaintToWindow(window, 0, 0, true);

    // The same size as before the release still allocates.
    surface.SetSize(8, 8);
    EXPECT_TRUE(surface.HasSurface());
    EXPECT_EQ(surface.Handle(), &surface);
    EXPECT_TRUE(pixelsNot(surface, 0xFF000000).empty());
}

TEST(SurfaceTest, CopyFromDCTakesContextPixelsOpaque) {
    TPixelBuffer context;
    context.SetSize(3, 2);
    fillPattern(context);
    context.SetPixel(1, 1, 0x00ABCDEF);
    TSurface surface;
    surface.CopyFromDC(context, 4, 3);
    ASSERT_EQ(surface.Width(), 4);
    ASSERT_EQ(surface.Height(), 3);
    EXPECT_EQ(surface.GetPixel(1, 1), 0xFFABCDEFu);
    EXPECT_EQ(surface.GetPixel(2, 0), context.GetPixel(2, 0));
    EXPECT_EQ(surface.GetPixel(3, 0), 0xFF000000u);  // beyond the context
    EXPECT_EQ(surface.GetPixel(0, 2), 0xFF000000u);
}

TEST(SurfaceTest, PaintToWindowCopiesOrStretches) {
    TSurface surface;
    surface.SetSize(2, 2);
    surface.SetPixel(0, 0, 0xFF000001);
    surface.SetPixel(1, 0, 0xFF000002);
    surface.SetPixel(0, 1, 0xFF000003);
    surface.SetPixel(1, 1, 0xFF000004);

    TPixelBuffer window;
    window.SetSize(4, 4);
    window.Fill(0xFFEEEEEE);
    surface.PaintToWindow(window, 3, -1, false);  // clipped to one pixel
    EXPECT_EQ(window.GetPixel(3, 0), 0xFF000003u);
    EXPECT_EQ(pixelsNot(window, 0xFFEEEEEE).size(), 1u);

    surface.PaintToWindow(window, 0, 0, true);  // stretched by nearest pixel
    const uint32_t expected[4][4] = {{1, 1, 2, 2}, {1, 1, 2, 2}, {3, 3, 4, 4}, {3, 3, 4, 4}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(window.GetPixel(x, y), 0xFF000000u | expected[y][x]) << x << "," << y;

    TPixelBuffer box;
    box.SetSize(2, 2);
    box.Fill(0);
    surface.PaintToBox(box, 5, 5, true);  // equal sizes: 1:1 at (0, 0)
    EXPECT_EQ(box.GetPixel(1, 1), 0xFF000004u);
}

// ---- Lines, frames, discs -------------------------------------------------------

TEST(DrawLineTest, HorizontalLineWritesElevenPixels) {
    TPixelBuffer image;
    image.SetSize(16, 4);
    image.Fill(0xFF000000);
    DrawLine(image, 0x00FF0000, false, 0, 0, 10, 0);
    const auto changed = pixelsNot(image, 0xFF000000);
    ASSERT_EQ(changed.size(), 11u);
    for (const auto& [x, y] : changed) {
        EXPECT_EQ(y, 0);
        EXPECT_EQ(image.GetPixel(x, y), 0x00FF0000u);  // whole value, A included
    }
}

TEST(DrawLineTest, MinorAxisFollowsTheFixedPointStep) {
    TPixelBuffer image;
    image.SetSize(12, 12);
    image.Fill(0);
    // Steep line, walked from the smaller y: x grows by Trunc(4 / 9 * 65536)
    // a step, from x = 6 at y = 2.
    DrawLine(image, 0xFFFFFFFF, false, 10, 10, 6, 2);
    const int64_t step = static_cast<int64_t>(4.0 / 9.0 * 65536);
    for (int y = 2; y <= 10; ++y) {
        const int x = static_cast<int>((6 * 65536 + (y - 2) * step) >> 16);
        EXPECT_EQ(image.GetPixel(x, y), 0xFFFFFFFFu) << y;
    }
    EXPECT_EQ(pixelsNot(image, 0).size(), 9u);
}

TEST(DrawLineTest, AntialiasSplitsEachStepBetweenTwoPixels) {
    TPixelBuffer image;
    image.SetSize(8, 8);
    image.Fill(0xFF000000);
    // y is 2.5 all along: fraction 0x80, so pixel row 2 gets alpha 127 and
    // row 3 alpha 128 of white in each of the columns 1..3.
    DrawLine(image, 0x00FFFFFF, true, 1, 2.5, 3, 2.5);
    const uint32_t upper = image.GetPixel(1, 2), lower = image.GetPixel(1, 3);
    TPixelBuffer expected;
    expected.SetSize(1, 2);
    expected.Fill(0xFF000000);
    expected.SetPixelBlend(0, 0, 0x00FFFFFF, 127);
    expected.SetPixelBlend(0, 1, 0x00FFFFFF, 128);
    EXPECT_EQ(upper, expected.GetPixel(0, 0));
    EXPECT_EQ(lower, expected.GetPixel(0, 1));
    EXPECT_EQ(pixelsNot(image, 0xFF000000).size(), 6u);
}

TEST(DrawLineTest, ShadedLineFadesBetweenItsStrengths) {
    TPixelBuffer image;
    image.SetSize(8, 1);
    image.Fill(0xFF000000);
    DrawShadedLine(image, 0x00FFFFFF, false, 0.0, 6, 0, 1.0, 0, 0);
    // Walked from x = 0 (strength 1) to x = 6 (strength 0).
    EXPECT_EQ(image.GetPixel(0, 0), 0x00FFFFFFu);
    EXPECT_EQ(image.GetPixel(6, 0), 0xFF000000u);
    int previous = 256;
    for (int x = 0; x <= 6; ++x) {
        const int b = static_cast<int>(image.GetPixel(x, 0) & 0xFF);
        EXPECT_LT(b, previous);
        previous = b;
    }
    EXPECT_EQ(image.GetPixel(7, 0), 0xFF000000u);
}

TEST(DrawLineTest, AbsurdCoordinatesDrawOnlyInside) {
    // Coordinates a damaged record can carry. Each shape may touch only the
    // pixels its geometry reaches inside the image: a line along row 5 fills
    // that row and nothing else, the line through (0, 0) at most its corner,
    // the discs far away or without a real radius nothing at all.
    struct TCase {
        const char* name;
        std::function<void(TPixelBuffer&)> draw;
        std::function<bool(int x, int y)> reachable;
        size_t least = 0;  // pixels the shape must draw
    };
    const auto nowhere = [](int, int) { return false; };
    const TCase cases[] = {
        {"row from -1e300 to 1e300",
         [](TPixelBuffer& image) { DrawLine(image, 0xFFFFFFFF, true, -1e300, 5, 1e300, 5); },
         [](int, int y) { return y == 5; }, 10},
        {"line from NaN",
         [](TPixelBuffer& image) { DrawLine(image, 0xFFFFFFFF, false, NAN, 0, 3, 3); }, nowhere},
        {"anti-diagonal through the corner",
         [](TPixelBuffer& image) { DrawLine(image, 0xFFFFFFFF, false, 2e9, -2e9, -2e9, 2e9); },
         [](int x, int y) { return x + y <= 1; }},
        {"disc far outside",
         [](TPixelBuffer& image) { DrawDisc(image, 0xFFFFFF, true, 1.0, 1e300, -1e300, 1e300); },
         nowhere},
        {"disc of negative radius",
         [](TPixelBuffer& image) { DrawDisc(image, 0xFFFFFF, false, 1.0, 5, 5, -1e300); }, nowhere},
        {"disc of infinite radius",
         [](TPixelBuffer& image) { DrawDisc(image, 0xFFFFFF, false, 1.0, 5, 5, INFINITY); },
         nowhere},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.name);
        TPixelBuffer image;
        image.SetSize(10, 10);
        image.Fill(0);
        test.draw(image);
        EXPECT_EQ(image.Width(), 10);
        EXPECT_EQ(image.Height(), 10);
        const auto changed = pixelsNot(image, 0);
        EXPECT_GE(changed.size(), test.least);
        for (const auto& [x, y] : changed) EXPECT_TRUE(test.reachable(x, y)) << x << "," << y;
    }
}

TEST(DrawFrameTest, DrawsTheFourEdges) {
    TPixelBuffer image;
    image.SetSize(10, 10);
    image.Fill(0);
    DrawFrame(image, 2, 3, 5, 4, 0xFF00FF00);
    const auto changed = pixelsNot(image, 0);
    EXPECT_EQ(changed.size(), 2u * 5 + 2u * 2);
    for (const auto& [x, y] : changed) {
        EXPECT_TRUE(x == 2 || x == 6 || y == 3 || y == 6) << x << "," << y;
        EXPECT_TRUE(x >= 2 && x <= 6 && y >= 3 && y <= 6);
    }
}

TEST(DrawDiscTest, SmallSoftDiscIsHardEdged) {
    TPixelBuffer soft, hard;
    for (TPixelBuffer* image : {&soft, &hard}) {
        image->SetSize(8, 8);
        image->Fill(0xFF000000);
    }
    DrawDisc(soft, 0xFFFFFF, true, 1.0, 4.3, 3.8, 2);
    DrawDisc(hard, 0xFFFFFF, false, 1.0, 4.3, 3.8, 2);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(soft.GetPixel(x, y), hard.GetPixel(x, y));
    EXPECT_FALSE(pixelsNot(hard, 0xFF000000).empty());
}

TEST(DrawDiscTest, CoverageAndSoftEdgeFollowQuarterPixels) {
    TPixelBuffer image;
    image.SetSize(16, 16);
    image.Fill(0xFF000000);
    DrawDisc(image, 0x00FFFFFF, false, 1.0, 8, 8, 3);
    // A pixel wholly inside is written whole (colour OR 0xFF000000).
    EXPECT_EQ(image.GetPixel(8, 8), 0xFFFFFFFFu);
    // Pixel (10, 10): X = Y = 8, corners at 8..12 quarter pixels against
    // R2 = 144; of the 16 sub-points only (8, 8) falls inside.
    TPixelBuffer expected;
    expected.SetSize(1, 1);
    expected.Fill(0xFF000000);
    expected.SetPixelBlend(0, 0, 0xFFFFFFFF, 255 * 1 / 16);
    EXPECT_EQ(image.GetPixel(10, 10), expected.GetPixel(0, 0));
    // Pixel (11, 8): X = 12, every corner outside: skipped.
    EXPECT_EQ(image.GetPixel(11, 8), 0xFF000000u);
    EXPECT_EQ(image.GetPixel(4, 8), 0xFF000000u);

    TPixelBuffer softImage;
    softImage.SetSize(16, 16);
    softImage.Fill(0xFF000000);
    DrawDisc(softImage, 0x00FFFFFF, true, 0.5, 8, 8, 4);
    // Centre pixel: m = 255, a = 127: alpha (127 * 255) >> 8 = 126.
    expected.Fill(0xFF000000);
    expected.SetPixelBlend(0, 0, 0xFFFFFFFF, 126);
    EXPECT_EQ(softImage.GetPixel(8, 8), expected.GetPixel(0, 0));
    // Pixel (9, 8): X = 4, full coverage, m = 255 - 16 * 255 / 256 = 240.
    expected.Fill(0xFF000000);
    expected.SetPixelBlend(0, 0, 0xFFFFFFFF, (127 * 240) >> 8);
    EXPECT_EQ(softImage.GetPixel(9, 8), expected.GetPixel(0, 0));
}

// ---- Reductions and turns ---------------------------------------------------------

TEST(ShrinkTest, BoxReductionAveragesEachBox) {
    TPixelBuffer source, target;
    source.SetSize(4, 2);
    const uint32_t values[2][4] = {{0, 40, 100, 200}, {20, 60, 104, 204}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) source.SetPixel(x, y, 0xFF000000 | values[y][x] << 8);
    target.SetSize(2, 1);
    target.Fill(0);
    ShrinkTo(source, target);
    // rx = 2048, bx = 2, by = 2: 3 x 3 boxes with clamped reads.
    // Box 0: x 0..2, y 0..2 (y 2 clamps to 1): (0+40+100)*1 + (20+60+104)*2 = 508 / 9 = 56.
    EXPECT_EQ(target.GetPixel(0, 0), 0xFF000000u | 56u << 8);
    // Box 1: x 2..4 (4 clamps to 3): (100+200+200) + 2 * (104+204+204) = 1524 / 9 = 169.
    EXPECT_EQ(target.GetPixel(1, 0), 0xFF000000u | 169u << 8);
}

TEST(ShrinkTest, ShrinkRectIncludesBothEnds) {
    TPixelBuffer source, target;
    source.SetSize(8, 8);
    source.Fill(0xFF808080);
    target.SetSize(4, 4);
    target.Fill(0);
    ShrinkRectTo(source, target, 1, 1, 1, 2);
    const auto changed = pixelsNot(target, 0);
    ASSERT_EQ(changed.size(), 6u);  // columns 1..2, rows 1..3
    for (const auto& [x, y] : changed) {
        EXPECT_TRUE(x >= 1 && x <= 2 && y >= 1 && y <= 3);
        EXPECT_EQ(target.GetPixel(x, y), 0xFF808080u);
    }
}

TEST(ShrinkTest, Shrink4x4SamplesALattice) {
    TPixelBuffer source, target;
    source.SetSize(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) source.SetPixel(x, y, (x + y) % 2 ? 0xFFFFFFFF : 0xFF000000);
    target.SetSize(2, 2);
    Shrink4x4To(source, target);
    // rx = 4096, qx = 1024: samples at 4 tx + j, 4 ty + i: half of them white.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(target.GetPixel(x, y), 0xFF7F7F7Fu);

    // Reducing to one pixel samples 0, 2, 4, 6 of an 8 x 8 picture.
    TPixelBuffer one;
    one.SetSize(1, 1);
    source.Fill(0);
    source.SetPixel(2, 4, 0xF0F0F0F0);
    source.SetPixel(3, 4, 0xF0F0F0F0);  // not on the lattice
    Shrink4x4To(source, one);
    EXPECT_EQ(one.GetPixel(0, 0), 0x0F0F0F0Fu);
}

TEST(RotateTest, QuarterTurnsSwapTheSize) {
    TPixelBuffer source, right, left, back;
    source.SetSize(3, 2);
    fillPattern(source);
    RotateRightTo(source, right);
    ASSERT_EQ(right.Width(), 2);
    ASSERT_EQ(right.Height(), 3);
    // Clockwise: the top-left corner goes to the top-right.
    EXPECT_EQ(right.GetPixel(1, 0), source.GetPixel(0, 0));
    EXPECT_EQ(right.GetPixel(0, 0), source.GetPixel(0, 1));
    EXPECT_EQ(right.GetPixel(0, 2), source.GetPixel(2, 1));
    RotateLeftTo(source, left);
    ASSERT_EQ(left.Width(), 2);
    EXPECT_EQ(left.GetPixel(0, 2), source.GetPixel(0, 0));
    EXPECT_EQ(left.GetPixel(1, 0), source.GetPixel(2, 1));
    RotateLeftTo(right, back);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(back.GetPixel(x, y), source.GetPixel(x, y));

    // Into itself works through a copy.
    TPixelBuffer self;
    self.SetSize(3, 2);
    fillPattern(self);
    RotateRightTo(self, self);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(self.GetPixel(x, y), right.GetPixel(x, y));
}

// ---- Transformed copy ---------------------------------------------------------------

TEST(DrawTransformedTest, IdentityCopiesAndOutsideIsGrey) {
    TPixelBuffer source, target;
    source.SetSize(7, 5);
    fillPattern(source);
    target.SetSize(7, 5);
    DrawTransformed(source, target, 7 / 2, 5 / 2, 1.0, 0.0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(target.GetPixel(x, y), source.GetPixel(x, y));

    // Shifted by two columns: the first two columns fall left of the source.
    DrawTransformed(source, target, 7 / 2 - 2, 5 / 2, 1.0, 0.0);
    for (int y = 0; y < 5; ++y) {
        EXPECT_EQ(target.GetPixel(0, y), kOutsideCanvasColour);
        EXPECT_EQ(target.GetPixel(1, y), kOutsideCanvasColour);
        EXPECT_EQ(target.GetPixel(2, y), source.GetPixel(0, y));
    }
}

TEST(DrawTransformedTest, ScaleAndRotation) {
    TPixelBuffer source, target;
    source.SetSize(8, 8);
    fillPattern(source);
    target.SetSize(4, 4);
    // Two source pixels per target pixel, centred: target (x, y) shows
    // source (2x, 2y).
    DrawTransformed(source, target, 4, 4, 2.0, 0.0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(target.GetPixel(x, y), source.GetPixel(2 * x, 2 * y));

    // A half turn about the centre of an odd-sized picture mirrors both axes.
    TPixelBuffer odd, turned;
    odd.SetSize(5, 5);
    fillPattern(odd);
    turned.SetSize(5, 5);
    DrawTransformed(odd, turned, 2.5, 2.5, 1.0, std::numbers::pi);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(turned.GetPixel(x, y), odd.GetPixel(4 - x, 4 - y));
}

TEST(DrawTransformedTest, RectMatchesFullCopyAndTouchesNothingElse) {
    TPixelBuffer source, full, part;
    source.SetSize(40, 30);
    fillPattern(source, 7);
    full.SetSize(33, 27);
    part.SetSize(33, 27);
    part.Fill(0x12345678);
    DrawTransformed(source, full, 17.3, 11.8, 0.77, 0.6);
    DrawTransformedRect(source, part, 17.3, 11.8, 0.77, 0.6, 5, 10, -4, 20);
    for (int y = 0; y < 27; ++y)
        for (int x = 0; x < 33; ++x) {
            const bool inside = y >= 5 && y < 15 && x < 16;
            EXPECT_EQ(part.GetPixel(x, y), inside ? full.GetPixel(x, y) : 0x12345678u)
                << x << "," << y;
        }
    // Absurd scales and centres give grey, not a crash.
    DrawTransformed(source, full, 1e30, -1e30, 1e30, 1.0);
    DrawTransformed(source, full, 0, 0, NAN, NAN);
    EXPECT_EQ(full.GetPixel(3, 3), kOutsideCanvasColour);
}

// ---- Overlay ---------------------------------------------------------------------

TEST(OverlayTest, KeyColourPixelsAreSkipped) {
    TPixelBuffer source, target;
    source.SetSize(3, 1);
    source.SetPixel(0, 0, 0xFF00FF00);  // equals key OR 0xFF000000: skipped
    source.SetPixel(1, 0, 0x0000FF00);  // same colour, A 0: not the key
    source.SetPixel(2, 0, 0xFF0000FF);
    target.SetSize(4, 2);
    target.Fill(0xFF808080);
    OverlayTo(source, target, 1, 1, 255, 0x0000FF00);
    EXPECT_EQ(target.GetPixel(1, 1), 0xFF808080u);
    EXPECT_EQ(target.GetPixel(2, 1), 0x0000FF00u);  // opaque target at alpha 255 takes p whole
    EXPECT_EQ(target.GetPixel(3, 1), 0xFF0000FFu);
    EXPECT_EQ(pixelsNot(target, 0xFF808080).size(), 2u);
}

TEST(OverlayTest, CompositesWithOwnAndCallAlpha) {
    struct Case {
        uint32_t p, q;
        int alpha;
        uint32_t expected;
    };
    // Opaque q, a = 128, pa = 255: c = 32640; channel q + (c (p - q)) >> 16.
    //   B: 0x10 + (32640 * (0xF0 - 0x10)) >> 16 = 16 + 111 = 127 (0x7F)
    //   G: 0x80 + (32640 * (0x00 - 0x80)) >> 16 = 128 - 64 = 64 (0x40)
    //   R: equal stays 0x20.
    // Transparent q (qa = 0), f = 200 * 128: B, G, R of p, A = f >> 8 = 100.
    // Partly opaque q: qa = 128, a = 255, pa = 128: f = 32640,
    //   t = ((65535 - 32640) * 128) >> 8 = 16447, u = 32640 + 32768 - 16320 = 49088,
    //   channel (q t + p f) / u; A = u >> 8 = 191.
    const int64_t t = 16447, u = 49088, f = 32640;
    const uint32_t mixB = static_cast<uint32_t>((0x40 * t + 0xC0 * f) / u);
    const Case cases[] = {
        {0xFF2000F0, 0xFF208010, 128, 0xFF20407Fu},
        {0x80FFFFFF, 0xFF000000, 128, 0xFF000000u | ((128 * 128 * 255) >> 16) * 0x010101u},
        {0x00FFFFFF, 0xFF123456, 128, 0xFF123456u},  // pa = 0: nothing
        {0x80123456, 0x00ABCDEF, 200, 0x64123456u},
        {0x80C0C0C0, 0x80404040, 255, (u >> 8) << 24 | mixB * 0x010101u},
        {0xFF123456, 0x80404040, 255, 0xFF123456u},  // both full: q := p
        {0x80123456, 0x80404040, 0, 0x80404040u},    // a = 0: nothing
    };
    for (const Case& c : cases) {
        TPixelBuffer source, target;
        source.SetSize(1, 1);
        target.SetSize(1, 1);
        source.SetPixel(0, 0, c.p);
        target.SetPixel(0, 0, c.q);
        OverlayTo(source, target, 0, 0, c.alpha, 0x000001);
        EXPECT_EQ(target.GetPixel(0, 0), c.expected)
            << std::hex << c.p << " onto " << c.q << " at " << std::dec << c.alpha;
    }
}

TEST(OverlayTest, ClipsToTheTarget) {
    TPixelBuffer source, target;
    source.SetSize(4, 4);
    source.Fill(0xFF0000FF);
    target.SetSize(3, 3);
    target.Fill(0xFF000000);
    OverlayTo(source, target, -2, 1, 255, 0);
    EXPECT_EQ(pixelsNot(target, 0xFF000000).size(), 4u);  // columns 0..1, rows 1..2
    EXPECT_EQ(target.GetPixel(1, 2), 0xFF0000FFu);
}

TEST(PointsBoundsTest, WidensByTwoOnEachSide) {
    const TPixelPoint single[] = {{10, 20}};
    EXPECT_EQ(PointsBounds(single, 1), (TPixelRect{8, 18, 4, 4}));
    const TPixelPoint several[] = {{5, 9}, {-3, 12}, {7, 1}};
    EXPECT_EQ(PointsBounds(several, 3), (TPixelRect{-5, -1, 14, 15}));
    EXPECT_EQ(PointsBounds(several, 0), (TPixelRect{}));
}

// ---- BMP writing -------------------------------------------------------------------

TEST(SaveToBitmapFileTest, ThreeByTwoHasPaddedRows) {
    TPixelBuffer image;
    image.SetSize(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            image.SetPixel(x, y, 0xAA000000u | (x + 1) << 16 | (y + 1) << 8 | (x * 2 + y));
    const std::string name = tempPath("3x2.bmp");
    ASSERT_TRUE(SaveToBitmapFile(image, name));
    const std::vector<uint8_t> bytes = readFile(name);
    std::remove(name.c_str());
    ASSERT_EQ(bytes.size(), 78u);
    const std::vector<uint8_t> header = {
        'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,         // file header
        40,  0,   0,  0, 3, 0, 0, 0, 2, 0, 0,  0, 1, 0, 24, 0,  // size, w, h, planes, bits
        0,   0,   0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 54), header);
    // The bottom row (y = 1) comes first: B, G, R per pixel, 3 zero bytes.
    const std::vector<uint8_t> rows = {1, 2, 1, 3, 2, 2, 5, 2, 3, 0, 0, 0,
                                       0, 1, 1, 2, 1, 2, 4, 1, 3, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 54, bytes.end()), rows);
}

TEST(SaveToBitmapFileTest, FailedWriteKeepsTheOldFile) {
    TPixelBuffer image;
    const std::string missingFolder = tempPath("no-such-folder") + "/x.bmp";
    EXPECT_FALSE(SaveToBitmapFile(image, missingFolder));
    TSurface released;
    released.ReleaseSurface();
    const std::string name = tempPath("keep.bmp");
    ASSERT_TRUE(SaveToBitmapFile(image, name));
    const std::vector<uint8_t> before = readFile(name);
    EXPECT_FALSE(SaveToBitmapFile(released, name));
    EXPECT_EQ(readFile(name), before);
    std::remove(name.c_str());
}
