// How long a guest that knows the password waits to be admitted while an
// attacker without it tries to hold the door shut, over loopback TCP in this
// process: a host session, the guest's session and the attacker's raw
// connections, each on its own transport, all on the real clock (the
// handshake runs on the 250 ms tick, so an undisturbed admission takes a few
// ticks).
//
// Attacks (the argument):
// - Burst/N: N connections opened at once just before the guest connects,
//   and kept coming while it is admitted; none of them ever logs in.
// - Reconnect: one idle connection that opens again whenever the host
//   closes it.
// - None: no attack, for comparison.
// - IdleAndFlood/N: N idle connections kept open (each one the host closes
//   is opened again) while a guest admitted before floods the host with
//   small fills on its own layer, as fast as its cycle sends them.
//
// Reported: "admit s", from the guest's connect to its picture being open
// (goal: under 2 s), and "attack conns", the connections the attacker made.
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

namespace {

using TSteady = std::chrono::steady_clock;

// Gives up (and reports an error) after this long.
constexpr auto kWaitLimit = std::chrono::seconds(60);

// Connections that never log in; they only count what happens to them.
struct TAttacker : TTransportEvents {
    TTcpTransport transport;
    int open = 0;
    int made = 0;
    void TransportConnected(TConnectionId) override {}
    void TransportDisconnected(TConnectionId) override { --open; }
    void TransportData(TConnectionId, const uint8_t*, size_t) override {}
    void TransportError(TConnectionId, TTransportError) override { --open; }
    TAttacker() { transport.SetEvents(this); }
    void Connect(uint16_t port, int count) {
        for (int i = 0; i < count; ++i)
            if (transport.Connect("127.0.0.1", port) != NoConnection) {
                ++open;
                ++made;
            }
    }
};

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

enum class TAttack { None, Burst, Reconnect, IdleAndFlood };

// Records a flooding guest writes per cycle: small fills on its own layer,
// each a whole record the host must check, relay and apply.
constexpr int kFloodRecordsPerCycle = 200;

void runAdmission(benchmark::State& state, TAttack attack) {
    const int burst = static_cast<int>(state.range(0));
    double totalSeconds = 0;
    double connections = 0;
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
        TAttacker attacker;
        TNetSettings join;
        join.UserName = "guest";
        join.Password = "right";
        join.Address = "127.0.0.1";
        join.Port = port;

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
        auto pollAll = [&](TTcpTransport& guestTransport, TNetSession* guest) {
            hostTransport.Poll(0);
            host.Cycle();
            attacker.transport.Poll(0);
            if (attack == TAttack::IdleAndFlood) {
                floodTransport.Poll(0);
                flood();
                flooder.Cycle();
            }
            guestTransport.Poll(0);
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
                pollAll(floodTransport, nullptr);
            }
            attacker.Connect(port, burst);
        }

        TTcpTransport guestTransport;
        if (attack == TAttack::Burst) attacker.Connect(port, burst);
        if (attack == TAttack::Reconnect) attacker.Connect(port, 1);
        TNetSession guest(guestTransport);
        const auto start = TSteady::now();
        guest.StartGuest(join);
        while (!guest.PictureOpen()) {
            if (guest.Finished() || TSteady::now() - start > kWaitLimit) {
                std::string why = "the guest was not admitted:";
                for (const std::string& line : guest.State().FMessages) why += " " + line;
                state.SkipWithError(why.c_str());
                return;
            }
            if (attack == TAttack::Burst && attacker.made < 2 * burst) attacker.Connect(port, 4);
            if (attack == TAttack::Reconnect && attacker.open <= 0) attacker.Connect(port, 1);
            if (attack == TAttack::IdleAndFlood && attacker.open < burst)
                attacker.Connect(port, std::min(4, burst - attacker.open));
            pollAll(guestTransport, &guest);
        }
        const auto admitted = TSteady::now();
        totalSeconds += std::chrono::duration<double>(admitted - start).count();
        connections += attacker.made;
        state.SetIterationTime(std::chrono::duration<double>(admitted - start).count());
        guest.Stop();
        flooder.Stop();
        host.Stop();
    }
    state.counters["admit s"] = totalSeconds / static_cast<double>(state.iterations());
    state.counters["attack conns"] = connections / static_cast<double>(state.iterations());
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
    ->Arg(400)
    ->Arg(2000)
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
