// What a hostile member or a crowd of idle connections does to a shared
// picture of four members, 4 layers each, 3000 x 3000, over loopback TCP.
//
// The host is a TNetSession on its own transport in a process of its own
// (this program started again for it), so its memory is read alone from
// /proc/<pid>/status and a host that stalls cannot stall the benchmark: every wait has a deadline,
// and the host is killed after the row. The members, in this process, each on a thread of its own:
// - "drawer", a TNetSession guest that draws pen strokes on its own layers
//   at a painter's pace (one stroke point every 8 ms) and applies everything
//   the others send, as a member's program does;
// - "probe", a guest written from the wire format that sends a chat line
//   every 10 ms and reads everything it is sent as fast as it can;
// - "joiner", a TNetSession guest that tries to join during the attack,
//   again as soon as a try ends without the picture, until the row ends;
// - the attacker, also written from the wire format; it too reads
//   everything it is sent as fast as it can.
//
// Rows (one run each; pick one with --benchmark_filter=):
// - BM_Quiet: the full room without an attack (the attacker sends nothing),
//   for comparison.
// - BM_PolygonFlood: the attacker sends fill-polygon records of 16,000
//   corners all on one pixel of its own layer, as fast as its socket takes
//   them.
// - BM_ExpensiveRecords/mixed:0: the attacker fills its own layer once, then
//   sends inverts of it (4 bytes each) as fast as its socket takes them;
//   mixed:1 inverts, 180-degree turns, offsets, mirrors and undos in turn.
// These rows last 16 s: for the first 8 s the room is full (host, drawer,
// probe, attacker); then the probe leaves and the joiner, on loopback, has
// the last 8 s to take its place.
// - BM_IdleReconnect/conns/rtt/sources: `conns` connections that connect and
//   never log in, each opened again as soon as the host closes it, all from
//   one loopback address other than the members' (sources:1) or from one
//   address each (sources = conns: many machines), for 11 s. After 1 s the
//   joiner tries to join through the tests' delaying relay
//   (tests/net/DelayingRelay.h), which holds every chunk for half the round
//   trip `rtt` (ms) in each direction (rtt:0: straight to the host on
//   loopback), and has the remaining 10 s. The probe stays; there is no
//   hostile member.
//
// Reported, from the attack's start to its end:
// - "host MB": the host's peak resident memory (VmHWM); "host +MB" its growth
//   during the attack (the peak minus the resident memory at the start).
// - "longest ms": the longest host Cycle() call, one still running at the
//   end counted up to then; "longest at s" when it began (the joiner comes
//   at 8 s in a full room, at 1 s in the idle rows).
// - "stop s": from asking the host to stop after the row (as Ctrl+C on the
//   command-line host does: TNetSession::Stop) until it has; "host stopped"
//   0 when it had not within kHostStopLimit ("stop s" is then that limit)
//   and was killed.
// - "probe p50 ms" / "probe p99 ms": from a probe line's making to the
//   drawer's chat showing it, what a member sees; "probe lost": lines made
//   that the drawer never showed (the last 10 of the row not counted).
//   "reader p50 ms" / "reader p99 ms": the same lines as the attacker's
//   connection read them, the relay alone without any member's applying.
// - "admit s": from the joiner's first connect to its picture being open;
//   "admitted" 0 when that did not happen within the row ("admit s" is then
//   the time it had: "never within admit s"); "caught up s": until the
//   picture drawn before it was applied too; "tries": connections it made.
// - "drawer kept", "probe kept" (up to its leaving), "joiner kept" (once
//   admitted): 1 when that honest member's connection lasted; "attacker
//   kept": the hostile member's did. The drawer's last notices are printed
//   on stderr when it is lost.
// - "log MB": the host's merged log at the end; "attack MB": what the
//   attacker's socket took; "attack conns": connections the crowd made.
//
// Left out: the memory and time of the members in this process, saving,
// and whether the host's picture after stopping would verify (nothing is saved).
// Figures of runs are in bench/README.md.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRandom.h"
#include "bench/BenchStrokes.h"
#include "brush/Stroke.h"
#include "document/EventLog.h"
#include "net/NetSession.h"
#include "platform/TcpTransport.h"
#include "tests/net/DelayingRelay.h"

namespace {

using TSteady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kMembers = 4;
constexpr int kLayersPerMember = 4;
constexpr int kCanvasSide = 3000;
const char* const kPassword = "bench";
const char* const kHostAddress = "127.0.0.1";

// Every wait for a member of the room before the attack.
constexpr auto kSetUpLimit = 20s;
// The attacks of a full room: the probe's part, then the joiner's.
constexpr auto kProbePhase = 8s;
constexpr auto kJoinPhase = 8s;
// The idle attack: the joiner starts after kJoinDelay and has until the end.
constexpr auto kIdleAttack = 11s;
constexpr auto kJoinDelay = 1s;
constexpr auto kProbeInterval = 10ms;
// After a row: how long the host may take to stop before it is killed.
constexpr auto kHostStopLimit = 3s;

// The drawer's strokes: enough at one point per 8 ms to outlast any row.
constexpr int kDrawerStrokes = 150;
constexpr int kPointsPerStroke = 16;
constexpr int kPolygonCorners = 16000;

double secondsOf(TSteady::duration span) {
    return std::chrono::duration<double>(span).count();
}
int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(TSteady::now().time_since_epoch())
        .count();
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    rank = std::clamp<size_t>(rank, 1, values.size());
    return values[rank - 1];
}

// ------------------------------------------------------------ wire format

void putInt(std::vector<uint8_t>& out, int32_t value) {
    for (int b = 0; b < 4; ++b)
        out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * b)));
}
int32_t intAt(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}
void putMessage(std::vector<uint8_t>& out, int32_t type, int32_t sender, int32_t target,
                const uint8_t* payload, int32_t length) {
    putInt(out, type);
    putInt(out, sender);
    putInt(out, target);
    putInt(out, length);
    out.insert(out.end(), payload, payload + length);
}
// A member's data stream cut into data messages for everybody.
std::vector<uint8_t> dataMessages(int32_t sender, const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at < stream.size(); at += TShareProtocol::MaxPayload) {
        const size_t length =
            std::min(stream.size() - at, static_cast<size_t>(TShareProtocol::MaxPayload));
        putMessage(out, TShareProtocol::MsgData, sender, TShareProtocol::TargetAll,
                   stream.data() + at, static_cast<int32_t>(length));
    }
    return out;
}
std::vector<uint8_t> logBytes(const TEventLog& log) {
    return std::vector<uint8_t>(log.FLog.Memory(), log.FLog.Memory() + log.FLog.WritePos());
}

// The probe's chat text is "q<sequence> <steady clock ns when made>": the
// ms since it was made, or -1 for any other text.
double probeLineMs(const std::string& text) {
    if (text.size() < 2 || text[0] != 'q') return -1;
    char* end = nullptr;
    std::strtoll(text.c_str() + 1, &end, 10);
    if (end == nullptr || *end != ' ') return -1;
    const long long made = std::strtoll(end + 1, nullptr, 10);
    return static_cast<double>(nowNs() - made) / 1e6;
}

// ------------------------------------------------------------ sockets

sockaddr_in loopback(const char* address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    return to;
}
// A non-blocking connection begun from `source` (any loopback address) to
// the host; -1 when it cannot even begin.
int beginConnect(const char* source, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Small messages go out at once, as the program's own connections send.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const sockaddr_in from = loopback(source, 0);
    const sockaddr_in to = loopback(kHostAddress, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
         errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// ------------------------------------------------------------ the host

// What the host process and the benchmark share (an anonymous shared page).
struct THostShared {
    std::atomic<int> ready{0};  // 1 listening, -1 could not start
    std::atomic<int> stop{0};
    std::atomic<int64_t> stopAskedNs{0};
    std::atomic<int64_t> stoppedNs{0};  // 0 until TNetSession::Stop returned
    std::atomic<int> port{0};
    // Cycles that start after this count towards the longest.
    std::atomic<int64_t> markNs{0};
    std::atomic<int64_t> cycleStartNs{0};  // 0 between calls
    std::atomic<int64_t> longestNs{0};
    std::atomic<int64_t> longestStartNs{0};  // when the longest call began
    std::atomic<int64_t> mergedBytes{0};
    std::atomic<int64_t> cycles{0};
};

// The environment variable that makes a run of this program a host: the
// number of the descriptor of the page it shares with the benchmark.
const char* const kHostVariable = "QUILLORA_ATTACKBENCH_HOST";

// Resident memory of a process in KB: VmRSS or VmHWM; -1 when unknown.
long memoryKb(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
    return -1;
}

class THostProcess {
public:
    pid_t FPid = -1;
    THostShared* FShared = nullptr;

    // Starts the host as a fresh run of this program (see main), so that its
    // memory is its own and not this process's; false when it cannot start.
    bool Start() {
        const int fd = ::memfd_create("attackbench-host", 0);
        if (fd < 0 || ::ftruncate(fd, sizeof(THostShared)) != 0) return false;
        void* page =
            ::mmap(nullptr, sizeof(THostShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (page == MAP_FAILED) {
            ::close(fd);
            return false;
        }
        FShared = new (page) THostShared;
        // Everything the new run needs is made before the fork.
        const std::string variable = std::string(kHostVariable) + "=" + std::to_string(fd);
        std::vector<char*> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
        environment.push_back(const_cast<char*>(variable.c_str()));
        environment.push_back(nullptr);
        char name[] = "bench_AttackBench";
        char* const arguments[] = {name, nullptr};
        std::fflush(nullptr);
        FPid = ::fork();
        if (FPid == 0) {
            // A benchmark that dies takes its host with it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::execve("/proc/self/exe", arguments, environment.data());
            ::_exit(127);
        }
        ::close(fd);
        if (FPid < 0) return false;
        const auto deadline = TSteady::now() + 5s;
        while (FShared->ready.load() == 0 && TSteady::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return FShared->ready.load() == 1;
    }
    uint16_t Port() const { return static_cast<uint16_t>(FShared->port.load()); }
    void Mark() {
        FShared->longestNs.store(0);
        FShared->markNs.store(nowNs());
    }
    // The longest Cycle() call since Mark, a call still running counted up
    // to now, and when it began (seconds after Mark).
    void Longest(double& ms, double& atSeconds) const {
        int64_t longest = FShared->longestNs.load();
        int64_t began = FShared->longestStartNs.load();
        const int64_t start = FShared->cycleStartNs.load();
        const int64_t mark = FShared->markNs.load();
        if (start != 0 && start >= mark && nowNs() - start > longest) {
            longest = nowNs() - start;
            began = start;
        }
        ms = static_cast<double>(longest) / 1e6;
        atSeconds = longest > 0 ? static_cast<double>(began - mark) / 1e9 : 0;
    }
    // Seconds the host took to stop, negative when it did not stop within
    // kHostStopLimit; it is killed then.
    double Stop() {
        if (FPid <= 0) return 0;
        FShared->stopAskedNs.store(nowNs());
        FShared->stop.store(1);
        const auto deadline = TSteady::now() + kHostStopLimit;
        bool exited = false;
        while (!exited && TSteady::now() < deadline) {
            exited = ::waitpid(FPid, nullptr, WNOHANG) == FPid;
            if (!exited) std::this_thread::sleep_for(1ms);
        }
        if (!exited) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        FPid = -1;
        const int64_t stopped = FShared->stoppedNs.load();
        if (!exited || stopped == 0) return -1;
        return static_cast<double>(stopped - FShared->stopAskedNs.load()) / 1e9;
    }
    ~THostProcess() {
        Stop();
        if (FShared) ::munmap(FShared, sizeof(THostShared));
    }

    // The host's run, in the process started for it; never returns.
    [[noreturn]] static void Serve(THostShared& shared) {
        {
            TTcpTransport transport;
            transport.FBindAddress = kHostAddress;
            TNetSession host(transport);
            TNetSettings settings;
            settings.UserName = "host";
            settings.Password = kPassword;
            settings.Port = 0;
            settings.Width = settings.Height = kCanvasSide;
            settings.MaxMembers = kMembers;
            settings.LayersPerMember = kLayersPerMember;
            if (!host.StartHost(settings)) {
                shared.ready.store(-1);
                ::_exit(1);
            }
            shared.port.store(transport.ListeningPort());
            shared.ready.store(1);
            // A benchmark that died leaves no host behind for long.
            const auto deadline = TSteady::now() + 10min;
            while (shared.stop.load() == 0 && TSteady::now() < deadline) {
                transport.Poll(1);
                const int64_t start = nowNs();
                shared.cycleStartNs.store(start);
                host.Cycle();
                const int64_t end = nowNs();
                shared.cycleStartNs.store(0);
                if (start >= shared.markNs.load() && end - start > shared.longestNs.load()) {
                    shared.longestNs.store(end - start);
                    shared.longestStartNs.store(start);
                }
                if (const TCanvasState* canvas = host.Canvas())
                    shared.mergedBytes.store(canvas->MergedLog().FLog.WritePos());
                shared.cycles.fetch_add(1);
            }
            host.Stop();
            shared.stoppedNs.store(nowNs());
            // Out at once: taking the picture apart is no part of the row.
            ::_exit(0);
        }
    }
};

// ------------------------------------------------------------ wire guests

// A guest written from the wire format on a thread of its own: it logs in,
// reads everything it is sent as fast as it can, and once admitted and told
// to begin sends what its role makes (FMake is asked whenever less than
// 64 KB wait to go out).
class TWireGuest {
public:
    std::string FName;
    std::function<void(std::vector<uint8_t>& out, int32_t id, TSteady::time_point now)> FMake;
    std::atomic<bool> FAdmitted{false};
    std::atomic<bool> FRefused{false};
    std::atomic<bool> FClosed{false};  // the host closed the connection
    std::atomic<bool> FBegin{false};
    std::atomic<bool> FLeave{false};  // closes its connection and ends
    std::atomic<int64_t> FSentBytes{0};
    int32_t FId = -1;
    // The probe's chat lines as this connection read them (read after Join).
    std::vector<double> FProbeMs;

    explicit TWireGuest(std::string name) : FName(std::move(name)) {}
    ~TWireGuest() { Join(); }
    void Start(uint16_t port, TSteady::time_point deadline) {
        FThread = std::thread([this, port, deadline] { run(port, deadline); });
    }
    void Join() {
        FLeave.store(true);
        if (FThread.joinable()) FThread.join();
    }

private:
    std::thread FThread;

    void run(uint16_t port, TSteady::time_point deadline) {
        const int fd = beginConnect(kHostAddress, port);
        if (fd < 0) {
            FClosed.store(true);
            return;
        }
        std::vector<uint8_t> in, out;
        size_t outPos = 0;
        std::vector<uint8_t> answer;
        std::vector<uint8_t> chunk(256 << 10);
        while (!FLeave.load() && TSteady::now() < deadline) {
            pollfd entry{fd, POLLIN, 0};
            if (outPos < out.size()) entry.events |= POLLOUT;
            ::poll(&entry, 1, 1);
            if (entry.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                    FClosed.store(true);
                    break;
                }
                if (got > 0) in.insert(in.end(), chunk.data(), chunk.data() + got);
            }
            // Whole messages: the welcome is answered with the login, the
            // host's first data bytes are the answer; the rest is read only.
            size_t at = 0;
            while (in.size() - at >= TShareProtocol::HeaderSize) {
                const uint8_t* header = in.data() + at;
                const int32_t type = intAt(header), sender = intAt(header + 4),
                              length = intAt(header + 12);
                if (length < 0 || length > TShareProtocol::MaxPayload) {
                    FClosed.store(true);
                    break;
                }
                if (in.size() - at < static_cast<size_t>(TShareProtocol::HeaderSize + length))
                    break;
                const uint8_t* payload = header + TShareProtocol::HeaderSize;
                if (type == TShareProtocol::MsgWelcome && sender == 0 && length == 4 && FId < 0) {
                    FId = intAt(payload);
                    uint8_t login[TShareProtocol::LoginSize] = {};
                    std::memcpy(login, FName.data(), std::min<size_t>(FName.size(), 15));
                    std::memcpy(login + 16, kPassword, std::strlen(kPassword));
                    putMessage(out, TShareProtocol::MsgLogin, FId, 0, login, sizeof login);
                } else if (type == TShareProtocol::MsgData && sender == 0 &&
                           answer.size() < TShareProtocol::AnswerSize) {
                    answer.insert(answer.end(), payload, payload + length);
                    if (answer.size() >= 8) {
                        if (intAt(answer.data() + 4) == 0)
                            FAdmitted.store(true);
                        else
                            FRefused.store(true);
                    }
                } else if (type == TShareProtocol::MsgChat) {
                    const double ms = probeLineMs(std::string(payload, payload + length));
                    if (ms >= 0) FProbeMs.push_back(ms);
                }
                at += static_cast<size_t>(TShareProtocol::HeaderSize + length);
            }
            if (FClosed.load()) break;
            in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
            if (FAdmitted.load() && FBegin.load() && FMake && out.size() - outPos < (64 << 10))
                FMake(out, FId, TSteady::now());
            if (outPos < out.size()) {
                const ssize_t sent =
                    ::send(fd, out.data() + outPos, out.size() - outPos, MSG_NOSIGNAL);
                if (sent > 0) {
                    outPos += static_cast<size_t>(sent);
                    FSentBytes.fetch_add(sent);
                } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                    FClosed.store(true);
                    break;
                }
                if (outPos == out.size() || outPos > (1 << 20)) {
                    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outPos));
                    outPos = 0;
                }
            }
        }
        ::close(fd);
    }
};

// The attacker's records, cut into messages once, sent over and over.
class TRepeatingStream {
public:
    std::vector<uint8_t> FOnce;    // sent first (may be empty)
    std::vector<uint8_t> FRepeat;  // then this, again and again
    bool FStarted = false;
    void Make(std::vector<uint8_t>& out) {
        if (!FStarted) {
            out.insert(out.end(), FOnce.begin(), FOnce.end());
            FStarted = true;
        }
        out.insert(out.end(), FRepeat.begin(), FRepeat.end());
    }
};

std::vector<uint8_t> polygonFlood(int32_t id) {
    TEventLog log;
    const std::vector<TEventPoint> corners(kPolygonCorners, TEventPoint{40, 40});
    for (int i = 0; i < 4; ++i)
        log.PutFillPolygonColor(id * kLayersPerMember, 0x203040u + static_cast<uint32_t>(i),
                                corners.data(), kPolygonCorners);
    return dataMessages(id, logBytes(log));
}

std::vector<uint8_t> layerFill(int32_t id) {
    TEventLog log;
    log.PutFillRectangle(id * kLayersPerMember, 0, 0, kCanvasSide, kCanvasSide, 0x336699u);
    return dataMessages(id, logBytes(log));
}

// A whole message of whole-layer records on the member's first layer.
std::vector<uint8_t> layerEdits(int32_t id, bool mixed) {
    const int layer = id * kLayersPerMember;
    TEventLog log;
    while (log.FLog.WritePos() < TShareProtocol::MaxPayload - 16) {
        if (!mixed) {
            log.PutLayerNegaPosi(layer);
            continue;
        }
        log.PutLayerNegaPosi(layer);
        log.PutLayerRotate180(layer);
        log.PutOffsetLayer(layer, 7, 5);
        log.PutLayerMirror(layer);
        log.PutUndoLayer(layer);
    }
    return dataMessages(id, logBytes(log));
}

// ------------------------------------------------------------ the idle crowd

// Connections that never log in, each opened again as soon as it is closed,
// from the given loopback addresses in turn.
class TIdleCrowd {
public:
    std::atomic<int64_t> FMade{0};
    void Start(uint16_t port, int count, int sources, TSteady::time_point deadline) {
        FThread = std::thread([=, this] { run(port, count, sources, deadline); });
    }
    void Join() {
        FStop.store(true);
        if (FThread.joinable()) FThread.join();
    }
    ~TIdleCrowd() { Join(); }

private:
    std::thread FThread;
    std::atomic<bool> FStop{false};

    void run(uint16_t port, int count, int sources, TSteady::time_point deadline) {
        std::vector<std::string> addresses;
        for (int s = 0; s < sources; ++s)
            addresses.push_back(sources == 1 ? "127.0.0.2"
                                             : "127.0.1." + std::to_string(1 + s % 250));
        std::vector<pollfd> fds(static_cast<size_t>(count), pollfd{-1, POLLIN, 0});
        auto open = [&](size_t i) {
            fds[i].fd = beginConnect(addresses[i % addresses.size()].c_str(), port);
            if (fds[i].fd >= 0) FMade.fetch_add(1);
        };
        for (size_t i = 0; i < fds.size(); ++i) open(i);
        uint8_t sink[4096];
        while (!FStop.load() && TSteady::now() < deadline) {
            ::poll(fds.data(), fds.size(), 1);
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].fd < 0) {
                    open(i);
                    continue;
                }
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t got = ::recv(fds[i].fd, sink, sizeof sink, 0);
                if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR))) continue;
                ::close(fds[i].fd);
                open(i);
            }
        }
        for (pollfd& entry : fds)
            if (entry.fd >= 0) ::close(entry.fd);
    }
};

// ------------------------------------------------------------ session guests

// The drawer's strokes as an event file in a scratch folder.
class TDrawingFile {
public:
    std::string FPath;
    TDrawingFile() {
        char pattern[] = "/tmp/quillora-attackbench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        FFolder = pattern;
        TEventLog log;
        log.PutNewCanvas(kCanvasSide, kCanvasSide);
        TRandom random(2024);
        TRandomStrokes strokes;
        strokes.FStrokes = kDrawerStrokes;
        strokes.FPointsPerStroke = kPointsPerStroke;
        strokes.FLayers = kLayersPerMember;
        strokes.FSide = kCanvasSide;
        strokes.FMargin = 40.0f;
        strokes.FMaxWidth = 30.0f;
        strokes.FStep = 25.0f;
        strokes.Put(log, random);
        log.AppendEndMark();
        const std::string path = FFolder + "/drawer.wpe";
        if (log.SaveEventFile(path)) FPath = path;
    }
    ~TDrawingFile() {
        if (!FPath.empty()) std::remove(FPath.c_str());
        if (!FFolder.empty()) ::rmdir(FFolder.c_str());
    }
    TDrawingFile(const TDrawingFile&) = delete;
    TDrawingFile& operator=(const TDrawingFile&) = delete;

private:
    std::string FFolder;
};

const TDrawingFile& drawingFile() {
    static TDrawingFile file;
    return file;
}

// A TNetSession guest on a thread of its own. It tries to join (again after
// each try that ends without the picture when `retry`), then runs its
// update cycle until told to end; the drawer draws once told to begin and
// times the probe's chat lines.
class TSessionGuest {
public:
    std::string FName;
    bool FRetry = false;
    std::string FDrawing;  // an event file drawn as own input once begun
    std::atomic<bool> FBegin{false};
    std::atomic<bool> FOpen{false};      // the picture is open
    std::atomic<bool> FCaughtUp{false};  // and the history applied
    std::atomic<bool> FLostAfterOpen{false};
    std::atomic<int> FTries{0};
    TSteady::time_point FOpenedAt, FCaughtUpAt;
    std::vector<double> FProbeMs;  // read after Join
    int64_t FProbeLines = 0;
    std::vector<std::string> FNotices;

    explicit TSessionGuest(std::string name) : FName(std::move(name)) {}
    ~TSessionGuest() { Join(); }
    void Start(uint16_t port, TSteady::time_point deadline) {
        FThread = std::thread([this, port, deadline] { run(port, deadline); });
    }
    void Join() {
        FEnd.store(true);
        if (FThread.joinable()) FThread.join();
    }

private:
    std::thread FThread;
    std::atomic<bool> FEnd{false};

    void noteChat(const std::string& line) {
        // A chat line shows as "[name] text"; anything else is a notice,
        // kept to tell why a member was lost.
        const size_t at = line.find("] ");
        const double ms = line.empty() || line[0] != '[' || at == std::string::npos
                              ? -1
                              : probeLineMs(line.substr(at + 2));
        if (ms >= 0) {
            FProbeMs.push_back(ms);
            ++FProbeLines;
        } else if (!line.empty()) {
            FNotices.push_back(line);
        }
    }

    void run(uint16_t port, TSteady::time_point deadline) {
        TNetSettings join;
        join.UserName = FName;
        join.Password = kPassword;
        join.Address = kHostAddress;
        join.Port = port;
        while (!FEnd.load() && TSteady::now() < deadline) {
            auto transport = std::make_unique<TTcpTransport>();
            auto session = std::make_unique<TNetSession>(*transport);
            session->State().FOnMessage = [this](const std::string& line) { noteChat(line); };
            ++FTries;
            session->StartGuest(join);
            bool drawing = false;
            while (!FEnd.load() && TSteady::now() < deadline && !session->Finished()) {
                transport->Poll(1);
                session->Cycle();
                if (!FOpen.load() && session->PictureOpen()) {
                    FOpenedAt = TSteady::now();
                    FOpen.store(true);
                }
                if (FOpen.load() && !FCaughtUp.load() && !session->CatchingUpHistory()) {
                    FCaughtUpAt = TSteady::now();
                    FCaughtUp.store(true);
                }
                if (!drawing && FBegin.load() && session->PictureOpen() && !FDrawing.empty())
                    drawing = session->LoadDrawing(FDrawing);
            }
            if (FOpen.load()) {
                // Admitted once: a connection that ended is a member lost.
                if (session->Finished()) FLostAfterOpen.store(true);
                // Left without Stop: applying what waits could take long.
                break;
            }
            if (!FRetry) break;
        }
    }
};

// ------------------------------------------------------------ one row

enum class TAttack { None, Polygons, Inverts, Mixed, Idle };

struct TRowResult {
    std::string error;
    double hostMb = 0, hostGrowthMb = 0, longestMs = 0, longestAtSeconds = 0;
    double stopSeconds = 0;  // negative: not stopped in time
    std::vector<double> probeMs, readerMs;
    int64_t probeSent = 0, probeShown = 0;
    bool admitted = false;
    double admitSeconds = 0, caughtUpSeconds = 0;
    int tries = 0;
    bool drawerKept = true, probeKept = true, joinerKept = true, attackerKept = false;
    double logMb = 0, attackMb = 0;
    int64_t attackConns = 0;
    double rowSeconds = 0;
};

// Why a session guest's connection ended, on stderr beside the row.
void tellLoss(const TSessionGuest& guest) {
    std::string why;
    for (size_t i = guest.FNotices.size() > 3 ? guest.FNotices.size() - 3 : 0;
         i < guest.FNotices.size(); ++i)
        why += " " + guest.FNotices[i];
    std::fprintf(stderr, "  the %s lost its connection:%s\n", guest.FName.c_str(), why.c_str());
}

TRowResult runRow(TAttack attack, int idleConns = 0, int rttMs = 0, int sources = 1) {
    TRowResult result;
    THostProcess host;
    if (!host.Start()) {
        result.error = "the host could not start";
        return result;
    }
    const uint16_t port = host.Port();
    const bool fullRoom = attack != TAttack::Idle;
    const auto attackLength = fullRoom ? kProbePhase + kJoinPhase : kIdleAttack;
    const auto hardDeadline = TSteady::now() + kSetUpLimit * 3 + attackLength;

    auto waitFor = [](const std::function<bool()>& done) {
        const auto limit = TSteady::now() + kSetUpLimit;
        while (!done()) {
            if (TSteady::now() > limit) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    };

    // The room, one member after the other: drawer, probe and, in a full
    // room, the attacker (silent in the quiet row).
    TSessionGuest drawer("drawer");
    drawer.FDrawing = drawingFile().FPath;
    drawer.Start(port, hardDeadline);
    if (!waitFor([&] { return drawer.FCaughtUp.load(); })) {
        result.error = "the drawer was not admitted";
        return result;
    }
    int64_t probeSequence = 0;
    TWireGuest probe("probe");
    TSteady::time_point nextProbe;
    probe.FMake = [&](std::vector<uint8_t>& out, int32_t id, TSteady::time_point now) {
        if (nextProbe == TSteady::time_point{}) nextProbe = now;
        if (now < nextProbe) return;
        // Paced from the first line; a line held up moves the rest on.
        nextProbe = std::max(nextProbe + kProbeInterval, now);
        const std::string text =
            "q" + std::to_string(probeSequence++) + " " + std::to_string(nowNs());
        putMessage(out, TShareProtocol::MsgChat, id, TShareProtocol::TargetAll,
                   reinterpret_cast<const uint8_t*>(text.data()),
                   static_cast<int32_t>(text.size()));
    };
    probe.Start(port, hardDeadline);
    if (!waitFor([&] {
            return probe.FAdmitted.load() || probe.FRefused.load() || probe.FClosed.load();
        }) ||
        !probe.FAdmitted.load()) {
        result.error = "the probe was not admitted";
        return result;
    }
    TRepeatingStream stream;
    TWireGuest attacker("attacker");
    if (fullRoom) {
        if (attack != TAttack::None)
            attacker.FMake = [&](std::vector<uint8_t>& out, int32_t id, TSteady::time_point) {
                if (stream.FRepeat.empty()) {
                    if (attack == TAttack::Polygons) {
                        stream.FRepeat = polygonFlood(id);
                    } else {
                        stream.FOnce = layerFill(id);
                        stream.FRepeat = layerEdits(id, attack == TAttack::Mixed);
                    }
                }
                stream.Make(out);
            };
        attacker.Start(port, hardDeadline);
        if (!waitFor([&] {
                return attacker.FAdmitted.load() || attacker.FRefused.load() ||
                       attacker.FClosed.load();
            }) ||
            !attacker.FAdmitted.load()) {
            result.error = "the attacker was not admitted";
            return result;
        }
    }
    // Let the joins' layer resets settle everywhere.
    std::this_thread::sleep_for(500ms);

    const long rssBefore = memoryKb(host.FPid, "VmRSS");
    host.Mark();
    const auto start = TSteady::now();
    const auto end = start + attackLength;
    drawer.FBegin.store(true);
    probe.FBegin.store(true);
    attacker.FBegin.store(true);
    TIdleCrowd crowd;
    std::unique_ptr<TDelayingRelay> relay;
    TSessionGuest joiner("joiner");
    joiner.FRetry = true;
    if (attack == TAttack::Idle) {
        if (idleConns > 0) crowd.Start(port, idleConns, sources, end);
        uint16_t joinPort = port;
        if (rttMs > 0) {
            relay = std::make_unique<TDelayingRelay>(port, std::chrono::microseconds(rttMs * 500));
            if (relay->Port() == 0) {
                result.error = "the relay could not listen";
                return result;
            }
            joinPort = relay->Port();
        }
        std::this_thread::sleep_until(start + kJoinDelay);
        joiner.Start(joinPort, end);
    } else {
        std::this_thread::sleep_until(start + kProbePhase);
        probe.FBegin.store(false);
        result.probeKept = !probe.FClosed.load();
        probe.Join();
        joiner.Start(port, end);
    }
    const auto joinStart = TSteady::now();
    std::this_thread::sleep_until(end);

    // The figures at the attack's end, before anything stops.
    host.Longest(result.longestMs, result.longestAtSeconds);
    const long peak = memoryKb(host.FPid, "VmHWM");
    result.hostMb = static_cast<double>(peak) / 1024.0;
    result.hostGrowthMb = static_cast<double>(peak - rssBefore) / 1024.0;
    result.logMb = static_cast<double>(host.FShared->mergedBytes.load()) / (1 << 20);
    result.attackerKept = attacker.FAdmitted.load() && !attacker.FClosed.load();
    if (attack == TAttack::Idle) result.probeKept = !probe.FClosed.load();
    result.attackMb = static_cast<double>(attacker.FSentBytes.load()) / (1 << 20);
    result.attackConns = crowd.FMade.load();
    result.probeSent = probeSequence;
    result.rowSeconds = secondsOf(TSteady::now() - start);

    probe.Join();
    attacker.Join();
    crowd.Join();
    joiner.Join();
    drawer.Join();
    relay.reset();
    result.stopSeconds = host.Stop();

    result.drawerKept = !drawer.FLostAfterOpen.load();
    result.joinerKept = !joiner.FLostAfterOpen.load();
    if (!result.drawerKept) tellLoss(drawer);
    if (!result.joinerKept) tellLoss(joiner);
    if (!result.probeKept) std::fprintf(stderr, "  the probe's connection was closed\n");
    result.probeMs = drawer.FProbeMs;
    result.probeShown = drawer.FProbeLines;
    result.readerMs = attacker.FProbeMs;
    result.tries = joiner.FTries.load();
    result.admitted = joiner.FOpen.load();
    result.admitSeconds = secondsOf((result.admitted ? joiner.FOpenedAt : end) - joinStart);
    result.caughtUpSeconds =
        secondsOf((joiner.FCaughtUp.load() ? joiner.FCaughtUpAt : end) - joinStart);
    return result;
}

void report(benchmark::State& state, const TRowResult& result, bool fullRoom) {
    state.counters["host MB"] = result.hostMb;
    state.counters["host +MB"] = result.hostGrowthMb;
    state.counters["longest ms"] = result.longestMs;
    state.counters["longest at s"] = result.longestAtSeconds;
    state.counters["host stopped"] = result.stopSeconds >= 0 ? 1 : 0;
    state.counters["stop s"] =
        result.stopSeconds >= 0 ? result.stopSeconds : secondsOf(kHostStopLimit);
    state.counters["probe p50 ms"] = percentile(result.probeMs, 0.50);
    state.counters["probe p99 ms"] = percentile(result.probeMs, 0.99);
    // Lines still on the way when the row ended count as lost only beyond
    // the last 10 (100 ms).
    state.counters["probe lost"] =
        static_cast<double>(std::max<int64_t>(0, result.probeSent - result.probeShown - 10));
    if (fullRoom) {
        state.counters["reader p50 ms"] = percentile(result.readerMs, 0.50);
        state.counters["reader p99 ms"] = percentile(result.readerMs, 0.99);
        state.counters["attacker kept"] = result.attackerKept ? 1 : 0;
        state.counters["attack MB"] = result.attackMb;
    } else {
        state.counters["attack conns"] = static_cast<double>(result.attackConns);
    }
    state.counters["admitted"] = result.admitted ? 1 : 0;
    state.counters["admit s"] = result.admitSeconds;
    state.counters["caught up s"] = result.caughtUpSeconds;
    state.counters["tries"] = result.tries;
    state.counters["drawer kept"] = result.drawerKept ? 1 : 0;
    state.counters["probe kept"] = result.probeKept ? 1 : 0;
    state.counters["joiner kept"] = result.admitted && result.joinerKept ? 1 : 0;
    state.counters["log MB"] = result.logMb;
}

void runAndReport(benchmark::State& state, TAttack attack, int conns = 0, int rtt = 0,
                  int sources = 1) {
    if (drawingFile().FPath.empty()) {
        state.SkipWithError("could not write the drawing");
        return;
    }
    for (auto _ : state) {
        const TRowResult result = runRow(attack, conns, rtt, sources);
        if (!result.error.empty()) {
            state.SkipWithError(result.error.c_str());
            return;
        }
        state.SetIterationTime(result.rowSeconds);
        report(state, result, attack != TAttack::Idle);
    }
}

void BM_Quiet(benchmark::State& state) {
    runAndReport(state, TAttack::None);
}
void BM_PolygonFlood(benchmark::State& state) {
    runAndReport(state, TAttack::Polygons);
}
void BM_ExpensiveRecords(benchmark::State& state) {
    runAndReport(state, state.range(0) ? TAttack::Mixed : TAttack::Inverts);
}
void BM_IdleReconnect(benchmark::State& state) {
    runAndReport(state, TAttack::Idle, static_cast<int>(state.range(0)),
                 static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
}

}  // namespace

BENCHMARK(BM_Quiet)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PolygonFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ExpensiveRecords)
    ->ArgName("mixed")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleReconnect)
    ->ArgNames({"conns", "rtt", "sources"})
    ->Args({0, 20, 1})
    ->Args({8, 0, 1})
    ->Args({8, 5, 1})
    ->Args({8, 20, 1})
    ->Args({32, 5, 1})
    ->Args({32, 20, 1})
    ->Args({32, 20, 32})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The usual benchmark main, unless this run is a host started by a row.
int main(int argc, char** argv) {
    if (const char* fdText = std::getenv(kHostVariable)) {
        const int fd = std::atoi(fdText);
        void* page =
            ::mmap(nullptr, sizeof(THostShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (page == MAP_FAILED) return 1;
        ::close(fd);
        THostProcess::Serve(*static_cast<THostShared*>(page));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
