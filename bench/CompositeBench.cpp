// Compositing a fully tiled 3000 x 3000 layer grid onto a canvas image: the
// per-screen-update cost of one layer, in each of the three blend modes at
// full and half opacity.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "pixels/ColourGrid.h"

namespace {

constexpr int kSide = 3000;

enum class Mode { Multiply = 0, Add = 1, Subtract = 2 };

// One grid and one image for all runs: every tile of the range exists and
// holds varied pixels, so no piece is skipped and no table row stays hot.
struct TFixture {
    TColourGrid grid;
    TPixelBuffer image;
    TPixelBuffer pristine;
    TFixture() {
        grid.SetSize(kSide, kSide);
        grid.AllocateAll();
        std::mt19937 rng(1234);
        for (int ty = 0; ty <= grid.LastTileY(); ++ty) {
            for (int tx = 0; tx <= grid.LastTileX(); ++tx) {
                TPixelBuffer* tile = grid.GetTile(tx, ty);
                for (int y = 0; y < kTileSide; ++y) {
                    uint32_t* row = tile->pixelRow(y);
                    for (int x = 0; x < kTileSide; ++x) row[x] = rng() | 0xFF000000u;
                }
            }
        }
        pristine.SetSize(kSide, kSide);
        for (int y = 0; y < kSide; ++y) {
            uint32_t* row = pristine.pixelRow(y);
            for (int x = 0; x < kSide; ++x) row[x] = rng() | 0xFF000000u;
        }
        image.SetSize(kSide, kSide);
    }
};

TFixture& fixture() {
    static TFixture f;
    return f;
}

void BM_Composite(benchmark::State& state) {
    const Mode mode = static_cast<Mode>(state.range(0));
    const int opacity = static_cast<int>(state.range(1));
    TFixture& f = fixture();
    for (auto _ : state) {
        // Start every run from the same picture, so that add and subtract do
        // not saturate the image over the iterations. The copy is not timed.
        state.PauseTiming();
        f.pristine.CopyTo(f.image, 0, 0);
        state.ResumeTiming();
        switch (mode) {
            case Mode::Multiply: f.grid.MultiplyOnto(f.image, 0, 0, opacity); break;
            case Mode::Add: f.grid.AddOnto(f.image, 0, 0, opacity); break;
            case Mode::Subtract: f.grid.SubtractOnto(f.image, 0, 0, opacity); break;
        }
        benchmark::DoNotOptimize(f.image.Bits());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
    state.SetBytesProcessed(state.iterations() * int64_t{kSide} * kSide * 4);
}

void compositeArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"mode", "opacity"});
    for (int mode = 0; mode < 3; ++mode)
        for (int opacity : {255, 128}) b->Args({mode, opacity});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Composite)->Apply(compositeArgs);

}  // namespace
