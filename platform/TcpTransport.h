#pragma once
// TCP connections on POSIX non-blocking sockets (IPv4), for the command-line
// tool and the tests. Nothing happens behind the caller's back: the caller
// runs Poll from its loop, and all events are delivered from there.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Transport.h"

class TTcpTransport : public TTransport {
public:
    // The local address Listen binds to: every interface by default; tests
    // bind the loopback address.
    std::string FBindAddress = "0.0.0.0";
    // Bytes one connection may hold waiting for the network before Send
    // refuses further messages (an empty connection takes any message).
    size_t FSendLimit = 1 << 20;
    // Milliseconds a closed connection may take to deliver what it still
    // holds before it is cut off.
    uint32_t FCloseTimeout = 5000;

    explicit TTcpTransport(TClock& clock = SystemClock());
    ~TTcpTransport() override;
    TTcpTransport(const TTcpTransport&) = delete;
    TTcpTransport& operator=(const TTcpTransport&) = delete;

    void SetEvents(TTransportEvents* events) override { FEvents = events; }
    TTransportEvents* Events() const override { return FEvents; }
    bool Listen(uint16_t port) override;
    uint16_t ListeningPort() const override { return FListenPort; }
    TConnectionId Connect(const std::string& address, uint16_t port) override;
    bool Send(TConnectionId id, const uint8_t* data, size_t size) override;
    void Close(TConnectionId id) override;
    void CloseAll() override;
    void SetReceiving(TConnectionId id, bool receiving) override;
    std::string PeerAddress(TConnectionId id) const override;

    // Waits up to timeoutMs (0: not at all) for activity on the sockets,
    // then accepts, connects, reads, writes and delivers the events.
    void Poll(int timeoutMs);

    // The system's error number of the last Listen or outgoing connection
    // that failed (EINVAL for an address that is no IPv4 address); 0 when
    // none has failed yet. The events say only that it failed; this is why.
    int LastError() const { return FLastError; }

    // Connections that are open or still delivering their last bytes.
    size_t ConnectionCount() const { return FConnections.size(); }
    // Bytes accepted by Send but not yet handed to the system.
    size_t WaitingBytes(TConnectionId id) const;

private:
    enum class TConnectionState {
        Connecting,  // an outgoing connection not yet established
        Open,
        Closing,   // closed by us: writing out what is left
        Draining,  // closed by us, everything written: reading until the peer closes
        Broken,    // a send failed: the disconnect is reported at the next poll
    };
    struct TConnection {
        int FFd = -1;
        TConnectionState FState = TConnectionState::Open;
        std::vector<uint8_t> FOut;  // accepted bytes not yet written
        size_t FOutPos = 0;         // how many of them have been written
        std::string FPeer;          // the other end's address as text
        uint32_t FCloseStart = 0;   // when Close was called
        bool FPaused = false;       // not read until SetReceiving(true)
    };

    // Keeps the reason of a failed Listen or connection; returns false.
    bool failWith(int error);
    // Writes as much waiting output as the system takes; false on an error.
    bool flush(TConnection& conn);
    // Keeps the socket as a connection in the given state under a new id.
    TConnectionId addConnection(int fd, TConnectionState state, std::string peer);
    void dropConnection(TConnectionId id);
    void serviceListener();
    // Drops the connections closed by us that only wait for their peer to
    // close too; returns how many descriptors that freed.
    size_t cutDrainingConnections();
    void serviceConnection(TConnectionId id, short revents);
    void beginDrain(TConnection& conn);

    TClock& FClock;
    TTransportEvents* FEvents = nullptr;
    int FListenFd = -1;
    uint16_t FListenPort = 0;
    TConnectionId FNextId = 1;
    std::map<TConnectionId, TConnection> FConnections;
    int FLastError = 0;
    // Connection attempts that failed at once; reported at the next poll.
    std::vector<TConnectionId> FFailedConnects;
    // Accepting rests until FAcceptResumes after the process ran out of
    // descriptors. On the steady clock, not FClock: the wait is for the
    // system, and a test's stopped clock must not stop accepting for good.
    bool FAcceptResting = false;
    std::chrono::steady_clock::time_point FAcceptResumes;
};

// The computer's host name; empty when the system does not give one.
std::string LocalHostName();
// The first IPv4 address of this computer's interfaces in dotted form,
// preferring one that is not the loopback address; empty when none is up.
std::string FirstIPv4Address();
// The first IPv4 address of a host name or a dotted address. False, with
// the resolver's reason, when there is none.
bool ResolveIPv4(const std::string& name, std::string& address, std::string& reason);
