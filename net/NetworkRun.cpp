#include "net/NetworkRun.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "document/Texts.h"
#include "platform/TcpTransport.h"

namespace {

// The host's member slot, from which a guest takes the answer.
constexpr int hostMember = 0;
constexpr int32_t resultAdmitted = 0;
constexpr int32_t resultFull = -1;
constexpr int32_t resultWrongPassword = -2;
constexpr int answerSize = 24;
// The largest canvas side a guest accepts from a host (the document's own limit).
constexpr int maxAcceptedSide = 5000;

int32_t takeInt(TShareProtocol& socket) {
    uint8_t bytes[4] = {};
    socket.TakeBytes(hostMember, bytes, 4);
    return static_cast<int32_t>(
        static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

void sendInt(TShareProtocol& socket, int target, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    socket.SendData(target, bytes, 4);
}

// A newcomer's history as its connection takes it: the picture's merged
// log up to `mergedSize`, then the records that were not applied yet at the
// admission. A piece may lie across the two.
int32_t readHistory(TSharedCanvas& canvas, int64_t mergedSize,
                    const std::vector<uint8_t>& unapplied, int64_t offset, uint8_t* dest,
                    int32_t count) {
    if (offset < 0 || count <= 0 ||
        offset + count > mergedSize + static_cast<int64_t>(unapplied.size()))
        return 0;
    int32_t copied = 0;
    if (offset < mergedSize) {
        const auto merged = static_cast<int32_t>(std::min<int64_t>(count, mergedSize - offset));
        if (canvas.ReadSharedHistory(offset, dest, merged) != merged) return 0;
        copied = merged;
    }
    if (copied < count) {
        const int64_t from = offset + copied - mergedSize;
        std::memcpy(dest + copied, unapplied.data() + from, static_cast<size_t>(count - copied));
        copied = count;
    }
    return copied;
}

}  // namespace

bool TNetSettings::PictureValid() const {
    return Width >= MinSide && Width <= MaxSide && Height >= MinSide && Height <= MaxSide &&
           MaxMembers >= MinMembers && MaxMembers <= MaxMembersLimit &&
           LayersPerMember >= MinLayers && LayersPerMember <= MaxLayers;
}

TNetworkRun::TNetworkRun(TTransport& transport, TSharedCanvas& canvas, TClock& clock)
    : FTransport(transport), FCanvas(canvas), FClock(clock) {}

TNetworkRun::~TNetworkRun() = default;

void TNetworkRun::AddMessage(const std::string& line) {
    FMessages.push_back(line);
    if (FOnMessage) FOnMessage(line);
}

void TNetworkRun::newSocket() {
    // The old object goes first, so that it lets go of the transport before
    // the new one takes it.
    FSocket.reset();
    FSocket = std::make_unique<TShareProtocol>(FTransport, FClock);
}

void TNetworkRun::beginRun(bool isHost, int phase) {
    FSentCount = 0;
    FStep = StepAwaitLogin;
    FPhase = phase;
    FIsHost = isHost;
    newSocket();
}

bool TNetworkRun::Standby(const TNetSettings& settings) {
    if (!settings.PictureValid()) return false;
    ClearMessages();
    AddMessage(Text(TTextId::NetWaiting));
    std::string hostName = LocalHostName();
    std::string address = FirstIPv4Address();
    if (!hostName.empty()) AddMessage("HOST: " + hostName);
    if (!address.empty()) AddMessage("IP: " + address);
    beginRun(true, PhaseDrawing);
    if (!FSocket->StartHost(settings.Port, settings.UserName, settings.Password)) {
        AddMessage(Text(TTextId::NetPortBusy));
        EndRun();
        return false;
    }
    FSocket->SetChatHandler([this] { ShowChat(); });
    FSocket->SetMembersHandler([this] { ShowMembers(); });
    FWidth = settings.Width;
    FHeight = settings.Height;
    FMaxMembers = settings.MaxMembers;
    FLayersPerMember = settings.LayersPerMember;
    FSocket->SetPicture(FWidth, FHeight, FMaxMembers, FLayersPerMember);
    if (!FCanvas.SetUpSharedPicture(hostMember, FWidth, FHeight, FMaxMembers, FLayersPerMember)) {
        EndRun();
        return false;
    }
    FSentCount = 0;
    FPhase = PhaseDrawing;
    FTimerEnabled = true;
    ShowMembers();
    return true;
}

void TNetworkRun::Connect(const TNetSettings& settings) {
    beginRun(false, PhaseConnecting);
    FSocket->StartGuest(settings.Address, settings.Port, settings.Password, settings.UserName);
    FSocket->SetChatHandler([this] { ShowChat(); });
    FSocket->SetMembersHandler([this] { ShowMembers(); });
    FTimerEnabled = true;
    ClearMessages();
    AddMessage(FormatText(TTextId::NetConnecting, {{"address", settings.Address}}));
}

void TNetworkRun::EndRun() {
    FMemberList.clear();
    if (FOnMemberList) FOnMemberList();
    FSocket.reset();
    FPhase = PhaseIdle;
    FStep = StepAwaitLogin;
    FTimerEnabled = false;
}

void TNetworkRun::Tick() {
    if (!FTimerEnabled || !FSocket) return;
    showStreamNotices();
    if (FIsHost)
        hostTick();
    else
        guestTick();
}

void TNetworkRun::hostTick() {
    TShareProtocol& socket = *FSocket;
    if (socket.FJoinsToReport > 0) {
        FPhase = PhaseConnecting;
        FStep = StepAwaitLogin;
        socket.ReportJoinDone();
        if (socket.FMemberCount >= FMaxMembers - 1 && FOnLobbyNotice)
            FOnLobbyNotice(LobbyRoomFilling);
    }
    if (socket.FLeavesToReport > 0) {
        const TDeparture& departure = socket.LeaveToReport();
        const TTextId text = departure.Broken     ? TTextId::NetDroppedBroken
                             : departure.Flooding ? TTextId::NetDroppedFlood
                             : departure.LogFull  ? TTextId::NetDroppedFull
                             : departure.Stalled  ? TTextId::NetDroppedStalled
                                                  : TTextId::NetLeft;
        AddMessage(
            FormatText(text, {{"name", departure.UserName}, {"count", departure.MemberCount}}));
        socket.ReportLeaveDone();
        if (FOnLobbyNotice) FOnLobbyNotice(LobbyMemberLeft);
    }
    if (FPhase != PhaseConnecting) return;

    int guest = socket.FLastJoined;
    if (!socket.IsMember(guest)) {
        // The guest went away before its admission ended.
        socket.SetAdmitting(false);
        FStep = StepAwaitLogin;
        FPhase = PhaseDrawing;
        return;
    }
    switch (FStep) {
        case StepAwaitLogin:
            // Its own login, not just anybody's, must have arrived.
            if (socket.HasLoggedIn(guest)) FStep = StepAnswerGuest;
            break;
        case StepAnswerGuest:
            // The picture first applies what the members sent, in slices of
            // the update cycles, while chat and drawing go on.
            if (FCanvas.ReadyToAdmit()) answerGuest(guest);
            break;
        case StepAnnounceGuest:
            AddMessage(FormatText(TTextId::NetJoined, {{"name", socket.UserName(guest)},
                                                       {"address", socket.Address(guest)},
                                                       {"count", socket.FMemberCount}}));
            AddMessage("");
            socket.SetAdmitting(false);
            FStep = StepAwaitLogin;
            FPhase = PhaseDrawing;
            break;
    }
    if (FSocket) FSocket->Pump();
}

void TNetworkRun::answerGuest(int guest) {
    TShareProtocol& socket = *FSocket;
    int32_t result = resultAdmitted;
    if (FMaxMembers < socket.FMemberCount) result = resultFull;
    // Checked second, so a wrong password is what the guest is told.
    if (!socket.PasswordMatches(guest)) result = resultWrongPassword;
    // The history is announced ahead of the answer, so that a guest that
    // knows it waits for it before it sets out its own layers.
    int64_t mergedSize = 0;
    auto unapplied = std::make_shared<std::vector<uint8_t>>();
    const bool catchUp = result == resultAdmitted && FCanvas.SharedHistory(mergedSize, *unapplied);
    const int64_t historySize = mergedSize + static_cast<int64_t>(unapplied->size());
    if (catchUp) socket.AnnounceHistory(guest, static_cast<int32_t>(historySize));
    sendInt(socket, guest, TShareProtocol::ProtocolVersion);
    sendInt(socket, guest, result);
    sendInt(socket, guest, FWidth);
    sendInt(socket, guest, FHeight);
    sendInt(socket, guest, FMaxMembers);
    sendInt(socket, guest, FLayersPerMember);
    if (result == resultAdmitted) {
        // The layer settings follow the answer ahead of everything that
        // was held back for the guest, then it becomes a member.
        FCanvas.SendLayerSettings(guest, FLayersPerMember, FMaxMembers);
        // With the history the guest holds everything queued so far: it
        // takes only what is queued from here on.
        // It is read from the picture as the guest's connection takes it.
        if (catchUp)
            socket.StreamHistory(guest, historySize,
                                 [&canvas = FCanvas, mergedSize, unapplied](
                                     int64_t offset, uint8_t* dest, int32_t count) {
                                     return readHistory(canvas, mergedSize, *unapplied, offset,
                                                        dest, count);
                                 });
        socket.AdmitMember(guest, catchUp);
        socket.SendMemberList();
        FStep = StepAnnounceGuest;
        return;
    }
    socket.RefuseMember(guest);
    socket.SendMemberList();
    // The refused guest is closed once its answer is out; the others go on
    // drawing, and the next guest may come in at once.
    socket.SetAdmitting(false);
    FStep = StepAwaitLogin;
    FPhase = PhaseDrawing;
}

void TNetworkRun::guestTick() {
    TShareProtocol& socket = *FSocket;
    if (socket.FState == TShareProtocol::StateFailed) {
        AddMessage(Text(TTextId::NetCannotConnect));
        EndRun();
        return;
    }
    if (FPhase != PhaseConnecting) return;
    socket.Pump();
    bool closed = socket.FState == TShareProtocol::StateClosed;
    switch (FStep) {
        case StepAwaitLogin:
            if (!socket.FLoggedIn) break;
            AddMessage(Text(TTextId::NetServerRecognised));
            FStep = StepReadAnswer;
            // A host that answered and closed at once: its answer is here already.
            if (!closed) break;
            [[fallthrough]];
        case StepReadAnswer:
            guestReadAnswer();
            break;
        case StepSetUpPicture:
            guestSetUp();
            break;
    }
    if (FSocket && FPhase == PhaseConnecting && FStep < StepSetUpPicture &&
        FSocket->FState == TShareProtocol::StateClosed) {
        AddMessage(Text(TTextId::NetCannotConnect));
        EndRun();
    }
}

void TNetworkRun::guestReadAnswer() {
    TShareProtocol& socket = *FSocket;
    if (socket.PendingBytes(hostMember) < answerSize) return;
    int32_t version = takeInt(socket);
    int32_t result = takeInt(socket);
    if (version != TShareProtocol::ProtocolVersion) {
        AddMessage(Text(TTextId::NetWrongVersion));
        EndRun();
        return;
    }
    if (result == resultFull || result == resultWrongPassword) {
        AddMessage(result == resultFull ? Text(TTextId::NetRoomFull)
                                        : Text(TTextId::NetPasswordFailed));
        EndRun();
        return;
    }
    int32_t width = takeInt(socket);
    int32_t height = takeInt(socket);
    int32_t maxMembers = takeInt(socket);
    int32_t layers = takeInt(socket);
    // A picture this program cannot make, or one without layers for us.
    bool valid = width >= TNetSettings::MinSide && width <= maxAcceptedSide &&
                 height >= TNetSettings::MinSide && height <= maxAcceptedSide &&
                 maxMembers >= TNetSettings::MinMembers &&
                 maxMembers <= TNetSettings::MaxMembersLimit && layers >= TNetSettings::MinLayers &&
                 layers <= TNetSettings::MaxLayers && socket.FMyId > hostMember &&
                 socket.FMyId < maxMembers;
    if (!valid) {
        AddMessage(Text(TTextId::NetBadCanvas));
        EndRun();
        return;
    }
    FWidth = width;
    FHeight = height;
    FMaxMembers = maxMembers;
    FLayersPerMember = layers;
    AddMessage(Text(TTextId::NetCanvasInfo));
    AddMessage(FormatText(TTextId::NetLayerCount, {{"count", layers}}));
    FStep = StepSetUpPicture;
}

void TNetworkRun::guestSetUp() {
    if (!FCanvas.SetUpSharedPicture(FSocket->FMyId, FWidth, FHeight, FMaxMembers,
                                    FLayersPerMember)) {
        AddMessage(Text(TTextId::NetBadCanvas));
        EndRun();
        return;
    }
    FSentCount = 0;
    FPhase = PhaseDrawing;
    FStep = StepAwaitLogin;
    AddMessage(Text(TTextId::NetConnected));
    AddMessage("");
}

void TNetworkRun::showStreamNotices() {
    TStreamNotice notice;
    while (FSocket && FSocket->TakeStreamNotice(notice)) {
        const TTextId text = notice.Kind == TStreamNotice::TKind::ForeignLayer
                                 ? TTextId::NetForeignLayer
                                 : TTextId::NetBrokenData;
        AddMessage(FormatText(text, {{"name", notice.UserName}}));
    }
}

void TNetworkRun::ShowChat() {
    if (!FSocket) return;
    for (int slot = 0; slot < TShareProtocol::SlotCount; ++slot) {
        if (!FSocket->IsMember(slot)) continue;
        std::string text = FSocket->TakeChat(slot);
        if (!text.empty()) AddMessage("[" + FSocket->UserName(slot) + "] " + text);
    }
}

void TNetworkRun::ShowMembers() {
    FMemberList.clear();
    if (FSocket) {
        // The host is listed last, marked with "@".
        for (int slot = TShareProtocol::SlotCount - 1; slot >= 0; --slot) {
            if (!FSocket->IsMember(slot)) continue;
            FMemberList.push_back((slot == hostMember ? "@" : "") + FSocket->UserName(slot));
        }
    }
    if (FOnMemberList) FOnMemberList();
}

bool TNetworkRun::SendChatLine(const std::string& text) {
    if (text.empty() || !FSocket || !FSocket->FLoggedIn) return false;
    std::string line = CutText(text, TShareProtocol::MaxChatBytes);
    FSocket->SendChat(line);
    AddMessage("[" + FSocket->FUserName + "] " + line);
    return true;
}

std::string TNetworkRun::TrafficCaption(double syncPercent) const {
    int64_t sent = FSocket ? FSocket->FBytesSent : 0;
    int64_t received = FSocket ? FSocket->FBytesReceived : 0;
    return std::string(FIsHost ? "<Server> " : "<Client> ") + "SEND:" + std::to_string(sent) + " " +
           "RECV:" + std::to_string(received) +
           " SYNC:" + std::to_string(static_cast<int64_t>(syncPercent)) + "[%]";
}
