// Replay throughput: a generated history of 2,000 pen strokes of 50 points
// on a 1200 x 1200 canvas with 4 layers, replayed to its end, against opening
// the document file of the same picture (whose layers are stored, not
// redrawn). Reported as records and stroke points per second, and as the
// ratio of replay time to open time.
//
// The argument is the side of the document's preview image: 0 leaves a fresh
// document without one (what the command-line tool replays with), 200 sizes
// it as a preview window would. Every stroke segment then refreshes its part
// of the preview, so its size shows in the replay time.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/BenchRandom.h"
#include "brush/Stroke.h"
#include "document/CanvasState.h"
#include "document/Document.h"
#include "document/DocumentFile.h"
#include "document/EventLog.h"

namespace {

constexpr int kCanvas = 1200;
constexpr int kLayers = 4;
constexpr int kStrokes = 2000;
constexpr int kPointsPerStroke = 50;

// The event file and the document file of the generated picture, written
// once into a scratch folder that is removed when the program ends.
class TReplayFixture {
public:
    std::string FFolder;
    std::string FEventFile;
    std::string FDocumentFile;
    int64_t FRecords = 0;  // records of the file, end record included
    int64_t FPoints = 0;   // stroke points, pen-down points included
    bool FReady = false;

    TReplayFixture() {
        char pattern[] = "/tmp/quillora-replaybench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        FFolder = pattern;
        FEventFile = FFolder + "/strokes.wpe";
        FDocumentFile = FFolder + "/strokes.wpb";

        TEventLog log;
        log.PutNewCanvas(kCanvas, kCanvas);
        ++FRecords;
        for (int i = 1; i < kLayers; ++i, ++FRecords) log.PutAddLayer(0);
        TRandom random(20240601u);
        TStroke brush;
        brush.ApplyDefaults(kBrushPen);
        brush.SetIfSize(true);
        brush.SetMin(40);
        brush.SetGamma(1);
        for (int s = 0; s < kStrokes; ++s, ++FRecords) {
            brush.SetLayer(s % kLayers);
            brush.SetColor(random.Next() & 0xFFFFFF);
            brush.SetWidth(random.Range(2.0f, 14.0f));
            float x = random.Range(40, kCanvas - 40);
            float y = random.Range(40, kCanvas - 40);
            log.BeginStrokeRecord(brush, x, y, 0.3f);
            for (int p = 1; p < kPointsPerStroke; ++p) {
                x = std::min(std::max(x + random.Range(-12, 12), 0.0f), kCanvas - 1.0f);
                y = std::min(std::max(y + random.Range(-12, 12), 0.0f), kCanvas - 1.0f);
                const float pressure = p + 1 == kPointsPerStroke ? 0.0f : random.Range(0.2f, 1.0f);
                log.AddStrokePoint(brush, x, y, pressure);
            }
            log.EndStrokeRecord();
            FPoints += kPointsPerStroke;
        }
        log.AppendEndMark();
        ++FRecords;
        if (!log.SaveEventFile(FEventFile)) return;

        TCanvasState drawn;
        if (drawn.StartReplay(FEventFile, 1.0f, 0) != TReplayStart::Started) return;
        drawn.SetPreviewSize(200, 200);  // the preview does not change the layers
        if (!drawn.ReplayToEnd()) return;
        if (!drawn.SaveDocument(FDocumentFile, nullptr)) return;
        FReady = true;
    }
    ~TReplayFixture() {
        if (FFolder.empty()) return;
        std::remove(FEventFile.c_str());
        std::remove(FDocumentFile.c_str());
        ::rmdir(FFolder.c_str());
    }
};

TReplayFixture& fixture() {
    static TReplayFixture instance;
    return instance;
}

bool replayOnce(int previewSide) {
    TCanvasState state;
    if (state.StartReplay(fixture().FEventFile, 1.0f, 0) != TReplayStart::Started) return false;
    if (previewSide > 0) state.SetPreviewSize(previewSide, previewSide);
    const bool ended = state.ReplayToEnd();
    benchmark::DoNotOptimize(state.Document().FLayers.get());
    return ended;
}

bool openOnce() {
    TDocument document;
    TEventLog log;
    const bool loaded =
        ReadDocument(document, fixture().FDocumentFile, log, nullptr) == TDocumentStatus::Loaded;
    benchmark::DoNotOptimize(document.FLayers.get());
    return loaded;
}

template <typename Run>
double secondsOf(Run run, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    ok = run() && ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Applying the whole event file to a new canvas, one record or stroke point
// per step as the replay does.
void BM_ReplayToEnd(benchmark::State& state) {
    if (!fixture().FReady) {
        state.SkipWithError("could not generate the picture");
        return;
    }
    const int previewSide = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (!replayOnce(previewSide)) {
            state.SkipWithError("replay did not reach the end record");
            return;
        }
    }
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(fixture().FRecords), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["points/s"] =
        benchmark::Counter(static_cast<double>(fixture().FPoints), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReplayToEnd)->ArgName("preview")->Arg(0)->Arg(200)->Unit(benchmark::kMillisecond);

// Opening the document file of the same picture.
void BM_OpenDocument(benchmark::State& state) {
    if (!fixture().FReady) {
        state.SkipWithError("could not generate the picture");
        return;
    }
    for (auto _ : state) {
        if (!openOnce()) {
            state.SkipWithError("the document did not open");
            return;
        }
    }
    struct stat info {};
    if (::stat(fixture().FDocumentFile.c_str(), &info) == 0) {
        state.counters["file bytes"] = static_cast<double>(info.st_size);
    }
}
BENCHMARK(BM_OpenDocument)->Unit(benchmark::kMillisecond);

// Both in turn, timed by hand: "replay/open" is how many times longer the
// replay takes than opening the document.
void BM_ReplayAgainstOpen(benchmark::State& state) {
    if (!fixture().FReady) {
        state.SkipWithError("could not generate the picture");
        return;
    }
    double replaySeconds = 0;
    double openSeconds = 0;
    bool ok = true;
    const int previewSide = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const double replay = secondsOf([previewSide] { return replayOnce(previewSide); }, ok);
        const double open = secondsOf(openOnce, ok);
        replaySeconds += replay;
        openSeconds += open;
        state.SetIterationTime(replay + open);
    }
    if (!ok) {
        state.SkipWithError("replay or open failed");
        return;
    }
    state.counters["replay ms"] = benchmark::Counter(replaySeconds * 1000.0, benchmark::Counter::kAvgIterations);
    state.counters["open ms"] = benchmark::Counter(openSeconds * 1000.0, benchmark::Counter::kAvgIterations);
    state.counters["replay/open"] = openSeconds > 0 ? replaySeconds / openSeconds : 0.0;
}
BENCHMARK(BM_ReplayAgainstOpen)
    ->ArgName("preview")
    ->Arg(0)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
