/*
 * Checks the selection slots of a canvas, each a tiled mask with a small thumbnail and an empty
 * flag. AddPolygon drives most tests: it rasterises corners into the slot's mask, redraws the
 * thumbnail and marks the slot as holding something, while ClearSlot and Resize take it back to
 * empty. Slot 0 exists from the start; another slot needs ResetSlot before it reacts to calls. The
 * last test feeds AddPolygon a coverage computed beforehand and compares the outcome with direct
 * rasterising.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "pixels/ColourGrid.h"
#include "selection/Selections.h"

namespace {

// Lies wholly inside the first 64 x 64 tile, so filling it needs one tile only.
const std::vector<TPixelPoint> square = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};

int countNonZero(const TMaskGrid& mask) {
    int n = 0;
    for (int y = 0; y < mask.Height(); ++y)
        for (int x = 0; x < mask.Width(); ++x) n += mask.GetValue(x, y) != 0;
    return n;
}

bool allPixels(const TPixelBuffer& image, uint32_t colour) {
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
            if (image.GetPixel(x, y) != colour) return false;
    return true;
}

}  // namespace

TEST(SelectionsTest, NewSelectionsHaveOneEmptySlotWithAWhiteThumbnail) {
    struct TCase {
        int width, height, thumbWidth, thumbHeight;
    };
    // The quotient 48 / side is rounded to single precision before the
    // multiplication, which decides the short side (and gives 49 for 3000).
    const TCase cases[] = {
        {600, 400, 48, 32}, {400, 600, 32, 48},   {600, 600, 48, 48},
        {640, 480, 48, 37}, {3000, 3000, 49, 48}, {5000, 1, 48, 1},
        {1, 5000, 1, 48},   {64, 64, 49, 48},     {0, 0, 49, 48},
    };
    // The expected sizes fit a long side of 48 and a short side cut to a whole number plus one.
    // For 640 x 480, 48 / 640 rounds to just above 0.075, times 480 is just over 36, so 37. For
    // 600 x 400, 48 / 600 rounds to just below 0.08, times 400 is just under 32, so 31 + 1 = 32. A
    // square canvas takes its width as the short side: 64 gives exactly 48, so 49.
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        TSelections selection(c.width, c.height);
        EXPECT_EQ(selection.Current(), 0);
        EXPECT_EQ(selection.LastSlot(), 0);
        EXPECT_TRUE(selection.IsEmpty(0));
        ASSERT_NE(selection.Thumb(0), nullptr);
        EXPECT_EQ(selection.Thumb(0)->Width(), c.thumbWidth);
        EXPECT_EQ(selection.Thumb(0)->Height(), c.thumbHeight);
        EXPECT_TRUE(allPixels(*selection.Thumb(0), 0xFFFFFFFF));
        ASSERT_NE(selection.Mask(0), nullptr);
        EXPECT_EQ(selection.Mask(0)->Width(), c.width);
        EXPECT_EQ(selection.Mask(0)->Height(), c.height);
        EXPECT_EQ(selection.Mask(0)->TileCount(), 0);
        EXPECT_EQ(selection.MemoryBytes(), 0);
    }
}

TEST(SelectionsTest, OnlySlotsInUseCanBecomeCurrent) {
    TSelections selection(100, 100);
    // A refused index leaves the current slot as it was; nothing is clamped to the nearest slot.
    for (int index : {1, 23, 24, -1}) {
        selection.SetCurrent(index);
        EXPECT_EQ(selection.Current(), 0) << index;
    }
    selection.SetCurrent(0);
    EXPECT_EQ(selection.Current(), 0);
    // The slot is returned as a struct whose pointers lead to the same mask and thumbnail that
    // Mask and Thumb give.
    const TSelectSlot slot = selection.CurrentSlot();
    EXPECT_EQ(slot.FMask, selection.Mask(0));
    EXPECT_EQ(slot.FThumb, selection.Thumb(0));
    EXPECT_TRUE(slot.FEmpty);
}

TEST(SelectionsTest, SlotsNotSetUpAreIgnored) {
    TSelections selection(100, 100);
    for (int index : {-1, 1, 7, 23, 24, 1000}) {
        EXPECT_TRUE(selection.IsEmpty(index));
        EXPECT_EQ(selection.Thumb(index), nullptr);
        EXPECT_EQ(selection.Mask(index), nullptr);
        selection.AddPolygon(index, square.data(), static_cast<int>(square.size()));
        selection.ClearSlot(index);
        selection.RefreshThumb(index);
        selection.FitThumb(index, 10, 10);
    }
    // Slot 0 is untouched, so none of the bad indices was redirected to it.
    EXPECT_TRUE(selection.IsEmpty(0));
    EXPECT_EQ(selection.Mask(0)->TileCount(), 0);
}

TEST(SelectionsTest, AddPolygonMakesTheSlotHoldThePolygon) {
    TSelections selection(200, 100);
    selection.AddPolygon(0, square.data(), static_cast<int>(square.size()));
    EXPECT_FALSE(selection.IsEmpty(0));
    EXPECT_FALSE(selection.CurrentSlot().FEmpty);
    const TMaskGrid& mask = *selection.Mask(0);
    EXPECT_EQ(mask.GetValue(20, 20), 255);
    // One pixel inside the corner at (10, 30). The tests stay off the outline itself, where the
    // coverage may be partial.
    EXPECT_EQ(mask.GetValue(11, 29), 255);
    EXPECT_EQ(mask.GetValue(50, 50), 0);
    EXPECT_EQ(mask.GetValue(5, 20), 0);
    EXPECT_EQ(mask.TileCount(), 1);

    // Thumbnail 48 x 24: opaque black, with the mask's grey over the area of
    // the tile; the inside of the square reads white.
    const TPixelBuffer& thumb = *selection.Thumb(0);
    ASSERT_EQ(thumb.Width(), 48);
    ASSERT_EQ(thumb.Height(), 24);
    // The scale is 48 / 200 = 0.24, so the square covers about 2.4 to 7.2 in the thumbnail and (4,
    // 4) is well inside. (40, 20) stands for about (167, 83) on the canvas, beyond the only tile,
    // and keeps the black background.
    EXPECT_EQ(thumb.GetPixel(4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(thumb.GetPixel(40, 20), 0xFF000000u);
    for (int y = 0; y < thumb.Height(); ++y)
        for (int x = 0; x < thumb.Width(); ++x) {
            const uint32_t p = thumb.GetPixel(x, y);
            ASSERT_EQ(p >> 24, 0xFFu);
            ASSERT_EQ(p & 0xFF, (p >> 8) & 0xFF);  // grey
            ASSERT_EQ(p & 0xFF, (p >> 16) & 0xFF);
        }
}

TEST(SelectionsTest, ANewPolygonReplacesTheOldOne) {
    TSelections selection(300, 300);
    selection.AddPolygon(0, square.data(), static_cast<int>(square.size()));
    const std::vector<TPixelPoint> other = {{200, 200}, {260, 200}, {260, 260}};
    selection.AddPolygon(0, other.data(), static_cast<int>(other.size()));
    const TMaskGrid& mask = *selection.Mask(0);
    EXPECT_EQ(mask.GetValue(20, 20), 0);
    // Inside the triangle, which covers the part of its box where x is greater than y.
    EXPECT_EQ(mask.GetValue(250, 210), 255);
    // The first polygon's tile was set to 0, not dropped; nothing else exists.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(mask.GetValue(x, y), 0) << x << "," << y;
}

TEST(SelectionsTest, TooFewCornersLeaveAnAllZeroMaskThatIsNotEmpty) {
    TSelections selection(100, 100);
    selection.AddPolygon(0, square.data(), static_cast<int>(square.size()));
    // Three corners but only two different points, so no area is enclosed.
    const std::vector<TPixelPoint> line = {{10, 10}, {80, 80}, {80, 80}};
    selection.AddPolygon(0, line.data(), static_cast<int>(line.size()));
    // Empty means that no polygon was put in since the last clearing, not that the mask is all
    // zero. Code that needs to know whether anything is covered has to look at the mask.
    EXPECT_FALSE(selection.IsEmpty(0));
    EXPECT_EQ(countNonZero(*selection.Mask(0)), 0);
    // The thumbnail shows black where a tile remains, no white.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) ASSERT_EQ(selection.Thumb(0)->GetPixel(x, y), 0xFF000000u);

    // Null corners count as no corners, whatever the count says, and still leave the slot marked
    // as not empty.
    selection.AddPolygon(0, nullptr, 5);
    EXPECT_FALSE(selection.IsEmpty(0));
    EXPECT_EQ(countNonZero(*selection.Mask(0)), 0);
}

TEST(SelectionsTest, APolygonReachingOutsideTheCanvasIsCut) {
    TSelections selection(100, 80);
    // Far larger than the canvas on every side, so the cut result is the whole canvas.
    const std::vector<TPixelPoint> huge = {{-500, -500}, {900, -500}, {900, 900}, {-500, 900}};
    selection.AddPolygon(0, huge.data(), static_cast<int>(huge.size()));
    const TMaskGrid& mask = *selection.Mask(0);
    EXPECT_EQ(mask.GetValue(1, 1), 255);
    EXPECT_EQ(mask.GetValue(50, 40), 255);
    EXPECT_EQ(mask.GetValue(99, 79), 255);
    EXPECT_EQ(mask.GetValue(100, 79), 0);  // outside the grid reads 0
    EXPECT_EQ(selection.Thumb(0)->GetPixel(24, 20), 0xFFFFFFFFu);
}

TEST(SelectionsTest, ClearSlotEmptiesTheSlot) {
    TSelections selection(100, 100);
    selection.AddPolygon(0, square.data(), static_cast<int>(square.size()));
    selection.ClearSlot(0);
    EXPECT_TRUE(selection.IsEmpty(0));
    // Clearing drops the tiles, whereas a new polygon only zeroes the old ones. The thumbnail also
    // tells the two apart: white for an empty slot, black for an all-zero mask.
    EXPECT_EQ(selection.Mask(0)->TileCount(), 0);
    EXPECT_TRUE(allPixels(*selection.Thumb(0), 0xFFFFFFFF));
}

TEST(SelectionsTest, ResizeEmptiesTheSlotsAndKeepsTheirObjects) {
    TSelections selection(600, 400);
    // A copy taken before the changes, so its pointers can be compared with those after the
    // resize.
    const TSelectSlot before = selection.CurrentSlot();
    selection.AddPolygon(0, square.data(), static_cast<int>(square.size()));
    selection.Resize(400, 600);
    const TSelectSlot after = selection.CurrentSlot();
    // Callers may hold on to the mask and thumbnail pointers across a resize, since the objects
    // are changed in place.
    EXPECT_EQ(after.FMask, before.FMask);
    EXPECT_EQ(after.FThumb, before.FThumb);
    EXPECT_TRUE(after.FEmpty);
    EXPECT_EQ(after.FMask->Width(), 400);
    EXPECT_EQ(after.FMask->Height(), 600);
    EXPECT_EQ(after.FMask->TileCount(), 0);
    EXPECT_EQ(after.FThumb->Width(), 32);
    EXPECT_EQ(after.FThumb->Height(), 48);
    EXPECT_TRUE(allPixels(*after.FThumb, 0xFFFFFFFF));
    EXPECT_EQ(selection.Width(), 400);
    EXPECT_EQ(selection.Height(), 600);
}

// The polygon fill of a layer: the polygon becomes the current selection, the
// layer is filled through its mask, and slot 0 is emptied again.
TEST(SelectionsTest, APolygonFillGoesThroughTheCurrentSlot) {
    TSelections selection(128, 128);
    TColourGrid layer;
    layer.SetSize(128, 128);
    layer.Fill(0xFFFFFFFF);

    selection.AddPolygon(selection.Current(), square.data(), static_cast<int>(square.size()));
    const TSelectSlot slot = selection.CurrentSlot();
    ASSERT_FALSE(slot.FEmpty);
    // The mask must still hold the polygon here, so ClearSlot comes after the fill. Clearing then
    // must not undo what was painted.
    layer.FillThroughMask(*slot.FMask, 0, 0, 128, 128, 0x00FF0000);
    selection.ClearSlot(0);

    // The alpha byte is masked off, so only the colour of the filled pixel is checked.
    EXPECT_EQ(layer.GetPixel(20, 20) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(layer.GetPixel(50, 50), 0xFFFFFFFFu);
    EXPECT_TRUE(selection.IsEmpty(0));
    EXPECT_EQ(selection.Mask(0)->TileCount(), 0);
}

// A polygon's coverage rasterised ahead (in steps, by a caller that spreads
// the work) gives the slot the same mask and thumbnail as rasterising it in
// AddPolygon, also over a slot that held a selection; an offer for other
// corners, another canvas size or one not yet complete is passed over, and
// an offer serves one polygon only.
TEST(SelectionsTest, AnOfferedCoverageGivesTheSameSelectionAndOnlyForItsPolygon) {
    const std::vector<TPixelPoint> triangle = {{5, 70}, {120, 4}, {90, 99}};
    const std::vector<TPixelPoint> other = {{5, 70}, {120, 4}, {90, 98}};
    // Builds the reference result with no offer made. ResetSlot(1) is needed first, because calls
    // on a slot that was not set up are ignored.
    auto selectionsWith = [&](int slot) {
        auto s = std::make_unique<TSelections>(130, 100);
        s->ResetSlot(1);
        s->AddPolygon(1, square.data(), 4);  // slot 1 held a selection before
        s->AddPolygon(slot, triangle.data(), 3);
        return s;
    };
    // The loops run to 192 x 128, the 130 x 100 canvas rounded up to whole 64-pixel tiles. Equal
    // tile counts show that an offer creates no extra tiles. A failing ASSERT leaves only this
    // lambda, not the test.
    auto expectSameSlot = [](const TSelections& got, const TSelections& want, int slot) {
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 192; ++x)
                ASSERT_EQ(got.Mask(slot)->GetValue(x, y), want.Mask(slot)->GetValue(x, y))
                    << x << "," << y;
        EXPECT_EQ(got.Mask(slot)->TileCount(), want.Mask(slot)->TileCount());
        for (int y = 0; y < want.Thumb(slot)->Height(); ++y)
            for (int x = 0; x < want.Thumb(slot)->Width(); ++x)
                ASSERT_EQ(got.Thumb(slot)->GetPixel(x, y), want.Thumb(slot)->GetPixel(x, y));
    };

    for (int slot : {0, 1}) {
        SCOPED_TRACE(slot);
        const auto want = selectionsWith(slot);
        TSelections got(130, 100);
        got.ResetSlot(1);
        got.AddPolygon(1, square.data(), 4);
        auto coverage = got.NewPolygonCoverage(triangle.data(), 3);
        // Advance returns true once the coverage is complete, so the empty body just repeats small
        // steps.
        while (!coverage->Advance(5)) {
        }
        // Only a raw pointer is handed over, so the coverage is kept alive until AddPolygon has
        // run.
        got.OfferCoverage(coverage.get());
        got.AddPolygon(slot, triangle.data(), 3);
        expectSameSlot(got, *want, slot);
    }

    const auto want = selectionsWith(0);
    // Other corners: the offer is passed over.
    {
        // The corners differ from the triangle's by 1 in a single coordinate, so comparing their
        // number or the first few would not be enough.
        TSelections got(130, 100);
        auto coverage = got.NewPolygonCoverage(other.data(), 3);
        coverage->Finish();
        got.OfferCoverage(coverage.get());
        got.AddPolygon(0, triangle.data(), 3);
        expectSameSlot(got, *want, 0);
    }
    // Not complete yet: passed over.
    {
        TSelections got(130, 100);
        auto coverage = got.NewPolygonCoverage(triangle.data(), 3);
        coverage->Advance(1);
        // Guards the case itself: had one step been enough, the offer would be valid and nothing
        // would be tested.
        ASSERT_FALSE(coverage->Done());
        got.OfferCoverage(coverage.get());
        got.AddPolygon(0, triangle.data(), 3);
        expectSameSlot(got, *want, 0);
    }
    // Made for another canvas size: passed over.
    {
        TSelections got(130, 100);
        // Built directly, since NewPolygonCoverage is given no canvas size. Widths 131 and 130
        // both need three tiles, so only a comparison of the exact size tells them apart.
        TMaskGridCoverage coverage(triangle.data(), 3, 131, 100);
        coverage.Finish();
        got.OfferCoverage(&coverage);
        got.AddPolygon(0, triangle.data(), 3);
        expectSameSlot(got, *want, 0);
    }
    // Used once: a later polygon of the same corners after the offer's
    // coverage is gone is rasterised afresh.
    {
        TSelections got(130, 100);
        {
            auto coverage = got.NewPolygonCoverage(triangle.data(), 3);
            coverage->Finish();
            got.OfferCoverage(coverage.get());
            // This polygon does not match the offer but still uses it up. The coverage is
            // destroyed at the closing brace, so an offer that lingered would match the triangle
            // below and be read after its end.
            got.AddPolygon(0, other.data(), 3);
        }
        got.AddPolygon(0, triangle.data(), 3);
        expectSameSlot(got, *want, 0);
    }
}
