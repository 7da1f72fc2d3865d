// Replay throughput: a generated history of 2,000 pen strokes of 50 points
// on a 1200 x 1200 canvas with 4 layers, replayed to its end, against opening
// the document file of the same picture (whose layers are stored, not
// redrawn). Reported as records and stroke points per second, and as the
// ratio of replay time to open time.
//
// The argument is the side of the document's preview image: 0 leaves a fresh
// document without one (what the command-line tool replays with), 200 sizes
// it as a preview window would. A replay run to its end composites the
// picture and refreshes the preview once, when it ends.
//
// The big replay: 10,000 strokes of 50 points on a 3000 x 3000 canvas of 8
// layers, once with the strokes cycling over the layers and once with the
// same strokes all on the bottom layer. Moving from layer to layer must cost
// next to nothing, so "cycling/one layer" should stay near 1.
//
// The memory figure: the peak resident memory of the command-line tool
// (build/cli/quillora-cli, or the program named by QUILLORA_CLI, started
// through /usr/bin/time) replaying a 5000 x 5000 picture of 24 blank layers
// into a document and reading that document back with `info`, in MB of
// 10^6 bytes. Its composite image alone is 100 MB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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

// Pen strokes of kPointsPerStroke points each, wandering from a random start
// on a square canvas of the given side, of random colours and widths; stroke
// s on layer s % layers. The same seed gives the same strokes.
void putRandomStrokes(TEventLog& log, uint32_t seed, int canvas, int strokes, int layers) {
    TRandom random(seed);
    TStroke brush;
    brush.ApplyDefaults(kBrushPen);
    brush.SetIfSize(true);
    brush.SetMin(40);
    brush.SetGamma(1);
    for (int s = 0; s < strokes; ++s) {
        brush.SetLayer(s % layers);
        brush.SetColor(random.Next() & 0xFFFFFF);
        brush.SetWidth(random.Range(2.0f, 14.0f));
        float x = random.Range(40, canvas - 40);
        float y = random.Range(40, canvas - 40);
        log.BeginStrokeRecord(brush, x, y, 0.3f);
        for (int p = 1; p < kPointsPerStroke; ++p) {
            x = std::min(std::max(x + random.Range(-12, 12), 0.0f), canvas - 1.0f);
            y = std::min(std::max(y + random.Range(-12, 12), 0.0f), canvas - 1.0f);
            const float pressure = p + 1 == kPointsPerStroke ? 0.0f : random.Range(0.2f, 1.0f);
            log.AddStrokePoint(brush, x, y, pressure);
        }
        log.EndStrokeRecord();
    }
}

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
        putRandomStrokes(log, 20240601u, kCanvas, kStrokes, kLayers);
        FRecords += kStrokes;
        FPoints += int64_t{kStrokes} * kPointsPerStroke;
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
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(fixture().FRecords),
                                                     benchmark::Counter::kIsIterationInvariantRate);
    state.counters["points/s"] = benchmark::Counter(static_cast<double>(fixture().FPoints),
                                                    benchmark::Counter::kIsIterationInvariantRate);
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
    state.counters["replay ms"] =
        benchmark::Counter(replaySeconds * 1000.0, benchmark::Counter::kAvgIterations);
    state.counters["open ms"] =
        benchmark::Counter(openSeconds * 1000.0, benchmark::Counter::kAvgIterations);
    state.counters["replay/open"] = openSeconds > 0 ? replaySeconds / openSeconds : 0.0;
}
BENCHMARK(BM_ReplayAgainstOpen)
    ->ArgName("preview")
    ->Arg(0)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// ---- The big replay ----------------------------------------------------------

constexpr int kBigCanvas = 3000;
constexpr int kBigLayers = 8;
constexpr int kBigStrokes = 10000;

// A scratch folder removed when the program ends, with the files put in it.
class TScratchFolder {
public:
    std::string FPath;
    std::vector<std::string> FFiles;
    TScratchFolder() {
        char pattern[] = "/tmp/quillora-replaybench-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) FPath = pattern;
    }
    ~TScratchFolder() {
        for (const std::string& file : FFiles) std::remove(file.c_str());
        if (!FPath.empty()) ::rmdir(FPath.c_str());
    }
    std::string File(const std::string& name) {
        FFiles.push_back(FPath + "/" + name);
        return FFiles.back();
    }
};

TScratchFolder& scratch() {
    static TScratchFolder instance;
    return instance;
}

// Writes the big history: the same strokes (same seed) either cycling over
// the layers or all on layer 0. Empty on failure.
std::string writeBigHistory(bool cycling) {
    if (scratch().FPath.empty()) return {};
    const std::string path = scratch().File(cycling ? "cycling.wpe" : "onelayer.wpe");
    TEventLog log;
    log.PutNewCanvas(kBigCanvas, kBigCanvas);
    for (int i = 1; i < kBigLayers; ++i) log.PutAddLayer(0);
    putRandomStrokes(log, 20240615u, kBigCanvas, kBigStrokes, cycling ? kBigLayers : 1);
    log.AppendEndMark();
    return log.SaveEventFile(path) ? path : std::string{};
}

const std::string& bigHistory(bool cycling) {
    static const std::string cyclingPath = writeBigHistory(true);
    static const std::string oneLayerPath = writeBigHistory(false);
    return cycling ? cyclingPath : oneLayerPath;
}

bool replayFile(const std::string& path) {
    if (path.empty()) return false;
    auto state = std::make_unique<TCanvasState>();
    if (state->StartReplay(path, 1.0f, 0) != TReplayStart::Started) return false;
    const bool ended = state->ReplayToEnd();
    benchmark::DoNotOptimize(state->Document().FLayers.get());
    return ended;
}

// One form alone (argument 1: cycling, 0: one layer), for profiling each.
void BM_BigReplay(benchmark::State& state) {
    const bool cycling = state.range(0) != 0;
    for (auto _ : state) {
        if (!replayFile(bigHistory(cycling))) {
            state.SkipWithError("the big history could not be written or replayed");
            return;
        }
    }
}
BENCHMARK(BM_BigReplay)
    ->ArgName("cycling")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// Both forms in turn, timed by hand; "cycling/one layer" is the ratio.
void BM_BigReplayLayerCycling(benchmark::State& state) {
    double cyclingSeconds = 0;
    double oneLayerSeconds = 0;
    bool ok = true;
    for (auto _ : state) {
        const double cycling = secondsOf([] { return replayFile(bigHistory(true)); }, ok);
        const double oneLayer = secondsOf([] { return replayFile(bigHistory(false)); }, ok);
        cyclingSeconds += cycling;
        oneLayerSeconds += oneLayer;
        state.SetIterationTime(cycling + oneLayer);
    }
    if (!ok) {
        state.SkipWithError("the big history could not be written or replayed");
        return;
    }
    state.counters["cycling s"] =
        benchmark::Counter(cyclingSeconds, benchmark::Counter::kAvgIterations);
    state.counters["one layer s"] =
        benchmark::Counter(oneLayerSeconds, benchmark::Counter::kAvgIterations);
    state.counters["cycling/one layer"] =
        oneLayerSeconds > 0 ? cyclingSeconds / oneLayerSeconds : 0.0;
}
BENCHMARK(BM_BigReplayLayerCycling)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

// ---- Peak memory of the command-line tool ----------------------------------------

constexpr int kMemoryCanvas = 5000;
constexpr int kMemoryLayers = 24;

std::string cliPath() {
    if (const char* named = std::getenv("QUILLORA_CLI")) return named;
    // build/bench/bench_ReplayBench -> build/cli/quillora-cli
    std::string self(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) return "quillora-cli";
    self.resize(static_cast<size_t>(length));
    const size_t slash = self.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    return dir + "/../cli/quillora-cli";
}

// Runs the tool with the arguments, its output thrown away. The peak
// resident memory of the tool in MB, or -1 when it failed.
//
// A forked child starts out with this program's resident memory as its
// peak (fork copies the high-water mark, and exec keeps it), so after the
// big replay ru_maxrss of a direct child would report this program's heap.
// The tool is therefore started by /usr/bin/time, a small fresh process,
// whose own child's peak is the tool's alone; without it the direct
// child's figure is taken, an upper bound.
double peakMegabytesOf(const std::vector<std::string>& args, bool& exact) {
    const std::string program = cliPath();
    const char* const timer = "/usr/bin/time";
    exact = ::access(timer, X_OK) == 0;
    const std::string report = scratch().FPath + "/peak.txt";
    std::vector<std::string> words;
    if (exact) words = {timer, "-f", "%M", "-o", report};
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    double kib = static_cast<double>(usage.ru_maxrss);  // KiB on Linux
    if (exact) {
        FILE* file = std::fopen(report.c_str(), "r");
        if (file == nullptr) return -1;
        const bool read = std::fscanf(file, "%lf", &kib) == 1;
        std::fclose(file);
        std::remove(report.c_str());
        if (!read) return -1;
    }
    // The figures are in MB of 10^6 bytes, as "the composite image alone is
    // 100 MB" counts them.
    return kib * 1024.0 / 1e6;
}

// `replay` of the blank 24-layer history, then `info` of the document it
// wrote.
void BM_CliPeakMemory(benchmark::State& state) {
    const std::string history = scratch().FPath.empty() ? "" : scratch().File("blank24.wpe");
    const std::string document = scratch().FPath.empty() ? "" : scratch().File("blank24.wpb");
    TEventLog log;
    log.PutNewCanvas(kMemoryCanvas, kMemoryCanvas);
    for (int i = 1; i < kMemoryLayers; ++i) log.PutAddLayer(0);
    log.AppendEndMark();
    if (history.empty() || !log.SaveEventFile(history)) {
        state.SkipWithError("could not write the history");
        return;
    }
    double replayMb = -1;
    double infoMb = -1;
    bool exact = true;
    for (auto _ : state) {
        std::remove(document.c_str());
        replayMb = peakMegabytesOf({"replay", history, document}, exact);
        infoMb = replayMb < 0 ? -1 : peakMegabytesOf({"info", document}, exact);
    }
    if (replayMb < 0 || infoMb < 0) {
        state.SkipWithError(("could not run " + cliPath()).c_str());
        return;
    }
    state.counters["replay MB"] = replayMb;
    state.counters["info MB"] = infoMb;
    state.counters["composite MB"] = 4.0 * kMemoryCanvas * kMemoryCanvas / 1e6;
    // 0: measured without /usr/bin/time, so the figures are upper bounds.
    state.counters["exact"] = exact ? 1 : 0;
}
BENCHMARK(BM_CliPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
