// Undo snapshots share unchanged tiles with their layer, and the picture's
// snapshots stay within a fixed budget of tiles, dropping each layer's
// oldest steps beyond its share the same way on every machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "layers/LayerStack.h"

namespace {

// A canvas large enough that a few whole-layer steps per layer exceed the
// budget when more than a handful of layers are used.
constexpr int kSide = 3000;
constexpr int64_t kTilesPerLayer = 47 * 47;

std::vector<uint32_t> sampleLayer(const TLayerStack& stack, int index) {
    std::vector<uint32_t> out;
    const TColourGrid& grid = *stack.Grid(index);
    for (int y = 0; y < grid.Height(); y += 97)
        for (int x = 0; x < grid.Width(); x += 89) out.push_back(grid.GetPixel(x, y));
    return out;
}

TEST(UndoBudgetTest, AWholeLayerStepSharesTheLayersTiles) {
    TLayerStack stack(kSide, kSide);
    stack.FillRectColor(0, 0, 0, kSide, kSide, 0x336699);
    const int64_t layerTiles = stack.DistinctTileCount();
    EXPECT_EQ(layerTiles, kTilesPerLayer);
    for (int k = 0; k < TLayer::UndoSteps; ++k) stack.PushUndo(0);
    // Eight whole-layer steps of an unchanged layer cost slot tables only
    // (the partial edge tiles of each step are its own).
    EXPECT_EQ(stack.UndoTileCount(), TLayer::UndoSteps * kTilesPerLayer);
    EXPECT_LE(stack.DistinctTileCount(), layerTiles + TLayer::UndoSteps * (47 + 47));
}

TEST(UndoBudgetTest, UndoOfAWholeLayerEditRestoresItByShared) {
    TLayerStack stack(kSide, kSide);
    stack.FillRectColor(0, 0, 0, kSide, kSide, 0x336699);
    stack.FillRectColor(0, 100, 100, 500, 500, 0x112233);
    const std::vector<uint32_t> before = sampleLayer(stack, 0);
    stack.PushUndo(0);
    stack.Negate(0);
    EXPECT_NE(sampleLayer(stack, 0), before);
    EXPECT_EQ(stack.Undo(0), (TPixelRect{0, 0, kSide, kSide}));
    EXPECT_EQ(sampleLayer(stack, 0), before);
    EXPECT_EQ(stack.WorkingImage(0).GetPixel(150, 150), stack.Grid(0)->GetPixel(150, 150));
    // Nothing but the layer is left: its working copy shares it, except
    // for the partial edge tiles that each of them took from the step.
    EXPECT_LE(stack.DistinctTileCount(), kTilesPerLayer + 47 + 47);
}

// The attack scaled down: whole-layer edits, each with its whole-layer step,
// over many painted layers of a large canvas.
TEST(UndoBudgetTest, RepeatedWholeLayerEditsStayWithinTheBudget) {
    TLayerStack stack(kSide, kSide);
    constexpr int layers = 12;
    for (int i = 1; i < layers; ++i) stack.AddLayer(LayerModeMultiply);
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < layers; ++i) {
            stack.PushUndo(i);
            stack.FillRectColor(i, 0, 0, kSide, kSide,
                                0x010101u * static_cast<uint32_t>(round + 1));
            ASSERT_LE(stack.UndoTileCount(), TLayerStack::UndoTileBudget);
            ASSERT_LE(stack.Layer(i)->UndoTileCount(), stack.UndoTileShare());
        }
    }
    // Real memory: the layers plus at most the budget.
    EXPECT_LE(stack.DistinctTileCount(), layers * kTilesPerLayer + TLayerStack::UndoTileBudget);
    // Each layer keeps its newest steps: the share holds two whole steps.
    for (int i = 0; i < layers; ++i) EXPECT_EQ(stack.Layer(i)->UndoCount(), 2) << i;
    // The newest step still undoes its edit.
    stack.Undo(3);
    EXPECT_EQ(stack.Grid(3)->GetPixel(10, 10), 0xFF050505u);
}

TEST(UndoBudgetTest, NormalUseKeepsEveryStep) {
    // Four fully painted layers, eight whole-layer steps each.
    TLayerStack stack(kSide, kSide);
    for (int i = 1; i < 4; ++i) stack.AddLayer(LayerModeMultiply);
    for (int k = 0; k < TLayer::UndoSteps + 1; ++k)
        for (int i = 0; i < 4; ++i) {
            stack.PushUndo(i);
            stack.FillRectColor(i, 0, 0, kSide, kSide, 0x020202u * static_cast<uint32_t>(k + 1));
        }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(stack.Layer(i)->UndoCount(), TLayer::UndoSteps);
}

TEST(UndoBudgetTest, AddingLayersShrinksEveryShare) {
    TLayerStack stack(kSide, kSide);
    for (int k = 0; k < TLayer::UndoSteps; ++k) {
        stack.PushUndo(0);
        stack.FillRectColor(0, 0, 0, kSide, kSide, 0x030303u * static_cast<uint32_t>(k + 1));
    }
    EXPECT_EQ(stack.Layer(0)->UndoCount(), TLayer::UndoSteps);
    while (stack.CanAdd()) stack.AddLayer(LayerModeMultiply);
    EXPECT_LE(stack.UndoTileCount(), TLayerStack::UndoTileBudget);
    EXPECT_LE(stack.Layer(0)->UndoTileCount(), stack.UndoTileShare());
    EXPECT_EQ(stack.Layer(0)->UndoCount(), 1);
    // Duplicating a layer copies its ring, which counts too.
    TLayerStack small(kSide, kSide);
    for (int i = 1; i < 7; ++i) small.AddLayer(LayerModeMultiply);
    for (int k = 0; k < TLayer::UndoSteps; ++k) {
        small.PushUndo(0);
        small.FillRectColor(0, 0, 0, kSide, kSide, 0x040404u * static_cast<uint32_t>(k + 1));
    }
    small.SetActive(0);
    small.DuplicateLayer(0);
    EXPECT_LE(small.UndoTileCount(), TLayerStack::UndoTileBudget);
}

// The same calls give the same undo results, whatever else happened in
// between on other layers (members apply each other's records in their own
// interleavings).
TEST(UndoBudgetTest, DropsDoNotDependOnTheInterleavingOfLayers) {
    constexpr int layers = 10;
    auto edit = [](TLayerStack& stack, int layer, int round) {
        stack.PushUndo(layer);
        stack.FillRectColor(layer, 0, 0, kSide, kSide,
                            0x0A0000u * static_cast<uint32_t>(round + 1) + layer);
    };
    TLayerStack byRound(kSide, kSide), byLayer(kSide, kSide);
    for (int i = 1; i < layers; ++i) {
        byRound.AddLayer(LayerModeMultiply);
        byLayer.AddLayer(LayerModeMultiply);
    }
    for (int round = 0; round < 5; ++round)
        for (int i = 0; i < layers; ++i) edit(byRound, i, round);
    for (int i = 0; i < layers; ++i)
        for (int round = 0; round < 5; ++round) edit(byLayer, i, round);
    for (int i = 0; i < layers; ++i) {
        ASSERT_EQ(byRound.Layer(i)->UndoCount(), byLayer.Layer(i)->UndoCount()) << i;
        while (byRound.CanUndo(i)) {
            EXPECT_EQ(byRound.Undo(i), byLayer.Undo(i));
            EXPECT_EQ(sampleLayer(byRound, i), sampleLayer(byLayer, i));
        }
        EXPECT_FALSE(byLayer.CanUndo(i));
    }
}

TEST(UndoBudgetTest, ACheckpointPutsTheStackBack) {
    TLayerStack stack(640, 480);
    stack.AddLayer(LayerModeAdd);
    stack.FillRectColor(0, 0, 0, 640, 480, 0x445566);
    stack.PushUndoRect(0, 10, 10, 100, 100);
    const std::vector<uint32_t> before = sampleLayer(stack, 0);
    TLayerStackCheckpoint checkpoint;
    stack.SaveCheckpoint(checkpoint);
    stack.PushUndo(0);
    stack.Negate(0);
    stack.AddLayer(LayerModeMultiply);
    stack.SetPaperColor(0x123456);
    stack.RestoreCheckpoint(checkpoint);
    EXPECT_EQ(stack.LayerCount(), 2);
    EXPECT_EQ(stack.Active(), 1);
    EXPECT_EQ(stack.PaperColor(), 0xFFFFFFu);
    EXPECT_EQ(sampleLayer(stack, 0), before);
    EXPECT_EQ(stack.Layer(0)->UndoCount(), 1);
    EXPECT_EQ(stack.Undo(0), (TPixelRect{10, 10, 100, 100}));
}

// Kept from one record to the next, a checkpoint is released in between: it
// then holds none of the stack's tiles (a later write copies nothing), and
// saved again it still puts the stack back, thumbnails included.
TEST(UndoBudgetTest, AReleasedCheckpointSharesNoTileAndSavesAgain) {
    TLayerStack stack(640, 480);
    stack.AddLayer(LayerModeMultiply);
    stack.FillRectColor(0, 0, 0, 640, 480, 0x445566);
    // The single working copy goes back to layer 1, so only the checkpoint
    // can share layer 0's tiles.
    stack.SetActive(1);
    ASSERT_FALSE(stack.Grid(0)->TileShared(0, 0));
    TLayerStackCheckpoint checkpoint;
    stack.SaveCheckpoint(checkpoint);
    EXPECT_TRUE(stack.Grid(0)->TileShared(0, 0));
    checkpoint.Release();
    EXPECT_FALSE(stack.Grid(0)->TileShared(0, 0));

    const std::vector<uint32_t> before = sampleLayer(stack, 0);
    const uint32_t thumbnailBefore = stack.Thumbnail(0)->GetPixel(10, 10);
    stack.SaveCheckpoint(checkpoint);
    stack.Negate(0);
    ASSERT_NE(stack.Thumbnail(0)->GetPixel(10, 10), thumbnailBefore);
    stack.RestoreCheckpoint(checkpoint);
    EXPECT_EQ(sampleLayer(stack, 0), before);
    EXPECT_EQ(stack.Thumbnail(0)->GetPixel(10, 10), thumbnailBefore);
}

}  // namespace
