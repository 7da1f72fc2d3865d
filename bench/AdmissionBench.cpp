// How long a guest that knows the password waits to be admitted while an
// attacker without it tries to hold the door shut, over loopback TCP in this
// process: a host session, the guest's session and the attacker's raw
// connections, each on its own transport, all on the real clock (the
// handshake runs on the 250 ms tick, so an undisturbed admission takes a few
// ticks).
//
// The attacker's connections come from loopback addresses of their own
// (127.0.1.x, see tests/net/IdleConnections.h), the guest from 127.0.0.1,
// so the host sees two computers as it would on a real network.
//
// Attacks (the arguments):
// - Burst/N/A: N connections opened at once just before the guest connects,
//   and kept coming while it is admitted (up to 2N); none of them ever logs
//   in. A = 1: all from one address; A = 0: each from an address of its own.
// - Reconnect: one idle connection that opens again whenever the host
//   closes it.
// - None: no attack, for comparison.
// - IdleAndFlood/N: N idle connections from one address kept open (each one
//   the host closes is opened again) while a guest admitted before floods
//   the host with small fills on its own layer, as fast as its cycle sends
//   them.
// - SlowLink/N/R/A: N idle connections that reconnect as soon as the host
//   closes them, while the guest sits behind a delaying relay of R ms round
//   trip (tests/net/DelayingRelay.h); A as for Burst. A guest whose try is
//   closed before it is admitted tries again at once, for up to 10 s.
// - FileLimit/N/L: N connections opened at once by another process that
//   never reads nor closes them, with the host's open-file soft limit at L
//   (0: raised to the hard limit, as the programs do at start).
//
// Reported: "admit s", from the guest's first connect to its picture being
// open (goal: under 2 s; a guest that never got in counts the whole 10 s of
// trying), "tries" the guest's connects, "got in" whether it was admitted
// at all, and "attack conns", the connections the attacker made. Left out:
// real packet loss and jitter (the relay delays every chunk alike), and the
// system's own limits on connections per second.
//
// BM_LateJoinCatchUp/N: the host has drawn N pen and watercolour strokes
// (16 points each, random sizes) on a 600 x 600 picture before a guest
// joins. The guest is sent the picture's history and applies it before
// anything else. Reported: "join s", from the connect until the history is
// applied (the handshake's ticks included); "catch-up s", from the guest's
// picture being set up until the history is applied (what has not arrived
// yet received meanwhile);
// "history KB"; and "replay s", the same history replayed offline in one go,
// which is what applying it costs without the network.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRandom.h"
#include "brush/Stroke.h"
#include "document/Texts.h"
#include "net/NetSession.h"
#include "platform/TcpTransport.h"
#include "tests/net/DelayingRelay.h"
#include "tests/net/IdleConnections.h"

namespace {

using TSteady = std::chrono::steady_clock;

// Gives up (and reports an error) after this long.
constexpr auto kWaitLimit = std::chrono::seconds(60);

// A host of two members on a free port of loopback, its password "right",
// on a square picture of the given side.
TNetSettings hostSettings(int layersPerMember, int side) {
    TNetSettings settings;
    settings.UserName = "host";
    settings.Password = "right";
    settings.Port = 0;
    settings.MaxMembers = 2;
    settings.LayersPerMember = layersPerMember;
    settings.Width = settings.Height = side;
    return settings;
}

enum class TAttack { None, Burst, Reconnect, IdleAndFlood, SlowLink };

// Records a flooding guest writes per cycle: small fills on its own layer,
// each a whole record the host must check, relay and apply.
constexpr int kFloodRecordsPerCycle = 200;
// A guest whose tries are all closed gives up after this long.
constexpr auto kTryingLimit = std::chrono::seconds(10);
// The reconnecting connections hold the door this long before the guest
// first tries, so that it meets the attack in its steady state.
constexpr auto kAttackLead = std::chrono::milliseconds(200);

// One try of the guest: its transport and session.
struct TGuestTry {
    TTcpTransport transport;
    TNetSession session{transport};
};

void runAdmission(benchmark::State& state, TAttack attack) {
    const int burst = static_cast<int>(state.range(0));
    const int roundTripMs = attack == TAttack::SlowLink ? static_cast<int>(state.range(1)) : 0;
    const bool oneAddress = attack == TAttack::Burst      ? state.range(1) != 0
                            : attack == TAttack::SlowLink ? state.range(2) != 0
                                                          : true;
    double totalSeconds = 0, connections = 0, tries = 0, gotIn = 0;
    for (auto _ : state) {
        TTcpTransport hostTransport;
        hostTransport.FBindAddress = "127.0.0.1";
        TNetSession host(hostTransport);
        TNetSettings settings = hostSettings(1, 64);
        if (attack == TAttack::IdleAndFlood) settings.MaxMembers = 3;
        if (!host.StartHost(settings)) {
            state.SkipWithError("cannot listen");
            return;
        }
        const uint16_t port = hostTransport.ListeningPort();
        TIdleConnections attacker(port);
        std::unique_ptr<TDelayingRelay> relay;
        if (attack == TAttack::SlowLink)
            relay = std::make_unique<TDelayingRelay>(
                port, std::chrono::microseconds(roundTripMs * 1000 / 2));
        TNetSettings join;
        join.UserName = "guest";
        join.Password = "right";
        join.Address = "127.0.0.1";
        join.Port = relay ? relay->Port() : port;

        // The flooding guest is a member before the attack begins.
        TTcpTransport floodTransport;
        TNetSession flooder(floodTransport);
        auto flood = [&] {
            TCanvasState* canvas = flooder.Canvas();
            if (!flooder.PictureOpen() || canvas == nullptr) return;
            const int layer = flooder.LocalMember() * canvas->LayersPerMember();
            for (int i = 0; i < kFloodRecordsPerCycle; ++i)
                canvas->FillRectangle(layer, i % 60, i % 50, 4, 4, 0x102030u * (i % 7));
        };
        auto pollAll = [&](TTcpTransport* guestTransport, TNetSession* guest) {
            hostTransport.Poll(0);
            host.Cycle();
            attacker.Poll(attack != TAttack::Burst);
            if (attack == TAttack::IdleAndFlood) {
                floodTransport.Poll(0);
                flood();
                flooder.Cycle();
            }
            if (guestTransport) guestTransport->Poll(0);
            if (guest) guest->Cycle();
        };
        if (attack == TAttack::IdleAndFlood) {
            TNetSettings floodJoin = join;
            floodJoin.UserName = "flooder";
            flooder.StartGuest(floodJoin);
            const auto since = TSteady::now();
            while (!flooder.PictureOpen()) {
                if (flooder.Finished() || TSteady::now() - since > kWaitLimit) {
                    state.SkipWithError("the flooding guest was not admitted");
                    return;
                }
                pollAll(&floodTransport, nullptr);
            }
            attacker.OpenMany(burst, 0, true);
        }

        if (attack == TAttack::Burst) attacker.OpenMany(burst, 0, oneAddress);
        if (attack == TAttack::Reconnect) attacker.OpenMany(1, 0, true);
        if (attack == TAttack::SlowLink) {
            attacker.OpenMany(burst, 0, oneAddress);
            const auto lead = TSteady::now();
            while (TSteady::now() - lead < kAttackLead) pollAll(nullptr, nullptr);
        }
        auto guest = std::make_unique<TGuestTry>();
        const auto start = TSteady::now();
        guest->session.StartGuest(join);
        int guestTries = 1;
        bool admitted = true;
        while (!guest->session.PictureOpen()) {
            if (attack == TAttack::SlowLink && TSteady::now() - start > kTryingLimit) {
                admitted = false;
                break;
            }
            if (guest->session.Finished() || TSteady::now() - start > kWaitLimit) {
                if (attack == TAttack::SlowLink) {
                    // Closed before it got in: it tries again.
                    guest = std::make_unique<TGuestTry>();
                    guest->session.StartGuest(join);
                    ++guestTries;
                    continue;
                }
                std::string why = "the guest was not admitted:";
                for (const std::string& line : guest->session.State().FMessages) why += " " + line;
                state.SkipWithError(why.c_str());
                return;
            }
            if (attack == TAttack::Burst && attacker.Made() < 2 * burst) {
                const int more = std::min(4, 2 * burst - attacker.Made());
                attacker.OpenMany(more, oneAddress ? 0 : attacker.Made(), oneAddress);
            }
            if (attack == TAttack::IdleAndFlood && attacker.OpenNow() < burst)
                attacker.OpenMany(std::min(4, burst - attacker.OpenNow()), 0, true);
            pollAll(&guest->transport, &guest->session);
        }
        const auto done = TSteady::now();
        totalSeconds += std::chrono::duration<double>(done - start).count();
        connections += attacker.Made();
        tries += guestTries;
        gotIn += admitted ? 1 : 0;
        state.SetIterationTime(std::chrono::duration<double>(done - start).count());
        guest->session.Stop();
        flooder.Stop();
        host.Stop();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["admit s"] = totalSeconds / runs;
    state.counters["attack conns"] = connections / runs;
    state.counters["tries"] = tries / runs;
    state.counters["got in"] = gotIn / runs;
}

void BM_AdmissionUnderBurst(benchmark::State& state) {
    runAdmission(state, TAttack::Burst);
}
void BM_AdmissionWithReconnectingIdle(benchmark::State& state) {
    runAdmission(state, TAttack::Reconnect);
}
void BM_AdmissionUndisturbed(benchmark::State& state) {
    runAdmission(state, TAttack::None);
}
void BM_AdmissionUnderIdleAndFlood(benchmark::State& state) {
    runAdmission(state, TAttack::IdleAndFlood);
}
void BM_AdmissionBehindSlowLink(benchmark::State& state) {
    runAdmission(state, TAttack::SlowLink);
}

// The attack of FileLimit/N/L: another process opens N connections to the
// port at once and then only holds them, so every one the host closes
// keeps its descriptor until the host gives up on it.
void BM_AdmissionUnderBurstAtFileLimit(benchmark::State& state) {
    const int burst = static_cast<int>(state.range(0));
    const rlim_t softLimit = static_cast<rlim_t>(state.range(1));
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    double totalSeconds = 0;
    for (auto _ : state) {
        rlimit limit = saved;
        limit.rlim_cur = softLimit > 0 ? std::min(softLimit, saved.rlim_max) : saved.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        TTcpTransport hostTransport;
        hostTransport.FBindAddress = "127.0.0.1";
        TNetSession host(hostTransport);
        if (!host.StartHost(hostSettings(1, 64))) {
            state.SkipWithError("cannot listen");
            break;
        }
        const uint16_t port = hostTransport.ListeningPort();
        int ready[2];
        int hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            // The attacker has descriptors enough for all its connections.
            ::setrlimit(RLIMIT_NOFILE, &saved);
            ::close(ready[0]);
            ::close(hold[1]);
            TIdleConnections attacker(port);
            attacker.OpenMany(burst, 0, true);
            const char byte = 1;
            [[maybe_unused]] ssize_t written = ::write(ready[1], &byte, 1);
            char scratch;
            while (::read(hold[0], &scratch, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        char byte;
        [[maybe_unused]] ssize_t got = ::read(ready[0], &byte, 1);
        ::close(ready[0]);

        TGuestTry guest;
        TNetSettings join;
        join.UserName = "guest";
        join.Password = "right";
        join.Address = "127.0.0.1";
        join.Port = port;
        const auto start = TSteady::now();
        guest.session.StartGuest(join);
        bool admitted = true;
        while (!guest.session.PictureOpen()) {
            if (guest.session.Finished() || TSteady::now() - start > kWaitLimit) {
                admitted = false;
                break;
            }
            hostTransport.Poll(1);
            host.Cycle();
            guest.transport.Poll(0);
            guest.session.Cycle();
        }
        const auto done = TSteady::now();
        ::close(hold[1]);
        ::waitpid(child, nullptr, 0);
        guest.session.Stop();
        host.Stop();
        if (!admitted) {
            state.SkipWithError("the guest was not admitted");
            break;
        }
        totalSeconds += std::chrono::duration<double>(done - start).count();
        state.SetIterationTime(std::chrono::duration<double>(done - start).count());
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    state.counters["admit s"] = totalSeconds / static_cast<double>(state.iterations());
    state.counters["soft limit"] = static_cast<double>(softLimit > 0 ? softLimit : saved.rlim_max);
}

// The host's strokes before anybody joins.
void drawStrokes(TCanvasState& canvas, int strokes) {
    TRandom random(77);
    for (int s = 0; s < strokes; ++s) {
        TStroke brush;
        const int kind = s % 4 == 3 ? kBrushWatercolour : kBrushPen;
        brush.ApplyDefaults(kind);
        brush.SetKind(kind);
        brush.SetColor(random.Next() & 0xFFFFFFu);
        brush.SetWidth(random.Range(2.0f, 14.0f));
        float x = random.Range(20.0f, 580.0f);
        float y = random.Range(20.0f, 580.0f);
        canvas.BeginLocalStroke(brush, x, y, 0.5f, s % 2);
        for (int p = 1; p < 16; ++p) {
            x = std::clamp(x + random.Range(-12.0f, 12.0f), 5.0f, 595.0f);
            y = std::clamp(y + random.Range(-12.0f, 12.0f), 5.0f, 595.0f);
            canvas.AddLocalStrokePoint(x, y, random.Range(0.2f, 1.0f));
        }
        canvas.FinishLocalStroke();
    }
}

void BM_LateJoinCatchUp(benchmark::State& state) {
    const int strokes = static_cast<int>(state.range(0));
    double join = 0, catchUp = 0, replay = 0, historyBytes = 0;
    for (auto _ : state) {
        TTcpTransport hostTransport;
        hostTransport.FBindAddress = "127.0.0.1";
        TNetSession host(hostTransport);
        if (!host.StartHost(hostSettings(2, 600))) {
            state.SkipWithError("cannot listen");
            return;
        }
        drawStrokes(*host.Canvas(), strokes);
        TTcpTransport guestTransport;
        TNetSession guest(guestTransport);
        TNetSettings joinAs;
        joinAs.UserName = "late";
        joinAs.Password = "right";
        joinAs.Address = "127.0.0.1";
        joinAs.Port = hostTransport.ListeningPort();
        const auto start = TSteady::now();
        auto opened = start;
        // The picture opens and begins with the history in one step.
        const std::string catchingUp = Text(TTextId::NetCatchingUp);
        guest.State().FOnMessage = [&](const std::string& line) {
            if (line == catchingUp) opened = TSteady::now();
        };
        guest.StartGuest(joinAs);
        while (!guest.PictureOpen() || guest.CatchingUpHistory()) {
            if (guest.Finished() || TSteady::now() - start > kWaitLimit) {
                state.SkipWithError("the guest did not catch up");
                return;
            }
            hostTransport.Poll(0);
            host.Cycle();
            guestTransport.Poll(0);
            guest.Cycle();
        }
        const auto done = TSteady::now();
        join += std::chrono::duration<double>(done - start).count();
        catchUp += std::chrono::duration<double>(done - opened).count();
        state.SetIterationTime(std::chrono::duration<double>(done - opened).count());
        // The same history, replayed offline.
        const TEventLog& merged = host.Canvas()->MergedLog();
        historyBytes += merged.FLog.WritePos();
        TEventLog history;
        history.FLog.WriteBytes(merged.FLog.Memory(), merged.FLog.WritePos());
        TCanvasState offline;
        const auto replayStart = TSteady::now();
        if (!offline.ReplayHistory(history)) {
            state.SkipWithError("the history does not replay");
            return;
        }
        replay += std::chrono::duration<double>(TSteady::now() - replayStart).count();
        guest.Stop();
        host.Stop();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["join s"] = join / runs;
    state.counters["catch-up s"] = catchUp / runs;
    state.counters["history KB"] = historyBytes / runs / 1024.0;
    state.counters["replay s"] = replay / runs;
}

}  // namespace

BENCHMARK(BM_LateJoinCatchUp)
    ->Arg(200)
    ->Arg(2000)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdmissionUndisturbed)
    ->Arg(0)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdmissionUnderBurst)
    ->Args({400, 1})
    ->Args({2000, 1})
    ->Args({2000, 0})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdmissionUnderIdleAndFlood)
    ->Arg(0)
    ->Arg(200)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdmissionWithReconnectingIdle)
    ->Arg(1)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdmissionBehindSlowLink)
    ->ArgsProduct({{8, 32}, {5, 20}, {1, 0}})
    // More addresses than waiting places: what such an attacker still does.
    ->Args({128, 5, 0})
    ->Args({128, 20, 0})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdmissionUnderBurstAtFileLimit)
    ->Args({2000, 1024})
    ->Args({2000, 0})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
