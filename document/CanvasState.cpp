#include "document/CanvasState.h"

#include <sys/stat.h>

#include <algorithm>

namespace {
bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
}  // namespace

TReplayStart TCanvasState::StartReplay(const std::string& path, float scale, uint32_t now,
                                       TViewWindow* window) {
    FReplaying = true;
    FLastStepTime = now;
    if (!fileExists(path)) {
        FReplaying = false;
        return TReplayStart::FileMissing;
    }
    TEventLog& log = FPackets[0];
    if (!log.LoadEventFile(path)) {
        FReplaying = false;
        return TReplayStart::Refused;
    }
    log.FScale = scale;
    log.FLog.RewindRead();
    int kind = -1;
    bool refresh = false;
    FDocument.ApplyNextEvent(log, FStrokes[0], window, kind, refresh);
    FLastKind = kind;
    if (FDocument.FLastStatus == TApplyStatus::Refused || !FDocument.FInitialised) {
        FReplaying = false;
        return TReplayStart::CanvasRefused;
    }
    FReplayStart = now;
    return TReplayStart::Started;
}

TReplayStepResult TCanvasState::ReplayStep(int index, bool eventWait, uint32_t now,
                                           TViewWindow* window) {
    TReplayStepResult result;
    if (!FReplaying || index < 0 || index >= MemberSlots) return result;
    if (eventWait) {
        if (now - FLastStepTime < ReplayWaitMs) return result;
        FLastStepTime = now;
    }
    TEventLog& log = FPackets[index];
    TStroke& brush = FStrokes[index];
    result.stepped = true;
    // The interpreter reports a kind only when it reads a new record, so the
    // points of a stroke keep the kind of their record.
    int kind = FLastKind;
    FReplaying = FDocument.ApplyNextEvent(log, brush, window, kind, result.refresh);
    FLastKind = kind;
    result.kind = kind;
    if (IsBrushKind(result.kind) && brush.FChanged) {
        result.brushChanged = true;
        brush.ClearChanged();
    }
    if (!FReplaying) {
        if (FDocument.FLastStatus == TApplyStatus::End) {
            // Drawing after the replay continues the same log.
            log.DropEndMark();
            result.ended = true;
        } else {
            // A record the picture cannot take (a canvas size beyond the
            // limits) ends the replay before it. The log keeps only what was
            // applied, so saving or exporting later matches the picture and
            // new drawing does not follow records that never happened.
            int32_t cut = log.FLog.ReadPos();
            if (FDocument.FLastStatus == TApplyStatus::Unassigned) {
                cut -= 2;  // the unknown kind was consumed
                log.FLog.SkipRead(-2);
            }
            log.FLog.SetWritePos(cut);
            log.FInStroke = false;
            result.refused = true;
        }
        return result;
    }
    if (FStopRequested && !log.FInStroke) {
        log.FLog.SetWritePos(log.FLog.ReadPos());
        FReplaying = false;
        result.stopped = true;
    }
    return result;
}

bool TCanvasState::ReplayToEnd(TViewWindow* window) {
    TEventLog& log = FPackets[0];
    while (FReplaying) {
        const int32_t before = log.FLog.ReadPos();
        const bool wasInStroke = log.FInStroke;
        ReplayStep(0, false, 0, window);
        // A validated log is complete, so a step that consumed nothing can
        // only mean the data ran out: stop instead of spinning.
        if (FReplaying && !wasInStroke && !log.FInStroke && log.FLog.ReadPos() == before) {
            FReplaying = false;
            return false;
        }
    }
    return FDocument.FLastStatus == TApplyStatus::End;
}

uint32_t TCanvasState::NetworkPace(int maxMembers) {
    if (maxMembers < 2) maxMembers = 2;
    return static_cast<uint32_t>(1000 / ((maxMembers - 1) * 120));
}

bool TCanvasState::NetworkStep(int localIndex, TNetworkPeers& peers, int maxMembers,
                               uint32_t now, TViewWindow* window) {
    if (peers.ConnectedCount() < 2) return false;
    int memberCount = FDocument.FMemberCount;
    if (memberCount < 1 || memberCount > MemberSlots) memberCount = MemberSlots;
    // Bounded turn search: with no other member in use there is nobody to serve.
    bool found = false;
    for (int tries = 0; tries < memberCount; ++tries) {
        FNetTurn = (FNetTurn + 1) % memberCount;
        if (peers.SlotInUse(FNetTurn) && FNetTurn != localIndex) {
            found = true;
            break;
        }
    }
    if (!found) return false;
    const int n = FNetTurn;
    TEventLog& log = FPackets[n];
    const int32_t pending = peers.PendingBytes(n);
    // Only into room that really exists: a log that cannot grow any further
    // leaves the bytes waiting with the connection.
    if (pending > 0 && log.FLog.EnsureRoom(pending)) {
        const int32_t moved = peers.TakeBytes(n, log.FLog.WritePointer(), pending);
        if (moved > 0) log.FLog.SkipWrite(std::min(moved, pending));
    }
    if (now - FLastStepTime < NetworkPace(maxMembers)) return false;
    FLastStepTime = now;
    int kind = -1;
    bool refresh = false;
    FDocument.ApplyNextEvent(log, FStrokes[n], window, kind, refresh);
    if (refresh) FDocument.Recompose();
    return refresh;
}

float TCanvasState::MergeStep(int localIndex, int memberCount) {
    // While the local user draws a stroke nothing is merged: the members'
    // records then follow the local stroke in the merged log, in the order
    // this program wrote and applied them once the stroke is closed.
    const bool localInStroke =
        localIndex >= 0 && localIndex < MemberSlots && FPackets[localIndex].FInStroke;
    for (int i = 0; i < MemberSlots && !localInStroke; ++i) {
        TEventLog& log = FPackets[i];
        if (log.FInStroke) continue;
        const int32_t end = (i == localIndex) ? log.FLog.WritePos() : log.FLog.ReadPos();
        const int32_t count = end - FMergedPos[i];
        if (count <= 0) continue;
        if (!FMergedLog.FLog.WriteBytes(log.FLog.Memory() + FMergedPos[i], count)) continue;
        FMergedPos[i] += count;
    }
    if (memberCount < 2) return 100.0f;
    float sum = 0;
    for (int i = 0; i < memberCount && i < MemberSlots; ++i) {
        if (i != localIndex) sum += FPackets[i].Progress();
    }
    return sum / static_cast<float>(memberCount - 1);
}

int32_t TCanvasState::SendStep(int localIndex, TNetworkPeers& peers) {
    if (localIndex < 0 || localIndex >= MemberSlots) return 0;
    TEventLog& log = FPackets[localIndex];
    if (log.FInStroke) return 0;
    const int64_t length = log.FLog.WritePos();
    if (length <= FSentCount) return 0;
    const int32_t accepted = peers.SendToAll(log.FLog.Memory() + FSentCount,
                                             static_cast<int32_t>(length - FSentCount));
    if (accepted > 0) FSentCount += accepted;
    return accepted;
}
