// Brush engine throughput: long strokes through the whole path the document
// takes per input point (AddPoint, RenderSegment, refresh of the segment's
// rectangle), reported as dabs and segments per second; single pen dabs by
// radius, alone and with the refresh of their box, beside libmypaint's round
// dab measured in the same runs; and the end of a long pen stroke in a
// document.
//
// libmypaint is only a yardstick: when the build did not find it, its
// columns are left out and the rows report our own times alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "brush/Stroke.h"
#include "document/Document.h"
#include "pixels/ColourGrid.h"
#include "pixels/Dabs.h"
#include "pixels/MaskGrid.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#ifdef QUILLORA_HAVE_MYPAINT
#include <mypaint-fixed-tiled-surface.h>
#include <mypaint-surface.h>
extern "C" void omp_set_num_threads(int count);
#endif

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

// ---- Single dabs ----------------------------------------------------------

// One round of dab centres: across tile edges (every 64 pixels) and at
// different fractions of a pixel, all far enough inside the canvas that a
// dab of radius 100 stays on it.
constexpr int kDabsPerRound = 16;

struct TDabCentre {
    float x, y;
};

std::vector<TDabCentre> dabCentres() {
    std::vector<TDabCentre> centres;
    for (int i = 0; i < kDabsPerRound; ++i)
        centres.push_back(
            {250.5f + 29.0f * static_cast<float>(i) + 0.125f * static_cast<float>(i % 4),
             500.5f + 13.0f * static_cast<float>(i % 5)});
    return centres;
}

double microseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Times `rounds` rounds of kDabsPerRound dabs; microseconds per dab.
template <typename TRound>
double timePerDab(int rounds, TRound round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) round();
    return microseconds(std::chrono::steady_clock::now() - start) / (rounds * kDabsPerRound);
}

// The pen's dab at pressure 1 as TStroke::DrawDab draws it: the mask disc
// of the full width, and below a radius of 8 the one-pixel span across an
// x-major path.
void penDab(TMaskGrid& mask, float x, float y, float r) {
    if (r > 1) MaskDiscDab(mask, 255, x, y, r, 1.0f, false);
    if (r < 8) MaskSpanDab(mask, false, static_cast<int>(x), 255, 1.0f, y - r, y + r);
}

#ifdef QUILLORA_HAVE_MYPAINT
// libmypaint's round dab (hardness 0.8, opaque) on its fixed tiled surface,
// kDabsPerRound dabs per atomic section.
class TMyPaintCanvas {
public:
    TMyPaintCanvas() {
        // Its tile processing may run in OpenMP threads; ours runs on one.
        omp_set_num_threads(1);
        FFixed = mypaint_fixed_tiled_surface_new(kCanvas, kCanvas);
        FSurface = mypaint_fixed_tiled_surface_interface(FFixed);
    }
    ~TMyPaintCanvas() { mypaint_surface_unref(FSurface); }
    TMyPaintCanvas(const TMyPaintCanvas&) = delete;
    TMyPaintCanvas& operator=(const TMyPaintCanvas&) = delete;

    void Round(const std::vector<TDabCentre>& centres, float r) {
        mypaint_surface_begin_atomic(FSurface);
        for (const TDabCentre& c : centres)
            mypaint_surface_draw_dab(FSurface, c.x, c.y, r, 0.2f, 0.3f, 0.7f, 1.0f, 0.8f, 1.0f,
                                     1.0f, 0.0f, 0.0f, 0.0f);
        MyPaintRectangle roi;
        mypaint_surface_end_atomic(FSurface, &roi);
        benchmark::DoNotOptimize(roi);
    }

private:
    MyPaintFixedTiledSurface* FFixed = nullptr;
    MyPaintSurface* FSurface = nullptr;
};
#endif

// Rounds per timed batch, so that each batch takes some hundreds of
// microseconds at every radius.
int roundsFor(float r) {
    return std::max(1, static_cast<int>(4000.0f / (r * r + 20.0f)));
}

// Runs one dab row: each iteration times a batch of our dabs and, right
// after it, a batch of libmypaint's, so both see the same machine state. The
// benchmark's time is ours; the counters give the medians of both and their
// ratio against the row's goal.
template <typename TOurRound>
void runDabRow(benchmark::State& state, float r, double goal, TOurRound ourRound) {
    const std::vector<TDabCentre> centres = dabCentres();
    const int rounds = roundsFor(r);
    std::vector<double> ours, theirs;
#ifdef QUILLORA_HAVE_MYPAINT
    TMyPaintCanvas reference;
#endif
    for (auto _ : state) {
        const double us = timePerDab(rounds, [&] { ourRound(centres); });
        ours.push_back(us);
        state.SetIterationTime(us * rounds * kDabsPerRound / 1e6);
#ifdef QUILLORA_HAVE_MYPAINT
        theirs.push_back(timePerDab(rounds, [&] { reference.Round(centres, r); }));
#endif
    }
    state.counters["us/dab"] = median(ours);
    state.counters["goal x"] = goal;
#ifdef QUILLORA_HAVE_MYPAINT
    state.counters["mypaint us"] = median(theirs);
    state.counters["x mypaint"] = median(theirs) / std::max(median(ours), 1e-9);
#endif
}

float radiusArg(const benchmark::State& state) {
    return static_cast<float>(state.range(0)) / 10.0f;
}

// The radii every pen dab row runs at, in tenths of a pixel (1.5, 10, 30 and
// 100 pixels), so the rows of one radius compare; each times itself.
void dabRows(benchmark::internal::Benchmark* row) {
    row->Arg(15)->Arg(100)->Arg(300)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

// The pen dab alone, on a mask whose tiles already exist (as during a
// stroke). Goal: 5 x libmypaint's dab.
void BM_PenDab(benchmark::State& state) {
    const float r = radiusArg(state);
    TMaskGrid mask;
    mask.SetSize(kCanvas, kCanvas);
    runDabRow(state, r, 5.0, [&](const std::vector<TDabCentre>& centres) {
        for (const TDabCentre& c : centres) penDab(mask, c.x, c.y, r);
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_PenDab)->Apply(dabRows);

// The pen dab and the refresh of the working copy around it (the layer
// copied in and coloured through the mask): over the dab's own pixel box,
// Trunc(c - r) .. Trunc(c + r) (BM_PenDabRefreshBox, the goal's row), or
// over the rectangle the document refreshes for a segment of one dab, the
// box widened by 2 pixels and to even corners (BM_PenDabRefresh). Goal:
// 3 x libmypaint's dab.
void runPenDabRefresh(benchmark::State& state, bool segmentRect) {
    const float r = radiusArg(state);
    TCanvas canvas;
    canvas.layer.CopyToGrid(canvas.work);
    TStroke brush;
    brush.ApplyDefaults(kBrushPen);
    brush.SetColor(0x3060C0);
    brush.SetWidth(r);
    runDabRow(state, r, 3.0, [&](const std::vector<TDabCentre>& centres) {
        for (const TDabCentre& c : centres) {
            penDab(canvas.mask, c.x, c.y, r);
            if (!segmentRect) {
                const int32_t left = static_cast<int32_t>(static_cast<double>(c.x) - r);
                const int32_t top = static_cast<int32_t>(static_cast<double>(c.y) - r);
                const int32_t right = static_cast<int32_t>(static_cast<double>(c.x) + r) + 1;
                const int32_t bottom = static_cast<int32_t>(static_cast<double>(c.y) + r) + 1;
                brush.RefreshRect(canvas.work, canvas.mask, canvas.layer, left, top, right, bottom);
                continue;
            }
            TRectRegion region;
            region.AddPoint(static_cast<int32_t>(c.x - (r + 2)),
                            static_cast<int32_t>(c.y - (r + 2)));
            region.AddPoint(static_cast<int32_t>(c.x + (r + 2)),
                            static_cast<int32_t>(c.y + (r + 2)));
            const int32_t left = (region.FLeft / 2) * 2 - 2, top = (region.FTop / 2) * 2 - 2;
            const int32_t right = (region.FRight / 2) * 2 + 2,
                          bottom = (region.FBottom / 2) * 2 + 2;
            brush.RefreshRect(canvas.work, canvas.mask, canvas.layer, left, top, right, bottom);
        }
        benchmark::ClobberMemory();
    });
}

void BM_PenDabRefreshBox(benchmark::State& state) {
    runPenDabRefresh(state, false);
}
BENCHMARK(BM_PenDabRefreshBox)->Apply(dabRows);

void BM_PenDabRefresh(benchmark::State& state) {
    runPenDabRefresh(state, true);
}
BENCHMARK(BM_PenDabRefresh)->Apply(dabRows);

// The least any refresh of the dab's rectangle can cost: the pen dab and a
// plain copy of the rectangle's rows between two flat images, without tiles
// and without colouring. Where the row above misses its goal, this shows how
// much of the gap the rectangle's size alone explains.
void BM_PenDabRefreshFloor(benchmark::State& state) {
    const float r = radiusArg(state);
    TMaskGrid mask;
    mask.SetSize(kCanvas, kCanvas);
    // Rows padded off a multiple of 4 KB, so that the rows of a rectangle do
    // not compete for the same cache sets.
    constexpr size_t kStride = kCanvas + 16;
    std::vector<uint32_t> from(kStride * kCanvas, 0xFF808080u);
    std::vector<uint32_t> to(from.size(), 0);
    runDabRow(state, r, 3.0, [&](const std::vector<TDabCentre>& centres) {
        for (const TDabCentre& c : centres) {
            penDab(mask, c.x, c.y, r);
            const int32_t left = (static_cast<int32_t>(c.x - (r + 2)) / 2) * 2 - 2;
            const int32_t top = (static_cast<int32_t>(c.y - (r + 2)) / 2) * 2 - 2;
            const int32_t right = (static_cast<int32_t>(c.x + (r + 2)) / 2) * 2 + 2;
            const int32_t bottom = (static_cast<int32_t>(c.y + (r + 2)) / 2) * 2 + 2;
            // Inline 16-byte moves: no call per row.
            const int width = right - left;
            for (int32_t y = top; y < bottom; ++y) {
                const size_t at = static_cast<size_t>(y) * kStride + static_cast<size_t>(left);
                int i = 0;
#if defined(__SSE2__)
                for (; i + 4 <= width; i += 4)
                    _mm_storeu_si128(
                        reinterpret_cast<__m128i*>(&to[at + i]),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(&from[at + i])));
#endif
                for (; i < width; ++i) to[at + i] = from[at + i];
            }
        }
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_PenDabRefreshFloor)->Arg(15)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- The end of a stroke ----------------------------------------------------

// EndStroke of a pen stroke 900 pixels long, width 10, at pressure 1 (points
// 3 pixels apart): 0 runs it across the canvas, 1 along the diagonal, where
// its rectangle is largest. Only EndStroke is timed. Goal: below 0.5 ms.
void BM_PenEndStroke(benchmark::State& state) {
    constexpr int kSide = 1200;
    TDocument document;
    document.InitCanvas("bench", kSide, kSide);
    TStroke brush;
    brush.ApplyDefaults(kBrushPen);
    brush.SetColor(0x3060C0);
    brush.SetWidth(10);
    const bool diagonal = state.range(0) == 1;
    const float length = 900;
    const float dx = diagonal ? std::sqrt(0.5f) : 1.0f;
    const float dy = diagonal ? std::sqrt(0.5f) : 0.0f;
    std::vector<double> times;
    for (auto _ : state) {
        const float x0 = 100, y0 = diagonal ? 100.0f : 600.0f;
        document.BeginStroke(brush, x0, y0, 1.0f);
        for (float t = 3; t <= length; t += 3)
            document.StrokeTo(brush, nullptr, x0 + t * dx, y0 + t * dy, 1.0f);
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(document.EndStroke(brush, nullptr));
        const double us = microseconds(std::chrono::steady_clock::now() - start);
        times.push_back(us);
        state.SetIterationTime(us / 1e6);
    }
    state.counters["median ms"] = median(times) / 1000;
    std::sort(times.begin(), times.end());
    state.counters["p90 ms"] = times.empty() ? 0 : times[times.size() * 9 / 10] / 1000;
    state.counters["max ms"] = times.empty() ? 0 : times.back() / 1000;
    state.counters["goal ms"] = 0.5;
}
BENCHMARK(BM_PenEndStroke)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
