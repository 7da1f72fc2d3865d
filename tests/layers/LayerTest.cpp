/*
 * Tests a single layer without a stack around it: its sparse pixel grid, blank colour, undo ring,
 * geometric edits and thumbnail. Edits change the grid, snapshots are pushed before an edit and
 * popped to put a rectangle back, and the thumbnail follows only when a refresh is asked for. Many
 * tests paint a position-dependent pattern and count wrong pixels over the entire canvas. Tile
 * counts and memory figures check that blank areas take no storage.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

#include "layers/Layer.h"
#include "selection/Selections.h"

namespace {

constexpr uint32_t kRgb = 0xFFFFFF;

uint32_t rgb(uint32_t colour) {
    return colour & kRgb;
}

// A colour that differs for every pixel position, so misplaced pixels show.
uint32_t patternAt(int x, int y) {
    // Both multipliers are odd, so red repeats only after 256 columns and green after 256 rows. A
    // canvas up to 256 x 256 has no two equal pixels; a larger one would. Example: (14, 11) gives
    // red 101, green 56 and blue 14 ^ 11 = 5.
    return 0xFF000000u | (static_cast<uint32_t>(x * 7 + 3) & 0xFF) << 16 |
           (static_cast<uint32_t>(y * 5 + 1) & 0xFF) << 8 | static_cast<uint32_t>((x ^ y) & 0xFF);
}

// Writes straight into the grid, so no undo step is taken and the thumbnail is not refreshed. The
// layer needs its size first, or the loops have nothing to paint.
void paintPattern(TLayer& layer) {
    for (int y = 0; y < layer.Height(); ++y)
        for (int x = 0; x < layer.Width(); ++x) layer.Grid().SetPixel(x, y, patternAt(x, y));
}

struct TLayerFixture : ::testing::Test {
    TLayer FLayer{LayerModeMultiply};
    // 200 x 100 needs 4 x 2 tiles of 64, with the last column and row only partly used; several
    // tile counts below rest on this.
    void SetUp() override { FLayer.SetSize(200, 100); }
};

TEST(LayerCreate, BlankReadsTheNeutralColourOfItsMode) {
    struct Case {
        uint8_t mode;
        uint32_t blank;
    };
    // Any byte a record carries is kept as the mode; only multiply is white.
    for (const Case c : {Case{LayerModeMultiply, 0xFFFFFF}, Case{LayerModeAdd, 0},
                         Case{LayerModeSubtract, 0}, Case{LayerModeHidden, 0}, Case{200, 0}}) {
        TLayer layer(c.mode);
        layer.SetSize(130, 70);
        EXPECT_EQ(layer.Mode(), c.mode);
        EXPECT_EQ(layer.DefaultColor(), c.blank) << int(c.mode);
        // The far corner is read while the tile count is still 0, so the colour comes from the
        // grid's default and not from stored pixels.
        EXPECT_EQ(rgb(layer.Grid().GetPixel(129, 69)), c.blank) << int(c.mode);
        EXPECT_EQ(layer.Grid().TileCount(), 0);
        EXPECT_TRUE(layer.Visible());
        EXPECT_EQ(layer.Opacity(), 255);
        EXPECT_EQ(layer.UndoCount(), 0);
    }
}

// Layer edits and the stack's compositing both cut rectangles from records
// (of any size) to the canvas with this one rule.
TEST(ClipToCanvas, KeepsThePartOnTheCanvas) {
    // The part cut off on the left and top is taken from the size as well: 20 - 5 = 15 and 20 - 8
    // = 12.
    EXPECT_EQ(ClipToCanvas(-5, -8, 20, 20, 200, 100), (TPixelRect{0, 0, 15, 12}));
    EXPECT_EQ(ClipToCanvas(190, 95, 50, 50, 200, 100), (TPixelRect{190, 95, 10, 5}));
    EXPECT_EQ(ClipToCanvas(0, 0, 200, 100, 200, 100), (TPixelRect{0, 0, 200, 100}));
    // Nothing left: the clamped corner stays, the size is 0 x 0.
    EXPECT_EQ(ClipToCanvas(250, 40, 10, 10, 200, 100), (TPixelRect{200, 40, 0, 0}));
    EXPECT_EQ(ClipToCanvas(10, 10, 0, 5, 200, 100), (TPixelRect{10, 10, 0, 0}));
    EXPECT_EQ(ClipToCanvas(10, 10, 5, -5, 200, 100), (TPixelRect{10, 10, 0, 0}));
    // A negative canvas width counts as 0, so the corner is clamped to x = 0 and nothing is left.
    EXPECT_EQ(ClipToCanvas(5, 5, 10, 10, -3, 100), (TPixelRect{0, 5, 0, 0}));
    // Sums beyond 32 bits neither overflow nor wrap onto the canvas.
    EXPECT_EQ(ClipToCanvas(INT_MAX - 10, INT_MIN, INT_MAX, INT_MAX, 200, 100),
              (TPixelRect{200, 0, 0, 0}));
    EXPECT_EQ(ClipToCanvas(10, 10, INT_MAX, INT_MAX, 200, 100), (TPixelRect{10, 10, 190, 90}));
    // The right edge is -2^62 + 2^62 - 1 = -1, just left of the canvas, so the result is empty.
    // The arguments have to be taken as 64-bit values for this sum to be right.
    EXPECT_EQ(ClipToCanvas(INT64_MIN / 2, 0, INT64_MAX / 2, 1, 200, 100), (TPixelRect{0, 0, 0, 0}));
}

TEST_F(TLayerFixture, SetModeKeepsEveryPixel) {
    FLayer.Grid().SetPixel(150, 70, 0xFFFF0000u);
    FLayer.SetMode(LayerModeAdd);
    // The blank colour changes with the mode, so areas that held no tile would turn from white to
    // black if the old colour were not written out first.
    EXPECT_EQ(FLayer.DefaultColor(), 0u);
    EXPECT_EQ(rgb(FLayer.Grid().GetPixel(150, 70)), 0xFF0000u);
    // The white background is kept in tiles now: nothing of it is black.
    EXPECT_EQ(rgb(FLayer.Grid().GetPixel(0, 0)), 0xFFFFFFu);
    EXPECT_EQ(rgb(FLayer.Grid().GetPixel(199, 99)), 0xFFFFFFu);
    // Back to multiply, the all-white tiles are blank again; the dot stays.
    FLayer.SetMode(LayerModeMultiply);
    EXPECT_EQ(FLayer.Grid().TileCount(), 1);
    EXPECT_EQ(rgb(FLayer.Grid().GetPixel(150, 70)), 0xFF0000u);
}

TEST_F(TLayerFixture, SetModeBetweenBlackModesKeepsTilesSparse) {
    // Uses its own layer, large enough for 80 tiles. Add and subtract share black as their blank
    // colour, so the change has nothing to write out and the one used tile stays the only one.
    TLayer layer(LayerModeAdd);
    layer.SetSize(640, 480);
    layer.Grid().SetPixel(5, 5, 0xFF102030u);
    layer.SetMode(LayerModeSubtract);
    EXPECT_EQ(layer.Grid().TileCount(), 1);
    EXPECT_EQ(rgb(layer.Grid().GetPixel(5, 5)), 0x102030u);
}

TEST_F(TLayerFixture, UndoRingKeepsTheLastEightStepsNewestFirst) {
    // Step k saves the corner and then paints it with colour k.
    for (uint32_t k = 0; k < 9; ++k) {
        FLayer.PushUndoRect(0, 0, 10, 10);
        FLayer.FillRectColor(0, 0, 10, 10, 0x010101u * (k + 1));
    }
    // Nine snapshots were pushed into a ring of eight. Snapshot k holds colour k, with the blank
    // corner as number 0, and that oldest one is gone.
    EXPECT_EQ(FLayer.UndoCount(), 8);
    // The test k-- > 1 compares before it decrements, so the body sees k from 8 down to 1,
    // matching the colour each pop brings back. The null argument means there is no working copy
    // to restore.
    for (uint32_t k = 9; k-- > 1;) {
        const TPixelRect rect = FLayer.PopUndo(nullptr);
        EXPECT_EQ(rect, (TPixelRect{0, 0, 10, 10}));
        EXPECT_EQ(rgb(FLayer.Grid().GetPixel(3, 3)), 0x010101u * k);
    }
    EXPECT_EQ(FLayer.UndoCount(), 0);
    // The first snapshot (the blank corner) was overwritten.
    EXPECT_EQ(rgb(FLayer.Grid().GetPixel(3, 3)), 0x010101u);
    // Popping an empty ring returns an empty rectangle and does not fail.
    EXPECT_EQ(FLayer.PopUndo(nullptr), TPixelRect{});
}

// Restoring a rectangle snapshot writes exactly that rectangle, into the
// layer and into the working copy, whatever its alignment to the tiles.
TEST(LayerUndo, RectangleSnapshotTouchesNothingOutside) {
    struct Case {
        int x, y, w, h;
    };
    // The cases cover a rectangle across tile borders, exactly one tile, a single pixel, two
    // columns on either side of the border at x = 128, and the full canvas of 4 x 3 tiles.
    for (const Case c : {Case{100, 50, 30, 20}, Case{64, 64, 64, 64}, Case{0, 0, 1, 1},
                         Case{127, 0, 2, 192}, Case{0, 0, 256, 192}}) {
        TLayer layer(LayerModeMultiply);
        layer.SetSize(256, 192);
        paintPattern(layer);
        layer.PushUndoRect(c.x, c.y, c.w, c.h);
        layer.FillRectColor(0, 0, 256, 192, 0x0000FF);
        TColourGrid workingCopy;
        workingCopy.SetSize(256, 192);
        // Copied after the blue fill, so the working copy starts equal to the layer. A restore
        // that writes too much or too little then counts as wrong in either grid.
        layer.Grid().CopyToGrid(workingCopy);

        const TPixelRect rect = layer.PopUndo(&workingCopy);
        EXPECT_EQ(rect, (TPixelRect{c.x, c.y, c.w, c.h}));
        int wrong = 0;
        for (int y = 0; y < 192; ++y) {
            for (int x = 0; x < 256; ++x) {
                const bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                const uint32_t expected = inside ? rgb(patternAt(x, y)) : 0x0000FFu;
                wrong += rgb(layer.Grid().GetPixel(x, y)) != expected;
                wrong += rgb(workingCopy.GetPixel(x, y)) != expected;
            }
        }
        EXPECT_EQ(wrong, 0) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        EXPECT_EQ(layer.UndoCount(), 0);
    }
}

TEST_F(TLayerFixture, SnapshotRectanglesAreClippedToTheCanvas) {
    paintPattern(FLayer);
    FLayer.PushUndoRect(-5, -8, 20, 20);
    // The stored rectangle is already the clipped one, and the same rectangle comes back from
    // PopUndo, so a caller never receives coordinates off the canvas here.
    EXPECT_EQ(FLayer.UndoRect(FLayer.UndoTop()), (TPixelRect{0, 0, 15, 12}));
    FLayer.Clear();
    EXPECT_EQ(FLayer.PopUndo(nullptr), (TPixelRect{0, 0, 15, 12}));
    EXPECT_EQ(rgb(FLayer.Grid().GetPixel(14, 11)), rgb(patternAt(14, 11)));
    // Column 15 is the first one outside the snapshot and must show the cleared white, not the
    // pattern.
    EXPECT_EQ(rgb(FLayer.Grid().GetPixel(15, 11)), 0xFFFFFFu);

    // Rectangles from records can be anything: no overflow, no giant grid.
    FLayer.PushUndoRect(INT_MAX - 10, INT_MIN, INT_MAX, INT_MAX);
    FLayer.PushUndoRect(10, 10, INT_MAX, INT_MAX);
    // The size is cut to what remains right of and below (10, 10): 200 - 10 = 190 and 100 - 10 =
    // 90.
    EXPECT_EQ(FLayer.UndoRect(FLayer.UndoTop()), (TPixelRect{10, 10, 190, 90}));
}

TEST_F(TLayerFixture, SnapshotOutsideTheCanvasStillTakesAStep) {
    // Otherwise the undo that follows the edit would undo an earlier one.
    FLayer.PushUndoRect(0, 0, 10, 10);
    FLayer.FillRectColor(0, 0, 10, 10, 0x123456);
    FLayer.PushUndoRect(500, 500, 10, 10);
    FLayer.FillRectColor(500, 500, 10, 10, 0x654321);
    // Both edits own a step, the second an empty one. Popping it changes no pixel, so 0x123456 is
    // still there; it would take another pop to bring back the white corner.
    EXPECT_EQ(FLayer.UndoCount(), 2);
    const TPixelRect rect = FLayer.PopUndo(nullptr);
    EXPECT_EQ(rect.w, 0);
    EXPECT_EQ(rgb(FLayer.Grid().GetPixel(5, 5)), 0x123456u);
}

TEST_F(TLayerFixture, SnapshotOfBlankCanvasCostsNothing) {
    FLayer.PushUndo();
    EXPECT_EQ(FLayer.UndoMemoryBytes(), 0);
    FLayer.Grid().SetPixel(70, 10, 0xFF000000u);
    FLayer.PushUndo();
    // A full snapshot stores only tiles in use. The first one, of the blank canvas, adds nothing,
    // and the second holds the tile around (70, 10).
    EXPECT_EQ(FLayer.UndoMemoryBytes(), kTileMemoryBytes);
}

TEST_F(TLayerFixture, SnapshotsKeepTheirOwnDefaultColour) {
    // This snapshot has no tiles, so its own default colour is the only record that the canvas was
    // white. Restoring with the layer's current default would give black.
    FLayer.PushUndo();  // white blank
    FLayer.SetMode(LayerModeAdd);
    FLayer.Clear();  // now black blank
    FLayer.PopUndo(nullptr);
    EXPECT_EQ(rgb(FLayer.Grid().GetPixel(100, 50)), 0xFFFFFFu);
}

TEST_F(TLayerFixture, OffsetLeavesTheDefaultColourBehind) {
    paintPattern(FLayer);
    FLayer.OffsetLayer(10, 0);
    int wrong = 0;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x) {
            // Each pixel comes from 10 columns further left, and the first 10 columns have no
            // source and become blank.
            const uint32_t expected = x < 10 ? 0xFFFFFFu : rgb(patternAt(x - 10, y));
            wrong += rgb(FLayer.Grid().GetPixel(x, y)) != expected;
        }
    }
    EXPECT_EQ(wrong, 0);
    // Pixels pushed past the right edge are gone for good.
    FLayer.OffsetLayer(-10, 0);
    // The first move lost columns 190 to 199 of the pattern. After moving back, 189 is the last
    // column that survived and 190 is blank.
    EXPECT_EQ(rgb(FLayer.Grid().GetPixel(189, 5)), rgb(patternAt(189, 5)));
    EXPECT_EQ(rgb(FLayer.Grid().GetPixel(190, 5)), 0xFFFFFFu);

    TLayer add(LayerModeAdd);
    add.SetSize(100, 100);
    add.FillRectColor(0, 0, 100, 100, 0x808080);
    add.OffsetLayer(-3, 7);
    // Moving by (-3, 7) empties columns 97 to 99 and rows 0 to 6, in black for an add layer. Pixel
    // (96, 7) is the corner of what is left.
    EXPECT_EQ(rgb(add.Grid().GetPixel(99, 50)), 0u);
    EXPECT_EQ(rgb(add.Grid().GetPixel(50, 6)), 0u);
    EXPECT_EQ(rgb(add.Grid().GetPixel(96, 7)), 0x808080u);

    // Extreme offsets have to be handled without overflow; the content leaves the canvas and its
    // tiles are released.
    FLayer.OffsetLayer(INT_MIN, INT_MAX);
    EXPECT_EQ(FLayer.Grid().TileCount(), 0);
}

TEST_F(TLayerFixture, TransformsMovePixelsAndFreeBlankTiles) {
    FLayer.Grid().SetPixel(0, 0, 0xFF112233u);
    FLayer.FlipHorizontal();
    EXPECT_EQ(rgb(FLayer.Grid().GetPixel(199, 0)), 0x112233u);
    // One tile means that the tile the pixel left was released after it turned blank, and that the
    // flip did not store white ones.
    EXPECT_EQ(FLayer.Grid().TileCount(), 1);
    FLayer.FlipVertical();
    EXPECT_EQ(rgb(FLayer.Grid().GetPixel(199, 99)), 0x112233u);
    FLayer.Rotate180();
    EXPECT_EQ(rgb(FLayer.Grid().GetPixel(0, 0)), 0x112233u);
    EXPECT_EQ(FLayer.Grid().TileCount(), 1);
    FLayer.Negate();
    EXPECT_EQ(rgb(FLayer.Grid().GetPixel(0, 0)), 0xEEDDCCu);
    // Negation also reaches areas that had no tile: blank white becomes black there.
    EXPECT_EQ(rgb(FLayer.Grid().GetPixel(150, 80)), 0u);
}

TEST_F(TLayerFixture, FillsAndClears) {
    TSelections selection(200, 100);
    // Nothing is selected yet, and that means the whole layer, not nothing: all 4 x 2 tiles are
    // filled.
    FLayer.FillSelection(selection.CurrentSlot(), 0x00FF00);
    EXPECT_EQ(FLayer.Grid().TileCount(), 4 * 2);
    EXPECT_EQ(FLayer.Grid().GetPixel(199, 99), 0xFF00FF00u);

    const TPixelPoint square[] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
    selection.AddPolygon(0, square, 4);
    FLayer.FillSelection(selection.CurrentSlot(), 0xFF0000);
    EXPECT_EQ(rgb(FLayer.Grid().GetPixel(20, 20)), 0xFF0000u);
    EXPECT_EQ(rgb(FLayer.Grid().GetPixel(50, 50)), 0x00FF00u);

    // Clears columns and rows 15 and 16 without regard to the selection; (17, 17) is the first
    // pixel past the corner.
    FLayer.ClearRect(15, 15, 2, 2);
    EXPECT_EQ(FLayer.Grid().GetPixel(16, 16), 0xFFFFFFFFu);
    EXPECT_EQ(rgb(FLayer.Grid().GetPixel(17, 17)), 0xFF0000u);
    // The rectangle is clipped to columns and rows 0 and 1, since -10 + 12 = 2. The colour's top
    // byte is replaced by 0xFF, so 0x12345678 is stored as 0xFF345678.
    FLayer.FillRectColor(-10, -10, 12, 12, 0x12345678);
    EXPECT_EQ(FLayer.Grid().GetPixel(1, 1), 0xFF345678u);
    FLayer.Clear();
    EXPECT_EQ(FLayer.Grid().TileCount(), 0);
}

TEST(LayerThumbnail, FortySixOnTheLongSideWithSinglePrecisionRatio) {
    struct Case {
        int w, h, tw, th;
    };
    // Partial pixels on the short side still count: 480 * 46 / 640 = 34.5 gives 35, and 37 * 46 /
    // 5000 = 0.34 gives 1. The 47 columns for 100 x 100 are intended as well; computing in double
    // precision could change such sizes.
    for (const Case c : {Case{640, 480, 46, 35}, Case{480, 640, 35, 46}, Case{100, 100, 47, 46},
                         Case{3000, 3000, 46, 46}, Case{3000, 1500, 46, 23}, Case{5000, 37, 46, 1},
                         // 46 / 540 in single precision is just below the
                         // exact quotient: 270 x ratio falls short of 23.
                         Case{540, 270, 46, 23}, Case{270, 540, 23, 46}}) {
        TLayer layer(LayerModeMultiply);
        layer.SetSize(c.w, c.h);
        EXPECT_EQ(layer.Thumbnail().Width(), c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(layer.Thumbnail().Height(), c.th) << c.w << "x" << c.h;
        EXPECT_EQ(layer.Thumbnail().GetPixel(0, 0), 0xFFFFFFFFu);
    }
}

TEST(LayerThumbnail, RectangleUpdateMatchesAFullUpdate) {
    TLayer partial(LayerModeMultiply), full(LayerModeMultiply);
    partial.SetSize(640, 480);
    full.SetSize(640, 480);
    for (TLayer* layer : {&partial, &full}) {
        layer->FillRectColor(300, 200, 40, 30, 0x000000);
    }
    partial.UpdateThumbnailRect(300, 200, 40, 30);
    full.UpdateThumbnail();
    int wrong = 0;
    for (int y = 0; y < full.Thumbnail().Height(); ++y)
        for (int x = 0; x < full.Thumbnail().Width(); ++x)
            wrong +=
                rgb(partial.Thumbnail().GetPixel(x, y)) != rgb(full.Thumbnail().GetPixel(x, y));
    EXPECT_EQ(wrong, 0);
    // Guards against two equally blank thumbnails. At 46 / 640 the thumbnail pixel (22, 16) lies
    // near (306, 223) in the layer, inside the black rectangle.
    EXPECT_LT(rgb(full.Thumbnail().GetPixel(22, 16)) & 0xFF, 0x80u);
}

// Calling this is more than a look at the data: reading the thumbnail makes pending marks be
// computed. The test below uses it for that effect and drops the result.
std::vector<uint32_t> thumbnailPixels(const TLayer& layer) {
    const TPixelBuffer& thumbnail = layer.Thumbnail();
    std::vector<uint32_t> out;
    for (int y = 0; y < thumbnail.Height(); ++y)
        for (int x = 0; x < thumbnail.Width(); ++x) out.push_back(thumbnail.GetPixel(x, y));
    return out;
}

// Thumbnail pixels are computed when the thumbnail is read. Read after every
// step or only at the end, it must come out the same, A included: pixels a
// refresh never covered keep the fill, and a fill drops the marks before it.
TEST(LayerThumbnail, ReadAfterEveryStepOrOnlyAtTheEndTheSame) {
    const std::vector<std::function<void(TLayer&)>> steps = {
        [](TLayer& l) { l.SetSize(300, 200); },
        [](TLayer& l) {
            l.FillRectColor(10, 10, 50, 50, 0x102030);
            l.UpdateThumbnailRect(10, 10, 50, 50);
        },
        // An edit without its refresh: the thumbnail does not show it.
        [](TLayer& l) { l.FillRectColor(200, 100, 80, 80, 0x405060); },
        [](TLayer& l) {
            l.FillRectColor(40, 40, 30, 30, 0xA0B0C0);
            l.UpdateThumbnailRect(40, 40, 30, 30);
        },
        [](TLayer& l) {
            // Marks the top rows and then clears, so the marks must vanish with the clear and not
            // be worked off later.
            l.FillRectColor(0, 0, 300, 200, 0x000000);
            l.UpdateThumbnailRect(0, 0, 300, 20);
            l.Clear();
        },
        [](TLayer& l) {
            l.FillRectColor(250, 150, 50, 50, 0x00FF00);
            l.UpdateThumbnailRect(250, 150, 50, 50);
        },
        [](TLayer& l) {
            // The same with a change of size: marks made for 300 x 200 must not carry over to the
            // 90 x 120 thumbnail.
            l.FillRectColor(0, 0, 300, 200, 0x0000FF);
            l.UpdateThumbnailRect(0, 0, 300, 200);
            l.SetSize(90, 120);
        },
        [](TLayer& l) {
            // Only a strip 10 pixels wide is refreshed, so beside it the final thumbnail must keep
            // the blank fill, although the layer is grey everywhere.
            l.FillRectColor(0, 0, 90, 120, 0x808080);
            l.UpdateThumbnailRect(30, 0, 10, 120);
        },
    };
    // Both layers run the same steps. Reading eager each time leaves it no pending marks, while
    // late gathers them up to the single read at the end.
    TLayer eager(LayerModeMultiply), late(LayerModeMultiply);
    for (const auto& step : steps) {
        step(eager);
        thumbnailPixels(eager);
        step(late);
    }
    EXPECT_EQ(thumbnailPixels(late), thumbnailPixels(eager));
}

TEST(LayerThumbnail, ACopyKeepsItsThumbnailWhenTheOriginalChanges) {
    for (const bool readBeforeCopy : {true, false}) {
        SCOPED_TRACE(readBeforeCopy ? "read before the copy" : "marks pending at the copy");
        TLayer original(LayerModeMultiply), copy(LayerModeMultiply);
        original.SetSize(100, 100);
        original.FillRectColor(0, 0, 100, 100, 0x000000);
        original.UpdateThumbnail();
        if (readBeforeCopy) original.Thumbnail();
        // With marks pending, the copy's thumbnail has not been computed yet. It must still come
        // out black from the pixels at the time of the copy, not blue from the later fill of the
        // original.
        copy.AssignFrom(original);
        original.FillRectColor(0, 0, 100, 100, 0x3366CC);
        original.UpdateThumbnail();
        EXPECT_EQ(rgb(original.Thumbnail().GetPixel(5, 5)), 0x3366CCu);
        EXPECT_EQ(rgb(copy.Thumbnail().GetPixel(5, 5)), 0u);
        // And the other way round: writing into the copy's thumbnail leaves
        // the original's alone.
        copy.Thumbnail().Fill(0xFF112233u);
        EXPECT_EQ(rgb(original.Thumbnail().GetPixel(5, 5)), 0x3366CCu);
    }
}

TEST_F(TLayerFixture, AssignFromCopiesPixelsAttributesAndTheUndoRing) {
    TLayer source(LayerModeAdd);
    source.SetSize(200, 100);
    source.FillRectColor(0, 0, 5, 5, 0x404040);
    source.PushUndoRect(0, 0, 5, 5);
    source.FillRectColor(0, 0, 5, 5, 0x808080);
    source.SetOpacity(77);
    source.SetVisible(false);

    FLayer.AssignFrom(source);
    EXPECT_EQ(FLayer.Mode(), LayerModeAdd);
    EXPECT_EQ(FLayer.Opacity(), 77);
    EXPECT_FALSE(FLayer.Visible());
    // The target began as a multiply layer with white blanks. Reading 0 in an unpainted area shows
    // that the default colour was taken over with the pixels.
    EXPECT_EQ(rgb(FLayer.Grid().GetPixel(100, 50)), 0u);
    EXPECT_EQ(rgb(FLayer.Grid().GetPixel(2, 2)), 0x808080u);
    ASSERT_EQ(FLayer.UndoCount(), 1);
    FLayer.PopUndo(nullptr);
    EXPECT_EQ(rgb(FLayer.Grid().GetPixel(2, 2)), 0x404040u);
    // The source's ring is its own.
    EXPECT_EQ(source.UndoCount(), 1);
}

TEST_F(TLayerFixture, MemoryFigures) {
    // 100 * 46 / 200 is 23 on paper, yet the thumbnail has 24 rows; the figure follows the
    // single-precision ratio.
    const int64_t thumbBytes = int64_t{46} * 24 * 4;  // 200 x 100 -> 46 x 24
    EXPECT_EQ(FLayer.MemoryBytes(), thumbBytes);
    FLayer.FillRectColor(0, 0, 65, 1, 0);
    // 65 pixels in a row cross the border at 64 and use two tiles. Black is not blank in multiply
    // mode, so both are stored.
    EXPECT_EQ(FLayer.MemoryBytes(), 2 * kTileMemoryBytes + thumbBytes);
    FLayer.PushUndo();
    FLayer.PushUndoRect(0, 0, 1, 1);
    // The full snapshot holds two tiles and the one-pixel snapshot one.
    EXPECT_EQ(FLayer.UndoMemoryBytes(), 3 * kTileMemoryBytes);
    // Setting a size drops the undo ring even when the size is the same as before.
    FLayer.SetSize(200, 100);
    EXPECT_EQ(FLayer.UndoMemoryBytes(), 0);
    EXPECT_EQ(FLayer.UndoCount(), 0);
}

}  // namespace
