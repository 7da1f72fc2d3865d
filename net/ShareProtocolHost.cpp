// The host's side of receiving: a member's messages parsed and handled,
// its records taken within its allowance and relayed to the others.
#include <algorithm>

#include "net/ShareProtocol.h"
#include "net/ShareProtocolInternal.h"

void TShareProtocol::parseHost(int slot) {
    TByteBuffer& buffer = FMembers[slot].Unparsed;
    while (buffer.Remaining() >= HeaderSize) {
        THeader header;
        if (!readHeader(buffer.ReadPointer(), header)) {
            // Not parsed past: this connection goes, the session goes on.
            ++FProtocolErrors;
            dropMember(slot);
            return;
        }
        int32_t size = HeaderSize + header.length;
        if (buffer.Remaining() < size) break;
        // Beyond its allowance the member's messages wait where they are.
        if (holdsBack(slot, header.type)) break;
        // The sender is the member this connection belongs to, whatever the
        // header claims; a relayed copy says so too.
        writeInt32(buffer.ReadPointer() + 4, slot);
        handleHostMessage(slot, header.type, header.target, buffer.ReadPointer() + HeaderSize,
                          header.length, buffer.ReadPointer());
        if (!FMembers[slot].InUse || FMembers[slot].Refused) return;  // dropped meanwhile
        buffer.SkipRead(size);
    }
    compactRead(buffer);
}

void TShareProtocol::handleHostMessage(int slot, int32_t type, int32_t target,
                                       const uint8_t* payload, int32_t length,
                                       const uint8_t* whole) {
    TSocketInfo& info = FMembers[slot];
    if (type == MsgLogin) {
        if (info.LoggedIn) return;  // the first login stands
        info.UserName = listedName(fieldText(payload, FieldSize), "GUEST");
        info.Password = fieldText(payload + FieldSize, FieldSize);
        info.LoggedIn = true;
        FLoggedIn = true;
        FState = StateRunning;
        SendMemberList();
        if (FOnMembers) FOnMembers();
        return;
    }
    if (type != MsgData && type != MsgChat) return;  // keep-alive, or not a guest's to send
    // Nothing from a guest counts before it is admitted with the right password.
    if (!info.Admitted) return;
    if (type == MsgData && ChecksRecords()) {
        // The shared picture's data goes to everybody; data meant for one
        // other member alone is no part of it and is not passed on.
        if (target != TargetAll && target != 0) return;
        if (!takeRecords(slot, payload, length, target == TargetAll)) {
            // Nothing of the broken record, nor anything after it, reaches
            // anybody; the guest goes, the others draw on.
            ++FProtocolErrors;
            dropMember(slot, false, true);
        }
        return;
    }

    // Chat lines (and data before the picture is known) count against the
    // byte allowance as records do.
    info.ByteAllowance -= static_cast<double>(length);
    bool relayed = target == TargetAll ||
                   (target > 0 && target < SlotCount && target != slot && FMembers[target].InUse);
    if (relayed) appendGrowing(FSendQueue, whole, HeaderSize + length);
    if (target != TargetAll && target != 0) return;  // for somebody else only

    if (type == MsgData) {
        appendGrowing(info.Received, payload, length);
        updateReading(slot);
        return;
    }
    std::string text = fieldText(payload, static_cast<size_t>(length));
    info.ChatText = CutText(text, MaxChatBytes);
    if (FOnChat) FOnChat();
}

// ---------------------------------------------------------------- records

bool TShareProtocol::takeRecords(int slot, const uint8_t* payload, int32_t length, bool relay) {
    TSocketInfo& info = FMembers[slot];
    FTaken.clear();
    const int64_t foreignBefore = info.Records.RecordsOnForeignLayers();
    const bool sound = info.Records.Feed(payload, static_cast<size_t>(length), FTaken);
    noteForeign(slot, foreignBefore);
    // The whole records before a broken one are as good as any; they are
    // taken as far as the member's allowance goes, the rest is held.
    if (!FTaken.empty()) admitRecords(slot, FTaken.data(), FTaken.size(), relay);
    return sound;
}

void TShareProtocol::relayRecords(int slot, const uint8_t* records, size_t size) {
    // Framed anew, in messages of the largest payload queued one after the
    // other, so that a record longer than a message is never split by what
    // another member or the host queues meanwhile.
    for (size_t sent = 0; sent < size;) {
        const int32_t piece = static_cast<int32_t>(std::min<size_t>(size - sent, MaxPayload));
        appendMessage(FSendQueue, MsgData, slot, TargetAll, records + sent, piece);
        sent += static_cast<size_t>(piece);
    }
}

void TShareProtocol::noteForeign(int slot, int64_t foreignBefore) {
    TSocketInfo& info = FMembers[slot];
    if (info.ForeignNoticed || info.Records.RecordsOnForeignLayers() == foreignBefore) return;
    // Once per member: a build that does it does it again and again.
    info.ForeignNoticed = true;
    FNotices.push_back({TStreamNotice::TKind::ForeignLayer, slot, info.UserName});
}
