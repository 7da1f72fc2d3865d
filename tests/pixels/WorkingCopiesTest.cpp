// WorkingCopies image: slots of stroke working buffers keyed by layer index.
#include <gtest/gtest.h>

#include "pixels/WorkingCopies.h"

namespace {

// Layer grids of one canvas, each marked by its own colour at (0, 0).
class WorkingCopiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 6; ++i) {
            layers[i].SetSize(200, 150);
            layers[i].SetPixel(0, 0, 0xFF000000u | static_cast<uint32_t>(i));
        }
    }
    // The layer whose copy a working grid holds, by its mark.
    static int markOf(const TColourGrid& grid) {
        return static_cast<int>(grid.GetPixel(0, 0) & 0xFF);
    }

    TWorkingCopies flow;
    TColourGrid layers[6];
};

TEST_F(WorkingCopiesTest, CreatedWithOneFreeSlot) {
    EXPECT_EQ(flow.SlotCount(), 1);
    EXPECT_EQ(flow.SlotKey(0), -1);
    EXPECT_FALSE(flow.Holds(0));
    EXPECT_EQ(flow.MemoryBytes(), 0);
}

TEST_F(WorkingCopiesTest, AcquireCopiesTheLayerAndClearsTheMask) {
    ASSERT_TRUE(flow.Acquire(3, layers[3]));
    TColourGrid& image = flow.FindImage(3);
    TMaskGrid& mask = flow.FindMask(3);
    EXPECT_EQ(image.Width(), 200);
    EXPECT_EQ(mask.Height(), 150);
    EXPECT_EQ(markOf(image), 3);
    EXPECT_EQ(mask.TileCount(), 4 * 3);  // FillValue over the canvas creates every mask tile
    EXPECT_EQ(mask.GetValue(100, 100), 0);
    EXPECT_EQ(flow.MemoryBytes(), 16384);  // one image tile; masks not counted
}

TEST_F(WorkingCopiesTest, OneSlotIsTakenOverByTheNextLayer) {
    flow.Acquire(0, layers[0]);
    flow.Acquire(2, layers[2]);
    EXPECT_EQ(&flow.FindImage(0), &flow.FindImage(2));  // slot 0 for both
    EXPECT_EQ(markOf(flow.FindImage(0)), 2);
    EXPECT_FALSE(flow.Holds(0));
}

TEST_F(WorkingCopiesTest, AcquireOfAHeldLayerDoesNotCopyAgain) {
    flow.Acquire(1, layers[1]);
    flow.FindMask(1).SetValueBlend(5, 5, 255, 99);
    layers[1].SetPixel(0, 0, 0xFF0000FF);  // changed without StoreBack
    flow.Acquire(1, layers[1]);
    EXPECT_EQ(markOf(flow.FindImage(1)), 1);
    EXPECT_EQ(flow.FindMask(1).GetValue(5, 5), 99);
    flow.StoreBack(1, layers[1]);
    EXPECT_EQ(markOf(flow.FindImage(1)), 0xFF);
}

TEST_F(WorkingCopiesTest, OldestSlotWithoutAStrokeIsReusedFirst) {
    flow.SetSlotCount(4);
    for (int i = 0; i < 4; ++i) flow.Acquire(i, layers[i]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(flow.SlotOf(i), i);
    flow.Acquire(4, layers[4]);
    EXPECT_EQ(flow.SlotOf(4), 0);
    EXPECT_FALSE(flow.Holds(0));

    TWorkingCopies busy;
    busy.SetSlotCount(4);
    for (int i = 0; i < 4; ++i) busy.Acquire(i, layers[i]);
    busy.SetBusy(0, true);
    busy.Acquire(4, layers[4]);
    EXPECT_EQ(busy.SlotOf(4), 1);
    EXPECT_EQ(busy.SlotOf(0), 0);
    // Next in age order: slot 2 (slot 1 was just refreshed).
    busy.Acquire(5, layers[5]);
    EXPECT_EQ(busy.SlotOf(5), 2);
}

TEST_F(WorkingCopiesTest, EveryBusySlotLeavesTheLayerWithoutOne) {
    flow.SetSlotCount(2);
    flow.Acquire(0, layers[0]);
    flow.Acquire(1, layers[1]);
    flow.SetBusy(0, true);
    flow.SetBusy(1, true);
    EXPECT_FALSE(flow.Acquire(2, layers[2]));
    EXPECT_FALSE(flow.Holds(2));
    EXPECT_EQ(&flow.FindImage(2), &flow.FindImage(0));  // falls back to slot 0
    // Storing an unheld layer back leaves the other layer's working copy.
    flow.StoreBack(2, layers[2]);
    EXPECT_EQ(markOf(flow.FindImage(0)), 0);
    flow.SetBusy(1, false);
    EXPECT_TRUE(flow.Acquire(2, layers[2]));
    EXPECT_EQ(flow.SlotOf(2), 1);
}

TEST_F(WorkingCopiesTest, SlotCountOutsideOneToFourIsIgnored) {
    flow.SetSlotCount(3);
    flow.SetSlotCount(0);
    EXPECT_EQ(flow.SlotCount(), 3);
    flow.SetSlotCount(5);
    EXPECT_EQ(flow.SlotCount(), 3);
    flow.SetSlotCount(-1);
    EXPECT_EQ(flow.SlotCount(), 3);
}

TEST_F(WorkingCopiesTest, SlotsBeyondTheCountAreIgnored) {
    flow.SetSlotCount(2);
    flow.Acquire(0, layers[0]);
    flow.Acquire(1, layers[1]);
    flow.SetSlotCount(1);
    EXPECT_FALSE(flow.Holds(1));
    flow.Acquire(2, layers[2]);
    EXPECT_EQ(flow.SlotOf(2), 0);
    EXPECT_EQ(flow.MemoryBytes(), 16384);
}

TEST_F(WorkingCopiesTest, ResetFreesEverySlotToAnEmptyFourByFourGrid) {
    flow.SetSlotCount(2);
    flow.Acquire(0, layers[0]);
    flow.Acquire(1, layers[1]);
    flow.SetBusy(1, true);
    flow.Reset();
    for (int key : {0, 1, 7}) {
        TColourGrid& image = flow.FindImage(key);
        EXPECT_EQ(&image, &flow.FindImage(-1));
        EXPECT_EQ(image.Width(), 4);
        EXPECT_EQ(image.Height(), 4);
        EXPECT_EQ(image.TileCount(), 0);
        EXPECT_EQ(flow.FindMask(key).TileCount(), 0);
    }
    EXPECT_TRUE(flow.SlotBusy(1));  // busy flags stay
    // A size change on the next acquisition resizes the slot.
    ASSERT_TRUE(flow.Acquire(0, layers[0]));
    EXPECT_EQ(flow.FindImage(0).Width(), 200);
    EXPECT_EQ(markOf(flow.FindImage(0)), 0);
}

TEST_F(WorkingCopiesTest, BusyFlagsSurviveResetAndKeepTheSlotFromReuse) {
    flow.SetSlotCount(2);
    flow.Acquire(0, layers[0]);
    flow.Acquire(1, layers[1]);
    flow.SetBusy(1, true);
    flow.Reset();            // keys gone, slot 1 still marked busy, grids 4 x 4
    flow.SetBusy(5, false);  // no slot holds 5: slot 0
    flow.Acquire(0, layers[0]);
    flow.Acquire(1, layers[1]);  // slot 1 is busy: slot 0 again
    EXPECT_EQ(flow.SlotOf(1), 0);
}

TEST_F(WorkingCopiesTest, NegativeKeysGetNoSlot) {
    EXPECT_FALSE(flow.Acquire(-1, layers[0]));
    EXPECT_EQ(flow.SlotKey(0), -1);
    EXPECT_EQ(flow.FindImage(-1).TileCount(), 0);
}

TEST_F(WorkingCopiesTest, SetBusyWithoutAHolderMarksSlotZero) {
    flow.SetSlotCount(2);
    flow.SetBusy(9, true);
    EXPECT_TRUE(flow.SlotBusy(0));
    flow.Acquire(0, layers[0]);
    EXPECT_EQ(flow.SlotOf(0), 1);
}

}  // namespace
