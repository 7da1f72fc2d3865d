// Brush engine throughput: long strokes through the whole path the document
// takes per input point (AddPoint, RenderSegment, refresh of the segment's
// rectangle), reported as dabs and segments per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "brush/Stroke.h"
#include "pixels/ColourGrid.h"
#include "pixels/MaskGrid.h"

namespace {

constexpr int kCanvas = 1024;

struct TPoint {
    float x, y, p;
};

// A wavy stroke across the canvas with the pressure swinging 0.3..1.
std::vector<TPoint> wavyPath(int count, float spacing) {
    std::vector<TPoint> points;
    points.reserve(count);
    for (int i = 0; i < count; ++i) {
        const float t = static_cast<float>(i) * spacing;
        const float x = 60 + std::fmod(t, 900.0f);
        const float row = std::floor(t / 900.0f);
        const float y = 120 + 160 * row + 60 * std::sin(t / 47.0f);
        const float p = 0.65f + 0.35f * std::sin(t / 31.0f);
        points.push_back({x, std::fmod(y, 960.0f), p});
    }
    return points;
}

struct TCanvas {
    TColourGrid layer, work;
    TMaskGrid mask;
    TCanvas() {
        layer.SetSize(kCanvas, kCanvas);
        work.SetSize(kCanvas, kCanvas);
        mask.SetSize(kCanvas, kCanvas);
        // A textured layer, so that pick-ups and blurs see real colours.
        for (int y = 0; y < kCanvas; y += 2)
            for (int x = 0; x < kCanvas; x += 2)
                layer.SetPixel(x, y, 0xFF000000u | static_cast<uint32_t>((x * 7 + y * 13) & 0xFFFFFF));
    }
};

// Runs whole strokes until the time is up.
void runStrokes(benchmark::State& state, TStroke& brush, float spacing) {
    TCanvas canvas;
    const std::vector<TPoint> path = wavyPath(2000, spacing);
    int64_t dabs = 0, segments = 0;
    for (auto _ : state) {
        state.PauseTiming();
        canvas.layer.CopyToGrid(canvas.work);
        canvas.mask.FreeTiles();
        state.ResumeTiming();
        brush.StartStroke(canvas.layer, 0, path[0].x, path[0].y, path[0].p);
        for (size_t i = 1; i < path.size(); ++i) {
            brush.AddPoint(path[i].x, path[i].y, path[i].p);
            const int n = brush.DabInterval(brush.ApplyPressureCurve(brush.FHistP[1]),
                                            brush.ApplyPressureCurve(brush.FHistP[2]));
            const int64_t before = brush.FDabCount;
            brush.RenderSegment(canvas.work, canvas.mask, canvas.layer);
            const int64_t after = brush.FDabCount;
            dabs += (after + n - 1) / n - (before + n - 1) / n;
            ++segments;
            int32_t l, t, r, b;
            brush.SegmentRect(l, t, r, b);
            brush.RefreshRect(canvas.work, canvas.mask, canvas.layer, l, t, r, b);
        }
        benchmark::ClobberMemory();
    }
    state.counters["dabs/s"] = benchmark::Counter(static_cast<double>(dabs), benchmark::Counter::kIsRate);
    state.counters["segments/s"] = benchmark::Counter(static_cast<double>(segments), benchmark::Counter::kIsRate);
}

void BM_PenStroke(benchmark::State& state) {
    TStroke brush;
    brush.SetKind(kBrushPen);
    brush.ApplyDefaults(kBrushPen);
    brush.SetWidth(static_cast<float>(state.range(0)) / 10.0f);
    runStrokes(state, brush, 3.0f);
}
BENCHMARK(BM_PenStroke)->Arg(15)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_WatercolourStroke(benchmark::State& state) {
    TStroke brush;
    brush.SetKind(kBrushWatercolour);
    brush.ApplyDefaults(kBrushWatercolour);
    brush.SetColor(0x3060C0);
    brush.SetWidth(static_cast<float>(state.range(0)));
    runStrokes(state, brush, 3.0f);
}
BENCHMARK(BM_WatercolourStroke)->Arg(16)->Arg(36)->Unit(benchmark::kMillisecond);

void BM_OldBlurStroke(benchmark::State& state) {
    TStroke brush;
    brush.SetKind(kBrushOldBlur);
    brush.ApplyDefaults(kBrushOldBlur);
    brush.SetEffect(static_cast<float>(state.range(0)));
    runStrokes(state, brush, 3.0f);
}
BENCHMARK(BM_OldBlurStroke)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_NewBlurStroke(benchmark::State& state) {
    TStroke brush;
    brush.SetKind(kBrushNewBlur);
    brush.ApplyDefaults(kBrushNewBlur);
    runStrokes(state, brush, 3.0f);
}
BENCHMARK(BM_NewBlurStroke)->Unit(benchmark::kMillisecond);

void BM_EraserStroke(benchmark::State& state) {
    TStroke brush;
    brush.SetKind(kBrushEraser);
    brush.ApplyDefaults(kBrushEraser);
    runStrokes(state, brush, 3.0f);
}
BENCHMARK(BM_EraserStroke)->Unit(benchmark::kMillisecond);

}  // namespace
