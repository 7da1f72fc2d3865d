#include "platform/TcpTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace {

// Bytes read from one connection in one poll at most, so that a fast sender
// cannot keep the loop from serving the others.
constexpr size_t readBudgetPerPoll = 1 << 20;
// Connections the system may hold waiting to be accepted: as many as it
// allows (it caps the number at its own limit). A burst of connections, or
// idle ones that reconnect as fast as they are closed, would otherwise keep
// a small queue full, and the system then drops a guest's connection
// request; its retry comes a whole second later.
constexpr int listenBacklog = 4096;
// Connections accepted in one poll at most. A burst of new connections is
// taken a few at a time, after what the open ones sent has been read, so it
// cannot crowd out a connection that has just answered.
constexpr int acceptsPerPoll = 4;
// How long the listener is left alone when the process has no descriptor
// left for a new connection and none can be freed: the connections wait in
// the system's queue meanwhile, and the loop does not spin on a listener
// that stays ready.
constexpr auto acceptRetryDelay = std::chrono::milliseconds(50);
// Written output is only cut from the front of the buffer once this many
// bytes and at least half of it are gone, so small writes do not move the
// rest each time.
constexpr size_t outputCompactionStart = 65536;
// The buffers one read goes into: the data of open connections, and the
// discarded rest of connections being drained.
constexpr size_t readChunkBytes = 65536;
constexpr size_t drainChunkBytes = 4096;

// The socket address of a dotted IPv4 address and a port; false when the
// text is no IPv4 address.
bool ipv4Address(const std::string& text, uint16_t port, sockaddr_in& address) {
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    return inet_pton(AF_INET, text.c_str(), &address.sin_addr) == 1;
}

// A new non-blocking TCP socket, closed on exec; -1 when none can be made.
int newStreamSocket() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

std::string addressText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) return {};
    return text;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Small messages go out at once rather than waiting to be joined.
void setNoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

TTcpTransport::TTcpTransport(TClock& clock) : FClock(clock) {}

TTcpTransport::~TTcpTransport() {
    closeFd(FListenFd);
    for (auto& [id, conn] : FConnections) closeFd(conn.FFd);
}

bool TTcpTransport::Listen(uint16_t port) {
    closeFd(FListenFd);
    FListenPort = 0;
    FAcceptResting = false;
    sockaddr_in address;
    if (!ipv4Address(FBindAddress, port, address)) return failWith(EINVAL);
    int fd = newStreamSocket();
    if (fd < 0) return failWith(errno);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, listenBacklog) != 0) {
        const int error = errno;
        closeFd(fd);
        return failWith(error);
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        FListenPort = ntohs(bound.sin_port);
    FListenFd = fd;
    return true;
}

TConnectionId TTcpTransport::Connect(const std::string& address, uint16_t port) {
    sockaddr_in target;
    if (!ipv4Address(address, port, target)) {
        failWith(EINVAL);
        return NoConnection;
    }
    int fd = newStreamSocket();
    if (fd < 0) {
        failWith(errno);
        return NoConnection;
    }
    setNoDelay(fd);
    int result = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
    if (result != 0 && errno != EINPROGRESS) {
        // Refused at once (nothing listens on loopback, say): reported at the
        // next poll, like any other failed attempt.
        failWith(errno);
        closeFd(fd);
        const TConnectionId id = FNextId++;
        FFailedConnects.push_back(id);
        return id;
    }
    // Even an immediate success is reported from Poll, when the socket shows
    // itself writable.
    return addConnection(fd, TConnectionState::Connecting, addressText(target));
}

bool TTcpTransport::failWith(int error) {
    FLastError = error;
    return false;
}

bool TTcpTransport::flush(TConnection& conn) {
    while (conn.FOutPos < conn.FOut.size()) {
        ssize_t sent = ::send(conn.FFd, conn.FOut.data() + conn.FOutPos,
                              conn.FOut.size() - conn.FOutPos, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            conn.FOutPos += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return false;
    }
    if (conn.FOutPos == conn.FOut.size()) {
        conn.FOut.clear();
        conn.FOutPos = 0;
    } else if (conn.FOutPos >= outputCompactionStart && conn.FOutPos * 2 >= conn.FOut.size()) {
        conn.FOut.erase(conn.FOut.begin(),
                        conn.FOut.begin() + static_cast<std::ptrdiff_t>(conn.FOutPos));
        conn.FOutPos = 0;
    }
    return true;
}

bool TTcpTransport::Send(TConnectionId id, const uint8_t* data, size_t size) {
    auto found = FConnections.find(id);
    if (found == FConnections.end()) return false;
    TConnection& conn = found->second;
    if (conn.FState != TConnectionState::Open) return false;
    size_t waiting = conn.FOut.size() - conn.FOutPos;
    if (waiting > 0 && waiting + size > FSendLimit) return false;
    conn.FOut.insert(conn.FOut.end(), data, data + size);
    if (!flush(conn)) {
        // The bytes are taken; the connection is gone, which the next poll
        // reports as a disconnect.
        conn.FState = TConnectionState::Broken;
    }
    return true;
}

void TTcpTransport::beginDrain(TConnection& conn) {
    // Everything is written: say so, then read and discard until the peer
    // closes too. Closing with unread bytes in the system's buffer would
    // reset the connection and could destroy what we just sent.
    shutdown(conn.FFd, SHUT_WR);
    conn.FState = TConnectionState::Draining;
}

void TTcpTransport::Close(TConnectionId id) {
    auto found = FConnections.find(id);
    if (found == FConnections.end()) return;
    TConnection& conn = found->second;
    if (conn.FState == TConnectionState::Closing || conn.FState == TConnectionState::Draining)
        return;
    if (conn.FState == TConnectionState::Connecting || conn.FState == TConnectionState::Broken) {
        dropConnection(id);
        return;
    }
    conn.FCloseStart = FClock.Now();
    if (!flush(conn)) {
        dropConnection(id);
        return;
    }
    if (conn.FOutPos == conn.FOut.size())
        beginDrain(conn);
    else
        conn.FState = TConnectionState::Closing;
}

void TTcpTransport::CloseAll() {
    closeFd(FListenFd);
    FListenPort = 0;
    FFailedConnects.clear();
    std::vector<TConnectionId> ids;
    for (auto& [id, conn] : FConnections) ids.push_back(id);
    for (TConnectionId id : ids) Close(id);
}

void TTcpTransport::SetReceiving(TConnectionId id, bool receiving) {
    auto found = FConnections.find(id);
    if (found != FConnections.end()) found->second.FPaused = !receiving;
}

std::string TTcpTransport::PeerAddress(TConnectionId id) const {
    auto found = FConnections.find(id);
    return found == FConnections.end() ? std::string() : found->second.FPeer;
}

size_t TTcpTransport::WaitingBytes(TConnectionId id) const {
    auto found = FConnections.find(id);
    if (found == FConnections.end()) return 0;
    return found->second.FOut.size() - found->second.FOutPos;
}

TConnectionId TTcpTransport::addConnection(int fd, TConnectionState state, std::string peer) {
    const TConnectionId id = FNextId++;
    TConnection conn;
    conn.FFd = fd;
    conn.FState = state;
    conn.FPeer = std::move(peer);
    FConnections.emplace(id, std::move(conn));
    return id;
}

void TTcpTransport::dropConnection(TConnectionId id) {
    auto found = FConnections.find(id);
    if (found == FConnections.end()) return;
    closeFd(found->second.FFd);
    FConnections.erase(found);
}

void TTcpTransport::serviceListener() {
    for (int accepted = 0; accepted < acceptsPerPoll; ++accepted) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int fd = accept4(FListenFd, reinterpret_cast<sockaddr*>(&peer), &length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors. Connections we closed that are only
                // waiting for their peer to close too are given up first;
                // without any, accepting rests a while (the connections
                // wait in the system's queue, nothing is dropped).
                if (cutDrainingConnections() > 0) continue;
                FAcceptResumes = std::chrono::steady_clock::now() + acceptRetryDelay;
                FAcceptResting = true;
            }
            return;  // nothing more waiting, or a passing error: try at the next poll
        }
        setNoDelay(fd);
        const TConnectionId id = addConnection(fd, TConnectionState::Open, addressText(peer));
        if (FEvents) FEvents->TransportConnected(id);
        if (FListenFd < 0) return;  // the handler stopped listening
    }
}

size_t TTcpTransport::cutDrainingConnections() {
    std::vector<TConnectionId> drained;
    for (auto& [id, conn] : FConnections)
        if (conn.FState == TConnectionState::Draining) drained.push_back(id);
    // Everything was written and the end of it announced: the peer has it
    // all or will not read it, so this costs nothing but the wait.
    for (TConnectionId id : drained) dropConnection(id);
    return drained.size();
}

void TTcpTransport::serviceConnection(TConnectionId id, short revents) {
    auto found = FConnections.find(id);
    if (found == FConnections.end()) return;
    TConnection& conn = found->second;

    switch (conn.FState) {
        case TConnectionState::Connecting: {
            if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return;
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(conn.FFd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            if (error != 0) {
                failWith(error);
                dropConnection(id);
                if (FEvents) FEvents->TransportError(id, TTransportError::ConnectFailed);
                return;
            }
            conn.FState = TConnectionState::Open;
            if (FEvents) FEvents->TransportConnected(id);
            return;
        }
        case TConnectionState::Broken:
            dropConnection(id);
            if (FEvents) FEvents->TransportDisconnected(id);
            return;
        case TConnectionState::Closing:
            if (!flush(conn) || (revents & (POLLERR | POLLHUP))) {
                dropConnection(id);
                return;
            }
            if (conn.FOutPos == conn.FOut.size()) beginDrain(conn);
            return;
        case TConnectionState::Draining: {
            uint8_t scratch[drainChunkBytes];
            for (;;) {
                ssize_t got = ::recv(conn.FFd, scratch, sizeof scratch, MSG_DONTWAIT);
                if (got > 0) continue;
                if (got < 0 && errno == EINTR) continue;
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
                dropConnection(id);  // the peer closed, or the connection failed
                return;
            }
        }
        case TConnectionState::Open:
            break;
    }

    if ((revents & POLLOUT) && !flush(conn)) {
        dropConnection(id);
        if (FEvents) FEvents->TransportDisconnected(id);
        return;
    }
    if (!(revents & (POLLIN | POLLERR | POLLHUP))) return;

    uint8_t buffer[readChunkBytes];
    size_t budget = readBudgetPerPoll;
    while (budget > 0) {
        found = FConnections.find(id);
        if (found == FConnections.end() || found->second.FState != TConnectionState::Open ||
            found->second.FPaused)
            return;
        ssize_t got = ::recv(found->second.FFd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            budget -= std::min(budget, static_cast<size_t>(got));
            if (FEvents) FEvents->TransportData(id, buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        bool failed = got < 0;
        dropConnection(id);
        if (FEvents) {
            if (failed) FEvents->TransportError(id, TTransportError::Broken);
            FEvents->TransportDisconnected(id);
        }
        return;
    }
}

void TTcpTransport::Poll(int timeoutMs) {
    if (!FFailedConnects.empty()) {
        std::vector<TConnectionId> failed;
        failed.swap(FFailedConnects);
        for (TConnectionId id : failed)
            if (FEvents) FEvents->TransportError(id, TTransportError::ConnectFailed);
        timeoutMs = 0;
    }

    // Closed connections that cannot finish in time are cut off.
    uint32_t now = FClock.Now();
    std::vector<TConnectionId> expired;
    for (auto& [id, conn] : FConnections) {
        bool closing =
            conn.FState == TConnectionState::Closing || conn.FState == TConnectionState::Draining;
        if (closing && now - conn.FCloseStart > FCloseTimeout) expired.push_back(id);
        if (conn.FState == TConnectionState::Broken) timeoutMs = 0;
    }
    for (TConnectionId id : expired) dropConnection(id);

    std::vector<pollfd> fds;
    std::vector<TConnectionId> ids;
    if (FAcceptResting) {
        const auto left = FAcceptResumes - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            FAcceptResting = false;
        } else {
            // Waiting no longer than the rest, so accepting resumes on time.
            const int leftMs =
                static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
            if (timeoutMs < 0 || timeoutMs > leftMs) timeoutMs = leftMs;
        }
    }
    if (FListenFd >= 0 && !FAcceptResting) {
        fds.push_back({FListenFd, POLLIN, 0});
        ids.push_back(NoConnection);
    }
    for (auto& [id, conn] : FConnections) {
        short events = 0;
        switch (conn.FState) {
            case TConnectionState::Connecting:
                events = POLLOUT;
                break;
            case TConnectionState::Open:
                // A paused connection is left in the system's buffer, so
                // TCP's window holds its sender back.
                events = conn.FPaused ? 0 : POLLIN;
                if (conn.FOutPos < conn.FOut.size()) events |= POLLOUT;
                break;
            case TConnectionState::Closing:
                events = POLLOUT;
                break;
            case TConnectionState::Draining:
                events = POLLIN;
                break;
            case TConnectionState::Broken:
                events = 0;
                break;
        }
        fds.push_back({conn.FFd, events, 0});
        ids.push_back(id);
    }
    if (fds.empty() && !FAcceptResting) return;

    int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    if (ready < 0) return;  // interrupted: the caller polls again

    // The open connections first, the new ones after them.
    bool listenerReady = false;
    for (size_t i = 0; i < fds.size(); ++i) {
        TConnectionId id = ids[i];
        if (id == NoConnection) {
            listenerReady = (fds[i].revents & POLLIN) != 0;
            continue;
        }
        auto found = FConnections.find(id);
        if (found == FConnections.end()) continue;  // closed by a handler meanwhile
        if (fds[i].revents != 0 || found->second.FState == TConnectionState::Broken)
            serviceConnection(id, fds[i].revents);
    }
    if (listenerReady && FListenFd >= 0) serviceListener();
}

std::string LocalHostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string FirstIPv4Address() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string loopback;
    std::string result;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        std::string text = addressText(*reinterpret_cast<const sockaddr_in*>(entry->ifa_addr));
        if (text.empty()) continue;
        if (text.rfind("127.", 0) == 0) {
            if (loopback.empty()) loopback = text;
            continue;
        }
        result = text;
        break;
    }
    freeifaddrs(list);
    return result.empty() ? loopback : result;
}

// The first IPv4 address of a host name or a dotted address. False, with
// the resolver's reason, when there is none.
bool ResolveIPv4(const std::string& name, std::string& address, std::string& reason) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (error != 0 || found == nullptr) {
        reason = error != 0 ? ::gai_strerror(error) : "no IPv4 address";
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = ::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) != nullptr;
    ::freeaddrinfo(found);
    if (!ok) {
        reason = "no IPv4 address";
        return false;
    }
    address = text;
    return true;
}
