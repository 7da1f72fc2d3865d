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
#include <string>

#include "pixels/ByteBuffer.h"
#include "platform/Clock.h"
#include "platform/Transport.h"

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
};

// A departure the network run has not reported yet.
struct TDeparture {
    int32_t Slot = 0;
    std::string UserName;
    std::string Address;
    int32_t MemberCount = 0;  // members left after it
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
    // Host: the guest's login has arrived.
    bool HasLoggedIn(int slot) const;
    // Host: the password the guest sent is the one guests must send.
    bool PasswordMatches(int slot) const;
    // Host, after queueing the handshake answer: the guest becomes a full
    // member (its data and chat are taken and relayed, and what was held
    // back for it follows the answer) or is closed once the answer is out.
    void AdmitMember(int slot);
    void RefuseMember(int slot);

    void ReportJoinDone();
    // The oldest departure not yet reported (when FLeavesToReport > 0).
    const TDeparture& LeaveToReport() const { return FDepartures.front(); }
    void ReportLeaveDone();
    void SetAdmitting(bool value) { FAdmitting = value; }
    void SetChatHandler(std::function<void()> handler) { FOnChat = std::move(handler); }
    void SetMembersHandler(std::function<void()> handler) { FOnMembers = std::move(handler); }

    // Keep-alive, then at most one message to each member (guest: to the host).
    // Host: a guest still not logged in 30 s after it connected is dropped.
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
    void resetSlot(TSocketInfo& info, bool keepReceived = false);
    int slotOfConnection(TConnectionId id) const;
    bool isHeld(int slot) const;
    void appendMessage(TByteBuffer& queue, int32_t type, int32_t sender, int32_t target,
                       const void* data, int32_t length);
    // Host: closes a member's connection and frees its slot.
    void dropMember(int slot);
    void freeSlot(int slot);
    void dropStaleAdmission();
    void pumpHostSlot(int slot);
    void compactSendQueue();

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
};

// Text cut to at most maxBytes bytes without splitting a UTF-8 character.
std::string CutText(const std::string& text, size_t maxBytes);
