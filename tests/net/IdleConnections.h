#pragma once
// Connections that hold a host's door without logging in, for tests and
// benchmarks of admission over loopback: raw non-blocking sockets to a port
// on 127.0.0.1, each leaving from a source address of its own choosing
// (anything in 127.0.0.0/8, so one process can stand for many computers).
// They send nothing unless told to and read and discard whatever comes;
// the caller polls them, and may have each one that the host closes opened
// again at once from the same address.
//
// Test support only: header-only so that tests/ and bench/ share it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

// The i-th of a range of loopback source addresses, from 127.0.1.1 on (so
// never 127.0.0.1, where the honest guests of the tests come from).
inline std::string LoopbackSource(int index) {
    return "127.0." + std::to_string(1 + index / 250) + "." + std::to_string(1 + index % 250);
}

class TIdleConnections {
public:
    struct TConnection {
        int fd = -1;
        std::string source;
        bool closed = false;  // the host closed it (or it never connected)
        int opened = 0;       // how often it was opened
    };

    explicit TIdleConnections(uint16_t port) : FPort(port) {}
    ~TIdleConnections() {
        for (TConnection& connection : FConnections)
            if (connection.fd >= 0) ::close(connection.fd);
    }
    TIdleConnections(const TIdleConnections&) = delete;
    TIdleConnections& operator=(const TIdleConnections&) = delete;

    // Opens one more connection from `source`; returns its index.
    size_t Open(const std::string& source) {
        FConnections.push_back({-1, source, false, 0});
        connect(FConnections.back());
        return FConnections.size() - 1;
    }
    // Opens `count` connections, each from a source of its own starting at
    // LoopbackSource(firstSource), or all from that one when `oneSource`.
    void OpenMany(int count, int firstSource, bool oneSource) {
        for (int i = 0; i < count; ++i)
            Open(LoopbackSource(oneSource ? firstSource : firstSource + i));
    }

    // Sends raw bytes on one connection (a login started, say).
    bool Send(size_t index, const void* data, size_t size) {
        TConnection& connection = FConnections[index];
        if (connection.fd < 0) return false;
        return ::send(connection.fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT) ==
               static_cast<ssize_t>(size);
    }

    // Reads and discards what arrived and notes the connections the host
    // closed; with `reconnect` each of them is opened again at once.
    void Poll(bool reconnect) {
        std::vector<pollfd> fds;
        std::vector<size_t> which;
        for (size_t i = 0; i < FConnections.size(); ++i) {
            if (FConnections[i].fd < 0) continue;
            fds.push_back({FConnections[i].fd, POLLIN, 0});
            which.push_back(i);
        }
        if (!fds.empty() && ::poll(fds.data(), fds.size(), 0) > 0) {
            for (size_t k = 0; k < fds.size(); ++k) {
                if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                TConnection& connection = FConnections[which[k]];
                uint8_t scratch[4096];
                for (;;) {
                    ssize_t got = ::recv(connection.fd, scratch, sizeof scratch, MSG_DONTWAIT);
                    if (got > 0) continue;
                    if (got < 0 && errno == EINTR) continue;
                    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                    ::close(connection.fd);
                    connection.fd = -1;
                    connection.closed = true;
                    ++FClosed;
                    break;
                }
            }
        }
        if (!reconnect) return;
        for (TConnection& connection : FConnections)
            if (connection.fd < 0) connect(connection);
    }

    const TConnection& At(size_t index) const { return FConnections[index]; }
    size_t Count() const { return FConnections.size(); }
    // Connections open now, made in all, and closed by the other end in all.
    int OpenNow() const {
        int count = 0;
        for (const TConnection& connection : FConnections) count += connection.fd >= 0 ? 1 : 0;
        return count;
    }
    int Made() const { return FMade; }
    int Closed() const { return FClosed; }

private:
    void connect(TConnection& connection) {
        connection.closed = false;
        connection.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (connection.fd < 0) {
            connection.closed = true;
            return;
        }
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, connection.source.c_str(), &source.sin_addr);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(FPort);
        ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
        if (::bind(connection.fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
            (::connect(connection.fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 &&
             errno != EINPROGRESS)) {
            ::close(connection.fd);
            connection.fd = -1;
            connection.closed = true;
            return;
        }
        ++connection.opened;
        ++FMade;
    }

    uint16_t FPort;
    std::vector<TConnection> FConnections;
    int FMade = 0;
    int FClosed = 0;
};
