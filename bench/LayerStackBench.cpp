// Compositing a full 24-layer stack of 3000 x 3000 over the paper: what the
// painter waits for after a whole-picture change (full recomposite) and
// after every stroke segment (a 64 x 64 dirty rectangle). The layers mix the
// three blend modes, several opacities and a hidden layer; each holds painted
// tiles in some places and blank areas elsewhere, so the stack shows how
// little blank areas cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>

#include "layers/LayerStack.h"

namespace {

constexpr int kSide = 3000;
// The side of a stroke segment's dirty rectangle.
constexpr int kDirtySide = 64;

struct TStackFixture {
    std::unique_ptr<TLayerStack> FStack;
    TPixelBuffer FImage;
    int64_t FPaintedTiles = 0;

    TStackFixture() {
        FStack = std::make_unique<TLayerStack>(kSide, kSide);
        const uint8_t modes[3] = {LayerModeMultiply, LayerModeAdd, LayerModeSubtract};
        const uint8_t opacities[4] = {255, 128, 200, 64};
        for (int i = 1; i < TLayerStack::MaxLayers; ++i) FStack->AddLayer(modes[i % 3]);
        std::mt19937 rng(4711);
        for (int i = 0; i <= FStack->Top(); ++i) {
            FStack->SetOpacity(i, opacities[i % 4]);
            TColourGrid& grid = *FStack->Grid(i);
            // Each layer paints one band of tile rows densely and scatters a
            // few tiles elsewhere: about a fifth of the picture per layer.
            const int bandStart = (i * 7) % (grid.LastTileY() + 1);
            for (int ty = 0; ty <= grid.LastTileY(); ++ty) {
                const bool inBand = (ty - bandStart + 47) % 47 < 8;
                for (int tx = 0; tx <= grid.LastTileX(); ++tx) {
                    if (!inBand && rng() % 16 != 0) continue;
                    grid.EnsureTile(tx, ty);
                    TPixelBuffer* tile = grid.GetTile(tx, ty);
                    const uint32_t base = rng();
                    for (int y = 0; y < kTileSide; ++y) {
                        uint32_t* row = tile->pixelRow(y);
                        for (int x = 0; x < kTileSide; ++x)
                            row[x] = (base + static_cast<uint32_t>(x * 0x010203 + y * 0x030201)) |
                                     0xFF000000u;
                    }
                    ++FPaintedTiles;
                }
            }
        }
        FStack->SetVisible(5, false);
        FStack->ResetWorkingCopy(FStack->Active());
        FImage.SetSize(kSide, kSide);
    }
};

TStackFixture& fixture() {
    static TStackFixture f;
    return f;
}

void BM_FullRecomposite(benchmark::State& state) {
    TStackFixture& f = fixture();
    for (auto _ : state) {
        f.FStack->CompositeTo(f.FImage, 0, 0, kSide, kSide);
        benchmark::DoNotOptimize(f.FImage.Bits());
        benchmark::ClobberMemory();
    }
    state.counters["painted_tiles"] = static_cast<double>(f.FPaintedTiles);
    state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}
BENCHMARK(BM_FullRecomposite)->Unit(benchmark::kMillisecond);

// A stroke segment's dirty rectangle, aligned to the tiles (one piece per
// layer) or straddling four tiles, drawn with the active layer as the stroke
// layer from its working copy.
void BM_DirtyRect64(benchmark::State& state) {
    TStackFixture& f = fixture();
    const bool straddling = state.range(0) != 0;
    // 1472 is a tile edge (23 tiles in); 1468 lies four pixels before it.
    const int x = straddling ? 1500 - kDirtySide / 2 : 1472;
    const int y = straddling ? 1500 - kDirtySide / 2 : 1472;
    const int strokeLayer = f.FStack->Active();
    for (auto _ : state) {
        f.FStack->CompositeTo(f.FImage, x, y, kDirtySide, kDirtySide, strokeLayer);
        benchmark::DoNotOptimize(f.FImage.Bits());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kDirtySide * kDirtySide);
}
BENCHMARK(BM_DirtyRect64)->ArgName("straddling")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
