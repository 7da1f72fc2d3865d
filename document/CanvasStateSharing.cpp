// The steps of a shared picture: setting it up, the network step, the
// catch-up with what a member sent, the merge and the send step, and
// leaving the network.
#include <algorithm>

#include "document/CanvasState.h"
#include "layers/LayerStack.h"
#include "pixels/WorkingCopies.h"

namespace {

// Working slots of a shared picture: one stroke per member at once.
constexpr int sharedWorkingSlots = 4;

}  // namespace

// ---- Shared pictures ----

bool TCanvasState::SetUpSharedPicture(int localMember, int width, int height, int maxMembers,
                                      int layersPerMember, uint32_t now, bool historyFollows) {
    if (HasPicture() || localMember < 0 || localMember >= MemberSlots || maxMembers < 1 ||
        maxMembers > MemberSlots || layersPerMember < 1 ||
        layersPerMember * maxMembers > TDocument::MaxLayers)
        return false;
    if (!FDocument.InitCanvas(TDocument::UntitledName, width, height)) return false;
    TLayerStack& layers = *FDocument.FLayers;
    layers.WorkingCopies().SetSlotCount(sharedWorkingSlots);
    // The merged log begins with what made the canvas, so saved on its own
    // it rebuilds the same layers.
    FMergedLog.PutNewCanvas(width, height);
    while (layers.LayerCount() < layersPerMember * maxMembers) {
        layers.AddLayer(LayerModeMultiply);
        FMergedLog.PutAddLayer(LayerModeMultiply);
    }
    FSharedStart = FMergedLog.FLog.WritePos();
    FDocument.SetLocalMember(localMember);
    FDocument.SetMemberCount(maxMembers);
    FLayersPerMember = layersPerMember;
    layers.SetActive(localMember * layersPerMember);
    FSentCount = 0;
    FDocument.SetNetMode(TNetMode::Networked);
    FLastStepTime = now;
    FHistory.Clear();
    FHistoryBroken = false;
    // The history shows our layers as the others have them: the reset
    // follows it, so that every copy resets the same drawing.
    FAwaitingHistory = historyFollows && localMember != 0;
    if (localMember != 0 && !FAwaitingHistory) resetOwnLayers();
    FDocument.Recompose();
    FDocument.FChanges.CanvasSize(width, height);
    FDocument.FChanges.LayerList();
    FDocument.FChanges.Caption();
    flush();
    return true;
}

void TCanvasState::resetOwnLayers() {
    // Our layers may still hold a former member's drawing on the other
    // copies: reset them, and record it so that the others do too.
    const int member = LocalMember();
    TEventLog& own = localLog();
    // The mode goes first: a layer of another mode keeps its blank areas as
    // tiles of that mode's blank colour when the mode changes (black for
    // adding and subtracting), so clearing it afterwards leaves it blank.
    for (int k = member * FLayersPerMember; k < (member + 1) * FLayersPerMember; ++k) {
        own.PutSetLayerMode(k, LayerModeMultiply);
        own.PutClearLayer(k);
        own.PutForgetLayerUndo(k);
        own.PutSetLayerVisible(k, true);
        own.PutSetLayerOpacity(k, 255);
    }
    applyLocalRecords();
}

void TCanvasState::composeStale(TClock& clock, uint32_t start, uint32_t budgetMs, bool atLeastOne) {
    if (!FDocument.HasStaleRows()) return;
    if (atLeastOne) FDocument.ComposeStaleBand(FWindow);
    while (FDocument.HasStaleRows() && clock.Now() - start < budgetMs)
        FDocument.ComposeStaleBand(FWindow);
    flush();
}

uint32_t TCanvasState::NetworkPace(int maxMembers) {
    if (maxMembers < 2) maxMembers = 2;
    return static_cast<uint32_t>(1000 / ((maxMembers - 1) * 120));
}

bool TCanvasState::NetworkStep(TNetworkPeers& peers, int maxMembers, uint32_t now) {
    // What earlier records changed is shown a band first, and with the
    // budget the records leave after them: a flood of whole-layer edits is
    // applied at full pace while the picture catches up with it band by
    // band, rather than compositing every state it passes through.
    const uint32_t start = FApplyClock->Now();
    composeStale(*FApplyClock, start, 0, true);
    if (peers.ConnectedCount() < 2) return false;
    if (FLogFull) {
        // The picture takes nothing more; what arrives is let go.
        for (int member = 0; member < MemberSlots; ++member)
            if (member != LocalMember()) takeReceived(member, peers);
        return false;
    }
    // Marked records come first; CatchUp applies them within its budget.
    if (CatchingUp()) return false;
    // The turn moves on only with a step: moving it on cycles the pacing
    // refuses would let a cycle that keeps time with the pace serve the
    // same member every time and never the others.
    if (now - FLastStepTime < NetworkPace(maxMembers)) return false;
    const int localIndex = LocalMember();
    int memberCount = FDocument.FMemberCount;
    if (memberCount < 1 || memberCount > MemberSlots) memberCount = MemberSlots;
    // Bounded turn search: with no other member in use there is nobody to serve.
    bool found = false;
    for (int tries = 0; tries < memberCount; ++tries) {
        FNetTurn = (FNetTurn + 1) % memberCount;
        if (!peers.SlotInUse(FNetTurn) || FNetTurn == localIndex) continue;
        const TEventLog& log = FLogs[FNetTurn];
        if (FServeWaitingOnly && peers.PendingBytes(FNetTurn) <= 0 && log.FLog.Remaining() <= 0 &&
            !log.FInStroke)
            continue;
        found = true;
        break;
    }
    if (!found) return false;
    const int n = FNetTurn;
    takeReceived(n, peers);
    FLastStepTime = now;
    int kind = -1;
    bool refresh = false;
    bool waiting = false;
    applyNextWithin(n, kind, refresh, FApplyClock, start, ApplyBudgetMs, waiting);
    flush();
    composeStale(*FApplyClock, start, ApplyBudgetMs, false);
    return refresh;
}

void TCanvasState::takeReceived(int member, TNetworkPeers& peers) {
    TEventLog& log = FLogs[member];
    const int32_t pending = peers.PendingBytes(member);
    if (pending <= 0) return;
    // Past the limit nothing more is taken: the member's log and the merged
    // log must both hold it, and the merged log what waits to be merged too.
    const int64_t limit = FLogLimit;
    if (!FLogFull && (static_cast<int64_t>(log.FLog.WritePos()) + pending > limit ||
                      FMergedLog.FLog.WritePos() + unmergedBytes() + pending > limit))
        refuseForLimit(member);
    if (FLogFull) {
        // What arrives once the picture is full is no part of it.
        std::vector<uint8_t> discarded(static_cast<size_t>(pending));
        peers.TakeBytes(member, discarded.data(), pending);
        return;
    }
    // Only into room that really exists: a log that cannot grow any further
    // leaves the bytes waiting with the connection.
    if (pending > 0 && log.FLog.EnsureRoom(pending)) {
        const int32_t moved = peers.TakeBytes(member, log.FLog.WritePointer(), pending);
        if (moved > 0) log.FLog.SkipWrite(std::min(moved, pending));
    }
}

void TCanvasState::ApplyAllReceived(int member, TNetworkPeers& peers) {
    if (member < 0 || member >= MemberSlots || member == LocalMember()) return;
    MarkReceived(member, peers);
    // Each step consumes a record or a stroke point; far more than any log
    // holds, the guard only ends a log that would never run out.
    for (int guard = 0; guard < 1 << 24 && catchUpStep(member); ++guard) {
    }
    FCatchUpEnd[member] = -1;
    flush();
}

void TCanvasState::MarkReceived(int member, TNetworkPeers& peers, bool dropTail) {
    if (member < 0 || member >= MemberSlots || member == LocalMember()) return;
    takeReceived(member, peers);
    TEventLog& log = FLogs[member];
    if (dropTail && !log.FInStroke) {
        // Nothing more comes from the member: a record it left incomplete
        // goes at once, so that a newcomer in its place may send at once.
        log.FLog.SetWritePos(wholeRecordsEnd(member, log.FLog.ReadPos()));
        dropTail = false;
    }
    FCatchUpEnd[member] = std::max(FCatchUpEnd[member], log.FLog.WritePos());
    FCatchUpDropsTail[member] = FCatchUpDropsTail[member] || dropTail;
}

bool TCanvasState::CatchingUp() const {
    if (FAwaitingHistory) return true;
    return std::any_of(FCatchUpEnd.begin(), FCatchUpEnd.end(), [](int32_t e) { return e >= 0; });
}

bool TCanvasState::catchUpStep(int member, TClock* clock, uint32_t start, uint32_t budgetMs) {
    TEventLog& log = FLogs[member];
    bool more =
        FCatchUpEnd[member] >= 0 && (log.FInStroke || log.FLog.ReadPos() < FCatchUpEnd[member]);
    if (more) {
        int kind = -1;
        bool refresh = false;
        bool waiting = false;
        // An end mark, an unassigned kind or a record still incomplete ends
        // what can be applied now; a polygon still being rasterised does not.
        more = applyNextWithin(member, kind, refresh, clock, start, budgetMs, waiting) &&
               (waiting || FDocument.FLastStatus != TApplyStatus::Incomplete);
    }
    if (more) return true;
    if (FCatchUpDropsTail[member]) DropIncompleteTail(member);
    FCatchUpEnd[member] = -1;
    FCatchUpDropsTail[member] = false;
    return false;
}

bool TCanvasState::CatchUp(TClock& clock, uint32_t budgetMs) {
    // Marked records follow the history, which is applied first.
    if (FAwaitingHistory) return false;
    const uint32_t start = clock.Now();
    composeStale(clock, start, 0, true);
    bool stepped = false;
    for (int member = 0; member < MemberSlots; ++member) {
        while (FCatchUpEnd[member] >= 0) {
            if (stepped && clock.Now() - start >= budgetMs) {
                flush();
                return false;
            }
            stepped = true;
            catchUpStep(member, &clock, start, budgetMs);
        }
    }
    flush();
    composeStale(clock, start, budgetMs, false);
    return true;
}

bool TCanvasState::applyNextWithin(int member, int& kind, bool& refresh, TClock* clock,
                                   uint32_t start, uint32_t budgetMs, bool& waiting) {
    TSteppedRecord& stepped = FSteppedRecords[member];
    waiting = stepped.Waits(FDocument, FLogs[member], clock, start, budgetMs);
    if (waiting) {
        refresh = false;
        return true;
    }
    const TSteppedRecord::TLoan loan = stepped.Lend(FDocument);
    // Showing a whole-layer edit costs as much as making it: with a clock
    // it is composited in bands over the following slices.
    FDocument.FComposeDeferred = clock != nullptr;
    const bool more = applyNext(member, kind, refresh);
    FDocument.FComposeDeferred = false;
    return more;
}

void TCanvasState::DropIncompleteTail(int member) {
    if (member < 0 || member >= MemberSlots || member == LocalMember()) return;
    TEventLog& log = FLogs[member];
    if (!log.FInStroke) log.FLog.SetWritePos(log.FLog.ReadPos());
}

float TCanvasState::MergeStep() {
    const int localIndex = LocalMember();
    // Only whole logs' worth that fit go in (the limit leaves room for what
    // the logs may hold); a log that would not fit stops the picture.
    // Nothing is applied or written before the history: it comes first.
    if (FAwaitingHistory) return 0.0f;
    const int memberCount = FDocument.FMemberCount;
    // While the local user draws a stroke nothing is merged: the members'
    // records then follow the local stroke in the merged log, in the order
    // this program wrote and applied them once the stroke is closed.
    const bool localInStroke = FLogs[localIndex].FInStroke;
    for (int i = 0; i < MemberSlots && !localInStroke; ++i) {
        TEventLog& log = FLogs[i];
        if (log.FInStroke) continue;
        const int32_t end = (i == localIndex) ? log.FLog.WritePos() : log.FLog.ReadPos();
        const int32_t count = end - FMergedPos[i];
        if (count <= 0) continue;
        if (FMergedLog.FLog.WritePos() + static_cast<int64_t>(count) > FLogLimit) {
            refuseForLimit(i);
            continue;
        }
        if (!FMergedLog.FLog.WriteBytes(log.FLog.Memory() + FMergedPos[i], count)) continue;
        FMergedPos[i] += count;
    }
    if (memberCount < 2) return 100.0f;
    float sum = 0;
    for (int i = 0; i < memberCount && i < MemberSlots; ++i) {
        if (i != localIndex) sum += FLogs[i].Progress();
    }
    return sum / static_cast<float>(memberCount - 1);
}

int32_t TCanvasState::SendStep(TNetworkPeers& peers) {
    const TEventLog& log = LocalLog();
    if (log.FInStroke) return 0;
    const int64_t length = log.FLog.WritePos();
    if (length <= FSentCount) return 0;
    const int32_t accepted =
        peers.SendToAll(log.FLog.Memory() + FSentCount, static_cast<int32_t>(length - FSentCount));
    if (accepted > 0) FSentCount += accepted;
    return accepted;
}

bool TCanvasState::SaveMergedLog(const std::string& path) {
    FMergedLog.AppendEndMark();
    const bool saved = FMergedLog.SaveEventFile(path);
    FMergedLog.DropEndMark();
    return saved;
}

void TCanvasState::LeaveNetwork() {
    FDocument.SetNetMode(TNetMode::Offline);
    // Records being worked out for the members are not applied any more,
    // and what is still to be shown is shown now.
    for (TSteppedRecord& stepped : FSteppedRecords) stepped.Drop();
    FHistoryRecord.Drop();
    FCatchUpEnd.fill(-1);
    FCatchUpDropsTail.fill(false);
    if (FDocument.HasStaleRows()) {
        FDocument.Recompose();
        FDocument.RefreshPreview();
    }
    FDocument.FChanges.Caption();
    flush();
}
