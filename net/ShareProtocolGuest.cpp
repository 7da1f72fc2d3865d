// The guest's side of receiving: the host's messages parsed and handled,
// the handshake answer, the members' records and the newcomer's history
// taken.
#include <algorithm>
#include <cstring>

#include "net/ShareProtocol.h"
#include "net/ShareProtocolInternal.h"

void TShareProtocol::guestProtocolError() {
    ++FProtocolErrors;
    if (FClient != NoConnection) FTransport.Close(FClient);
    FClient = NoConnection;
    FState = StateClosed;
    FMembers[0].Unparsed.Clear();
}

void TShareProtocol::parseGuest() {
    TByteBuffer& buffer = FMembers[0].Unparsed;
    while (buffer.Remaining() >= HeaderSize) {
        THeader header;
        if (!readHeader(buffer.ReadPointer(), header)) {
            guestProtocolError();
            return;
        }
        int32_t size = HeaderSize + header.length;
        if (buffer.Remaining() < size) break;
        handleGuestMessage(header.type, header.sender, header.target,
                           buffer.ReadPointer() + HeaderSize, header.length);
        if (FClient == NoConnection) return;  // dropped meanwhile
        buffer.SkipRead(size);
    }
    compactRead(buffer);
}

void TShareProtocol::handleGuestMessage(int32_t type, int32_t sender, int32_t target,
                                        const uint8_t* payload, int32_t length) {
    // Only what is meant for everybody or for us is taken.
    bool forUs =
        target == TargetAll || (FLoggedIn && target == FMyId) || (!FLoggedIn && type == MsgWelcome);
    switch (type) {
        case MsgData:
            if (forUs && length > 0) {
                if (sender == 0) FAnswerStarted = true;
                takeGuestData(sender, payload, length);
            }
            return;
        case MsgCatchUp:
            if (sender == 0 && FLoggedIn) handleGuestHistory(target, payload, length);
            return;
        case MsgWelcome: {
            if (sender != 0) return;
            int32_t id = readInt32(payload);
            if (FLoggedIn) {
                // The host gives the final id ahead of its answer when the
                // one first offered was taken meanwhile.
                if (!FAnswerStarted && id > 0 && id < SlotCount && target == id) FMyId = id;
                return;
            }
            if (id <= 0 || id >= SlotCount || target != id) {
                guestProtocolError();
                return;
            }
            FMyId = id;
            uint8_t login[LoginSize];
            putField(login, FieldSize, FUserName);
            putField(login + FieldSize, FieldSize, FPassword);
            Queue(MsgLogin, 0, login, LoginSize);
            std::memset(login, 0, sizeof login);
            FLoggedIn = true;
            FState = StateRunning;
            // At once, not at the next tick: the host closes connections
            // that wait long for their login while others keep arriving.
            Pump();
            return;
        }
        case MsgKeepAlive:
            return;
        case MsgMembers: {
            if (sender != 0) return;
            // Whatever the host sends from here on follows the rule.
            FMembers[0].Records.SetHostSettings(false);
            FMemberCount = 0;
            for (int i = 0; i < SlotCount; ++i) {
                const uint8_t* entry = payload + i * 32;
                TSocketInfo& info = FMembers[i];
                info.UserName = fieldText(entry, FieldSize);
                info.Address = fieldText(entry + FieldSize, FieldSize);
                bool wasInUse = info.InUse;
                info.InUse = !info.UserName.empty();
                if (info.InUse && !wasInUse) {
                    // Somebody new in the place: its stream starts afresh.
                    ++info.Generation;
                    info.Records.Reset();
                    info.ForeignNoticed = false;
                }
                if (info.InUse) ++FMemberCount;
            }
            if (FOnMembers) FOnMembers();
            return;
        }
        case MsgChat: {
            if (!forUs) return;
            std::string text = fieldText(payload, static_cast<size_t>(length));
            FMembers[sender].ChatText = CutText(text, MaxChatBytes);
            if (FOnChat) FOnChat();
            return;
        }
        default:
            return;  // a type this build does not know: consumed and ignored
    }
}

void TShareProtocol::takeGuestData(int sender, const uint8_t* payload, int32_t length) {
    TSocketInfo& info = FMembers[sender];
    if (sender == 0 && FAnswerReceived < AnswerSize) {
        // The handshake answer is no record: it goes as it is.
        const int32_t part = std::min(length, AnswerSize - FAnswerReceived);
        std::memcpy(FAnswer + FAnswerReceived, payload, static_cast<size_t>(part));
        FAnswerReceived += part;
        appendGrowing(info.Received, payload, part);
        payload += part;
        length -= part;
        if (FAnswerReceived == AnswerSize) {
            const int32_t version = readInt32(FAnswer);
            const int32_t result = readInt32(FAnswer + 4);
            const int32_t layers = readInt32(FAnswer + 20);
            // From an admitting answer on, every member's data is read
            // record by record.
            if (version == ProtocolVersion && result == 0 && layers >= 1 && layers <= 4) {
                FCheckLayers = layers;
                // The host's settings of the other layers follow, up to
                // its first member list.
                info.Records.SetHostSettings(true);
            }
        }
        if (length <= 0) return;
    }
    if (FCheckLayers <= 0) {
        appendGrowing(info.Received, payload, length);
        return;
    }
    if (info.Records.Broken()) return;  // that member's log has stopped
    info.Records.SetOwner(sender, FCheckLayers);
    FTaken.clear();
    const int64_t foreignBefore = info.Records.RecordsOnForeignLayers();
    const bool sound = info.Records.Feed(payload, static_cast<size_t>(length), FTaken);
    noteForeign(sender, foreignBefore);
    if (!FTaken.empty())
        appendGrowing(info.Received, FTaken.data(), static_cast<int32_t>(FTaken.size()));
    if (!sound) {
        ++FProtocolErrors;
        FNotices.push_back({TStreamNotice::TKind::Broken, sender, info.UserName});
    }
}

void TShareProtocol::handleGuestHistory(int32_t target, const uint8_t* payload, int32_t length) {
    if (target != FMyId) return;
    if (!FHistoryAnnounced) {
        // Announced ahead of the answer, so that the picture, once set up,
        // knows to wait for it.
        if (FAnswerReceived > 0 || length != HistoryAnnouncementSize ||
            readInt32(payload) != HistoryFormat)
            return;
        FHistoryAnnounced = true;
        FHistorySize = std::max(0, readInt32(payload + 4));
        return;
    }
    const int32_t part = std::min(length, FHistorySize - FHistoryReceived);
    if (part <= 0) return;
    appendGrowing(FHistory, payload, part);
    FHistoryReceived += part;
}
