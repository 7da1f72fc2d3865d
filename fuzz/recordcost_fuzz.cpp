// What applying event records costs, at the size pictures really have. A
// member of a shared picture applies every other member's records, and a
// replay applies every record of a file, so a record whose work grows faster
// than its bytes lets a few bytes stall or exhaust every member. This target
// applies the input's records to a 1000 x 1000 canvas with brushes as large
// as records make them (a dab radius of 200 pixels, up to 512 for a pen whose
// MIN passes 100 %), and fails, naming the cost and the record that spent
// it, when the work passes a fixed bound.
//
// The first input byte picks the mode (bit 0: a shared picture of four
// layers, else a picture of its own, which starts with one layer and may add
// up to 24); the rest is the record stream, read at scale 1. Canvas sides
// that records ask for are folded to at most 1000, so the canvas never grows
// past the one the bound is made for; coordinates, brush sizes and every
// other field reach the interpreter as they are.
//
// The bound. Each call of the interpreter applies one record, or one point
// of a stroke, and may take, in CPU time,
//
//   CallPasses x (the picture's layers + 1) + BytePasses x the bytes it read
//
// layer passes, where a layer pass is the CPU time of inverting a fully
// painted 1000 x 1000 layer through the interpreter (its undo step, the
// pixels, the picture composited again, the thumbnail), measured by this
// process when it starts (the median of several), so that the bound follows
// the machine, its load and the sanitizers rather than one machine's figure.
// A record of a few bytes may legitimately change every pixel of every layer
// (inverting or resampling the canvas does, on all 24 layers of a picture of
// its own) and a stroke point of 6 bytes may sweep a 200-pixel blur across
// the canvas: those cost up to about 3 passes a layer, and CallPasses leaves
// a margin of several times that. BytePasses is for the points of a
// polygon: 16,000 points whose edges all cross every row cost some 5 passes
// in all, and the bytes of such a record allow 250. Every call reads at
// least 2 bytes, so an input never costs more than (CallPasses x 25 / 2 +
// BytePasses) passes a byte. What the bound finds is a record whose work is not bounded by the
// picture and its bytes: a whole-layer operation repeated by a count, work
// per point of a polygon that grows with the canvas, and the like.
//
// The memory that the allocator holds beyond what it held when the input
// began (counted through the sanitizer's allocation hooks, at every
// allocation) may be at most
//
//   MemoryLayerCopies x (the most layers the picture has had + 1)
//     x the bytes of a 1000 x 1000 layer + MemoryPerByte x the bytes read:
//
// a layer with its eight undo steps, its working copy, the composite and the
// selection's masks are about nine copies; 24 layers with every undo step
// held peaked at 907 MiB of a bound of 1,526 MiB.
//
// A call that runs past its bound is stopped by a CPU-time alarm with the
// same report, so a record that would run for minutes fails at once. An
// input is applied for at most MaxInputPasses of CPU time; what follows is
// left out (each call applied has been checked), which keeps the fuzzer's
// rate up with 200-pixel brushes.
//
// QUILLORA_RECORD_COST=1 in the environment applies every input whole and
// prints its cost and its most expensive records, each with the largest
// share of its bound that one of its calls took (run the target on files,
// as `fuzz_recordcost -runs=1 FILE...`).
#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "brush/Stroke.h"
#include "document/Document.h"
#include "document/EventLog.h"
#include "document/RecordKinds.h"
#include "platform/MessageSink.h"

namespace {

// The canvas the bound is made for: the largest side records may ask for.
constexpr int canvasSide = 1000;
constexpr int64_t layerBytes = int64_t{canvasSide} * canvasSide * 4;
// A shared picture's layers: one per member of four.
constexpr int sharedLayers = 4;

// The bound (see the opening comment).
constexpr double CallPasses = 12;
constexpr double BytePasses = 1.0 / 256;
constexpr int64_t MemoryLayerCopies = 16;
constexpr int64_t MemoryPerByte = 1024;
constexpr double MaxInputPasses = 8;

// Layer passes timed when the process starts; the median is the unit.
constexpr int calibrationPasses = 7;

constexpr size_t kindSize = 2;

uint16_t wordAt(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void putWord(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value & 0xFF);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void foldSide(uint8_t* p) {
    const uint16_t side = wordAt(p);
    if (side > canvasSide) putWord(p, static_cast<uint16_t>(side % (canvasSide + 1)));
}

// One record of the input as the interpreter meets it, with what it cost.
struct TRecordSpan {
    size_t FStart;
    size_t FLength;
    uint16_t FKind;
    double FSeconds = 0;     // CPU time of its calls
    double FWorstShare = 0;  // the largest share of its bound that one call took
    int64_t FPeakBytes = 0;  // the most held beyond the input's start during its calls
};

// Folds the canvas sizes of every record that can be walked and lists the
// records, up to the end record or the first that is incomplete or of an
// unassigned kind (where the interpreter stops).
std::vector<TRecordSpan> foldRecords(std::vector<uint8_t>& bytes) {
    std::vector<TRecordSpan> records;
    size_t position = 0;
    while (position < bytes.size()) {
        size_t length = 0;
        if (TEventLog::CheckRecord(bytes.data() + position, bytes.size() - position, length) !=
            TRecordCheck::Complete)
            break;
        uint8_t* record = bytes.data() + position;
        const uint16_t kind = wordAt(record);
        switch (static_cast<TEventKind>(kind)) {
            case TEventKind::NewCanvas:
            case TEventKind::CanvasSize:
            case TEventKind::CanvasResolution:
                foldSide(record + kindSize);
                foldSide(record + kindSize + 2);
                break;
            default:
                break;
        }
        records.push_back({position, length, kind});
        if (kind == KindValue(TEventKind::EndOfEvents)) break;
        position += length;
    }
    return records;
}

const char* kindName(uint16_t kind) {
    const TRecordInfo* info = RecordInfo(kind);
    return info != nullptr ? info->FName : "unassigned";
}

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool costReport() {
    static const bool wanted = getenv("QUILLORA_RECORD_COST") != nullptr;
    return wanted;
}

// ---- What the report names, read by the allocation hook and the alarm ----

std::atomic<double> layerPassSeconds{0};
std::atomic<size_t> inputSize{0};
std::atomic<size_t> currentStart{0};  // the record of the call in progress
std::atomic<uint16_t> currentKind{0};
std::atomic<double> callBoundPasses{0};
std::atomic<bool> reporting{false};

// Written without allocating, from the hook or the signal handler.
void writeText(const char* text) {
    size_t length = 0;
    while (text[length] != '\0') ++length;
    const ssize_t written = write(STDERR_FILENO, text, length);
    (void)written;
}

[[noreturn]] void failInput(const char* cost, double spent, double bound, const char* unit) {
    if (reporting.exchange(true)) _exit(1);
    char line[512];
    snprintf(line, sizeof line,
             "\n==recordcost== %s: %.1f %s, bound %.1f %s; the record at byte %zu of the input"
             " (%zu bytes), kind %u (%s)\n",
             cost, spent, unit, bound, unit, currentStart.load() + 2, inputSize.load(),
             static_cast<unsigned>(currentKind.load()), kindName(currentKind.load()));
    writeText(line);
    __sanitizer_print_stack_trace();
    abort();
}

// ---- Memory held, through the sanitizer's allocation hooks ----

std::atomic<bool> counting{false};
std::atomic<int64_t> heldBytes{0};  // beyond what was held when counting began
std::atomic<int64_t> callPeak{0};   // the most of heldBytes during the call in progress
std::atomic<int64_t> inputPeak{0};  // ... and during the whole input
// The bound for the call in progress; the hook fails the input the moment an
// allocation passes it, with the allocation's stack.
std::atomic<int64_t> memoryBound{INT64_MAX};

void raiseTo(std::atomic<int64_t>& peak, int64_t value) {
    int64_t seen = peak.load(std::memory_order_relaxed);
    while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

void mallocHook(const volatile void* pointer, size_t size) {
    if (!counting.load(std::memory_order_relaxed) || pointer == nullptr) return;
    const int64_t held =
        heldBytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed) +
        static_cast<int64_t>(size);
    raiseTo(callPeak, held);
    raiseTo(inputPeak, held);
    const int64_t bound = memoryBound.load(std::memory_order_relaxed);
    if (held > bound) {
        counting = false;
        failInput("memory held past the bound", static_cast<double>(held) / (1 << 20),
                  static_cast<double>(bound) / (1 << 20), "MiB");
    }
}

void freeHook(const volatile void* pointer) {
    if (!counting.load(std::memory_order_relaxed) || pointer == nullptr) return;
    // A block freed twice is no longer owned; the sanitizer reports it.
    const void* block = const_cast<const void*>(pointer);
    if (!__sanitizer_get_ownership(block)) return;
    heldBytes.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(block)),
                        std::memory_order_relaxed);
}

// ---- A CPU-time alarm for a call that runs past its bound ----

void alarmHandler(int) {
    failInput("CPU time of one call past the bound (the call is still running)",
              callBoundPasses.load(), callBoundPasses.load(), "layer passes");
}

void armAlarm(double seconds) {
    itimerval timer{};
    if (seconds > 0) {
        const auto whole = static_cast<int64_t>(seconds);
        timer.it_value.tv_sec = static_cast<time_t>(whole);
        timer.it_value.tv_usec =
            static_cast<suseconds_t>((seconds - static_cast<double>(whole)) * 1e6) + 1;
    }
    setitimer(ITIMER_PROF, &timer, nullptr);
}

// ---- The interpreter's run ----

// The bound of one call on a picture of `layers` layers that reads `bytes`.
double callBound(int layers, size_t bytes) {
    return CallPasses * (layers + 1) + BytePasses * static_cast<double>(bytes);
}

int64_t memoryBoundFor(int mostLayers, size_t bytesRead) {
    return MemoryLayerCopies * (mostLayers + 1) * layerBytes +
           MemoryPerByte * static_cast<int64_t>(bytesRead);
}

bool setUpDocument(TDocument& document, bool shared) {
    if (!document.InitCanvas(TDocument::UntitledName, canvasSide, canvasSide)) return false;
    if (shared) {
        document.SetNetMode(TNetMode::Networked);
        document.FLayers->WorkingCopies().SetSlotCount(sharedLayers);
        for (int i = 1; i < sharedLayers; ++i) document.FLayers->AddLayer(0);
    }
    return true;
}

// Applies the records (the spans describe `bytes`) to the document and
// fails the input past the bound; returns the CPU time spent.
double applyRecords(TDocument& document, const std::vector<uint8_t>& bytes,
                    std::vector<TRecordSpan>& spans) {
    TEventLog log;
    TStroke brush;
    log.FLog.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
    const double pass = layerPassSeconds.load();
    double spent = 0;
    int mostLayers = 0;
    int kind = -1;
    bool refresh = false;
    size_t span = 0;
    for (;;) {
        const size_t position = static_cast<size_t>(log.FLog.ReadPos());
        while (span + 1 < spans.size() && spans[span + 1].FStart <= position) ++span;
        const bool inRecord = span < spans.size() && spans[span].FStart <= position;
        if (inRecord) {
            currentStart = spans[span].FStart;
            currentKind = spans[span].FKind;
        }
        // The call reads at most the rest of its record.
        const size_t recordEnd = inRecord ? spans[span].FStart + spans[span].FLength : bytes.size();
        const int layers = document.FLayers ? document.FLayers->LayerCount() : 0;
        mostLayers = std::max(mostLayers, layers);
        callBoundPasses = callBound(layers, recordEnd - position);
        memoryBound = memoryBoundFor(mostLayers, recordEnd);
        armAlarm(callBoundPasses.load() * pass);
        callPeak = heldBytes.load();
        const double before = threadSeconds();
        const bool more = document.ApplyNextEvent(log, brush, nullptr, kind, refresh);
        const double seconds = threadSeconds() - before;
        armAlarm(0);
        spent += seconds;

        const size_t read = static_cast<size_t>(log.FLog.ReadPos()) - position;
        const double bound = callBound(layers, read);
        if (inRecord) {
            TRecordSpan& record = spans[span];
            record.FSeconds += seconds;
            record.FWorstShare = std::max(record.FWorstShare, seconds / pass / bound);
            record.FPeakBytes = std::max(record.FPeakBytes, callPeak.load());
        }
        if (seconds > bound * pass)
            failInput("CPU time of one call past the bound", seconds / pass, bound, "layer passes");
        if (!more || document.FLastStatus == TApplyStatus::Incomplete) break;
        if (spent > MaxInputPasses * pass && !costReport()) break;
    }
    return spent;
}

// The CPU time of one layer pass: a painted layer inverted by a record.
double measureLayerPass() {
    TDocument document;
    if (!document.InitCanvas(TDocument::UntitledName, canvasSide, canvasSide)) abort();
    TEventLog log;
    log.PutFillRectangle(0, 0, 0, canvasSide, canvasSide, 0x336699);
    for (int i = 0; i < calibrationPasses; ++i) log.PutLayerNegaPosi(0);
    TStroke brush;
    int kind = -1;
    bool refresh = false;
    document.ApplyNextEvent(log, brush, nullptr, kind, refresh);
    std::vector<double> passes;
    for (int i = 0; i < calibrationPasses; ++i) {
        const double before = threadSeconds();
        document.ApplyNextEvent(log, brush, nullptr, kind, refresh);
        passes.push_back(threadSeconds() - before);
    }
    std::sort(passes.begin(), passes.end());
    return passes[passes.size() / 2];
}

void printCostReport(std::vector<TRecordSpan>& spans, size_t size, double seconds, int64_t peak) {
    const double pass = layerPassSeconds.load();
    fprintf(stderr,
            "recordcost: %zu bytes, %zu records: %.1f ms = %.2f layer passes of %.2f ms;"
            " peak %.1f MiB\n",
            size, spans.size(), seconds * 1e3, seconds / pass, pass * 1e3,
            static_cast<double>(peak) / (1 << 20));
    std::sort(spans.begin(), spans.end(), [](const TRecordSpan& a, const TRecordSpan& b) {
        return a.FWorstShare > b.FWorstShare;
    });
    for (size_t i = 0; i < spans.size() && i < 8; ++i)
        fprintf(stderr,
                "  byte %zu, %zu bytes, %s: %.2f layer passes, one call %.1f %% of its bound,"
                " peak %.1f MiB\n",
                spans[i].FStart + 2, spans[i].FLength, kindName(spans[i].FKind),
                spans[i].FSeconds / pass, spans[i].FWorstShare * 100,
                static_cast<double>(spans[i].FPeakBytes) / (1 << 20));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    layerPassSeconds = measureLayerPass();
    __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook);
    struct sigaction action {};
    action.sa_handler = alarmHandler;
    sigaction(SIGPROF, &action, nullptr);
    if (costReport())
        fprintf(stderr, "recordcost: a layer pass takes %.2f ms\n", layerPassSeconds.load() * 1e3);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TMemoryMessageSink sink;
    SetMessageSink(&sink);
    sink.FMessages.clear();
    if (size < 1) return 0;

    const bool shared = (data[0] & 1) != 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    std::vector<TRecordSpan> spans = foldRecords(bytes);
    inputSize = size;
    currentStart = 0;
    currentKind = 0;

    heldBytes = 0;
    callPeak = 0;
    inputPeak = 0;
    memoryBound = memoryBoundFor(shared ? sharedLayers : 1, 0);
    counting = true;
    double seconds = 0;
    {
        TDocument document;
        if (setUpDocument(document, shared)) {
            seconds = applyRecords(document, bytes, spans);
            document.Recompose();
            document.MemoryUsage();
        }
    }
    counting = false;
    memoryBound = INT64_MAX;
    if (costReport()) printCostReport(spans, bytes.size(), seconds, inputPeak.load());
    SetMessageSink(nullptr);
    return 0;
}
