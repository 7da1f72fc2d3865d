// How long one polygon record of the largest size (65535 corners) takes to
// apply on a 3000 x 3000 shared-size canvas, through the same path a
// member's record takes: the local command writes the record and the
// interpreter fills the layer through the selection.
//
// Shapes (the argument):
// - 0 "zigzag": corners alternate between the top and the bottom edge while
//   x walks across the canvas, so every row crosses every edge (the worst
//   case for the row pass).
// - 1 "star": corners on a circle with alternating radii, every row crossing
//   a few hundred edges.
//
// Reported: the time per record ("ms" per iteration).
//
// BM_PolygonCatchUp: the same record received from member 1 of a shared
// picture and caught up (as for an admission) in slices of the cycle's
// budget (TCanvasState::ApplyBudgetMs) on the real clock, the way the update
// cycle calls CatchUp; with "budgeted" 0 it is applied in one call, as every
// catch-up did before polygons were rasterised in steps. Reported: "longest
// ms", the longest single call (the stall chat and the network see), "total
// ms" until the record was applied, and "slices", the calls it took. Once
// the coverage is complete the fill is worked out in bands of tile rows in
// further slices, and the last slice only takes it over and composites.
//
// BM_PolygonHistory: the same record in a late joiner's history, applied
// by ApplyHistory in slices of the given budget (50 ms is the network
// session's), with the same counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <vector>

#include "bench/BenchPeers.h"
#include "document/CanvasState.h"
#include "document/EventLog.h"
#include "platform/Clock.h"

namespace {

constexpr int kSide = 3000;
constexpr int kCorners = 65535;

std::vector<TEventPoint> shape(int kind) {
    std::vector<TEventPoint> points(kCorners);
    for (int i = 0; i < kCorners; ++i) {
        if (kind == 0) {
            points[i].x = static_cast<int16_t>(static_cast<int64_t>(i) * (kSide - 1) / kCorners);
            points[i].y = static_cast<int16_t>(i % 2 == 0 ? 0 : kSide - 1);
        } else {
            const double angle = 2 * M_PI * i / kCorners;
            const double radius = i % 2 == 0 ? kSide * 0.49 : kSide * 0.2;
            points[i].x = static_cast<int16_t>(kSide / 2 + radius * std::cos(angle));
            points[i].y = static_cast<int16_t>(kSide / 2 + radius * std::sin(angle));
        }
    }
    return points;
}

void BM_PolygonRecord(benchmark::State& state) {
    const std::vector<TEventPoint> points = shape(static_cast<int>(state.range(0)));
    TCanvasState canvas;
    if (!canvas.NewPicture(kSide, kSide)) {
        state.SkipWithError("no canvas");
        return;
    }
    uint32_t colour = 0x102030;
    for (auto _ : state) {
        canvas.FillPolygon(0, colour, points.data(), kCorners);
        colour ^= 0x00FF00;
    }
}

void BM_PolygonCatchUp(benchmark::State& state) {
    using TSteady = std::chrono::steady_clock;
    const auto ms = [](TSteady::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    const std::vector<TEventPoint> points = shape(static_cast<int>(state.range(0)));
    const bool budgeted = state.range(1) != 0;
    TEventLog record;
    record.PutFillPolygonColor(2, 0x102030, points.data(), kCorners);
    double longest = 0, total = 0, slices = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TCanvasState canvas;
        canvas.SetUpSharedPicture(0, kSide, kSide, 2, 2, 0);
        TQueuedPeers peers(2);
        peers.FReceived[1].assign(record.FLog.Memory(),
                                  record.FLog.Memory() + record.FLog.WritePos());
        state.ResumeTiming();
        const auto start = TSteady::now();
        if (!budgeted) {
            canvas.ApplyAllReceived(1, peers);
            longest = std::max(longest, ms(TSteady::now() - start));
            slices += 1;
        } else {
            canvas.MarkReceived(1, peers);
            while (canvas.CatchingUp()) {
                const auto sliceStart = TSteady::now();
                canvas.CatchUp(SystemClock(), TCanvasState::ApplyBudgetMs);
                longest = std::max(longest, ms(TSteady::now() - sliceStart));
                slices += 1;
            }
        }
        total += ms(TSteady::now() - start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["longest ms"] = longest;
    state.counters["total ms"] = total / n;
    state.counters["slices"] = slices / n;
}

void BM_PolygonHistory(benchmark::State& state) {
    using TSteady = std::chrono::steady_clock;
    const auto ms = [](TSteady::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    const std::vector<TEventPoint> points = shape(static_cast<int>(state.range(0)));
    const auto budget = static_cast<uint32_t>(state.range(1));
    TEventLog record;
    record.PutFillPolygonColor(1, 0x102030, points.data(), kCorners);
    std::vector<uint8_t> history;
    {
        TCanvasState host;
        host.SetUpSharedPicture(0, kSide, kSide, 2, 2, 0);
        TQueuedPeers peers(2);
        peers.FReceived[1].assign(record.FLog.Memory(),
                                  record.FLog.Memory() + record.FLog.WritePos());
        if (!host.CollectSharedHistory(peers, history)) {
            state.SkipWithError("no history");
            return;
        }
    }
    double longest = 0, total = 0, slices = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TCanvasState guest;
        guest.SetUpSharedPicture(1, kSide, kSide, 2, 2, 0, true);
        guest.AddHistory(history.data(), history.size());
        state.ResumeTiming();
        const auto start = TSteady::now();
        bool done = false;
        while (!done) {
            const auto sliceStart = TSteady::now();
            done = guest.ApplyHistory(SystemClock(), budget, true);
            longest = std::max(longest, ms(TSteady::now() - sliceStart));
            slices += 1;
        }
        total += ms(TSteady::now() - start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["longest ms"] = longest;
    state.counters["total ms"] = total / n;
    state.counters["slices"] = slices / n;
}

}  // namespace

BENCHMARK(BM_PolygonRecord)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolygonCatchUp)
    ->ArgNames({"shape", "budgeted"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolygonHistory)
    ->ArgNames({"shape", "budget"})
    ->Args({0, 4})
    ->Args({0, 50})
    ->Args({1, 50})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
