#pragma once
// The byte transport under the shared-drawing protocol: stream connections
// that report what happens to them as events (connected, disconnected, data
// arrived, error) and take whole messages to send without blocking.
//
// The protocol code never touches a socket; it only calls this interface and
// implements TTransportEvents. The command-line tool and the tests use the
// POSIX implementation (platform/TcpTransport.h), the GUI may put the same
// events on its own event loop.
#include <cstddef>
#include <cstdint>
#include <string>

// Names one connection of a transport. Ids are never reused while the
// transport lives, so a late event can never be taken for a newer connection.
using TConnectionId = int32_t;
constexpr TConnectionId NoConnection = -1;

enum class TTransportError {
    ConnectFailed,  // an outgoing connection could not be made
    Broken,         // an established connection failed (a disconnect follows)
};

// The receiver of a transport's events. Events are delivered from the
// transport's own step (for TCP: its poll step), never from inside Send or
// Close, so a handler may call Send and Close freely.
class TTransportEvents {
public:
    virtual ~TTransportEvents() = default;
    // Listening side: a new connection was accepted. Connecting side: the
    // connection to the other end is established.
    virtual void TransportConnected(TConnectionId id) = 0;
    // The other end closed the connection or it broke. Not reported for
    // connections this side closed itself.
    virtual void TransportDisconnected(TConnectionId id) = 0;
    // Bytes arrived, in stream order; a message may arrive in any number of
    // pieces.
    virtual void TransportData(TConnectionId id, const uint8_t* data, size_t size) = 0;
    virtual void TransportError(TConnectionId id, TTransportError error) = 0;
};

class TTransport {
public:
    virtual ~TTransport() = default;

    // Where events go; none are delivered without a receiver.
    virtual void SetEvents(TTransportEvents* events) = 0;
    virtual TTransportEvents* Events() const = 0;

    // Starts accepting connections on the port (0 picks a free port). False
    // when the port cannot be opened.
    virtual bool Listen(uint16_t port) = 0;
    // The port really listened on; 0 when not listening.
    virtual uint16_t ListeningPort() const = 0;

    // Begins a connection to a numeric IPv4 address. The outcome arrives as
    // TransportConnected or TransportError(ConnectFailed). NoConnection when
    // the attempt cannot even begin (a malformed address).
    virtual TConnectionId Connect(const std::string& address, uint16_t port) = 0;

    // Hands one whole message to a connection: true when every byte was
    // accepted (it goes out in order later), false when none was (try the
    // same message again later). Never blocks and never takes part of it.
    virtual bool Send(TConnectionId id, const uint8_t* data, size_t size) = 0;

    // Closes one connection. Bytes already accepted are still delivered
    // before the connection goes away; no disconnect event follows.
    virtual void Close(TConnectionId id) = 0;
    // Stops listening and closes every connection.
    virtual void CloseAll() = 0;

    // Stops (false) or resumes (true) reading a connection. Bytes the other
    // end sends meanwhile wait on the way, so a stream transport holds that
    // sender back; nothing is lost. A transport that cannot hold bytes back
    // keeps delivering them.
    virtual void SetReceiving(TConnectionId id, bool receiving) {}

    // The other end's address as text ("127.0.0.1"); empty when unknown.
    virtual std::string PeerAddress(TConnectionId id) const = 0;
};
