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
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "document/CanvasState.h"
#include "document/EventLog.h"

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

}  // namespace

BENCHMARK(BM_PolygonRecord)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);
