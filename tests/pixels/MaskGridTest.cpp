// Mask grids: values, fills and copies between mask grids.
#include <gtest/gtest.h>

#include "pixels/MaskGrid.h"

namespace {

TEST(MaskGridTest, EmptySlotsReadZeroWhateverTheDefault) {
    TMaskGrid mask;
    mask.SetSize(100, 100);
    // The default colour must not leak into a mask: both the empty slot and the point left of the
    // grid have to read 0.
    mask.SetDefaultColor(0xFFFFFF);
    EXPECT_EQ(mask.GetValue(5, 5), 0);
    EXPECT_EQ(mask.GetValue(-5, 5), 0);
    mask.SetValueBlend(5, 5, 255, 200);
    EXPECT_EQ(mask.TileCount(), 1);
    EXPECT_EQ(mask.GetValue(5, 5), 200);
    EXPECT_EQ(mask.GetValue(6, 5), 0);
    mask.SetValueBlend(5, 5, 128, 0);
    // d = -100, LerpTable[128] of it is -100: 200 - 100.
    EXPECT_EQ(mask.GetValue(5, 5), 100);
    // x = 500 lies beyond the width of 100, so the write is dropped and no second tile appears.
    mask.SetValueBlend(500, 5, 255, 9);
    EXPECT_EQ(mask.TileCount(), 1);
}

TEST(MaskGridTest, FillValueCreatesTilesAlsoForZero) {
    TMaskGrid mask;
    mask.SetSize(130, 64);
    // 130 columns need tiles starting at 0, 64 and 128, while 64 rows fit in one, which makes
    // three.
    mask.FillValue(0);
    EXPECT_EQ(mask.TileCount(), 3);  // the rectangle ends in tile row 0
    mask.FillValueRect(60, 10, 10, 2, 77);
    EXPECT_EQ(mask.GetValue(59, 10), 0);
    EXPECT_EQ(mask.GetValue(60, 10), 77);
    EXPECT_EQ(mask.GetValue(69, 11), 77);
    EXPECT_EQ(mask.GetValue(70, 11), 0);
    EXPECT_EQ(mask.GetValue(65, 12), 0);
    EXPECT_EQ(mask.TileMemory(), 3 * 16384);
}

TEST(MaskGridCopy, EmptySourceClearsExistingTargetTilesAndCreatesNone) {
    TMaskGrid source, target;
    source.SetSize(200, 200);
    target.SetSize(200, 200);
    target.FillValueRect(0, 0, 64, 64, 99);
    // The source has no tiles, so its zeros must be written into the target's one tile, which
    // stays allocated.
    source.CopyMaskTo(target, 0, 0, 200, 200, 0, 0);
    EXPECT_EQ(target.TileCount(), 1);
    EXPECT_EQ(target.GetValue(10, 10), 0);
}

TEST(MaskGridCopy, TilesAreCopiedAtAnOffset) {
    TMaskGrid source, target;
    source.SetSize(200, 200);
    target.SetSize(200, 200);
    // The two values sit in opposite corners of the copied 4 by 4 block, so both ends are checked:
    // 63 - 60 + 126 = 129.
    source.SetValueBlend(60, 60, 255, 7);
    source.SetValueBlend(63, 63, 255, 8);
    source.CopyMaskTo(target, 60, 60, 4, 4, 100, 126);
    EXPECT_EQ(target.GetValue(100, 126), 7);
    EXPECT_EQ(target.GetValue(103, 129), 8);
    EXPECT_EQ(target.TileCount(), 2);  // rows 126..129 straddle tile rows 1 and 2
}

TEST(MaskGridCopy, WholeGridCopyHoldsExactlyTheSource) {
    TMaskGrid source, target;
    source.SetSize(150, 150);
    target.SetSize(150, 150);
    // Gives the target tiles where the source has none; the copy must clear them, or old 200s
    // would remain.
    target.FillValue(200);
    source.FillValueRect(70, 70, 10, 10, 255);
    source.CopyMaskTo(target);
    // Steps of 7 land on 70 and 77, both inside the filled square.
    for (int y = 0; y < 150; y += 7)
        for (int x = 0; x < 150; x += 7)
            ASSERT_EQ(target.GetValue(x, y), source.GetValue(x, y)) << x << "," << y;
    EXPECT_EQ(target.GetValue(75, 75), 255);
}

}  // namespace
