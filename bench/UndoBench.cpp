// Whole-layer edits on a fully painted 3000 x 3000 picture, each taking its
// whole-layer undo step first, as the records of fills, flips and inversions
// do: the time per edit and the tiles the picture holds afterwards. The
// counters show the tiles the undo budget counts (every snapshot whole) and
// the distinct tiles really held, which sharing keeps far below it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "layers/LayerStack.h"

namespace {

constexpr int kSide = 3000;

std::unique_ptr<TLayerStack> paintedStack(int layers) {
    auto stack = std::make_unique<TLayerStack>(kSide, kSide);
    for (int i = 1; i < layers; ++i) stack->AddLayer(LayerModeMultiply);
    for (int i = 0; i < layers; ++i) stack->FillRectColor(i, 0, 0, kSide, kSide, 0x102030u + i);
    return stack;
}

void setCounters(benchmark::State& state, const TLayerStack& stack) {
    state.counters["undo tiles"] = static_cast<double>(stack.UndoTileCount());
    state.counters["distinct tiles"] = static_cast<double>(stack.DistinctTileCount());
    state.counters["distinct MB"] =
        static_cast<double>(stack.DistinctTileCount() * kTileMemoryBytes) / (1 << 20);
}

// A fill changes every tile, so each step really holds a layer's worth.
void BM_WholeLayerFill(benchmark::State& state) {
    auto stack = paintedStack(static_cast<int>(state.range(0)));
    uint32_t colour = 0;
    int layer = 0;
    for (auto _ : state) {
        stack->PushUndo(layer);
        stack->FillRectColor(layer, 0, 0, kSide, kSide, ++colour);
        layer = (layer + 1) % stack->LayerCount();
    }
    setCounters(state, *stack);
}
BENCHMARK(BM_WholeLayerFill)->Arg(1)->Arg(4)->Arg(24)->Unit(benchmark::kMillisecond);

// A rectangle fill takes a whole-layer step but changes one tile: the step
// shares everything else with the layer.
void BM_WholeLayerStepSmallEdit(benchmark::State& state) {
    auto stack = paintedStack(static_cast<int>(state.range(0)));
    uint32_t colour = 0;
    int layer = 0;
    for (auto _ : state) {
        stack->PushUndo(layer);
        stack->FillRectColor(layer, 100, 100, 32, 32, ++colour);
        layer = (layer + 1) % stack->LayerCount();
    }
    setCounters(state, *stack);
}
BENCHMARK(BM_WholeLayerStepSmallEdit)->Arg(1)->Arg(4)->Arg(24)->Unit(benchmark::kMillisecond);

// Undo of a whole-layer step gives the tiles back by sharing.
void BM_WholeLayerUndo(benchmark::State& state) {
    auto stack = paintedStack(1);
    uint32_t colour = 0;
    for (auto _ : state) {
        state.PauseTiming();
        stack->PushUndo(0);
        stack->FillRectColor(0, 0, 0, kSide, kSide, ++colour);
        state.ResumeTiming();
        benchmark::DoNotOptimize(stack->Undo(0));
    }
    setCounters(state, *stack);
}
BENCHMARK(BM_WholeLayerUndo)->Unit(benchmark::kMillisecond);

}  // namespace
