// Working copies: slots of stroke working buffers keyed by layer index.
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

    TWorkingCopies copies;
    TColourGrid layers[6];
};

TEST_F(WorkingCopiesTest, CreatedWithOneFreeSlot) {
    EXPECT_EQ(copies.SlotCount(), 1);
    EXPECT_EQ(copies.SlotKey(0), -1);
    EXPECT_FALSE(copies.Holds(0));
    EXPECT_EQ(copies.MemoryBytes(), 0);
}

TEST_F(WorkingCopiesTest, AcquireCopiesTheLayerAndClearsTheMask) {
    ASSERT_TRUE(copies.Acquire(3, layers[3]));
    TColourGrid& image = copies.FindImage(3);
    TMaskGrid& mask = copies.FindMask(3);
    EXPECT_EQ(image.Width(), 200);
    EXPECT_EQ(mask.Height(), 150);
    EXPECT_EQ(markOf(image), 3);
    EXPECT_EQ(mask.TileCount(), 0);  // a clear mask costs no tile until a stroke writes
    EXPECT_EQ(mask.GetValue(100, 100), 0);
    EXPECT_EQ(copies.MemoryBytes(), 16384);  // one image tile; masks not counted
}

TEST_F(WorkingCopiesTest, OneSlotIsTakenOverByTheNextLayer) {
    copies.Acquire(0, layers[0]);
    copies.Acquire(2, layers[2]);
    EXPECT_EQ(&copies.FindImage(0), &copies.FindImage(2));  // slot 0 for both
    EXPECT_EQ(markOf(copies.FindImage(0)), 2);
    EXPECT_FALSE(copies.Holds(0));
}

TEST_F(WorkingCopiesTest, AcquireOfAHeldLayerDoesNotCopyAgain) {
    copies.Acquire(1, layers[1]);
    copies.FindMask(1).SetValueBlend(5, 5, 255, 99);
    layers[1].SetPixel(0, 0, 0xFF0000FF);  // changed without StoreBack
    copies.Acquire(1, layers[1]);
    EXPECT_EQ(markOf(copies.FindImage(1)), 1);
    EXPECT_EQ(copies.FindMask(1).GetValue(5, 5), 99);
    copies.StoreBack(1, layers[1]);
    EXPECT_EQ(markOf(copies.FindImage(1)), 0xFF);
}

TEST_F(WorkingCopiesTest, OldestSlotWithoutAStrokeIsReusedFirst) {
    copies.SetSlotCount(4);
    for (int i = 0; i < 4; ++i) copies.Acquire(i, layers[i]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(copies.SlotOf(i), i);
    copies.Acquire(4, layers[4]);
    EXPECT_EQ(copies.SlotOf(4), 0);
    EXPECT_FALSE(copies.Holds(0));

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
    copies.SetSlotCount(2);
    copies.Acquire(0, layers[0]);
    copies.Acquire(1, layers[1]);
    copies.SetBusy(0, true);
    copies.SetBusy(1, true);
    EXPECT_FALSE(copies.Acquire(2, layers[2]));
    EXPECT_FALSE(copies.Holds(2));
    EXPECT_EQ(&copies.FindImage(2), &copies.FindImage(0));  // falls back to slot 0
    // Storing an unheld layer back leaves the other layer's working copy.
    copies.StoreBack(2, layers[2]);
    EXPECT_EQ(markOf(copies.FindImage(0)), 0);
    copies.SetBusy(1, false);
    EXPECT_TRUE(copies.Acquire(2, layers[2]));
    EXPECT_EQ(copies.SlotOf(2), 1);
}

TEST_F(WorkingCopiesTest, SlotCountOutsideOneToFourIsIgnored) {
    copies.SetSlotCount(3);
    copies.SetSlotCount(0);
    EXPECT_EQ(copies.SlotCount(), 3);
    copies.SetSlotCount(5);
    EXPECT_EQ(copies.SlotCount(), 3);
    copies.SetSlotCount(-1);
    EXPECT_EQ(copies.SlotCount(), 3);
}

TEST_F(WorkingCopiesTest, SlotsBeyondTheCountAreIgnored) {
    copies.SetSlotCount(2);
    copies.Acquire(0, layers[0]);
    copies.Acquire(1, layers[1]);
    copies.SetSlotCount(1);
    EXPECT_FALSE(copies.Holds(1));
    copies.Acquire(2, layers[2]);
    EXPECT_EQ(copies.SlotOf(2), 0);
    EXPECT_EQ(copies.MemoryBytes(), 16384);
}

TEST_F(WorkingCopiesTest, ResetFreesEverySlotToAnEmptyFourByFourGrid) {
    copies.SetSlotCount(2);
    copies.Acquire(0, layers[0]);
    copies.Acquire(1, layers[1]);
    copies.SetBusy(1, true);
    copies.Reset();
    for (int key : {0, 1, 7}) {
        TColourGrid& image = copies.FindImage(key);
        EXPECT_EQ(&image, &copies.FindImage(-1));
        EXPECT_EQ(image.Width(), 4);
        EXPECT_EQ(image.Height(), 4);
        EXPECT_EQ(image.TileCount(), 0);
        EXPECT_EQ(copies.FindMask(key).TileCount(), 0);
    }
    EXPECT_TRUE(copies.SlotBusy(1));  // busy flags stay
    // A size change on the next acquisition resizes the slot.
    ASSERT_TRUE(copies.Acquire(0, layers[0]));
    EXPECT_EQ(copies.FindImage(0).Width(), 200);
    EXPECT_EQ(markOf(copies.FindImage(0)), 0);
}

TEST_F(WorkingCopiesTest, BusyFlagsSurviveResetAndKeepTheSlotFromReuse) {
    copies.SetSlotCount(2);
    copies.Acquire(0, layers[0]);
    copies.Acquire(1, layers[1]);
    copies.SetBusy(1, true);
    copies.Reset();            // keys gone, slot 1 still marked busy, grids 4 x 4
    copies.SetBusy(5, false);  // no slot holds 5: slot 0
    copies.Acquire(0, layers[0]);
    copies.Acquire(1, layers[1]);  // slot 1 is busy: slot 0 again
    EXPECT_EQ(copies.SlotOf(1), 0);
}

TEST_F(WorkingCopiesTest, NegativeKeysGetNoSlot) {
    EXPECT_FALSE(copies.Acquire(-1, layers[0]));
    EXPECT_EQ(copies.SlotKey(0), -1);
    EXPECT_EQ(copies.FindImage(-1).TileCount(), 0);
}

TEST_F(WorkingCopiesTest, SetBusyWithoutAHolderMarksSlotZero) {
    copies.SetSlotCount(2);
    copies.SetBusy(9, true);
    EXPECT_TRUE(copies.SlotBusy(0));
    copies.Acquire(0, layers[0]);
    EXPECT_EQ(copies.SlotOf(0), 1);
}

}  // namespace
