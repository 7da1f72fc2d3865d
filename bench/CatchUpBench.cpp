// How long the update cycle stalls when a host must apply what a member sent
// before it admits a guest: 300 full-layer fills received from member 1 on a
// 3000 x 3000 shared picture. "all at once" applies them in one call, as the
// admission used to; "budgeted" lets the catch-up apply them in slices of
// the cycle's budget (TCanvasState::ApplyBudgetMs) on the real clock.
//
// Reported: "longest ms", the longest single call (the stall the chat and
// the network see), "total ms" until everything was applied, and "slices",
// the calls it took.
//
// BM_WholeLayerRecord: eight records of one whole-layer kind from member 1
// of a 3000 x 3000 picture of four members with four layers each, every
// layer painted (a striped polygon leaves every tile with edges in it), on
// member 1's first layer. Mode 0 applies each record in one call
// (ApplyAllReceived, as the closing picture and the command-line tool do),
// 1 catches them up in slices of the cycle's budget (CatchUp, as an
// admission does), 2 lets the network step apply them, a step per update
// cycle. Reported per record kind: "longest ms", the longest single call
// (the stall the chat and the network see), "total ms" until all eight were
// applied and shown, and "calls". Undo records take back eight inversions
// applied beforehand (outside the timing); so does the first of the records
// that forget the undo steps, which then hold eight layers' worth of tiles. Left out: the
// thumbnails (read by the program's layer window only) and the window's repaint.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <vector>

#include "bench/BenchPeers.h"
#include "document/CanvasState.h"
#include "document/EventLog.h"
#include "document/RecordKinds.h"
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

constexpr int kMembers = 4;
constexpr int kLayersPerMember = 4;
constexpr int kRecords = 8;
constexpr int kTarget = kLayersPerMember;  // member 1's first layer

// Stripes from the top edge to the bottom across the canvas: every tile is
// crossed by edges, so no tile of the layer is uniform.
std::vector<TEventPoint> stripes() {
    std::vector<TEventPoint> points;
    constexpr int corners = 400;
    for (int i = 0; i < corners; ++i)
        points.push_back(
            {static_cast<int>(int64_t{i} * (kSide - 1) / corners), i % 2 == 0 ? 0 : kSide - 1});
    return points;
}

// The record kinds measured, in the argument's order.
const TEventKind kWholeLayerKinds[] = {
    TEventKind::LayerNegaPosi,  TEventKind::ClearLayer,      TEventKind::UndoLayer,
    TEventKind::LayerRotate180, TEventKind::LayerUpsideDown, TEventKind::LayerMirror,
    TEventKind::OffsetLayer,    TEventKind::FillSelection,   TEventKind::FillRectangle,
    TEventKind::EraseRectangle, TEventKind::ForgetLayerUndo};

void putWholeLayer(TEventLog& log, TEventKind kind, int i) {
    const uint32_t colour = 0x102030u + 0x010101u * static_cast<uint32_t>(i);
    switch (kind) {
        case TEventKind::LayerNegaPosi:
            log.PutLayerNegaPosi(kTarget);
            break;
        case TEventKind::ClearLayer:
            log.PutClearLayer(kTarget);
            break;
        case TEventKind::UndoLayer:
            log.PutUndoLayer(kTarget);
            break;
        case TEventKind::LayerRotate180:
            log.PutLayerRotate180(kTarget);
            break;
        case TEventKind::LayerUpsideDown:
            log.PutLayerUpsideDown(kTarget);
            break;
        case TEventKind::LayerMirror:
            log.PutLayerMirror(kTarget);
            break;
        case TEventKind::OffsetLayer:
            log.PutOffsetLayer(kTarget, 37 + i, -23 - i);
            break;
        case TEventKind::FillSelection:
            log.PutFillSelection(kTarget, colour);
            break;
        case TEventKind::FillRectangle:
            log.PutFillRectangle(kTarget, 0, 0, kSide, kSide, colour);
            break;
        case TEventKind::EraseRectangle:
            log.PutEraseRectangle(kTarget, 0, 0, kSide, kSide);
            break;
        case TEventKind::ForgetLayerUndo:
            log.PutForgetLayerUndo(kTarget);
            break;
        default:
            break;
    }
}

void receive(TQueuedPeers& peers, const TEventLog& records) {
    peers.FReceived[1].insert(peers.FReceived[1].end(), records.FLog.Memory(),
                              records.FLog.Memory() + records.FLog.WritePos());
}

void BM_WholeLayerRecord(benchmark::State& state) {
    const TEventKind kind = kWholeLayerKinds[state.range(0)];
    const int mode = static_cast<int>(state.range(1));
    state.SetLabel(RecordInfo(KindValue(kind))->FName);
    const auto ms = [](TSteady::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    TCanvasState canvas;
    canvas.SetUpSharedPicture(0, kSide, kSide, kMembers, kLayersPerMember, 0);
    TQueuedPeers peers(kMembers);
    {
        // Every layer painted, each member's through its own log.
        const std::vector<TEventPoint> points = stripes();
        for (int member = 1; member < kMembers; ++member) {
            TEventLog painting;
            for (int k = 0; k < kLayersPerMember; ++k)
                painting.PutFillPolygonColor(member * kLayersPerMember + k, 0x405060u + k * 0x30,
                                             points.data(), static_cast<int>(points.size()));
            peers.FReceived[member].assign(painting.FLog.Memory(),
                                           painting.FLog.Memory() + painting.FLog.WritePos());
            canvas.ApplyAllReceived(member, peers);
        }
        for (int k = 0; k < kLayersPerMember; ++k) {
            const std::vector<TEventPoint>& p = points;
            canvas.FillPolygon(k, 0x605040u + k * 0x30, p.data(), static_cast<int>(p.size()));
        }
    }
    double longest = 0, total = 0, calls = 0;
    uint32_t now = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (kind == TEventKind::UndoLayer || kind == TEventKind::ForgetLayerUndo) {
            TEventLog before;
            for (int i = 0; i < kRecords; ++i) before.PutLayerNegaPosi(kTarget);
            receive(peers, before);
            canvas.ApplyAllReceived(1, peers);
        }
        TEventLog records;
        for (int i = 0; i < kRecords; ++i) putWholeLayer(records, kind, i);
        const int32_t end = canvas.MemberLog(1).FLog.WritePos() + records.FLog.WritePos();
        state.ResumeTiming();
        const auto start = TSteady::now();
        if (mode == 0) {
            // One record a call.
            for (int i = 0; i < kRecords; ++i) {
                TEventLog one;
                putWholeLayer(one, kind, i);
                receive(peers, one);
                const auto callStart = TSteady::now();
                canvas.ApplyAllReceived(1, peers);
                longest = std::max(longest, ms(TSteady::now() - callStart));
                calls += 1;
            }
        } else {
            receive(peers, records);
            if (mode == 1) canvas.MarkReceived(1, peers);
            // Until every record is applied and the picture shows it.
            const auto done = [&] {
                return canvas.MemberLog(1).FLog.ReadPos() >= end && peers.PendingBytes(1) == 0 &&
                       !canvas.CatchingUp() && !canvas.Document().HasStaleRows();
            };
            for (int guard = 0; guard < 1 << 20 && !done(); ++guard) {
                if (mode == 1) {
                    const auto callStart = TSteady::now();
                    canvas.CatchUp(SystemClock(), TCanvasState::ApplyBudgetMs);
                    longest = std::max(longest, ms(TSteady::now() - callStart));
                    calls += 1;
                    continue;
                }
                // As the session's update cycle calls them.
                if (canvas.CatchingUp()) {
                    const auto callStart = TSteady::now();
                    canvas.CatchUp(SystemClock(), TCanvasState::ApplyBudgetMs);
                    longest = std::max(longest, ms(TSteady::now() - callStart));
                    calls += 1;
                }
                const auto callStart = TSteady::now();
                canvas.NetworkStep(peers, kMembers, now += 1000);
                longest = std::max(longest, ms(TSteady::now() - callStart));
                calls += 1;
            }
        }
        total += ms(TSteady::now() - start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["longest ms"] = longest;
    state.counters["total ms"] = total / n;
    state.counters["calls"] = calls / n;
}

}  // namespace

BENCHMARK(BM_CatchUp)
    ->ArgName("budgeted")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_WholeLayerRecord)
    ->ArgNames({"kind", "mode"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, 10, 1), {0, 1, 2}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
