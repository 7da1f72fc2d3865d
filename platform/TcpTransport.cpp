#include "platform/TcpTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Bytes read from one connection in one poll at most, so that a fast sender
// cannot keep the loop from serving the others.
constexpr size_t readBudgetPerPoll = 1 << 20;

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
    for (auto& [id, conn] : FConnections) closeFd(conn.fd);
}

bool TTcpTransport::Listen(uint16_t port) {
    closeFd(FListenFd);
    FListenPort = 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, FBindAddress.c_str(), &address.sin_addr) != 1) return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        closeFd(fd);
        return false;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        FListenPort = ntohs(bound.sin_port);
    FListenFd = fd;
    return true;
}

TConnectionId TTcpTransport::Connect(const std::string& address, uint16_t port) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) return NoConnection;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return NoConnection;
    setNoDelay(fd);
    TConnectionId id = FNextId++;
    TConn conn;
    conn.fd = fd;
    conn.state = TConnState::Connecting;
    conn.peer = addressText(target);
    int result = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
    if (result != 0 && errno != EINPROGRESS) {
        // Refused at once (nothing listens on loopback, say): reported at the
        // next poll, like any other failed attempt.
        closeFd(fd);
        FFailedConnects.push_back(id);
        return id;
    }
    // Even an immediate success is reported from Poll, when the socket shows
    // itself writable.
    FConnections.emplace(id, std::move(conn));
    return id;
}

bool TTcpTransport::flush(TConn& conn) {
    while (conn.outPos < conn.out.size()) {
        ssize_t sent = ::send(conn.fd, conn.out.data() + conn.outPos, conn.out.size() - conn.outPos,
                              MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            conn.outPos += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return false;
    }
    if (conn.outPos == conn.out.size()) {
        conn.out.clear();
        conn.outPos = 0;
    } else if (conn.outPos >= 65536 && conn.outPos * 2 >= conn.out.size()) {
        conn.out.erase(conn.out.begin(),
                       conn.out.begin() + static_cast<std::ptrdiff_t>(conn.outPos));
        conn.outPos = 0;
    }
    return true;
}

bool TTcpTransport::Send(TConnectionId id, const uint8_t* data, size_t size) {
    auto found = FConnections.find(id);
    if (found == FConnections.end()) return false;
    TConn& conn = found->second;
    if (conn.state != TConnState::Open) return false;
    size_t waiting = conn.out.size() - conn.outPos;
    if (waiting > 0 && waiting + size > FSendLimit) return false;
    conn.out.insert(conn.out.end(), data, data + size);
    if (!flush(conn)) {
        // The bytes are taken; the connection is gone, which the next poll
        // reports as a disconnect.
        conn.state = TConnState::Broken;
    }
    return true;
}

void TTcpTransport::beginDrain(TConn& conn) {
    // Everything is written: say so, then read and discard until the peer
    // closes too. Closing with unread bytes in the system's buffer would
    // reset the connection and could destroy what we just sent.
    shutdown(conn.fd, SHUT_WR);
    conn.state = TConnState::Draining;
}

void TTcpTransport::Close(TConnectionId id) {
    auto found = FConnections.find(id);
    if (found == FConnections.end()) return;
    TConn& conn = found->second;
    if (conn.state == TConnState::Closing || conn.state == TConnState::Draining) return;
    if (conn.state == TConnState::Connecting || conn.state == TConnState::Broken) {
        dropConnection(id);
        return;
    }
    conn.closeStart = FClock.Now();
    if (!flush(conn)) {
        dropConnection(id);
        return;
    }
    if (conn.outPos == conn.out.size())
        beginDrain(conn);
    else
        conn.state = TConnState::Closing;
}

void TTcpTransport::CloseAll() {
    closeFd(FListenFd);
    FListenPort = 0;
    FFailedConnects.clear();
    std::vector<TConnectionId> ids;
    for (auto& [id, conn] : FConnections) ids.push_back(id);
    for (TConnectionId id : ids) Close(id);
}

std::string TTcpTransport::PeerAddress(TConnectionId id) const {
    auto found = FConnections.find(id);
    return found == FConnections.end() ? std::string() : found->second.peer;
}

size_t TTcpTransport::WaitingBytes(TConnectionId id) const {
    auto found = FConnections.find(id);
    if (found == FConnections.end()) return 0;
    return found->second.out.size() - found->second.outPos;
}

void TTcpTransport::dropConnection(TConnectionId id) {
    auto found = FConnections.find(id);
    if (found == FConnections.end()) return;
    closeFd(found->second.fd);
    FConnections.erase(found);
}

void TTcpTransport::serviceListener() {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int fd = accept4(FListenFd, reinterpret_cast<sockaddr*>(&peer), &length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;  // nothing more waiting, or a passing error: try at the next poll
        }
        setNoDelay(fd);
        TConnectionId id = FNextId++;
        TConn conn;
        conn.fd = fd;
        conn.state = TConnState::Open;
        conn.peer = addressText(peer);
        FConnections.emplace(id, std::move(conn));
        if (FEvents) FEvents->TransportConnected(id);
        if (FListenFd < 0) return;  // the handler stopped listening
    }
}

void TTcpTransport::serviceConnection(TConnectionId id, short revents) {
    auto found = FConnections.find(id);
    if (found == FConnections.end()) return;
    TConn& conn = found->second;

    switch (conn.state) {
        case TConnState::Connecting: {
            if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return;
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(conn.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            if (error != 0) {
                dropConnection(id);
                if (FEvents) FEvents->TransportError(id, TTransportError::ConnectFailed);
                return;
            }
            conn.state = TConnState::Open;
            if (FEvents) FEvents->TransportConnected(id);
            return;
        }
        case TConnState::Broken:
            dropConnection(id);
            if (FEvents) FEvents->TransportDisconnected(id);
            return;
        case TConnState::Closing:
            if (!flush(conn) || (revents & (POLLERR | POLLHUP))) {
                dropConnection(id);
                return;
            }
            if (conn.outPos == conn.out.size()) beginDrain(conn);
            return;
        case TConnState::Draining: {
            uint8_t scratch[4096];
            for (;;) {
                ssize_t got = ::recv(conn.fd, scratch, sizeof scratch, MSG_DONTWAIT);
                if (got > 0) continue;
                if (got < 0 && errno == EINTR) continue;
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
                dropConnection(id);  // the peer closed, or the connection failed
                return;
            }
        }
        case TConnState::Open:
            break;
    }

    if ((revents & POLLOUT) && !flush(conn)) {
        dropConnection(id);
        if (FEvents) FEvents->TransportDisconnected(id);
        return;
    }
    if (!(revents & (POLLIN | POLLERR | POLLHUP))) return;

    uint8_t buffer[65536];
    size_t budget = readBudgetPerPoll;
    while (budget > 0) {
        found = FConnections.find(id);
        if (found == FConnections.end() || found->second.state != TConnState::Open) return;
        ssize_t got = ::recv(found->second.fd, buffer, sizeof buffer, MSG_DONTWAIT);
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
        bool closing = conn.state == TConnState::Closing || conn.state == TConnState::Draining;
        if (closing && now - conn.closeStart > FCloseTimeout) expired.push_back(id);
        if (conn.state == TConnState::Broken) timeoutMs = 0;
    }
    for (TConnectionId id : expired) dropConnection(id);

    std::vector<pollfd> fds;
    std::vector<TConnectionId> ids;
    if (FListenFd >= 0) {
        fds.push_back({FListenFd, POLLIN, 0});
        ids.push_back(NoConnection);
    }
    for (auto& [id, conn] : FConnections) {
        short events = 0;
        switch (conn.state) {
            case TConnState::Connecting:
                events = POLLOUT;
                break;
            case TConnState::Open:
                events = POLLIN;
                if (conn.outPos < conn.out.size()) events |= POLLOUT;
                break;
            case TConnState::Closing:
                events = POLLOUT;
                break;
            case TConnState::Draining:
                events = POLLIN;
                break;
            case TConnState::Broken:
                events = 0;
                break;
        }
        fds.push_back({conn.fd, events, 0});
        ids.push_back(id);
    }
    if (fds.empty()) return;

    int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    if (ready < 0) return;  // interrupted: the caller polls again

    for (size_t i = 0; i < fds.size(); ++i) {
        TConnectionId id = ids[i];
        if (id == NoConnection) {
            if ((fds[i].revents & POLLIN) && FListenFd >= 0) serviceListener();
            continue;
        }
        auto found = FConnections.find(id);
        if (found == FConnections.end()) continue;  // closed by a handler meanwhile
        if (fds[i].revents != 0 || found->second.state == TConnState::Broken)
            serviceConnection(id, fds[i].revents);
    }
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
