// Sending: each pass of Pump gives every connection all it takes (the
// host's welcome and answer, a newcomer's history, the shared queue; a
// guest's own queue), drops members that stalled, and keeps the send queue
// compact.
#include <algorithm>
#include <cstring>

#include "net/ShareProtocol.h"
#include "net/ShareProtocolInternal.h"

// ---------------------------------------------------------------- sending

void TShareProtocol::Pump() {
    if (FIsHost && FLoggedIn && FClock.Now() - FLastKeepAlive > KeepAliveInterval) {
        uint8_t zero[4] = {};
        Queue(MsgKeepAlive, TargetAll, zero, 4);
        FLastKeepAlive = FClock.Now();
    }
    if (FIsHost && FAdmitting && FClock.Now() - FAdmitTime > AdmissionTimeout &&
        IsMember(FLastJoined) && !FMembers[FLastJoined].LoggedIn &&
        !FMembers[FLastJoined].Admitted) {
        // A guest that has not logged in after this long never will. It
        // gives its place up here too, not only when the next guest
        // connects: the run waits for every admission to end, and until
        // then the host's own drawing is not sent.
        dropStaleAdmission();
    }
    if (!FIsHost) {
        // Everything the connection takes goes now, one whole message after
        // the other, so our own drawing is never held back by the loop's pace.
        while (FClient != NoConnection && FSendQueue.Remaining() >= HeaderSize) {
            int32_t size = messageSize(FSendQueue, FSendQueue.ReadPos());
            if (!FTransport.Send(FClient, FSendQueue.ReadPointer(), static_cast<size_t>(size)))
                break;
            FSendQueue.SkipRead(size);
            FBytesSent += size;
        }
        // What has gone out is dropped now and then, so a queue that never
        // runs empty does not keep every message it ever sent.
        if (FSendQueue.Remaining() == 0 || FSendQueue.ReadPos() >= 4 * BufferSize)
            compactRead(FSendQueue);
        return;
    }
    pumpPending();
    promoteVerified();
    const uint32_t now = FClock.Now();
    for (int slot = 1; slot < SlotCount; ++slot)
        if (FMembers[slot].InUse) serveAllowance(slot, now);
    dropStalledMembers();
    for (int slot = 1; slot < SlotCount; ++slot)
        if (FMembers[slot].InUse) pumpHostSlot(slot);
    compactSendQueue();
}

void TShareProtocol::dropStalledMembers() {
    for (int slot = 1; slot < SlotCount; ++slot) {
        const TSocketInfo& info = FMembers[slot];
        if (!info.InUse || !info.Admitted) continue;
        const int64_t backlog =
            static_cast<int64_t>(FSendQueue.WritePos()) - info.SendPos + info.Direct.Remaining();
        // Everything it has not taken stays in the queue for it alone; the
        // others are served from their own positions and never wait for it.
        if (backlog > FBacklogLimit) dropMember(slot, true);
    }
}

void TShareProtocol::Flush() {
    for (int idle = 0, round = 0; idle < 2 && round < 1 << 20; ++round) {
        int64_t before = FBytesSent;
        Pump();
        idle = FBytesSent == before ? idle + 1 : 0;
    }
}

void TShareProtocol::pumpHostSlot(int slot) {
    TSocketInfo& info = FMembers[slot];
    if (info.Connection == NoConnection) return;
    // Everything the connection takes goes in this one pass, whole messages
    // one after the other: the welcome and answer first, then the history,
    // then the shared queue. A reader as fast as its connection never falls
    // behind the loop's pace.
    while (info.Direct.Remaining() >= HeaderSize) {
        int32_t size = messageSize(info.Direct, info.Direct.ReadPos());
        if (!FTransport.Send(info.Connection, info.Direct.ReadPointer(), static_cast<size_t>(size)))
            return;
        info.Direct.SkipRead(size);
        FBytesSent += size;
    }
    info.Direct.Clear();
    if (info.Refused) {
        dropMember(slot);
        return;
    }
    if (!info.Admitted) return;  // held back until its answer is queued
    if (!pumpHistory(slot)) return;

    const int32_t end = FSendQueue.WritePos();
    while (info.SendPos + HeaderSize <= end) {
        const uint8_t* message = FSendQueue.Memory() + info.SendPos;
        int32_t sender = readInt32(message + 4);
        int32_t target = readInt32(message + 8);
        int32_t size = HeaderSize + readInt32(message + 12);
        if ((target != TargetAll && target != slot) || sender == slot) {
            info.SendPos += size;  // not for this member
            continue;
        }
        if (!FTransport.Send(info.Connection, message, static_cast<size_t>(size))) return;
        info.SendPos += size;
        FBytesSent += size;
    }
}

bool TShareProtocol::pumpHistory(int slot) {
    TSocketInfo& info = FMembers[slot];
    // Framed piece by piece as the connection takes it, straight from where
    // the history is kept: nothing of it is copied into a queue, and it does
    // not count against the backlog limit.
    uint8_t message[HeaderSize + MaxPayload];
    while (info.HistorySent < info.HistorySize) {
        const int32_t piece = static_cast<int32_t>(
            std::min<int64_t>(info.HistorySize - info.HistorySent, MaxPayload));
        const int32_t read = info.HistoryReader
                                 ? info.HistoryReader(info.HistorySent, message + HeaderSize, piece)
                                 : 0;
        if (read != piece) {
            // The history can no longer be read (the picture went away): the
            // guest is told no more of it; what it has is what it applies.
            info.HistorySent = info.HistorySize;
            break;
        }
        writeInt32(message, MsgCatchUp);
        writeInt32(message + 4, FMyId);
        writeInt32(message + 8, slot);
        writeInt32(message + 12, piece);
        if (!FTransport.Send(info.Connection, message, static_cast<size_t>(HeaderSize + piece)))
            return false;
        info.HistorySent += piece;
        FBytesSent += HeaderSize + piece;
    }
    info.HistoryReader = nullptr;
    return true;
}

void TShareProtocol::compactSendQueue() {
    int32_t lowest = FSendQueue.WritePos();
    for (int slot = 1; slot < SlotCount; ++slot)
        if (FMembers[slot].InUse) lowest = std::min(lowest, FMembers[slot].SendPos);
    if (lowest <= 0) return;
    // Drop what every member has passed: all of it when everyone is
    // through, otherwise once a good part of the buffer can go.
    if (lowest < FSendQueue.WritePos() && lowest < 4 * BufferSize) return;
    int32_t keep = FSendQueue.WritePos() - lowest;
    if (keep > 0) std::memmove(FSendQueue.Memory(), FSendQueue.Memory() + lowest, keep);
    FSendQueue.SetWritePos(keep);
    FSendQueue.RewindRead();
    for (int slot = 1; slot < SlotCount; ++slot)
        FMembers[slot].SendPos = std::max(0, FMembers[slot].SendPos - lowest);
}
