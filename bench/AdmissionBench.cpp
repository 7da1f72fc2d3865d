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
//
// Reported: "admit s", from the guest's connect to its picture being open
// (goal: under 2 s), and "attack conns", the connections the attacker made.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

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

enum class TAttack { None, Burst, Reconnect };

void runAdmission(benchmark::State& state, TAttack attack) {
    const int burst = static_cast<int>(state.range(0));
    double totalSeconds = 0;
    double connections = 0;
    for (auto _ : state) {
        TTcpTransport hostTransport;
        hostTransport.FBindAddress = "127.0.0.1";
        TNetSession host(hostTransport);
        TNetSettings settings;
        settings.UserName = "host";
        settings.Password = "right";
        settings.Port = 0;
        settings.MaxMembers = 2;
        settings.LayersPerMember = 1;
        settings.Width = settings.Height = 64;
        if (!host.StartHost(settings)) {
            state.SkipWithError("cannot listen");
            return;
        }
        const uint16_t port = hostTransport.ListeningPort();
        TAttacker attacker;
        auto pollAll = [&](TTcpTransport& guestTransport, TNetSession* guest) {
            hostTransport.Poll(0);
            host.Cycle();
            attacker.transport.Poll(0);
            guestTransport.Poll(0);
            if (guest) guest->Cycle();
        };

        TTcpTransport guestTransport;
        if (attack == TAttack::Burst) attacker.Connect(port, burst);
        if (attack == TAttack::Reconnect) attacker.Connect(port, 1);
        TNetSession guest(guestTransport);
        TNetSettings join;
        join.UserName = "guest";
        join.Password = "right";
        join.Address = "127.0.0.1";
        join.Port = port;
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
            pollAll(guestTransport, &guest);
        }
        const auto admitted = TSteady::now();
        totalSeconds += std::chrono::duration<double>(admitted - start).count();
        connections += attacker.made;
        state.SetIterationTime(std::chrono::duration<double>(admitted - start).count());
        guest.Stop();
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

}  // namespace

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
BENCHMARK(BM_AdmissionWithReconnectingIdle)
    ->Arg(1)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
