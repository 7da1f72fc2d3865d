#pragma once
// A slow network on loopback, for tests and benchmarks of admission: a TCP
// forwarder on its own thread that listens on 127.0.0.1 and passes every
// connection on to a target port, holding each chunk it reads for a fixed
// delay before writing it to the other side, in both directions. A guest
// that connects to the relay instead of the host sees a round trip of twice
// the delay. The relay's outgoing connections leave from a source address
// of the caller's choice (anything in 127.0.0.0/8), so the host can tell
// the relayed guest from other loopback peers.
//
// Test support only: header-only so that tests/ and bench/ share it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class TDelayingRelay {
public:
    // Forwards to 127.0.0.1:targetPort, each way after `oneWay`; outgoing
    // connections leave from `sourceAddress`.
    TDelayingRelay(uint16_t targetPort, std::chrono::microseconds oneWay,
                   std::string sourceAddress = "127.0.0.1")
        : FTargetPort(targetPort), FDelay(oneWay), FSource(std::move(sourceAddress)) {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback("127.0.0.1", 0);
        if (FListen < 0 ||
            ::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(FListen, 64) != 0)
            return;
        socklen_t length = sizeof address;
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
        if (::pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) return;
        FThread = std::thread([this] { run(); });
    }
    ~TDelayingRelay() {
        FStop = true;
        if (FWake[1] >= 0) {
            const char byte = 0;
            [[maybe_unused]] ssize_t written = ::write(FWake[1], &byte, 1);
        }
        if (FThread.joinable()) FThread.join();
        for (int fd : {FListen, FWake[0], FWake[1]})
            if (fd >= 0) ::close(fd);
        for (auto& pair : FPairs)
            for (TSide& side : pair->sides)
                if (side.fd >= 0) ::close(side.fd);
    }
    TDelayingRelay(const TDelayingRelay&) = delete;
    TDelayingRelay& operator=(const TDelayingRelay&) = delete;

    // Where guests connect instead of the host; 0 when the relay could not start.
    uint16_t Port() const { return FPort; }
    // Connections passed on so far.
    int Relayed() const { return FRelayed; }

    static sockaddr_in loopback(const std::string& text, uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, text.c_str(), &address.sin_addr);
        return address;
    }

private:
    using TSteady = std::chrono::steady_clock;
    // What one side read, to be written to the other side once it is due;
    // an empty chunk carries the end of the stream.
    struct TChunk {
        TSteady::time_point due;
        std::vector<uint8_t> bytes;
        size_t written = 0;
    };
    struct TSide {
        int fd = -1;
        bool ended = false;       // read its end of stream
        std::deque<TChunk> toIt;  // waiting to be written to this side
        bool shut = false;        // its writing half is shut
    };
    struct TPair {
        TSide sides[2];  // 0: the guest, 1: the target
        bool dead = false;
    };

    void accept() {
        for (;;) {
            int client = ::accept4(FListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0) return;
            int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in source = loopback(FSource, 0);
            sockaddr_in target = loopback("127.0.0.1", FTargetPort);
            if (server < 0 ||
                ::bind(server, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
                ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
                if (server >= 0) ::close(server);
                ::close(client);
                continue;
            }
            ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
            int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto pair = std::make_unique<TPair>();
            pair->sides[0].fd = client;
            pair->sides[1].fd = server;
            FPairs.push_back(std::move(pair));
            ++FRelayed;
        }
    }

    // Reads what a side has and queues it, delayed, for the other side.
    void readSide(TPair& pair, int from, TSteady::time_point now) {
        TSide& side = pair.sides[from];
        TSide& other = pair.sides[1 - from];
        uint8_t buffer[16384];
        for (;;) {
            ssize_t got = ::recv(side.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                other.toIt.push_back({now + FDelay, {buffer, buffer + got}, 0});
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (got < 0 && errno == EINTR) continue;
            side.ended = true;  // its end of stream, or a failure: passed on as an end
            other.toIt.push_back({now + FDelay, {}, 0});
            return;
        }
    }

    // Writes what is due to a side; false when the side failed.
    bool writeSide(TSide& side, TSteady::time_point now) {
        while (!side.toIt.empty() && side.toIt.front().due <= now) {
            TChunk& chunk = side.toIt.front();
            if (chunk.bytes.empty()) {
                if (!side.shut) ::shutdown(side.fd, SHUT_WR);
                side.shut = true;
                side.toIt.pop_front();
                continue;
            }
            ssize_t sent = ::send(side.fd, chunk.bytes.data() + chunk.written,
                                  chunk.bytes.size() - chunk.written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0) return false;
            chunk.written += static_cast<size_t>(sent);
            if (chunk.written == chunk.bytes.size()) side.toIt.pop_front();
        }
        return true;
    }

    void run() {
        while (!FStop) {
            const TSteady::time_point now = TSteady::now();
            // Write what is due, then drop pairs that are done.
            TSteady::time_point next = now + std::chrono::milliseconds(50);
            for (auto& pair : FPairs) {
                for (TSide& side : pair->sides) {
                    if (!writeSide(side, now)) pair->dead = true;
                    if (!side.toIt.empty()) next = std::min(next, side.toIt.front().due);
                }
                const bool bothShut = pair->sides[0].shut && pair->sides[1].shut;
                if (pair->dead || bothShut) {
                    for (TSide& side : pair->sides) {
                        ::close(side.fd);
                        side.fd = -1;
                    }
                    pair->dead = true;
                }
            }
            std::erase_if(FPairs, [](const std::unique_ptr<TPair>& pair) { return pair->dead; });

            std::vector<pollfd> fds{{FListen, POLLIN, 0}, {FWake[0], POLLIN, 0}};
            std::vector<std::pair<TPair*, int>> owners;
            for (auto& pair : FPairs)
                for (int s = 0; s < 2; ++s) {
                    TSide& side = pair->sides[s];
                    short events = side.ended ? 0 : POLLIN;
                    if (!side.toIt.empty() && side.toIt.front().due <= now) events |= POLLOUT;
                    // A side with nothing to watch is left out: an ended
                    // stream would report its hang-up on every wait.
                    fds.push_back({events != 0 ? side.fd : -1, events, 0});
                    owners.emplace_back(pair.get(), s);
                }
            const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::max(next - TSteady::now(), TSteady::duration::zero()));
            timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                             static_cast<long>(wait.count() % 1000000000)};
            if (::ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0) continue;
            const TSteady::time_point arrived = TSteady::now();
            for (size_t i = 2; i < fds.size(); ++i) {
                auto [pair, s] = owners[i - 2];
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !pair->sides[s].ended)
                    readSide(*pair, s, arrived);
            }
            if (fds[0].revents & POLLIN) accept();
        }
    }

    uint16_t FTargetPort;
    std::chrono::microseconds FDelay;
    std::string FSource;
    int FListen = -1;
    int FWake[2] = {-1, -1};
    uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FRelayed{0};
    std::vector<std::unique_ptr<TPair>> FPairs;
    std::thread FThread;
};
