#include "net/NetworkRun.h"

#include "document/Texts.h"
#include "platform/TcpTransport.h"

namespace {

// The notices of the message list, in the language the program shows.
std::string noticeWaiting() {
    return Text(TTextId::NetWaiting);
}
std::string noticePortBusy() {
    return Text(TTextId::NetPortBusy);
}
std::string noticeCannotConnect() {
    return Text(TTextId::NetCannotConnect);
}
std::string noticeServerFound() {
    return Text(TTextId::NetServerRecognised);
}
std::string noticeOtherVersion() {
    return Text(TTextId::NetWrongVersion);
}
std::string noticeRoomFull() {
    return Text(TTextId::NetRoomFull);
}
std::string noticeWrongPassword() {
    return Text(TTextId::NetPasswordFailed);
}
std::string noticeBadCanvas() {
    return Text(TTextId::NetBadCanvas);
}
std::string noticeCanvasInfo() {
    return Text(TTextId::NetCanvasInfo);
}
std::string noticeConnected() {
    return Text(TTextId::NetConnected);
}

constexpr int32_t resultAdmitted = 0;
constexpr int32_t resultFull = -1;
constexpr int32_t resultWrongPassword = -2;
constexpr int answerSize = 24;
// The largest canvas side a guest accepts from a host (the document's own limit).
constexpr int maxAcceptedSide = 5000;

int32_t takeInt(TShareProtocol& socket) {
    uint8_t bytes[4] = {};
    socket.TakeBytes(0, bytes, 4);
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

bool TNetworkRun::Standby(const TNetSettings& settings) {
    if (!settings.PictureValid()) return false;
    ClearMessages();
    AddMessage(noticeWaiting());
    std::string hostName = LocalHostName();
    std::string address = FirstIPv4Address();
    if (!hostName.empty()) AddMessage("HOST: " + hostName);
    if (!address.empty()) AddMessage("IP: " + address);
    FSentCount = 0;
    FStep = 0;
    FPhase = PhaseDrawing;
    FIsHost = true;
    newSocket();
    if (!FSocket->StartHost(settings.Port, settings.UserName, settings.Password)) {
        AddMessage(noticePortBusy());
        EndRun();
        return false;
    }
    FSocket->SetChatHandler([this] { ShowChat(); });
    FSocket->SetMembersHandler([this] { ShowMembers(); });
    FWidth = settings.Width;
    FHeight = settings.Height;
    FMaxMembers = settings.MaxMembers;
    FLayersPerMember = settings.LayersPerMember;
    if (!FCanvas.SetUpSharedPicture(0, FWidth, FHeight, FMaxMembers, FLayersPerMember)) {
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
    FSentCount = 0;
    FStep = 0;
    FPhase = PhaseConnecting;
    FIsHost = false;
    newSocket();
    FSocket->StartGuest(settings.Address, settings.Port, settings.Password, settings.UserName);
    FSocket->SetChatHandler([this] { ShowChat(); });
    FSocket->SetMembersHandler([this] { ShowMembers(); });
    FTimerEnabled = true;
    ClearMessages();
    AddMessage(Text(TTextId::NetConnectingPrefix) + settings.Address +
               Text(TTextId::NetConnectingSuffix));
}

void TNetworkRun::EndRun() {
    FMemberList.clear();
    if (FOnMemberList) FOnMemberList();
    FSocket.reset();
    FPhase = PhaseIdle;
    FStep = 0;
    FTimerEnabled = false;
}

void TNetworkRun::Tick() {
    if (!FTimerEnabled || !FSocket) return;
    if (FIsHost)
        hostTick();
    else
        guestTick();
}

void TNetworkRun::hostTick() {
    TShareProtocol& socket = *FSocket;
    if (socket.FJoinsToReport > 0) {
        FPhase = PhaseConnecting;
        FStep = 0;
        socket.ReportJoinDone();
        if (socket.FMemberCount >= FMaxMembers - 1 && FOnLobbyNotice)
            FOnLobbyNotice(LobbyRoomFilling);
    }
    if (socket.FLeavesToReport > 0) {
        const TDeparture& departure = socket.LeaveToReport();
        AddMessage(Text(TTextId::NetLeftPrefix) + departure.UserName +
                   Text(TTextId::NetLeftMiddle) + std::to_string(departure.MemberCount) +
                   Text(TTextId::NetLeftSuffix));
        socket.ReportLeaveDone();
        if (FOnLobbyNotice) FOnLobbyNotice(LobbyMemberLeft);
    }
    if (FPhase != PhaseConnecting) return;

    int guest = socket.FLastJoined;
    if (!socket.IsMember(guest)) {
        // The guest went away before its admission ended.
        socket.SetAdmitting(false);
        FStep = 0;
        FPhase = PhaseDrawing;
        return;
    }
    switch (FStep) {
        case 0:
            // Its own login, not just anybody's, must have arrived.
            if (socket.HasLoggedIn(guest)) FStep = 1;
            break;
        case 1:
            answerGuest(guest);
            break;
        case 2:
            AddMessage(socket.UserName(guest) + "(" + socket.Address(guest) + ")" +
                       Text(TTextId::NetJoinedMiddle) + std::to_string(socket.FMemberCount) +
                       Text(TTextId::NetJoinedSuffix));
            AddMessage("");
            socket.SetAdmitting(false);
            FStep = 0;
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
        socket.AdmitMember(guest);
        socket.SendMemberList();
        FStep = 2;
        return;
    }
    socket.RefuseMember(guest);
    socket.SendMemberList();
    // The refused guest is closed once its answer is out; the others go on
    // drawing, and the next guest may come in at once.
    socket.SetAdmitting(false);
    FStep = 0;
    FPhase = PhaseDrawing;
}

void TNetworkRun::guestTick() {
    TShareProtocol& socket = *FSocket;
    if (socket.FState == TShareProtocol::StateFailed) {
        AddMessage(noticeCannotConnect());
        EndRun();
        return;
    }
    if (FPhase != PhaseConnecting) return;
    socket.Pump();
    bool closed = socket.FState == TShareProtocol::StateClosed;
    switch (FStep) {
        case 0:
            if (!socket.FLoggedIn) break;
            AddMessage(noticeServerFound());
            FStep = 1;
            // A host that answered and closed at once: its answer is here already.
            if (!closed) break;
            [[fallthrough]];
        case 1:
            guestReadAnswer();
            break;
        case 2:
            guestSetUp();
            break;
    }
    if (FSocket && FPhase == PhaseConnecting && FStep < 2 &&
        FSocket->FState == TShareProtocol::StateClosed) {
        AddMessage(noticeCannotConnect());
        EndRun();
    }
}

void TNetworkRun::guestReadAnswer() {
    TShareProtocol& socket = *FSocket;
    if (socket.PendingBytes(0) < answerSize) return;
    int32_t version = takeInt(socket);
    int32_t result = takeInt(socket);
    if (version != TShareProtocol::ProtocolVersion) {
        AddMessage(noticeOtherVersion());
        EndRun();
        return;
    }
    if (result == resultFull || result == resultWrongPassword) {
        AddMessage(result == resultFull ? noticeRoomFull() : noticeWrongPassword());
        EndRun();
        return;
    }
    int32_t width = takeInt(socket);
    int32_t height = takeInt(socket);
    int32_t maxMembers = takeInt(socket);
    int32_t layers = takeInt(socket);
    // A picture this program cannot make, or one without layers for us.
    bool valid = width >= 1 && width <= maxAcceptedSide && height >= 1 &&
                 height <= maxAcceptedSide && maxMembers >= TNetSettings::MinMembers &&
                 maxMembers <= TNetSettings::MaxMembersLimit && layers >= TNetSettings::MinLayers &&
                 layers <= TNetSettings::MaxLayers && socket.FMyId >= 1 &&
                 socket.FMyId < maxMembers;
    if (!valid) {
        AddMessage(noticeBadCanvas());
        EndRun();
        return;
    }
    FWidth = width;
    FHeight = height;
    FMaxMembers = maxMembers;
    FLayersPerMember = layers;
    AddMessage(noticeCanvasInfo());
    AddMessage(Text(TTextId::NetLayerCountPrefix) + std::to_string(layers) +
               Text(TTextId::NetLayerCountSuffix));
    FStep = 2;
}

void TNetworkRun::guestSetUp() {
    if (!FCanvas.SetUpSharedPicture(FSocket->FMyId, FWidth, FHeight, FMaxMembers,
                                    FLayersPerMember)) {
        AddMessage(noticeBadCanvas());
        EndRun();
        return;
    }
    FSentCount = 0;
    FPhase = PhaseDrawing;
    FStep = 0;
    AddMessage(noticeConnected());
    AddMessage("");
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
            FMemberList.push_back((slot == 0 ? "@" : "") + FSocket->UserName(slot));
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
