// A newcomer's history on a shared picture: what the host collects and
// streams to it (the merged log, then the records not applied yet, and the
// layer settings they leave), and how the newcomer takes and applies it
// before anything else.
#include <algorithm>
#include <cstring>
#include <memory>

#include "document/CanvasState.h"
#include "layers/LayerStack.h"

bool TCanvasState::CollectSharedHistory(TNetworkPeers& peers, std::vector<uint8_t>& history) {
    int32_t mergedSize = 0;
    std::vector<uint8_t> unapplied;
    history.clear();
    if (!CollectSharedHistory(peers, mergedSize, unapplied)) return false;
    history.resize(static_cast<size_t>(mergedSize));
    if (mergedSize > 0) ReadSharedHistory(0, history.data(), mergedSize);
    history.insert(history.end(), unapplied.begin(), unapplied.end());
    return true;
}

bool TCanvasState::CollectSharedHistory(TNetworkPeers& peers, int32_t& mergedSize,
                                        std::vector<uint8_t>& unapplied) {
    mergedSize = 0;
    unapplied.clear();
    FLayersAfterHistory.reset();
    if (!HasPicture() || !Networked() || LocalLog().FInStroke || FAwaitingHistory) return false;
    // Every record queued so far goes into the history (the newcomer takes
    // only what is queued from now on), whether this picture has applied it
    // yet or not: the admission waits for nobody's backlog.
    const int local = LocalMember();
    for (int member = 0; member < MemberSlots; ++member)
        if (member != local) takeReceived(member, peers);
    MergeStep();
    SendStep(peers);
    mergedSize = std::max(0, FMergedLog.FLog.WritePos() - FSharedStart);
    // The layer attributes after the records not applied yet, worked out on
    // a one-pixel copy of the layers by the interpreter itself.
    auto after = std::make_unique<TCanvasState>();
    after->SetUpSharedPicture(local, 1, 1, FDocument.FMemberCount, FLayersPerMember, 0);
    const TLayerStack& layers = *FDocument.FLayers;
    TLayerStack& copy = *after->FDocument.FLayers;
    for (int k = 0; k < layers.LayerCount() && k < copy.LayerCount(); ++k) {
        copy.SetVisible(k, layers.Visible(k));
        copy.SetOpacity(k, layers.Opacity(k));
        copy.SetMode(k, layers.Mode(k));
    }
    for (int member = 0; member < MemberSlots; ++member) {
        if (member == local) continue;
        const TEventLog& log = FLogs[member];
        const int32_t from = FMergedPos[member];
        const int32_t to = wholeRecordsEnd(member, from);
        if (to <= from) continue;
        unapplied.insert(unapplied.end(), log.FLog.Memory() + from, log.FLog.Memory() + to);
        // Records begun before the read cursor are in the layers already.
        int32_t unapplied = from;
        while (unapplied < log.FLog.ReadPos() && unapplied < to) {
            size_t length = 0;
            TEventLog::CheckRecord(log.FLog.Memory() + unapplied,
                                   static_cast<size_t>(to - unapplied), length);
            unapplied += static_cast<int32_t>(std::max<size_t>(length, 1));
        }
        if (unapplied >= to) continue;
        TEventLog& target = after->FLogs[member];
        if (!target.FLog.WriteBytes(log.FLog.Memory() + unapplied, to - unapplied)) continue;
        for (int guard = 0; guard < 1 << 24 && target.FLog.Remaining() > 0; ++guard) {
            int kind = -1;
            bool refresh = false;
            if (!after->applyNext(member, kind, refresh) ||
                after->FDocument.FLastStatus == TApplyStatus::Incomplete)
                break;
        }
    }
    FLayersAfterHistory = std::move(after);
    return true;
}

const TLayerStack& TCanvasState::LayersAfterHistory() const {
    if (FLayersAfterHistory && FLayersAfterHistory->FDocument.FLayers)
        return *FLayersAfterHistory->FDocument.FLayers;
    return *FDocument.FLayers;
}

bool TCanvasState::TailDropPending() const {
    for (int member = 0; member < MemberSlots; ++member)
        if (FCatchUpEnd[member] >= 0 && FCatchUpDropsTail[member]) return true;
    return false;
}

int32_t TCanvasState::wholeRecordsEnd(int member, int32_t from) const {
    const TByteBuffer& bytes = FLogs[member].FLog;
    int32_t at = from;
    while (at < bytes.WritePos()) {
        size_t length = 0;
        if (TEventLog::CheckRecord(bytes.Memory() + at, static_cast<size_t>(bytes.WritePos() - at),
                                   length) != TRecordCheck::Complete ||
            length == 0)
            break;
        at += static_cast<int32_t>(length);
    }
    return at;
}

int32_t TCanvasState::ReadSharedHistory(int64_t offset, uint8_t* dest, int32_t count) const {
    const int64_t from = static_cast<int64_t>(FSharedStart) + offset;
    if (offset < 0 || count <= 0 || dest == nullptr ||
        from + count > static_cast<int64_t>(FMergedLog.FLog.WritePos()))
        return 0;
    std::memcpy(dest, FMergedLog.FLog.Memory() + from, static_cast<size_t>(count));
    return count;
}

void TCanvasState::AddHistory(const uint8_t* data, size_t size) {
    if (!FAwaitingHistory || data == nullptr || size == 0) return;
    // A history past the limit is taken as far as it fits.
    if (FHistory.FLog.WritePos() + FMergedLog.FLog.WritePos() + static_cast<int64_t>(size) >
        FLogLimit) {
        refuseForLimit(0);
        return;
    }
    if (!FHistory.FLog.EnsureRoom(static_cast<int32_t>(size))) return;
    FHistory.FLog.WriteBytes(data, static_cast<int32_t>(size));
}

bool TCanvasState::ApplyHistory(TClock& clock, uint32_t budgetMs, bool complete) {
    if (!FAwaitingHistory) return true;
    const uint32_t start = clock.Now();
    bool stepped = false;
    bool recompose = false;
    TByteBuffer& bytes = FHistory.FLog;
    while (!FHistoryBroken) {
        if (stepped && clock.Now() - start >= budgetMs) break;
        if (!FHistory.FInStroke) {
            size_t length = 0;
            const TRecordCheck check = TEventLog::CheckRecord(
                bytes.ReadPointer(), static_cast<size_t>(std::max(0, bytes.Remaining())), length);
            uint16_t kind = 0;
            FHistory.PeekOpcode(kind);
            if (check == TRecordCheck::Incomplete) break;  // more has to come
            if (check == TRecordCheck::Unassigned || check == TRecordCheck::OutOfRange ||
                kind == KindValue(TEventKind::EndOfEvents)) {
                // Nothing after it is taken: the history ends here.
                FHistoryBroken = true;
                break;
            }
        }
        stepped = true;
        // A polygon is rasterised and its fill worked out in slices, as the
        // members' are; the slice ends while it waits.
        if (FHistoryRecord.Waits(FDocument, FHistory, &clock, start, budgetMs)) break;
        int kind = -1;
        bool refresh = false;
        {
            const TSteppedRecord::TLoan loan = FHistoryRecord.Lend(FDocument);
            FDocument.ApplyNextEvent(FHistory, FHistoryBrush, FWindow, kind, refresh);
        }
        // Strokes composite their own rectangles from the layers; the rest
        // is composited once for the whole slice.
        recompose = recompose || refresh;
    }
    if (recompose) {
        FDocument.Recompose();
        FDocument.RefreshPreview();
    }
    const bool applied = !FHistory.FInStroke && bytes.Remaining() == 0;
    // Going on with the picture composites it whole: a slice whose budget
    // the last records spent leaves that to the next call.
    const bool timeLeft = !stepped || clock.Now() - start < budgetMs;
    if (((complete && applied) || FHistoryBroken) && timeLeft) finishHistory();
    flush();
    return !FAwaitingHistory;
}

void TCanvasState::StopHistory() {
    if (!FAwaitingHistory) return;
    // A history record is begun only once it is whole, so a stroke of it
    // shown in part can always be finished.
    for (int guard = 0; guard < 1 << 24 && FHistory.FInStroke; ++guard) {
        int kind = -1;
        bool refresh = false;
        if (!FDocument.ApplyNextEvent(FHistory, FHistoryBrush, FWindow, kind, refresh) ||
            FDocument.FLastStatus == TApplyStatus::Incomplete)
            break;
    }
    finishHistory();
    flush();
}

void TCanvasState::finishHistory() {
    // The merged log begins with what was applied of the history, so the
    // picture's saved history replays to what it shows.
    const int32_t applied = FHistory.FInStroke ? 0 : FHistory.FLog.ReadPos();
    if (applied > 0) FMergedLog.FLog.WriteBytes(FHistory.FLog.Memory(), applied);
    FAwaitingHistory = false;
    FHistory.Clear();
    FHistoryRecord.Drop();
    resetOwnLayers();
    FDocument.Recompose();
    FDocument.RefreshPreview();
    FDocument.FChanges.LayerList();
}
