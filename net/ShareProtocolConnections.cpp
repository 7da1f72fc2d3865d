// Connections coming and going: the waiting places of connections that
// have not logged in, their login, the admission of members, the dropping
// of a member, and the bytes the transport delivers, handed to the parser
// of the host's or the guest's side.
#include <algorithm>
#include <cstddef>
#include <memory>

#include "net/ShareProtocol.h"
#include "net/ShareProtocolInternal.h"

// ---------------------------------------------------------------- members

void TShareProtocol::freeSlot(int slot, bool stalled, bool broken, bool flooding) {
    TSocketInfo& info = FMembers[slot];
    TDeparture departure;
    departure.Slot = slot;
    departure.Stalled = stalled;
    departure.Broken = broken;
    departure.Flooding = flooding;
    departure.UserName = info.UserName;
    departure.Address = info.Address;
    bool wasAdmitting = FAdmitting && slot == FLastJoined && !info.Admitted;
    // Received stays: what arrived before the member left is still applied;
    // so do its name, address and last chat line until they are reported.
    resetConnection(info);
    --FMemberCount;
    departure.MemberCount = FMemberCount;
    FDepartures.push_back(std::move(departure));
    FLeavesToReport = static_cast<int32_t>(FDepartures.size());
    FLastLeftAddress = info.Address;
    FLastLeft = slot;
    if (wasAdmitting) FAdmitting = false;
    SendMemberList();
    if (FOnMembers) FOnMembers();
}

void TShareProtocol::dropMember(int slot, bool stalled, bool broken, bool flooding) {
    if (!IsMember(slot) || slot == 0) return;
    TConnectionId connection = FMembers[slot].Connection;
    FMembers[slot].Connection = NoConnection;
    if (connection != NoConnection) FTransport.Close(connection);
    freeSlot(slot, stalled, broken, flooding);
}

void TShareProtocol::dropStaleAdmission() {
    int slot = FLastJoined;
    if (slot > 0 && IsMember(slot) && !FMembers[slot].Admitted) dropMember(slot);
}

void TShareProtocol::TransportConnected(TConnectionId id) {
    if (!FIsHost) {
        if (id == FClient) FState = StateConnecting;
        return;
    }
    if (!FListening) {
        FTransport.Close(id);
        return;
    }
    uint32_t now = FClock.Now();
    if (FAdmitting && now - FAdmitTime > AdmissionTimeout) {
        FAdmitting = false;
        // The guest that never finished its admission gives its place up.
        dropStaleAdmission();
    }
    bool slotFree = false;
    for (int i = 1; i < SlotCount; ++i) slotFree = slotFree || !FMembers[i].InUse;
    if (FMemberCount > SlotCount - 1 || !slotFree) {
        FTransport.Close(id);
        return;
    }
    welcomePending(id, now);
}

int TShareProtocol::tentativeId() const {
    // A place of the picture no other waiting connection was offered, where
    // there is one, so that guests logging in together mostly keep the id
    // they were told.
    const int places = FPictureInfo[2] > 1 ? std::min<int>(FPictureInfo[2], SlotCount) : SlotCount;
    int firstFree = -1;
    for (int i = 1; i < places; ++i) {
        if (FMembers[i].InUse) continue;
        if (firstFree < 0) firstFree = i;
        bool offered = false;
        for (const auto& pending : FPending) offered = offered || pending->TentativeId == i;
        if (!offered) return i;
    }
    for (int i = 1; i < SlotCount && firstFree < 0; ++i)
        if (!FMembers[i].InUse) firstFree = i;
    return firstFree;
}

void TShareProtocol::welcomePending(TConnectionId id, uint32_t now) {
    for (size_t i = 0; i < FPending.size();) {
        if (!FPending[i]->Verified && now - FPending[i]->Since > LoginTimeout)
            closePending(i);
        else
            ++i;
    }
    // Room is made among the idle connections only: a guest answers its
    // welcome at once, so one that has started its login (however slow its
    // network) keeps its place, and only connections that hold the door
    // without logging in lose theirs.
    const std::string address = FTransport.PeerAddress(id);
    size_t sameAddress = 0;
    for (const auto& waiting : FPending) sameAddress += waiting->Address == address ? 1 : 0;
    if (sameAddress >= MaxPendingPerAddress) {
        const size_t idle = idleToClose(&address);
        if (idle == FPending.size()) {
            FTransport.Close(id);
            return;
        }
        closePending(idle);
    }
    if (FPending.size() >= MaxPendingLogins) {
        while (!FPushedOut.empty() && now - FPushedOut.front().second > PushedOutMemory)
            FPushedOut.pop_front();
        bool pushedOutLately = false;
        for (const auto& [pushed, when] : FPushedOut) pushedOutLately |= pushed == address;
        const size_t idle = pushedOutLately ? FPending.size() : idleToClose(nullptr);
        if (idle == FPending.size()) {
            FTransport.Close(id);
            return;
        }
        if (FPushedOut.size() >= PushedOutRemembered) FPushedOut.pop_front();
        FPushedOut.emplace_back(FPending[idle]->Address, now);
        closePending(idle);
    }
    auto pending = std::make_unique<TPendingLogin>();
    pending->Connection = id;
    pending->Address = address;
    pending->Since = now;
    pending->TentativeId = tentativeId();
    uint8_t payload[4];
    writeInt32(payload, pending->TentativeId);
    appendMessage(pending->Direct, MsgWelcome, FMyId, pending->TentativeId, payload, 4);
    FPending.push_back(std::move(pending));
    pumpPending();
}

int TShareProtocol::pendingOf(TConnectionId id) const {
    for (size_t i = 0; i < FPending.size(); ++i)
        if (FPending[i]->Connection == id) return static_cast<int>(i);
    return -1;
}

size_t TShareProtocol::idleToClose(const std::string* address) const {
    size_t chosen = FPending.size();
    size_t chosenShare = 0;
    for (size_t i = 0; i < FPending.size(); ++i) {
        const TPendingLogin& waiting = *FPending[i];
        if (waiting.Started || (address && waiting.Address != *address)) continue;
        // An address that holds more places gives one up first: the guest
        // behind an address of its own then outlasts an attacker with
        // fewer addresses than places. Oldest first among equals.
        size_t share = 0;
        for (const auto& other : FPending) share += other->Address == waiting.Address ? 1 : 0;
        if (chosen == FPending.size() || share > chosenShare) {
            chosen = i;
            chosenShare = share;
        }
    }
    return chosen;
}

void TShareProtocol::closePending(size_t index) {
    if (index >= FPending.size()) return;
    TConnectionId connection = FPending[index]->Connection;
    FPending.erase(FPending.begin() + static_cast<std::ptrdiff_t>(index));
    if (connection != NoConnection) FTransport.Close(connection);
}

void TShareProtocol::pumpPending() {
    const uint32_t now = FClock.Now();
    for (size_t i = 0; i < FPending.size();) {
        TPendingLogin& pending = *FPending[i];
        if (!pending.Verified && now - pending.Since > LoginTimeout) {
            closePending(i);
            continue;
        }
        if (pending.Direct.Remaining() >= HeaderSize) {
            int32_t size = messageSize(pending.Direct, pending.Direct.ReadPos());
            if (FTransport.Send(pending.Connection, pending.Direct.ReadPointer(),
                                static_cast<size_t>(size))) {
                pending.Direct.SkipRead(size);
                FBytesSent += size;
                if (pending.Direct.Remaining() == 0) pending.Direct.Clear();
            }
        }
        if (pending.Refused && pending.Direct.Remaining() == 0) {
            closePending(i);
            continue;
        }
        ++i;
    }
}

void TShareProtocol::parsePending(size_t index) {
    TPendingLogin& pending = *FPending[index];
    TByteBuffer& buffer = pending.Unparsed;
    while (buffer.Remaining() >= HeaderSize) {
        THeader header;
        if (!readHeader(buffer.ReadPointer(), header)) {
            ++FProtocolErrors;
            closePending(index);
            return;
        }
        int32_t size = HeaderSize + header.length;
        if (buffer.Remaining() < size) break;
        if (header.type == MsgLogin && !pending.Verified && !pending.Refused) {
            handleLogin(index, buffer.ReadPointer() + HeaderSize);
            // A verified login may have been given its place already.
            if (index >= FPending.size() || FPending[index].get() != &pending) return;
            if (pending.Refused) {
                buffer.Clear();
                return;
            }
        }
        // Anything else before the login counts for nothing.
        buffer.SkipRead(size);
    }
    compactRead(buffer);
}

void TShareProtocol::handleLogin(size_t index, const uint8_t* payload) {
    TPendingLogin& pending = *FPending[index];
    std::string password = fieldText(payload + FieldSize, FieldSize);
    const bool right = sameSecret(password, FPassword);
    wipe(password);
    if (!right) {
        // Refused without an admission: the answer goes out and the
        // connection closes, while other guests go on being admitted.
        pending.Refused = true;
        const int32_t answer[6] = {ProtocolVersion, -2,
                                   FPictureInfo[0], FPictureInfo[1],
                                   FPictureInfo[2], FPictureInfo[3]};
        for (int32_t value : answer) {
            uint8_t bytes[4];
            writeInt32(bytes, value);
            appendMessage(pending.Direct, MsgData, FMyId, pending.TentativeId, bytes, 4);
        }
        return;
    }
    pending.Verified = true;
    pending.UserName = listedName(fieldText(payload, FieldSize), "GUEST");
    FLoggedIn = true;
    FState = StateRunning;
    promoteVerified();
}

void TShareProtocol::promoteVerified() {
    if (!FIsHost || FAdmitting) return;
    size_t index = 0;
    while (index < FPending.size() && !FPending[index]->Verified) ++index;
    if (index == FPending.size()) return;
    TPendingLogin& pending = *FPending[index];
    // The lowest free place, whatever the welcome said: the picture has
    // layers for the first places only.
    int slot = -1;
    const int tentative = pending.TentativeId;
    for (int i = 1; i < SlotCount && slot < 0; ++i)
        if (!FMembers[i].InUse) slot = i;
    if (slot < 0 || FMemberCount > SlotCount - 1) {
        closePending(index);
        return;
    }
    FAdmitTime = FClock.Now();
    FState = StateConnecting;
    FAdmitting = true;

    TSocketInfo& info = FMembers[slot];
    // What the slot's former member sent and the update cycle has not taken
    // yet stays: it is still applied. The newcomer's own data can only
    // follow once it has been admitted, after those bytes.
    resetSlot(info, true);
    ++info.Generation;
    info.InUse = true;
    info.Address = pending.Address;
    info.Connection = pending.Connection;
    info.UserName = pending.UserName;
    info.Password = FPassword;  // found equal at its login
    info.LoggedIn = true;
    info.Records.SetOwner(slot, FPictureInfo[3]);
    // The new member receives nothing queued before it was given its place.
    info.SendPos = FSendQueue.WritePos();
    if (pending.Direct.Remaining() > 0)
        appendGrowing(info.Direct, pending.Direct.ReadPointer(), pending.Direct.Remaining());
    if (slot != tentative) {
        // Its welcome named a place another guest has taken since: the
        // final id goes ahead of the answer.
        uint8_t payload[4];
        writeInt32(payload, slot);
        appendMessage(info.Direct, MsgWelcome, FMyId, slot, payload, 4);
    }
    if (pending.Unparsed.Remaining() > 0)
        appendGrowing(info.Unparsed, pending.Unparsed.ReadPointer(), pending.Unparsed.Remaining());
    pending.Connection = NoConnection;  // the slot has it now
    FPending.erase(FPending.begin() + static_cast<std::ptrdiff_t>(index));

    ++FMemberCount;
    ++FJoinsToReport;
    FLastJoined = slot;
    SendMemberList();
    if (FOnMembers) FOnMembers();
    // What followed the login is parsed now, not only when more bytes come:
    // where the stream happened to be split must not change what counts.
    parseHost(slot);
    pumpHostSlot(slot);
}

void TShareProtocol::TransportDisconnected(TConnectionId id) {
    if (!FIsHost) {
        if (id == FClient) {
            FClient = NoConnection;
            FState = StateClosed;
        }
        return;
    }
    // The slot of exactly this connection is freed; connections that never
    // got a slot (refused at once) have nothing to free.
    int slot = slotOfConnection(id);
    if (slot < 0) {
        int pending = pendingOf(id);
        if (pending >= 0) {
            FPending[static_cast<size_t>(pending)]->Connection = NoConnection;
            closePending(static_cast<size_t>(pending));
        }
        return;
    }
    FMembers[slot].Connection = NoConnection;
    freeSlot(slot);
}

void TShareProtocol::TransportError(TConnectionId id, TTransportError error) {
    if (!FIsHost && id == FClient && error == TTransportError::ConnectFailed) {
        CloseSocket();
        FState = StateFailed;
    }
    // A broken established connection is followed by its disconnect.
}

// ---------------------------------------------------------------- receiving

void TShareProtocol::TransportData(TConnectionId id, const uint8_t* data, size_t size) {
    // Taken in pieces no larger than a receive buffer, each parsed before
    // the next is appended, so a flood never makes a buffer grow past one
    // piece and a message.
    while (size > 0) {
        int32_t piece = static_cast<int32_t>(std::min<size_t>(size, BufferSize));
        if (FIsHost) {
            int slot = slotOfConnection(id);
            if (slot < 0) {
                int pending = pendingOf(id);
                if (pending < 0) return;
                FBytesReceived += piece;
                TPendingLogin& waiting = *FPending[static_cast<size_t>(pending)];
                if (waiting.Refused) return;
                waiting.Started = true;
                if (!waiting.Unparsed.WriteBytes(data, piece)) {
                    closePending(static_cast<size_t>(pending));
                    return;
                }
                parsePending(static_cast<size_t>(pending));
                data += piece;
                size -= static_cast<size_t>(piece);
                continue;
            }
            TSocketInfo& info = FMembers[slot];
            FBytesReceived += piece;
            FState = StateRunning;
            FMyId = 0;
            if (info.Refused) return;  // answered already; nothing it sends counts
            if (!info.Unparsed.WriteBytes(data, piece)) {
                dropMember(slot);
                return;
            }
            // A transport that cannot hold a sender back keeps delivering
            // while its messages wait for the allowance: not for ever.
            if (info.Unparsed.Remaining() > FUnparsedLimit) {
                dropMember(slot, false, false, true);
                return;
            }
            parseHost(slot);
        } else {
            if (id != FClient || FClient == NoConnection) return;
            FBytesReceived += piece;
            if (!FMembers[0].Unparsed.WriteBytes(data, piece)) {
                guestProtocolError();
                return;
            }
            parseGuest();
        }
        data += piece;
        size -= static_cast<size_t>(piece);
    }
}
