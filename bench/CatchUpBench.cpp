// How long the update cycle stalls when a host must apply what a member sent
// before it admits a guest: 300 full-layer fills received from member 1 on a
// 3000 x 3000 shared picture. "all at once" applies them in one call, as the
// admission used to; "budgeted" lets the catch-up apply them in slices of
// the cycle's budget (TCanvasState::ApplyBudgetMs) on the real clock.
//
// Reported: "longest ms", the longest single call (the stall the chat and
// the network see), "total ms" until everything was applied, and "slices",
// the calls it took.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <vector>

#include "bench/BenchPeers.h"
#include "document/CanvasState.h"
#include "document/EventLog.h"
#include "platform/Clock.h"

namespace {

using TSteady = std::chrono::steady_clock;

constexpr int kSide = 3000;
constexpr int kFills = 300;

void fillRecords(TQueuedPeers& peers) {
    TEventLog records;
    for (int i = 0; i < kFills; ++i)
        records.PutFillRectangle(1, 0, 0, kSide, kSide, 0x010101u * static_cast<uint32_t>(i));
    peers.FReceived[1].assign(records.FLog.Memory(),
                              records.FLog.Memory() + records.FLog.WritePos());
}

void BM_CatchUp(benchmark::State& state) {
    const bool budgeted = state.range(0) != 0;
    double longest = 0, total = 0, slices = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TCanvasState canvas;
        canvas.SetUpSharedPicture(0, kSide, kSide, 3, 2, 0);
        TQueuedPeers peers(3);
        fillRecords(peers);
        state.ResumeTiming();
        const auto start = TSteady::now();
        double worst = 0;
        int calls = 0;
        if (!budgeted) {
            canvas.ApplyAllReceived(1, peers);
            calls = 1;
            worst = std::chrono::duration<double, std::milli>(TSteady::now() - start).count();
        } else {
            canvas.MarkReceived(1, peers);
            while (canvas.CatchingUp()) {
                const auto sliceStart = TSteady::now();
                canvas.CatchUp(SystemClock(), TCanvasState::ApplyBudgetMs);
                ++calls;
                worst = std::max(
                    worst,
                    std::chrono::duration<double, std::milli>(TSteady::now() - sliceStart).count());
            }
        }
        total += std::chrono::duration<double, std::milli>(TSteady::now() - start).count();
        longest = std::max(longest, worst);
        slices += calls;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["longest ms"] = longest;
    state.counters["total ms"] = total / n;
    state.counters["slices"] = slices / n;
}

}  // namespace

BENCHMARK(BM_CatchUp)
    ->ArgName("budgeted")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
