// Admission over real loopback TCP while connections without the password
// hold the door: a guest on a slow network, a guest whose login comes in
// two parts, a flood from one address, and which waiting connection makes
// room for a newcomer. The attackers leave from loopback addresses of their
// own (127.0.1.x and up), so the host sees them as other computers.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/NetSession.h"
#include "net/ShareProtocol.h"
#include "platform/TcpTransport.h"
#include "tests/net/DelayingRelay.h"
#include "tests/net/IdleConnections.h"

namespace {

using TSteady = std::chrono::steady_clock;

// Every wait of these tests ends by then, passed or not.
constexpr auto kDeadline = std::chrono::seconds(15);

// ------------------------------------------------- a whole guest, slow link

struct TSlowLinkCase {
    const char* name;
    int roundTripMs;
    int idleConnections;
    bool oneAddress;
};

class SlowLinkAdmissionTest : public ::testing::TestWithParam<TSlowLinkCase> {};

// Idle connections that reconnect as soon as the host closes them, more of
// them than there used to be waiting places, and a real guest whose login
// comes a round trip after its welcome: it gets in at its first try.
TEST_P(SlowLinkAdmissionTest, GuestGetsInAtItsFirstTry) {
    const TSlowLinkCase& c = GetParam();
    TTcpTransport hostTransport;
    hostTransport.FBindAddress = "127.0.0.1";
    TNetSession host(hostTransport);
    TNetSettings settings;
    settings.UserName = "host";
    settings.Password = "right";
    settings.Port = 0;
    settings.MaxMembers = 2;
    settings.LayersPerMember = 1;
    settings.Width = settings.Height = 32;
    ASSERT_TRUE(host.StartHost(settings));
    const uint16_t port = hostTransport.ListeningPort();

    TIdleConnections idle(port);
    idle.OpenMany(c.idleConnections, 0, c.oneAddress);
    TDelayingRelay relay(port, std::chrono::microseconds(c.roundTripMs * 1000 / 2));
    ASSERT_NE(relay.Port(), 0);

    auto attack = [&] {
        hostTransport.Poll(0);
        host.Cycle();
        idle.Poll(true);
    };
    // The door is contested before the guest arrives.
    const auto lead = TSteady::now();
    while (TSteady::now() - lead < std::chrono::milliseconds(100)) attack();
    const int closedBefore = idle.Closed();

    TTcpTransport guestTransport;
    TNetSession guest(guestTransport);
    TNetSettings join;
    join.UserName = "slow";
    join.Password = "right";
    join.Address = "127.0.0.1";
    join.Port = relay.Port();
    guest.StartGuest(join);
    const auto start = TSteady::now();
    while (!guest.PictureOpen() && !guest.Finished() && TSteady::now() - start < kDeadline) {
        attack();
        guestTransport.Poll(0);
        guest.Cycle();
    }
    std::string messages;
    for (const std::string& line : guest.State().FMessages) messages += " [" + line + "]";
    EXPECT_TRUE(guest.PictureOpen()) << messages;
    EXPECT_FALSE(guest.Finished()) << messages;
    // Where they are more than their places (two for one address), the
    // host closes connections all the while.
    if (c.oneAddress || c.idleConnections > static_cast<int>(TShareProtocol::MaxPendingLogins)) {
        EXPECT_GT(idle.Closed(), closedBefore + c.idleConnections);
    }
    guest.Stop();
    host.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Admission, SlowLinkAdmissionTest,
    ::testing::Values(TSlowLinkCase{"RoundTrip5msTwelveIdleFromOneAddress", 5, 12, true},
                      TSlowLinkCase{"RoundTrip20msTwelveIdleFromOneAddress", 20, 12, true},
                      TSlowLinkCase{"RoundTrip20msTwelveIdleEachFromItsOwn", 20, 12, false},
                      // More addresses than waiting places.
                      TSlowLinkCase{"RoundTrip20msHundredIdleEachFromItsOwn", 20, 100, false}),
    [](const ::testing::TestParamInfo<TSlowLinkCase>& info) {
        return std::string(info.param.name);
    });

// ------------------------------------------------- the protocol object alone

// A host protocol object on loopback with raw peers; real clock.
class WaitingOverLoopbackTest : public ::testing::Test {
protected:
    TTcpTransport hostTransport;
    std::unique_ptr<TShareProtocol> host;
    uint16_t port = 0;

    void SetUp() override {
        hostTransport.FBindAddress = "127.0.0.1";
        host = std::make_unique<TShareProtocol>(hostTransport);
        ASSERT_TRUE(host->StartHost(0, "HOST", "secret"));
        port = hostTransport.ListeningPort();
    }
    void Step() {
        hostTransport.Poll(0);
        host->Pump();
    }
    // Steps (with `also` each time) until `done`; false at the deadline.
    bool StepUntil(const std::function<bool()>& done, const std::function<void()>& also = {}) {
        const auto start = TSteady::now();
        while (!done()) {
            if (TSteady::now() - start > kDeadline) return false;
            Step();
            if (also) also();
        }
        return true;
    }
    size_t WaitingFrom(const std::string& address) const {
        size_t count = 0;
        for (const auto& waiting : host->FPending) count += waiting->Address == address ? 1 : 0;
        return count;
    }
};

std::vector<uint8_t> loginMessage(const std::string& name, const std::string& password) {
    std::vector<uint8_t> bytes(16 + TShareProtocol::LoginSize, 0);
    auto put = [&](size_t at, int32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(0, TShareProtocol::MsgLogin);
    put(12, TShareProtocol::LoginSize);
    std::memcpy(bytes.data() + 16, name.data(), name.size());
    std::memcpy(bytes.data() + 32, password.data(), password.size());
    return bytes;
}

// A guest whose login comes in two parts with a pause between them keeps
// its place while more idle connections than there are places, each from
// an address of its own, reconnect as fast as they are closed.
TEST_F(WaitingOverLoopbackTest, LoginInTwoPartsKeepsItsPlace) {
    const int attackers = static_cast<int>(TShareProtocol::MaxPendingLogins) + 16;
    TIdleConnections idle(port);
    idle.OpenMany(attackers, 0, false);
    ASSERT_TRUE(StepUntil([&] { return host->FPending.size() == TShareProtocol::MaxPendingLogins; },
                          [&] { idle.Poll(true); }));

    TIdleConnections guest(port);
    const size_t me = guest.Open("127.0.0.2");
    const int closedBefore = idle.Closed();
    // It answers its welcome with the first part of its login at once, the
    // rest a while later, as a guest would whose second segment was lost.
    const std::vector<uint8_t> login = loginMessage("LATE", "secret");
    bool firstSent = false;
    TSteady::time_point firstAt;
    bool restSent = false;
    ASSERT_TRUE(StepUntil([&] { return host->IsMember(1) || guest.At(me).closed; },
                          [&] {
                              idle.Poll(true);
                              guest.Poll(false);
                              if (!firstSent && WaitingFrom("127.0.0.2") == 1) {
                                  firstSent = guest.Send(me, login.data(), 20);
                                  firstAt = TSteady::now();
                              }
                              if (firstSent && !restSent &&
                                  TSteady::now() - firstAt > std::chrono::milliseconds(300))
                                  restSent = guest.Send(me, login.data() + 20, login.size() - 20);
                          }));
    EXPECT_FALSE(guest.At(me).closed);
    EXPECT_TRUE(host->IsMember(1));
    EXPECT_EQ(host->UserName(1), "LATE");
    // Room was made for newcomers all the while, among the idle ones.
    EXPECT_GT(idle.Closed(), closedBefore + attackers);
    EXPECT_LE(host->FPending.size(), TShareProtocol::MaxPendingLogins);
}

// A flood of connections from one address takes two waiting places and no
// more; the connections of other addresses that were waiting keep theirs.
TEST_F(WaitingOverLoopbackTest, FloodFromOneAddressTakesTwoPlaces) {
    TIdleConnections others(port);
    for (int i = 0; i < 3; ++i) others.Open("127.0.2." + std::to_string(i + 1));
    ASSERT_TRUE(StepUntil([&] { return host->FPending.size() == 3; }));

    const int flood = 40;
    TIdleConnections flooder(port);
    flooder.OpenMany(flood, 0, true);
    ASSERT_TRUE(StepUntil([&] { return flooder.Closed() >= flood - 2; },
                          [&] {
                              flooder.Poll(false);
                              others.Poll(false);
                          }));
    EXPECT_EQ(flooder.Closed(), flood - 2);
    EXPECT_EQ(WaitingFrom(LoopbackSource(0)), TShareProtocol::MaxPendingPerAddress);
    EXPECT_EQ(others.Closed(), 0);
    EXPECT_EQ(host->FPending.size(), 3 + TShareProtocol::MaxPendingPerAddress);
    // The two that are left are the newest of the flood.
    EXPECT_FALSE(flooder.At(flood - 1).closed);
    EXPECT_FALSE(flooder.At(flood - 2).closed);
}

// With every place taken, newcomers close idle connections, the oldest
// first, and never one whose login has begun, though it is older.
TEST_F(WaitingOverLoopbackTest, IdleOnesGoFirstOldestFirst) {
    const size_t places = TShareProtocol::MaxPendingLogins;
    const size_t started = 4;
    TIdleConnections waiting(port);
    for (size_t i = 0; i < started; ++i) {
        waiting.Open("127.0.2." + std::to_string(i + 1));
        const uint8_t first = static_cast<uint8_t>(TShareProtocol::MsgLogin);
        ASSERT_TRUE(StepUntil([&] { return host->FPending.size() == i + 1; }));
        ASSERT_TRUE(waiting.Send(i, &first, 1));
        ASSERT_TRUE(
            StepUntil([&] { return !host->FPending.empty() && host->FPending.back()->Started; }));
    }
    // Opened a few at a time, so they wait in the order they came.
    for (size_t i = started; i < places; ++i) {
        waiting.Open("127.0.3." + std::to_string(i + 1));
        ASSERT_TRUE(StepUntil([&] { return host->FPending.size() == i + 1; }));
    }
    const size_t newcomers = 10;
    TIdleConnections late(port);
    for (size_t i = 0; i < newcomers; ++i) {
        late.Open("127.0.4." + std::to_string(i + 1));
        ASSERT_TRUE(StepUntil([&] { return waiting.Closed() == static_cast<int>(i + 1); },
                              [&] { waiting.Poll(false); }));
    }
    for (size_t i = 0; i < places; ++i)
        EXPECT_EQ(waiting.At(i).closed, i >= started && i < started + newcomers)
            << "connection " << i;
    late.Poll(false);
    EXPECT_EQ(late.Closed(), 0);
    EXPECT_EQ(host->FPending.size(), places);
}

}  // namespace
