#pragma once
// The connection object of shared drawing: the wire protocol as a state
// machine over bytes. It frames messages, keeps the send queue (on the host
// with a position per member), buffers what arrives, relays on the host,
// sends keep-alives, keeps the member slots, chat and the member list, and
// admits and loses members. It never touches a socket: it consumes the
// events of a TTransport and hands it whole messages to send.
//
// Wire format: every message is a 16-byte header of four little-endian
// int32 (type, sender, target, payload length 0..4080) and the payload.
// The host (member 0) relays every guest's messages to the others.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/RecordStream.h"
#include "pixels/ByteBuffer.h"
#include "platform/Clock.h"
#include "platform/Transport.h"

// Host: reads `count` bytes of a late joiner's history from `offset` on
// into dest; returns how many it read (all of them while the history lasts).
using THistoryReader = std::function<int32_t(int64_t offset, uint8_t* dest, int32_t count)>;

// One member slot; slot 0 is the host.
struct TSocketInfo {
    // Host: offset in the send queue up to which messages have been sent to
    // (or skipped for) this member.
    int32_t SendPos = 0;
    // Data payload bytes received from this member, not yet taken.
    TByteBuffer Received{65536};
    bool InUse = false;
    // Host: the member's connection.
    TConnectionId Connection = NoConnection;
    std::string Address;
    std::string UserName;
    // Host: the password the guest sent. Kept in memory only, and only
    // until the guest has been answered.
    std::string Password;
    // Last chat text received from the member, not yet shown.
    std::string ChatText;

    // ---- Admission state the host keeps per guest ----
    bool LoggedIn = false;  // its login message has arrived
    bool Admitted = false;  // answered "admitted": its data and chat are taken and relayed
    bool Refused = false;   // answered with a refusal: closed once the answer is out
    // The host's own messages for this guest while it is being admitted
    // (welcome and answer). They go out before anything of the shared
    // queue, so the guest always reads its answer first; the shared queue
    // waits for the guest until it is admitted.
    TByteBuffer Direct{4096};
    // Bytes from this member's connection not yet parsed into messages.
    TByteBuffer Unparsed{65536};
    // Counts the members that have held this slot, so that a caller can
    // tell a newcomer from the member it saw before in the same place.
    int32_t Generation = 0;
    // Host: bytes of this member the caller has taken but not applied yet
    // (see SetUnapplied), and whether its connection is held unread because
    // together with Received they passed the receive limit.
    int64_t Unapplied = 0;
    bool ReadingPaused = false;
    // This member's data read record by record, once the picture is known:
    // only whole records it may send are taken (and, on the host, relayed).
    TRecordStream Records;
    // A record of it on another member's layer has been reported already.
    bool ForeignNoticed = false;
    // Host: the history this newcomer is sent after its answer, read piece
    // by piece as its connection takes it (HistorySent of HistorySize bytes
    // so far); the shared queue follows it.
    THistoryReader HistoryReader;
    int64_t HistorySize = 0;
    int64_t HistorySent = 0;

    // ---- Host: the member's allowance (see TShareProtocol::FByteRate) ----
    // What is left of its allowance of record bytes and of pixels, refilled
    // over time up to the bursts, and when it was refilled last.
    double ByteAllowance = 0;
    double PixelAllowance = 0;
    uint32_t AllowanceTime = 0;
    // Records of one message that its allowance did not cover yet, in order,
    // and whether they go to everybody; they are taken before anything
    // more of the member is read.
    std::vector<uint8_t> Held;
    bool HeldRelay = false;
    // Its records wait (Held, or a message left unparsed): for its
    // allowance (OverAllowance), or for the picture to apply what it sent.
    bool Holding = false;
    bool OverAllowance = false;
    // How long it has been held back: grows while it is held, shrinks as
    // fast while it is not; past FHeldLimitMs it is disconnected.
    uint32_t HeldMs = 0;
    uint32_t HeldCheckTime = 0;
    // Its connection is not read because Received and Unapplied passed the
    // receive limit, or the pixels of those records passed the unapplied
    // pixel limit (until both fall to half of theirs).
    bool BacklogPaused = false;
    // Record bytes and pixels taken from this member so far, and where
    // (bytes, pixels) its records ended, oldest first, as far as they may
    // not be applied yet; records of few pixels share an entry.
    int64_t TakenBytes = 0;
    int64_t TakenPixels = 0;
    std::deque<std::pair<int64_t, int64_t>> TakenMarks;
};

// Host: a connection that has been welcomed but has not logged in with the
// right password yet. It holds no member slot and no admission: the id in
// its welcome is only tentative until its login is found right.
struct TPendingLogin {
    TConnectionId Connection = NoConnection;
    std::string Address;
    uint32_t Since = 0;       // when it connected
    int32_t TentativeId = 0;  // the id its welcome named
    bool Verified = false;    // logged in with the right password, waits for its turn
    bool Refused = false;     // answered "wrong password": closed once the answer is out
    // Something of its login has arrived: it is answering its welcome, so
    // it is never the one closed to make room for a newcomer.
    bool Started = false;
    std::string UserName;
    TByteBuffer Direct{256};  // welcome and refusal, not yet sent
    TByteBuffer Unparsed{4096};
};

// A departure the network run has not reported yet.
struct TDeparture {
    int32_t Slot = 0;
    std::string UserName;
    std::string Address;
    int32_t MemberCount = 0;  // members left after it
    // Disconnected by the host because it stopped taking what was sent to it.
    bool Stalled = false;
    // Disconnected by the host because its data was no valid record stream.
    bool Broken = false;
    // Disconnected by the host because it kept sending past its allowance.
    bool Flooding = false;
    // Disconnected by the host because its records would have passed the
    // shared picture's log limit.
    bool LogFull = false;
};

// Something a member's data stream did that the chat window reports.
struct TStreamNotice {
    enum class TKind {
        Broken,        // a guest's view: the member's data is no record stream
        ForeignLayer,  // a record of it changed a layer outside its block
    };
    TKind Kind = TKind::Broken;
    int32_t Slot = 0;
    std::string UserName;
};

class TShareProtocol : public TTransportEvents {
public:
    // Message types.
    static constexpr int32_t MsgData = 0;
    static constexpr int32_t MsgWelcome = 1;
    static constexpr int32_t MsgLogin = 2;
    static constexpr int32_t MsgKeepAlive = 3;
    static constexpr int32_t MsgMembers = 4;
    static constexpr int32_t MsgChat = 5;
    // The picture drawn before a guest arrived, from the host to that guest
    // alone. A build that does not know the type skips it, so older guests
    // are served as before. The first such message announces the history
    // (HistoryFormat, then its length in bytes) ahead of the handshake
    // answer; the history's bytes follow the answer and the layer settings.
    static constexpr int32_t MsgCatchUp = 6;
    static constexpr int32_t HistoryFormat = 1;
    static constexpr int32_t HistoryAnnouncementSize = 8;
    // The handshake answer: six int32 of the host's data stream.
    static constexpr int32_t AnswerSize = 24;

    static constexpr int32_t ProtocolVersion = 10007;
    static constexpr int32_t HeaderSize = 16;
    static constexpr int32_t MaxPayload = 4080;
    static constexpr int SlotCount = 8;
    static constexpr int32_t TargetAll = -1;
    // Names, addresses and passwords travel in fixed fields of this size.
    static constexpr size_t FieldSize = 16;
    static constexpr int32_t LoginSize = 32;
    static constexpr int32_t MembersSize = 256;
    // Chat texts are taken up to this many bytes.
    static constexpr size_t MaxChatBytes = 1023;
    static constexpr uint32_t KeepAliveInterval = 30000;
    static constexpr uint32_t AdmissionTimeout = 30000;
    static constexpr int32_t BufferSize = 65536;
    // Host: connections that may wait for their login at once. A newcomer
    // beyond that closes an idle one (nothing received yet): one of an
    // address that holds two places before an address's only one, the
    // oldest first; when every place is logging in, the newcomer is closed.
    // A guest's connection is idle only for the round trip of its welcome,
    // so idle connections must come from this many addresses before they
    // can push it out, and (see PushedOutMemory) from that many fresh ones
    // within its round trip. Each place costs a descriptor and a few
    // kilobytes.
    static constexpr size_t MaxPendingLogins = 64;
    // Host: connections of one source address that may wait at once. A
    // third closes the oldest idle one of that address (a guest that tries
    // again leaves its dead try behind), or is closed itself when both are
    // logging in; so a flood from one computer holds two places, never
    // another address's.
    static constexpr size_t MaxPendingPerAddress = 2;
    // Host: an address whose connection was closed to make room is not let
    // close another one for this long (it waits for a free place instead),
    // so idle connections that reconnect the moment they are closed cannot
    // push out a guest whose login is on its way; only fresh addresses can.
    // Remembered for this many addresses at most.
    static constexpr uint32_t PushedOutMemory = 5000;
    static constexpr size_t PushedOutRemembered = 1024;
    // Host: a connection that has not logged in after this long is closed.
    static constexpr uint32_t LoginTimeout = 5000;
    // Host: a member whose unsent part of the send queue passes this is
    // disconnected, so one guest that never reads cannot make the queue
    // grow for ever.
    static constexpr int64_t DefaultBacklogLimit = int64_t{64} << 20;
    // Host: received-but-unapplied bytes of one member above which its
    // connection is no longer read (TCP then holds its sender back).
    static constexpr int64_t DefaultReceiveLimit = int64_t{256} << 10;
    // Host: each member's allowance, taken by the whole records (and chat
    // lines) it sends where the host takes them, before anything is relayed
    // or kept: record bytes and the pixels the records touch (RecordCost.h)
    // at a sustained rate per second with a burst. A member past either is
    // no longer read (TCP holds it back) until the allowance has grown
    // again; one that is held back for DefaultHeldLimitMs (net: held time
    // less free time) is disconnected, and so is one whose unread bytes
    // pass DefaultUnparsedLimit on a transport that cannot hold it back.
    // Honest drawing stays far below all of them (net/README.md).
    static constexpr int64_t DefaultByteRate = int64_t{64} << 10;
    static constexpr int64_t DefaultByteBurst = int64_t{2} << 20;
    static constexpr int64_t DefaultPixelRate = int64_t{128} * 1000 * 1000;
    static constexpr int64_t DefaultPixelBurst = int64_t{2000} * 1000 * 1000;
    static constexpr uint32_t DefaultHeldLimitMs = 10000;
    // Host: pixels of a member's records taken but not applied yet above
    // which its connection is not read: a member is read no faster than
    // its records are applied, however few bytes they have (about 28
    // whole-layer edits of a 3000 x 3000 picture, a few seconds of work).
    static constexpr int64_t DefaultUnappliedPixelLimit = int64_t{256} * 1000 * 1000;
    static constexpr int64_t DefaultUnparsedLimit = int64_t{4} << 20;

    // Values of FState.
    static constexpr uint8_t StateIdle = 0;
    static constexpr uint8_t StateRunning = 1;     // host serving / guest logged in
    static constexpr uint8_t StateConnecting = 2;  // connecting, or a guest is being admitted
    static constexpr uint8_t StateClosed = 3;      // guest: the connection was closed
    static constexpr uint8_t StateFailed = 4;      // guest: the connection could not be made

    int32_t FMyId = 0;
    uint8_t FState = StateIdle;
    bool FIsHost = false;
    // Guest: welcome received and login sent. Host: at least one login received.
    bool FLoggedIn = false;
    uint32_t FLastKeepAlive = 0;
    // Host: a guest is between connecting and being announced.
    bool FAdmitting = false;
    uint32_t FAdmitTime = 0;
    std::string FPassword;  // host: what guests must send; never shown or stored
    std::string FUserName;
    int32_t FMemberCount = 0;
    int32_t FJoinsToReport = 0;
    int32_t FLeavesToReport = 0;
    std::string FLastLeftAddress;
    int32_t FLastJoined = 0;
    int32_t FLastLeft = 0;
    bool FListening = false;               // host: the transport listens
    TConnectionId FClient = NoConnection;  // guest: the connection to the host
    std::array<TSocketInfo, SlotCount> FMembers;
    int64_t FBytesSent = 0;
    int64_t FBytesReceived = 0;
    // Framed messages waiting. The host keeps every message of the run that
    // some member still needs, each member at its own SendPos; a guest sends
    // from the read position.
    TByteBuffer FSendQueue{BufferSize};
    // Connections dropped for breaking the protocol.
    int32_t FProtocolErrors = 0;
    // Host: the limits above; tests make them smaller.
    // Guest: data beyond this much unsent is not queued (Queue takes none
    // of it), so a host that stops reading cannot make the queue grow for
    // ever; the caller keeps what was not taken and offers it again.
    int64_t FBacklogLimit = DefaultBacklogLimit;
    int64_t FReceiveLimit = DefaultReceiveLimit;
    int64_t FByteRate = DefaultByteRate;
    int64_t FByteBurst = DefaultByteBurst;
    int64_t FPixelRate = DefaultPixelRate;
    int64_t FPixelBurst = DefaultPixelBurst;
    uint32_t FHeldLimitMs = DefaultHeldLimitMs;
    int64_t FUnappliedPixelLimit = DefaultUnappliedPixelLimit;
    int64_t FUnparsedLimit = DefaultUnparsedLimit;
    // Host: connections waiting for their login, oldest first.
    std::deque<std::unique_ptr<TPendingLogin>> FPending;
    // Host: addresses whose waiting connection was closed to make room, and
    // when; oldest first.
    std::deque<std::pair<std::string, uint32_t>> FPushedOut;
    std::function<void()> FOnChat;
    std::function<void()> FOnMembers;

    explicit TShareProtocol(TTransport& transport, TClock& clock = SystemClock());
    ~TShareProtocol() override;
    TShareProtocol(const TShareProtocol&) = delete;
    TShareProtocol& operator=(const TShareProtocol&) = delete;

    // Listens on the port and serves as member 0. False when the port
    // cannot be opened (the object is then idle).
    bool StartHost(uint16_t port, const std::string& userName, const std::string& password);
    // Connects to the host. A malformed address fails at once (FState
    // StateFailed); otherwise the outcome follows as transport events.
    void StartGuest(const std::string& address, uint16_t port, const std::string& password,
                    const std::string& userName);
    void CloseSocket();

    // Appends one message from this member; the length is cut to 0..4080.
    // Returns the payload bytes taken; the caller sends the rest later.
    int32_t Queue(int32_t type, int32_t target, const void* data, int32_t length);
    int32_t SendData(int32_t target, const void* data, int32_t length);

    // Data bytes waiting from a member.
    int32_t PendingBytes(int member) const;
    // Copies and consumes length bytes from a member's data; when fewer are
    // waiting nothing is copied and the result is false.
    bool TakeBytes(int member, void* buffer, int32_t length);

    // Host: queues the member list for everybody.
    void SendMemberList();
    void SendChat(const std::string& text);
    std::string TakeChat(int slot);

    bool IsMember(int slot) const;
    std::string UserName(int slot) const;
    std::string Address(int slot) const;
    // Host: what a guest refused for its password is told besides the
    // result (the handshake answer carries the picture's settings).
    void SetPicture(int32_t width, int32_t height, int32_t maxMembers, int32_t layersPerMember);
    // Host: bytes of a member that the caller has taken from PendingBytes
    // but not applied yet. Its connection is read again once they and what
    // waits here have fallen to half the receive limit, and the pixels of
    // those records to half the unapplied pixel limit.
    void SetUnapplied(int member, int64_t bytes);
    // Host: pixels of the member's records taken and not applied yet.
    int64_t UnappliedPixels(int member) const;
    // Host: the guest's login has arrived.
    bool HasLoggedIn(int slot) const;
    // Host: the password the guest sent is the one guests must send.
    bool PasswordMatches(int slot) const;
    // Host, after queueing the handshake answer: the guest becomes a full
    // member (its data and chat are taken and relayed, and what was held
    // back for it follows the answer) or is closed once the answer is out.
    // With `fromNow` the guest receives only what is queued for everybody
    // from now on (what came before reaches it as history).
    void AdmitMember(int slot, bool fromNow = false);
    // Host, while admitting a guest: announces a history of `size` bytes
    // (ahead of the answer), and gives its bytes (after the answer and the
    // layer settings), for that guest alone. StreamHistory reads them with
    // `reader` only as the guest's connection takes them, so a history of
    // any length neither is copied nor counts against the backlog limit;
    // the reader must give the same bytes until they are sent. QueueHistory
    // keeps a copy of its bytes and streams that.
    void AnnounceHistory(int slot, int32_t size);
    void StreamHistory(int slot, int64_t size, THistoryReader reader);
    void QueueHistory(int slot, const uint8_t* data, size_t size);
    // Host: bytes of the slot's history not sent yet.
    int64_t HistoryUnsent(int slot) const {
        return slot > 0 && slot < SlotCount
                   ? FMembers[slot].HistorySize - FMembers[slot].HistorySent
                   : 0;
    }
    // Host: the picture is known, so the members' data is read record by
    // record and only whole, valid records they may send are relayed.
    bool ChecksRecords() const { return FPictureInfo[3] > 0; }

    // Guest: the host announced a history (its answer follows).
    bool HistoryAnnounced() const { return FHistoryAnnounced; }
    int32_t HistorySize() const { return FHistorySize; }
    // History bytes received and not yet taken; taking moves up to `count`.
    int32_t PendingHistory() const { return FHistory.Remaining(); }
    int32_t TakeHistory(uint8_t* dest, int32_t count);
    int32_t HistoryReceived() const { return FHistoryReceived; }

    // The oldest stream notice not yet shown; false when there is none.
    bool TakeStreamNotice(TStreamNotice& notice);
    void RefuseMember(int slot);
    // Host: disconnects a member whose records would pass the picture's
    // log limit; its departure says so.
    void DropForLogLimit(int slot);

    void ReportJoinDone();
    // The oldest departure not yet reported (when FLeavesToReport > 0).
    const TDeparture& LeaveToReport() const { return FDepartures.front(); }
    void ReportLeaveDone();
    void SetAdmitting(bool value) { FAdmitting = value; }
    void SetChatHandler(std::function<void()> handler) { FOnChat = std::move(handler); }
    void SetMembersHandler(std::function<void()> handler) { FOnMembers = std::move(handler); }

    // Keep-alive, then to each member (guest: to the host) everything its
    // connection takes, whole messages in order.
    // Host: connections not logged in after LoginTimeout are closed, a
    // member whose backlog passed FBacklogLimit is disconnected, and the
    // next guest that logged in rightly gets its admission once none is
    // under way.
    void Pump();
    // Pumps until the transport takes nothing more: before a run is closed,
    // so that what was queued last still goes out.
    void Flush();

    // ---- Transport events ----
    void TransportConnected(TConnectionId id) override;
    void TransportDisconnected(TConnectionId id) override;
    void TransportData(TConnectionId id, const uint8_t* data, size_t size) override;
    void TransportError(TConnectionId id, TTransportError error) override;

    TTransport& Transport() { return FTransport; }

private:
    void resetSlots();
    // What a member's connection held: its admission, buffers, stream and
    // allowance state (a departure keeps the rest until it is reported).
    void resetConnection(TSocketInfo& info);
    void resetSlot(TSocketInfo& info, bool keepReceived = false);
    int slotOfConnection(TConnectionId id) const;
    bool isHeld(int slot) const;
    void appendMessage(TByteBuffer& queue, int32_t type, int32_t sender, int32_t target,
                       const void* data, int32_t length);
    // Host: closes a member's connection and frees its slot.
    void dropMember(int slot, bool stalled = false, bool broken = false, bool flooding = false);
    void freeSlot(int slot, bool stalled = false, bool broken = false, bool flooding = false);
    // Host: the member's allowance grown by the time since it was last.
    void refillAllowance(TSocketInfo& info, uint32_t now);
    // Host: the member's records are taken while its allowance lasts, those
    // beyond it are held (relayed with `relay` once taken).
    void admitRecords(int slot, const uint8_t* data, size_t size, bool relay);
    // Host: a data or chat message of the member waits for its allowance
    // or for its records to be applied.
    bool holdsBack(int slot, int32_t type);
    bool withinAllowance(const TSocketInfo& info) const;
    bool mayTake(int slot) const;
    // Host, each pump: how long the member has been held back, its held
    // records taken as its allowance grows, and the member disconnected
    // once past the limits. False when it was disconnected.
    bool serveAllowance(int slot, uint32_t now);
    // Reads a member's data record by record; the whole records it may send
    // go into Received (and, on the host, to everybody). False when the
    // stream broke.
    bool takeRecords(int slot, const uint8_t* payload, int32_t length, bool relay);
    void relayRecords(int slot, const uint8_t* records, size_t size);
    void noteForeign(int slot, int64_t foreignBefore);
    void takeGuestData(int sender, const uint8_t* payload, int32_t length);
    void handleGuestHistory(int32_t target, const uint8_t* payload, int32_t length);
    void dropStaleAdmission();
    void pumpHostSlot(int slot);
    // Sends the slot's history as far as its connection takes it; true once
    // all of it is out.
    bool pumpHistory(int slot);
    void compactSendQueue();
    // Host: the connections waiting for their login.
    int pendingOf(TConnectionId id) const;
    // The waiting connection to close for a newcomer: an idle one of
    // `address` (any address when null); FPending.size() when none is idle.
    size_t idleToClose(const std::string* address) const;
    void closePending(size_t index);
    void welcomePending(TConnectionId id, uint32_t now);
    void parsePending(size_t index);
    void handleLogin(size_t index, const uint8_t* payload);
    void pumpPending();
    void promoteVerified();
    int tentativeId() const;
    void dropStalledMembers();
    void updateReading(int slot);

    void parseHost(int slot);
    void parseGuest();
    void handleHostMessage(int slot, int32_t type, int32_t target, const uint8_t* payload,
                           int32_t length, const uint8_t* whole);
    void handleGuestMessage(int32_t type, int32_t sender, int32_t target, const uint8_t* payload,
                            int32_t length);
    void guestProtocolError();

    TTransport& FTransport;
    TClock& FClock;
    std::deque<TDeparture> FDepartures;
    // Host: the picture settings of the handshake answer.
    int32_t FPictureInfo[4] = {};
    // Guest: something of the host's answer has arrived; the id is final.
    bool FAnswerStarted = false;
    // Guest: the answer's bytes so far, and the layers per member it gave
    // (0 until an admitting answer has come: the records are then checked).
    uint8_t FAnswer[AnswerSize] = {};
    int32_t FAnswerReceived = 0;
    int32_t FCheckLayers = 0;
    // Guest: the history the host announced and what of it has arrived.
    bool FHistoryAnnounced = false;
    int32_t FHistorySize = 0;
    int32_t FHistoryReceived = 0;
    TByteBuffer FHistory{BufferSize};
    std::deque<TStreamNotice> FNotices;
    std::vector<uint8_t> FTaken;  // scratch for the records of one message
};

// Text cut to at most maxBytes bytes without splitting a UTF-8 character.
std::string CutText(const std::string& text, size_t maxBytes);
