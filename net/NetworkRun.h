#pragma once
// What the network window keeps and runs, without the window: the settings
// of a run, starting it as host (Standby) or guest (Connect), the admission
// handshake on the 250 ms tick, the end of the run, the chat notices and the
// member list. The GUI's network and chat windows show this state; the
// command-line tool prints it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/ShareProtocol.h"
#include "platform/Clock.h"
#include "platform/Transport.h"

// The settings of a network run, as the network window collects them.
struct TNetSettings {
    std::string UserName;
    std::string Password;
    std::string Address = "127.0.0.1";  // guest: the host to join
    uint16_t Port = 9001;
    // Host only: the shared picture.
    int Width = 600;
    int Height = 600;
    int MaxMembers = 3;
    int LayersPerMember = 2;

    static constexpr int MinSide = 1;
    static constexpr int MaxSide = 3000;
    static constexpr int MinMembers = 2;
    static constexpr int MaxMembersLimit = 4;
    static constexpr int MinLayers = 1;
    static constexpr int MaxLayers = 4;
    // True when the picture settings lie in the ranges a host may offer.
    bool PictureValid() const;
};

// The picture side of a network run: what the handshake asks of the canvas
// the members draw on. The session implements it on its canvas state.
class TSharedCanvas {
public:
    virtual ~TSharedCanvas() = default;
    // Opens the shared picture for member `localMember` with the run's
    // picture settings. False when it cannot be made.
    virtual bool SetUpSharedPicture(int localMember, int width, int height, int maxMembers,
                                    int layersPerMember) = 0;
    // Host, while admitting `guest`, before anything else is sent to it:
    // tells the guest alone the current visibility, opacity and blend mode
    // of every layer that is not its own (SendLayerSettings queues them for
    // it on the protocol object). A guest takes these from the host up to
    // the first member list, although they are not the host's layers: an
    // older guest skips the history and has no other way to learn them.
    virtual void SendLayerSettings(int guest, int layersPerMember, int maxMembers) = 0;
    // Host, before a guest is answered: false while the answer must wait
    // (the local user's stroke is open, or a departed member's broken record
    // is still to be dropped); asked again every tick. It waits for no
    // member's backlog: the history holds what was not applied yet.
    virtual bool ReadyToAdmit() { return true; }
    // Host, once a guest is to be admitted and ReadyToAdmit said so: the
    // shared picture's history so far, every record received so far
    // included, applied or not, which the guest alone is sent to catch up
    // with: the first `mergedSize` bytes of it are read with
    // ReadSharedHistory as the guest's connection takes them (they stay as
    // they were while the run lasts: the picture only appends to its
    // history), then the bytes of `unapplied`. False when the picture offers
    // none; the guest then sees only what follows.
    virtual bool SharedHistory(int64_t& mergedSize, std::vector<uint8_t>& unapplied) {
        return false;
    }
    // The bytes of that history's first part from `offset` on. Returns the
    // bytes copied.
    virtual int32_t ReadSharedHistory(int64_t offset, uint8_t* dest, int32_t count) { return 0; }
};

class TNetworkRun {
public:
    // Network phases.
    static constexpr int PhaseIdle = 0;
    static constexpr int PhaseConnecting = 1;  // guest joining / host admitting a guest
    static constexpr int PhaseDrawing = 2;
    static constexpr int PhaseEnded = 3;  // guest: the host went away
    static constexpr uint32_t TickInterval = 250;
    // Steps of an admission, in FStep. Both sides first wait for a login
    // (the host for the guest's, the guest for its own), which is also the
    // step while no admission is under way. The host then answers the guest
    // and announces it; the guest reads the answer and sets up the picture.
    static constexpr int StepAwaitLogin = 0;
    static constexpr int StepAnswerGuest = 1;    // host
    static constexpr int StepAnnounceGuest = 2;  // host
    static constexpr int StepReadAnswer = 1;     // guest
    static constexpr int StepSetUpPicture = 2;   // guest

    bool FIsHost = false;
    int FPhase = PhaseIdle;
    int FStep = StepAwaitLogin;
    // The running picture.
    int FWidth = 0;
    int FHeight = 0;
    int FMaxMembers = 0;
    int FLayersPerMember = 0;
    // Bytes of the local log already sent.
    int64_t FSentCount = 0;
    std::unique_ptr<TShareProtocol> FSocket;
    // The handshake tick runs while a run is active.
    bool FTimerEnabled = false;
    // The chat window's message list (notices and chat lines) and member list.
    std::vector<std::string> FMessages;
    std::vector<std::string> FMemberList;
    // Called for every line added to the message list, and when the member
    // list was rebuilt.
    std::function<void(const std::string&)> FOnMessage;
    std::function<void()> FOnMemberList;
    // Host: notices for the lobby program that may have started the run. The
    // front end posts the message (parameters 0, 0) to the lobby's window
    // when one exists. LobbyRoomFilling: a join brought the members to at
    // least the maximum - 1; LobbyMemberLeft: a member left.
    static constexpr uint32_t LobbyRoomFilling = 0x603;
    static constexpr uint32_t LobbyMemberLeft = 0x604;
    std::function<void(uint32_t)> FOnLobbyNotice;

    TNetworkRun(TTransport& transport, TSharedCanvas& canvas, TClock& clock = SystemClock());
    ~TNetworkRun();
    TNetworkRun(const TNetworkRun&) = delete;
    TNetworkRun& operator=(const TNetworkRun&) = delete;

    // Host: listens, sets up the shared picture as member 0 and waits for
    // guests. False (and the run ended) when the port cannot be opened or
    // the settings are out of range.
    bool Standby(const TNetSettings& settings);
    // Guest: starts joining the host at the settings' address.
    void Connect(const TNetSettings& settings);
    // Ends the run: the connection is closed and the state is idle again.
    void EndRun();
    // The network window's 250 ms timer: the admission handshake.
    void Tick();

    void ShowChat();
    void ShowMembers();
    // The chat edit's Enter: sends a line when logged in and shows it here.
    // False when nothing was sent.
    bool SendChatLine(const std::string& text);

    // The traffic figures of the network window's caption.
    std::string TrafficCaption(double syncPercent) const;

    void AddMessage(const std::string& line);
    void ClearMessages() { FMessages.clear(); }

private:
    void hostTick();
    void guestTick();
    void answerGuest(int slot);
    // The chat notices of what the members' data streams did.
    void showStreamNotices();
    void guestReadAnswer();
    void guestSetUp();
    void newSocket();
    // A run starts with nothing sent, no admission under way and a fresh
    // connection object.
    void beginRun(bool isHost, int phase);

    TTransport& FTransport;
    TSharedCanvas& FCanvas;
    TClock& FClock;
    std::string FOwnName;
};
