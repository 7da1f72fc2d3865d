/*
 * Exercises the layer stack as a whole: compositing, moving and deleting layers, merging, undo,
 * whole-picture edits and memory figures. Expected colours come from blendPixel, a second
 * implementation of the blend formulas, so the stack is checked against arithmetic and not against
 * itself. Edits go through the stack, while results are read back from a layer's own grid, from
 * its working copy or from a composited image. The structure tests share a three-layer fixture
 * whose layers differ in colour, opacity and undo count, so a layer that lost part of its state in
 * a move shows up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "layers/LayerStack.h"

namespace {

// Drops the top byte, because many checks care about the colour alone; tests that also fix that
// byte compare the full value.
uint32_t rgb(uint32_t colour) {
    return colour & 0xFFFFFFu;
}

uint32_t channel(uint32_t colour, int shift) {
    return (colour >> shift) & 0xFF;
}

// The compositing rule per channel, written out from its formulas.
uint32_t blendChannel(uint8_t mode, uint32_t d, uint32_t s, uint32_t o) {
    // Integer division rounds down, and the expected pixels depend on it: 40 at opacity 128 is
    // 5120 / 255 = 20. Rounding to nearest would move some expected values by one.
    const uint32_t weakened = o == 255 ? s : o * s / 255;
    switch (mode) {
        case LayerModeMultiply:
            // Opacity weakens the distance of s from white, not s itself, so a lower opacity
            // brings the factor nearer to 255. For d = 255, s = 128, o = 128: 128 * 127 / 255 =
            // 63, 255 - 63 = 192, and the result is 192.
            return o == 255 ? d * s / 255 : d * (255 - (o * (255 - s) / 255)) / 255;
        case LayerModeAdd:
            return std::min<uint32_t>(255, d + weakened);
        case LayerModeSubtract:
            // The comparison comes first because the operands are unsigned: 1 - 2 would wrap to a
            // huge number instead of stopping at 0.
            return d > weakened ? d - weakened : 0;
        default:
            return d;
    }
}

// Blends the three colour bytes separately and sets the top byte to 0xFF, whatever d and s carry
// there. Callers chain it, passing one result as the next d, to follow a stack from the bottom up.
uint32_t blendPixel(uint8_t mode, uint32_t d, uint32_t s, uint32_t o) {
    uint32_t result = 0xFF000000u;
    for (int shift : {0, 8, 16})
        result |= blendChannel(mode, channel(d, shift), channel(s, shift), o) << shift;
    return result;
}

// Marks a layer with a colour in its top-left corner and `steps` undo steps,
// so that moves can be told apart by pixels and by history.
void markLayer(TLayerStack& stack, int index, uint32_t colour, int steps) {
    // The snapshots are pushed before the fill, so each of them holds the corner as it was without
    // the mark. A single undo therefore removes the colour, however many steps were pushed.
    for (int k = 0; k < steps; ++k) stack.PushUndoRect(index, 0, 0, 4, 4);
    stack.FillRectColor(index, 0, 0, 4, 4, colour);
}

// Samples (1, 1), inside the 4 x 4 corner that markLayer paints, and reads the layer's grid, so
// visibility and opacity have no influence.
uint32_t markOf(TLayerStack& stack, int index) {
    return rgb(stack.Grid(index)->GetPixel(1, 1));
}

// Composites the full canvas with no stroke layer. The image is filled with an unrelated colour
// first, so that a pixel the stack fails to write stands out instead of passing as paper.
std::unique_ptr<TPixelBuffer> compositeAll(TLayerStack& stack) {
    auto image = std::make_unique<TPixelBuffer>();
    image->SetSize(stack.Width(), stack.Height());
    image->Fill(0xFF123456u);
    stack.CompositeTo(*image, 0, 0, stack.Width(), stack.Height());
    return image;
}

// Counts pixels whose colour bytes differ. The loops run over the size of a, so b must be at least
// as large; the callers pass two composites of one stack.
int differingPixels(const std::unique_ptr<TPixelBuffer>& a,
                    const std::unique_ptr<TPixelBuffer>& b) {
    int count = 0;
    for (int y = 0; y < a->Height(); ++y)
        for (int x = 0; x < a->Width(); ++x)
            count += rgb(a->GetPixel(x, y)) != rgb(b->GetPixel(x, y));
    return count;
}

// The canvas is no multiple of 64, the tile side, in either direction, so the paper check also
// covers tiles that are cut off at the right and bottom edges.
TEST(LayerStackCreate, OneVisibleStandardLayerOverPaper) {
    TLayerStack stack(150, 90);
    EXPECT_EQ(stack.Top(), 0);
    EXPECT_EQ(stack.Active(), 0);
    EXPECT_EQ(stack.Mode(0), LayerModeMultiply);
    EXPECT_EQ(stack.Opacity(0), 255);
    EXPECT_TRUE(stack.Visible(0));
    EXPECT_TRUE(stack.HasWorkingSlot(0));
    EXPECT_EQ(stack.Layer(1), nullptr);
    EXPECT_EQ(stack.Thumbnail(24), nullptr);
    stack.SetPaperColor(0x336699);
    const auto image = compositeAll(stack);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 150; ++x) ASSERT_EQ(image->GetPixel(x, y), 0xFF336699u);
}

// Runs one layer over a paper colour for each case and compares a filled pixel with blendPixel and
// an unfilled one with the paper. The last case shows the floor at zero: subtracting 255 at
// opacity 1 takes 1 from each channel, so 0x010203 becomes 0x000102.
TEST(LayerStackComposite, EachModeAndOpacityFollowsTheFormulas) {
    struct Case {
        uint8_t mode;
        uint32_t value;
        uint8_t opacity;
        uint32_t paper;
    };
    const Case cases[] = {
        {LayerModeAdd, 0x282828, 128, 0xFFFFFF},       // add 40 at 128 over white: 255
        {LayerModeSubtract, 0x282828, 128, 0xFFFFFF},  // subtract 40 at 128: 255 - 20 = 235
        {LayerModeMultiply, 0x808080, 255, 0xFFFFFF}, {LayerModeMultiply, 0x804020, 255, 0xC0A090},
        {LayerModeMultiply, 0x804020, 128, 0xC0A090}, {LayerModeMultiply, 0x000000, 1, 0xFFFFFF},
        {LayerModeMultiply, 0x10F0FF, 254, 0x7F8081}, {LayerModeAdd, 0x804020, 255, 0x102030},
        {LayerModeAdd, 0xFF8001, 77, 0x102030},       {LayerModeAdd, 0xFFFFFF, 255, 0xF0F0F0},
        {LayerModeSubtract, 0x804020, 255, 0x102030}, {LayerModeSubtract, 0x0A1B2C, 200, 0xC0A090},
        {LayerModeSubtract, 0xFFFFFF, 1, 0x010203},
    };
    for (const Case& c : cases) {
        TLayerStack stack(70, 70);
        stack.SetPaperColor(c.paper);
        stack.SetMode(0, c.mode);
        stack.ClearLayer(0);  // the mode change kept the white blank as tiles
        stack.SetOpacity(0, c.opacity);
        // 65 pixels reach one past the tile border at 64, so the fill touches four tiles and the
        // pixel at (68, 68) is a blank one inside a tile that does hold painted pixels.
        stack.FillRectColor(0, 0, 0, 65, 65, c.value);
        const auto image = compositeAll(stack);
        const uint32_t expected = blendPixel(c.mode, c.paper, c.value, c.opacity);
        EXPECT_EQ(rgb(image->GetPixel(10, 10)), rgb(expected))
            << "mode " << int(c.mode) << " value " << std::hex << c.value << " opacity " << std::dec
            << int(c.opacity);
        // Blank areas are neutral.
        EXPECT_EQ(rgb(image->GetPixel(68, 68)), c.paper);
    }
    // These two lines check the helper itself against numbers worked out by hand; without them an
    // error shared by blendPixel and the stack would go unseen.
    EXPECT_EQ(channel(blendPixel(LayerModeAdd, 0xFFFFFF, 0x282828, 128), 0), 255u);
    EXPECT_EQ(channel(blendPixel(LayerModeSubtract, 0xFFFFFF, 0x282828, 128), 0), 235u);
}

TEST(LayerStackComposite, LayersStackBottomToTopAndSkipWhatIsNotDrawn) {
    TLayerStack stack(64, 64);
    stack.FillRectColor(0, 0, 0, 64, 64, 0x808080);  // multiply
    stack.AddLayer(LayerModeAdd);
    stack.FillRectColor(1, 0, 0, 64, 64, 0x204060);
    stack.AddLayer(LayerModeSubtract);
    stack.FillRectColor(2, 0, 0, 64, 64, 0x101010);
    stack.SetOpacity(2, 100);
    // Traced for red: 255 times 0x80 gives 0x80, adding 0x20 gives 0xA0, and subtracting 16 * 100
    // / 255 = 6 gives 0x9A. The full result is 0x9ABADA. Each step takes the previous result as
    // its base, so a different layer order would need a different chain.
    uint32_t expected = blendPixel(LayerModeMultiply, 0xFFFFFF, 0x808080, 255);
    expected = blendPixel(LayerModeAdd, expected, 0x204060, 255);
    expected = blendPixel(LayerModeSubtract, expected, 0x101010, 100);
    EXPECT_EQ(rgb(compositeAll(stack)->GetPixel(5, 5)), rgb(expected));

    // Hidden layers, opacity 0 and the undrawn hidden mode leave the picture
    // alone.
    stack.SetVisible(1, false);
    stack.SetOpacity(2, 0);
    stack.AddLayer(LayerModeHidden);
    stack.FillRectColor(3, 0, 0, 64, 64, 0x00FF00);
    EXPECT_EQ(stack.Mode(3), LayerModeHidden);
    EXPECT_EQ(rgb(compositeAll(stack)->GetPixel(5, 5)), 0x808080u);
}

TEST(LayerStackComposite, OnlyTheRectangleIsWritten) {
    TLayerStack stack(200, 150);
    stack.FillRectColor(0, 0, 0, 200, 150, 0x000000);
    TPixelBuffer image;
    image.SetSize(200, 150);
    image.Fill(0xFF123456u);
    // The rectangle ends at x = 130 and y = 70, so it starts and stops in the middle of tiles. The
    // loop below compares whole values, top byte included, and finds a write one pixel too far on
    // any side.
    stack.CompositeTo(image, 60, 30, 70, 40);
    int wrong = 0;
    for (int y = 0; y < 150; ++y) {
        for (int x = 0; x < 200; ++x) {
            const bool inside = x >= 60 && x < 130 && y >= 30 && y < 70;
            wrong += image.GetPixel(x, y) != (inside ? 0xFF000000u : 0xFF123456u);
        }
    }
    EXPECT_EQ(wrong, 0);
    // Rectangles beyond the canvas or the image are clipped.
    stack.CompositeTo(image, -50, 140, 100000, 100000);
    // After clipping, the call covers x from 0 to 199 and y from 140 to 149. Row 149 is therefore
    // written, while row 139 just above keeps the fill.
    EXPECT_EQ(image.GetPixel(199, 149), 0xFF000000u);
    EXPECT_EQ(image.GetPixel(199, 139), 0xFF123456u);
}

TEST(LayerStackComposite, StrokeLayerIsDrawnFromItsWorkingCopy) {
    TLayerStack stack(100, 100);
    // Only the working copy is painted; the layer's grid stays white. The last argument of
    // CompositeTo names the layer to draw from its working copy, so the same pixel is blue with
    // index 0 and white when the argument is left out.
    stack.WorkingImage(0).FillRect(10, 10, 5, 5, 0xFF0000FFu);  // the stroke in progress
    TPixelBuffer image;
    image.SetSize(100, 100);
    stack.CompositeTo(image, 0, 0, 100, 100, 0);
    EXPECT_EQ(rgb(image.GetPixel(12, 12)), 0x0000FFu);
    stack.CompositeTo(image, 0, 0, 100, 100);
    EXPECT_EQ(rgb(image.GetPixel(12, 12)), 0xFFFFFFu);
}

TEST(LayerStackComposite, ShiftedLayerPreview) {
    TLayerStack stack(100, 100);
    stack.FillRectColor(0, 10, 10, 5, 5, 0x000000);
    TPixelBuffer image;
    image.SetSize(100, 100);
    // The square at (10, 10) is drawn at (30, 5) and its old place shows paper, although the layer
    // itself is not changed.
    stack.CompositeShiftedTo(image, 0, 20, -5);
    EXPECT_EQ(rgb(image.GetPixel(30, 5)), 0u);
    EXPECT_EQ(rgb(image.GetPixel(10, 10)), 0xFFFFFFu);
    // A shift far beyond the canvas must push the whole square out. Pixel (10, 15) is where it
    // would land if the horizontal shift were lost and only the 5 rows counted.
    stack.CompositeShiftedTo(image, 0, -1000000, 5);
    EXPECT_EQ(rgb(image.GetPixel(10, 15)), 0xFFFFFFu);
}

// Starting point for the structure tests. Mode, mark, undo count and, for B, opacity identify a
// layer at its new index after a move, and the tests check several of them because each could be
// left behind separately.
struct TThreeLayers : ::testing::Test {
    // A (bottom, 1 undo step), B (2 steps), C (top, 3 steps).
    TLayerStack FStack{128, 96};
    static constexpr uint32_t A = 0xAA0000, B = 0x00BB00, C = 0x0000CC;
    void SetUp() override {
        FStack.AddLayer(LayerModeAdd);
        FStack.AddLayer(LayerModeSubtract);
        markLayer(FStack, 0, A, 1);
        markLayer(FStack, 1, B, 2);
        markLayer(FStack, 2, C, 3);
        FStack.SetOpacity(1, 11);
        // Needed because adding a layer makes the new one active, which would leave C active; the
        // tests below count on B.
        FStack.SetActive(1);
    }
    std::vector<uint32_t> marks() {
        std::vector<uint32_t> result;
        for (int i = 0; i <= FStack.Top(); ++i) result.push_back(markOf(FStack, i));
        return result;
    }
};

TEST_F(TThreeLayers, DeleteMovesTheLayersAboveDown) {
    // The active index follows the layer, not the number: B was active at 1 and is still active at
    // 0. Its mode, opacity and two undo steps come down with it, and index 2 no longer has a
    // layer.
    FStack.DeleteLayer(0);
    EXPECT_EQ(marks(), (std::vector<uint32_t>{B, C}));
    EXPECT_EQ(FStack.Top(), 1);
    EXPECT_EQ(FStack.Active(), 0);
    EXPECT_EQ(FStack.Mode(0), LayerModeAdd);
    EXPECT_EQ(FStack.Opacity(0), 11);
    EXPECT_EQ(FStack.Layer(0)->UndoCount(), 2);
    EXPECT_EQ(FStack.Layer(1)->UndoCount(), 3);
    EXPECT_TRUE(FStack.HasWorkingSlot(0));
    EXPECT_EQ(FStack.Layer(2), nullptr);

    FStack.DeleteLayer(1);  // the top one: the one below becomes active
    EXPECT_EQ(marks(), (std::vector<uint32_t>{B}));
    EXPECT_EQ(FStack.Active(), 0);
    FStack.DeleteLayer(0);  // the last layer stays
    EXPECT_EQ(marks(), (std::vector<uint32_t>{B}));
    // An index above the top is ignored, just as deleting the only remaining layer is.
    FStack.DeleteLayer(7);
    EXPECT_EQ(FStack.Top(), 0);
}

TEST_F(TThreeLayers, MoveTakesTheUndoRingAlong) {
    // B and C each drop by one to close the gap, and the moved layer becomes the active one even
    // though B was active before.
    FStack.MoveLayer(0, 2);
    EXPECT_EQ(marks(), (std::vector<uint32_t>{B, C, A}));
    EXPECT_EQ(FStack.Active(), 2);
    EXPECT_EQ(FStack.Mode(2), LayerModeMultiply);
    EXPECT_EQ(FStack.Layer(0)->UndoCount(), 2);
    EXPECT_EQ(FStack.Layer(1)->UndoCount(), 3);
    ASSERT_EQ(FStack.Layer(2)->UndoCount(), 1);
    // A's history restores A's own earlier pixels (its blank white corner).
    EXPECT_EQ(FStack.Undo(2), (TPixelRect{0, 0, 4, 4}));
    EXPECT_EQ(markOf(FStack, 2), 0xFFFFFFu);
    EXPECT_EQ(markOf(FStack, 0), B);

    // The way back restores the order, but A now carries white in its corner since its only step
    // was undone above.
    FStack.MoveLayer(2, 0);
    EXPECT_EQ(marks(), (std::vector<uint32_t>{0xFFFFFF, B, C}));
    EXPECT_EQ(FStack.Active(), 0);
    FStack.MoveLayer(1, 1);
    // A target above the top is refused as a whole; it is not clamped to the highest index.
    FStack.MoveLayer(1, 5);
    EXPECT_EQ(marks(), (std::vector<uint32_t>{0xFFFFFF, B, C}));
}

TEST_F(TThreeLayers, DuplicateCopiesTheActiveLayerOnTop) {
    // The copy goes above C, not directly above its source, and becomes active.
    FStack.DuplicateLayer(1);
    EXPECT_EQ(marks(), (std::vector<uint32_t>{A, B, C, B}));
    EXPECT_EQ(FStack.Active(), 3);
    EXPECT_EQ(FStack.Mode(3), LayerModeAdd);
    EXPECT_EQ(FStack.Opacity(3), 11);
    EXPECT_EQ(FStack.Layer(3)->UndoCount(), 2);
    FStack.Undo(3);
    // The undo ring was copied too, so the duplicate returns to the blank of an add layer, which
    // is 0. Layer 1 still shows its mark, which proves that the two share neither pixels nor
    // history.
    EXPECT_EQ(markOf(FStack, 3), 0u);
    EXPECT_EQ(markOf(FStack, 1), B);
}

// The call depends on the current state of the layer it names. All three start visible, so the
// first call leaves 0 and 2 shown; layer 1 is then hidden, and the same call turns the picture
// round.
TEST_F(TThreeLayers, SoloVisible) {
    FStack.SoloVisible(1);  // visible: the others shown, it hidden
    EXPECT_TRUE(FStack.Visible(0));
    EXPECT_FALSE(FStack.Visible(1));
    EXPECT_TRUE(FStack.Visible(2));
    FStack.SoloVisible(1);  // hidden: only it shown
    EXPECT_FALSE(FStack.Visible(0));
    EXPECT_TRUE(FStack.Visible(1));
    EXPECT_FALSE(FStack.Visible(2));
}

TEST(LayerStackStructure, TwentyFourLayersAtMost) {
    TLayerStack stack(64, 64);
    // The stack starts with one layer, so 23 additions fill it up to index 23.
    for (int i = 1; i < TLayerStack::MaxLayers; ++i) stack.AddLayer(LayerModeMultiply);
    EXPECT_EQ(stack.Top(), 23);
    EXPECT_EQ(stack.Active(), 23);
    EXPECT_FALSE(stack.CanAdd());
    stack.AddLayer(LayerModeAdd);
    stack.DuplicateLayer(23);
    EXPECT_EQ(stack.Top(), 23);
    // The refused calls asked for an add layer and a copy. The mode still being multiply shows
    // that the top layer was not replaced either.
    EXPECT_EQ(stack.Mode(23), LayerModeMultiply);
}

TEST_F(TThreeLayers, RefusedMergesChangeNothing) {
    // Layer 0 has nothing below it to merge into, and index 3 lies above the top.
    EXPECT_FALSE(FStack.MergeDown(0));
    EXPECT_FALSE(FStack.MergeDown(3));
    // Visible layers of mixed modes cannot be combined.
    TVisibleSummary summary = FStack.VisibleSummary();
    // FFirst is the index of the lowest visible layer and FCount the number of visible ones.
    // Combining needs at least two of them, all in one mode.
    EXPECT_EQ(summary.FFirst, 0);
    EXPECT_EQ(summary.FCount, 3);
    EXPECT_FALSE(summary.FCombinable);
    EXPECT_FALSE(FStack.CombineVisible());
    // Nor a single visible layer.
    FStack.SetVisible(0, false);
    FStack.SetVisible(2, false);
    summary = FStack.VisibleSummary();
    EXPECT_EQ(summary.FFirst, 1);
    EXPECT_EQ(summary.FCount, 1);
    EXPECT_FALSE(FStack.CombineVisible());
    // A refusal has to come before any change: pixels, active layer and undo steps are as the
    // fixture left them.
    EXPECT_EQ(marks(), (std::vector<uint32_t>{A, B, C}));
    EXPECT_EQ(FStack.Active(), 1);
    EXPECT_EQ(FStack.Layer(2)->UndoCount(), 3);
}

TEST(LayerStackMerge, UndrawnModeLayersMergeButAddNothing) {
    // Every copy of a shared or replayed picture must keep the same layer
    // structure, so merges of hidden-mode layers happen; their pixels draw
    // nothing.
    TLayerStack stack(64, 64);
    stack.FillRectColor(0, 0, 0, 4, 4, 0x808080);
    stack.AddLayer(LayerModeHidden);
    stack.FillRectColor(1, 0, 0, 8, 8, 0x404040);
    EXPECT_TRUE(stack.CanMergeDown(1));
    EXPECT_TRUE(stack.MergeDown(1));
    EXPECT_EQ(stack.Top(), 0);
    EXPECT_EQ(rgb(stack.Grid(0)->GetPixel(2, 2)), 0x808080u);
    // The hidden-mode layer did hold 0x404040 at (6, 6), outside the grey square. White here shows
    // that its pixels were dropped while the layer itself went away.
    EXPECT_EQ(rgb(stack.Grid(0)->GetPixel(6, 6)), 0xFFFFFFu);

    stack.AddLayer(LayerModeHidden);
    stack.AddLayer(LayerModeHidden);
    // Hiding the multiply layer leaves only the two hidden-mode layers in the visible set; with it
    // the modes would be mixed and the combination refused.
    stack.SetVisible(0, false);
    EXPECT_TRUE(stack.VisibleSummary().FCombinable);  // two visible hidden-mode layers
    EXPECT_TRUE(stack.CombineVisible());
    EXPECT_EQ(stack.Top(), 1);
    EXPECT_EQ(stack.Mode(1), LayerModeHidden);
    EXPECT_EQ(rgb(stack.Grid(0)->GetPixel(2, 2)), 0x808080u);
}

TEST(LayerStackMerge, CombineMultiplyLayersIntoTheLowest) {
    TLayerStack stack(130, 70);
    stack.AddLayer(LayerModeMultiply);
    stack.AddLayer(LayerModeAdd);  // hidden: stays as it is
    stack.AddLayer(LayerModeMultiply);
    stack.SetVisible(2, false);
    // Indexed by layer number, so the entry for layer 2 is a placeholder that the loop skips.
    const uint32_t values[] = {0x808080, 0x40C0FF, 0, 0x102030};
    for (int i : {0, 1, 3}) {
        // The fills start at x = 0, 20 and 60 and are 70 wide, so they overlap from 60 to 69. The
        // pixel checked later, (65, 30), is covered by all three.
        stack.FillRectColor(i, 20 * i, 0, 70, 70, values[i]);
        stack.SetOpacity(i, 128);
    }
    stack.FillRectColor(2, 0, 0, 10, 10, 0x777777);
    const auto before = compositeAll(stack);

    // Layers 1 and 3 disappear into layer 0, and the hidden add layer between them slides from
    // index 2 to 1 with its mode, visibility and pixels. The opacity becomes 255 because the 128
    // of each layer is now part of the pixels; keeping it would weaken them twice.
    ASSERT_TRUE(stack.CombineVisible());
    EXPECT_EQ(stack.Top(), 1);
    EXPECT_EQ(stack.Active(), 0);
    EXPECT_EQ(stack.Opacity(0), 255);
    EXPECT_EQ(stack.Mode(1), LayerModeAdd);
    EXPECT_FALSE(stack.Visible(1));
    EXPECT_EQ(rgb(stack.Grid(1)->GetPixel(5, 5)), 0x777777u);
    // The chain starts from white, the neutral colour of multiply. Blue runs 255, 192, 192, 114:
    // the middle layer has blue 255 and changes nothing there.
    uint32_t expected = blendPixel(LayerModeMultiply, 0xFFFFFF, values[0], 128);
    expected = blendPixel(LayerModeMultiply, expected, values[1], 128);
    expected = blendPixel(LayerModeMultiply, expected, values[3], 128);
    EXPECT_EQ(rgb(stack.Grid(0)->GetPixel(65, 30)), rgb(expected));
    // Over white paper the combined layer looks exactly like the three did.
    EXPECT_EQ(differingPixels(before, compositeAll(stack)), 0);
}

// Combined add or subtract layers look as the separate layers did over any
// paper: their amounts are summed.
TEST(LayerStackMerge, CombineAddOrSubtractLayersKeepsTheirLook) {
    for (uint8_t mode : {LayerModeAdd, LayerModeSubtract}) {
        TLayerStack stack(100, 100);
        stack.SetPaperColor(0x90A0B0);
        stack.FillRectColor(0, 0, 0, 100, 100, 0x102030);
        stack.AddLayer(mode);
        stack.AddLayer(mode);
        stack.FillRectColor(1, 0, 0, 70, 70, 0x605040);
        stack.SetOpacity(1, 200);
        stack.FillRectColor(2, 30, 30, 70, 70, 0x70FF10);
        stack.SetOpacity(2, 90);
        // The bottom layer has another mode, so it must be out of the visible set before the upper
        // two can be combined.
        stack.SetVisible(0, false);
        const auto before = compositeAll(stack);
        // In the overlap the red amounts are 96 * 200 / 255 = 75 and 112 * 90 / 255 = 39, together
        // 114. Over paper red 144, add gives 258, held at 255, and subtract gives 30, the same as
        // applying the two layers in turn.
        ASSERT_TRUE(stack.CombineVisible()) << int(mode);
        EXPECT_EQ(stack.Top(), 1);
        EXPECT_EQ(stack.Mode(1), mode);
        EXPECT_GT(stack.Grid(1)->TileCount(), 0);
        EXPECT_EQ(differingPixels(before, compositeAll(stack)), 0) << int(mode);
    }
}

TEST(LayerStackMerge, MergeDownBrightensTheLayerBelow) {
    TLayerStack stack(100, 80);
    stack.FillRectColor(0, 0, 0, 100, 80, 0x404040);
    stack.SetOpacity(0, 200);
    stack.AddLayer(LayerModeAdd);
    stack.FillRectColor(1, 0, 0, 50, 80, 0x102030);
    stack.SetOpacity(1, 128);
    stack.SetVisible(1, false);  // hidden layers merge too
    stack.AddLayer(LayerModeSubtract);
    markLayer(stack, 2, 0x050505, 2);

    ASSERT_TRUE(stack.MergeDown(1));
    EXPECT_EQ(stack.Top(), 1);
    EXPECT_EQ(stack.Active(), 0);
    EXPECT_EQ(stack.Mode(0), LayerModeMultiply);
    EXPECT_EQ(stack.Opacity(0), 200);
    EXPECT_TRUE(stack.Visible(0));
    // The upper layer's opacity goes into the pixels: 0x10, 0x20 and 0x30 at 128 become 8, 16 and
    // 24, so 0x404040 turns into 0x485058. The lower layer's opacity of 200 takes no part and
    // remains an attribute of the layer.
    EXPECT_EQ(rgb(stack.Grid(0)->GetPixel(10, 10)),
              rgb(blendPixel(LayerModeAdd, 0x404040, 0x102030, 128)));
    EXPECT_EQ(rgb(stack.Grid(0)->GetPixel(60, 10)), 0x404040u);
    // The layer above moved down with its history.
    EXPECT_EQ(stack.Mode(1), LayerModeSubtract);
    EXPECT_EQ(markOf(stack, 1), 0x050505u);
    EXPECT_EQ(stack.Layer(1)->UndoCount(), 2);
}

TEST(LayerStackUndo, RestoresLayerAndWorkingCopy) {
    TLayerStack stack(200, 120);
    // With no step to undo, or no such layer, the answer is an empty rectangle, so a caller can
    // tell that nothing needs repainting.
    EXPECT_EQ(stack.Undo(0), TPixelRect{});
    EXPECT_EQ(stack.Undo(5), TPixelRect{});
    stack.FillRectColor(0, 0, 0, 200, 120, 0x336699);
    stack.PushUndoRect(0, 100, 50, 30, 20);
    stack.FillRectColor(0, 0, 0, 200, 120, 0xFF0000);
    // The snapshot covers x from 100 to 129 and y from 50 to 69 and crosses tile borders both
    // ways. The pixels at 99 and 130 are the nearest ones outside and must keep the red painted
    // later.
    EXPECT_EQ(stack.Undo(0), (TPixelRect{100, 50, 30, 20}));
    EXPECT_EQ(rgb(stack.Grid(0)->GetPixel(100, 50)), 0x336699u);
    EXPECT_EQ(rgb(stack.Grid(0)->GetPixel(99, 50)), 0xFF0000u);
    EXPECT_EQ(rgb(stack.Grid(0)->GetPixel(130, 69)), 0xFF0000u);
    EXPECT_EQ(rgb(stack.WorkingImage(0).GetPixel(129, 69)), 0x336699u);
    EXPECT_EQ(rgb(stack.WorkingImage(0).GetPixel(130, 69)), 0xFF0000u);
    EXPECT_FALSE(stack.CanUndo(0));

    stack.PushUndo(0);
    stack.ClearLayer(0);
    stack.ClearAllUndo();
    EXPECT_FALSE(stack.CanUndo(0));
}

TEST(LayerStackEdits, EditsKeepTheWorkingCopyEqualToTheLayer) {
    TLayerStack stack(150, 100);
    stack.FillRectColor(0, 10, 10, 20, 20, 0x112233);
    stack.OffsetLayer(0, 5, 5);
    stack.FlipHorizontal(0);
    stack.ClearRect(0, 130, 20, 3, 3);
    // The square from 10 to 29 moves to 15 to 34, and the flip maps x to 149 - x, giving 115 to
    // 134. Column 129 is the last one before the cleared rectangle, so it still has the colour,
    // while 130 is blank again.
    EXPECT_EQ(rgb(stack.Grid(0)->GetPixel(150 - 1 - 20, 20)), 0x112233u);
    EXPECT_EQ(rgb(stack.Grid(0)->GetPixel(130, 20)), 0xFFFFFFu);
    int wrong = 0;
    // Compares full values over the entire canvas, so an edit that updated only the grid or only
    // the working copy is noticed.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 150; ++x)
            wrong += stack.Grid(0)->GetPixel(x, y) != stack.WorkingImage(0).GetPixel(x, y);
    EXPECT_EQ(wrong, 0);

    // A mode change keeps the pixels and the working copy follows it.
    stack.SetMode(0, LayerModeAdd);
    EXPECT_EQ(rgb(stack.WorkingImage(0).GetPixel(0, 0)), 0xFFFFFFu);
    // White reads back although the default is now black, so the working copy must hold the white
    // as real pixels.
    EXPECT_EQ(stack.WorkingImage(0).DefaultColor(), 0u);

    TPixelBuffer bitmap;
    bitmap.SetSize(150, 100);
    bitmap.Fill(0xFF000000u);
    bitmap.SetPixel(3, 4, 0xFFABCDEFu);
    stack.LoadLayerFromBitmap(0, bitmap);
    // The layer is in add mode here, where black is blank. Of the loaded bitmap only the tile with
    // the one coloured pixel is worth keeping.
    EXPECT_EQ(stack.Grid(0)->TileCount(), 1);
    EXPECT_EQ(rgb(stack.WorkingImage(0).GetPixel(3, 4)), 0xABCDEFu);
}

// With every working slot busy with another layer's stroke, an edit of a layer
// without a slot changes that layer and nothing of the stroke in progress.
TEST(LayerStackEdits, BusySlotsAreNeverWrittenByOtherLayers) {
    TLayerStack stack(100, 100);
    stack.AddLayer(LayerModeMultiply);
    stack.SetActive(0);
    // Layer 0 holds slot 0 because it was made active just before. Marking the slot busy keeps it
    // from being handed to layer 1 by the edits that follow.
    stack.WorkingCopies().SetBusy(0, true);
    stack.WorkingImage(0).FillRect(0, 0, 10, 10, 0xFF00FF00u);  // stroke of layer 0

    stack.FillRectColor(1, 0, 0, 100, 100, 0x0000FF);
    stack.PushUndo(1);
    stack.ClearLayer(1);
    EXPECT_FALSE(stack.HasWorkingSlot(1));
    // Undo works without a slot: the pixels return to the layer's own grid and there is no working
    // copy to update.
    EXPECT_EQ(stack.Undo(1), (TPixelRect{0, 0, 100, 100}));
    EXPECT_EQ(rgb(stack.Grid(1)->GetPixel(50, 50)), 0x0000FFu);
    EXPECT_TRUE(stack.HasWorkingSlot(0));
    EXPECT_EQ(rgb(stack.WorkingImage(0).GetPixel(5, 5)), 0x00FF00u);
    EXPECT_EQ(rgb(stack.WorkingImage(0).GetPixel(50, 50)), 0xFFFFFFu);

    // Compositing layer 1 as the stroke layer shows its own pixels.
    TPixelBuffer image;
    image.SetSize(100, 100);
    // Layer 1 is named as the stroke layer but has no working copy, so its grid is drawn. Green at
    // (5, 5) would mean that the slot of layer 0 had been used in its place.
    stack.CompositeTo(image, 0, 0, 100, 100, 1);
    EXPECT_EQ(rgb(image.GetPixel(50, 50)), 0x0000FFu);
    EXPECT_EQ(rgb(image.GetPixel(5, 5)), 0x0000FFu);
}

TEST(LayerStackEdits, PolygonFillAndEraseGoThroughTheSelection) {
    TLayerStack stack(120, 90);
    TSelections selection(120, 90);
    stack.FillRectColor(0, 0, 0, 120, 90, 0x808080);
    const TPixelPoint square[] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};

    // Without a colour argument the polygon is erased to the layer's blank colour. The polygon
    // passes through selection slot 0, which must be empty again afterwards, or it would limit the
    // next edit.
    stack.FillPolygonSelection(0, selection, square, 4);  // erase
    EXPECT_EQ(rgb(stack.Grid(0)->GetPixel(20, 20)), 0xFFFFFFu);
    EXPECT_EQ(rgb(stack.Grid(0)->GetPixel(50, 50)), 0x808080u);
    EXPECT_TRUE(selection.IsEmpty(0));

    stack.FillPolygonSelection(0, selection, square, 4, 0x0000FF);  // fill
    EXPECT_EQ(rgb(stack.Grid(0)->GetPixel(20, 20)), 0x0000FFu);
    EXPECT_EQ(rgb(stack.Grid(0)->GetPixel(5, 5)), 0x808080u);
    EXPECT_TRUE(selection.IsEmpty(0));
    EXPECT_EQ(rgb(stack.WorkingImage(0).GetPixel(20, 20)), 0x0000FFu);

    // A degenerate polygon fills nothing, and an invalid layer touches nothing.
    stack.FillPolygonSelection(0, selection, square, 2, 0xFF0000);
    // The sample lies outside the square on purpose. A fill through a selection with nothing in it
    // covers the whole layer, so a polygon of two points has to be stopped before the fill.
    EXPECT_EQ(rgb(stack.Grid(0)->GetPixel(50, 50)), 0x808080u);
    stack.FillPolygonSelection(4, selection, square, 4, 0xFF0000);
    EXPECT_TRUE(selection.IsEmpty(0));
}

TEST(LayerStackEdits, ImageWideEditsSkipHiddenLayers) {
    TLayerStack stack(100, 60);
    stack.AddLayer(LayerModeAdd);
    stack.FillRectColor(0, 0, 0, 1, 1, 0x112233);
    stack.FillRectColor(1, 0, 0, 1, 1, 0x445566);
    stack.SetVisible(1, false);
    // The pixel travels from (0, 0) to (99, 0), then by rotation to (0, 59), then back to (0, 0).
    // The hidden layer's pixel stays put throughout.
    stack.FlipAllHorizontal();
    EXPECT_EQ(rgb(stack.Grid(0)->GetPixel(99, 0)), 0x112233u);
    EXPECT_EQ(rgb(stack.Grid(1)->GetPixel(0, 0)), 0x445566u);
    stack.RotateAll180();
    EXPECT_EQ(rgb(stack.Grid(0)->GetPixel(0, 59)), 0x112233u);
    stack.FlipAllVertical();
    EXPECT_EQ(rgb(stack.Grid(0)->GetPixel(0, 0)), 0x112233u);
    stack.NegateAll();
    EXPECT_EQ(rgb(stack.Grid(0)->GetPixel(0, 0)), 0xEEDDCCu);
    EXPECT_EQ(rgb(stack.Grid(1)->GetPixel(0, 0)), 0x445566u);
    // The edits ran on layer 0, yet the active layer and its working slot are the same as before.
    EXPECT_EQ(stack.Active(), 1);
    EXPECT_TRUE(stack.HasWorkingSlot(1));
}

TEST(LayerStackMemory, LayerAndUndoFigures) {
    TLayerStack stack(200, 100);
    // The thumbnail of a 200 x 100 layer is 46 x 24 at four bytes a pixel, 4416 bytes, and counts
    // even for a blank layer.
    const int64_t thumbBytes = int64_t{46} * 24 * 4;
    EXPECT_EQ(stack.LayerMemory(), thumbBytes);
    stack.FillRectColor(0, 0, 0, 1, 1, 0);  // one tile in the layer and its copy
    EXPECT_EQ(stack.LayerMemory(), 2 * kTileMemoryBytes + thumbBytes);
    stack.AddLayer(LayerModeAdd);  // the slot now holds the blank new layer
    EXPECT_EQ(stack.LayerMemory(), kTileMemoryBytes + 2 * thumbBytes);
    stack.PushUndo(0);
    stack.PushUndo(1);
    // Layer 0's snapshot holds its one tile; the snapshot of the blank layer 1 stores no tile and
    // adds nothing.
    EXPECT_EQ(stack.UndoMemory(), kTileMemoryBytes);
}

}  // namespace
