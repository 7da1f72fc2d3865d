// Real TCP on the loopback address: the POSIX transport on its own, then the
// protocol and the handshake over it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>

#include "net/NetworkRun.h"
#include "platform/TcpTransport.h"
#include "tests/net/IdleConnections.h"

namespace {

// Keeps what a transport reports, in order of arrival, for a test to look at once polling is done.
// Bytes from different connections would run together in data, so the tests that compare data have
// one connection feeding a recorder.
struct TRecorder : TTransportEvents {
    std::vector<TConnectionId> connected;
    std::vector<TConnectionId> disconnected;
    std::vector<TConnectionId> failed;
    std::vector<uint8_t> data;
    size_t pieces = 0;
    void TransportConnected(TConnectionId id) override { connected.push_back(id); }
    void TransportDisconnected(TConnectionId id) override { disconnected.push_back(id); }
    void TransportData(TConnectionId, const uint8_t* d, size_t n) override {
        data.insert(data.end(), d, d + n);
        ++pieces;
    }
    // Errors other than ConnectFailed leave no trace here, so failed lists just the attempts that
    // never became connections.
    void TransportError(TConnectionId id, TTransportError error) override {
        if (error == TTransportError::ConnectFailed) failed.push_back(id);
    }
};

// Polls the transports until the condition holds; false after 10 s.
bool PollUntil(std::vector<TTcpTransport*> transports, const std::function<bool()>& done,
               const std::function<void()>& each = {}) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is checked before the clock, so one that already holds needs no polling, and
    // one that comes true in the last round still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Both ends of a connection are driven from this one thread, so a test must list each
        // transport that its condition depends on.
        for (TTcpTransport* transport : transports) transport->Poll(1);
        // Runs after the polls and before the condition is checked again; tests use it to offer
        // refused data once more or to drive the protocol.
        if (each) each();
    }
    return true;
}

// Starts each test with a listening server and a client that is not connected yet. The link is
// made by a separate Connect(), so a test can first set FSendLimit or take the listener away.
class TcpTransportTest : public ::testing::Test {
protected:
    TTcpTransport server;
    TTcpTransport client;
    TRecorder serverEvents;
    TRecorder clientEvents;
    // The client's own id for the link. The server has its own id for the same link, found in
    // serverEvents.connected, and the two must not be mixed up.
    TConnectionId clientId = NoConnection;

    void SetUp() override {
        server.FBindAddress = "127.0.0.1";
        server.SetEvents(&serverEvents);
        client.SetEvents(&clientEvents);
        // Port 0 lets the system choose a free port, so runs side by side do not collide;
        // ListeningPort() then tells which one it was.
        ASSERT_TRUE(server.Listen(0));
        ASSERT_NE(server.ListeningPort(), 0);
    }
    void Connect() {
        clientId = client.Connect("127.0.0.1", server.ListeningPort());
        ASSERT_NE(clientId, NoConnection);
        // Connect() only starts the attempt. The two ends learn of the link through separate
        // events, so both must have arrived before a test uses either id.
        ASSERT_TRUE(PollUntil({&server, &client}, [&] {
            return !serverEvents.connected.empty() && !clientEvents.connected.empty();
        }));
    }
};

TEST_F(TcpTransportTest, ConnectsAndCarriesBytesBothWays) {
    Connect();
    TConnectionId serverId = serverEvents.connected[0];
    EXPECT_EQ(server.PeerAddress(serverId), "127.0.0.1");
    EXPECT_EQ(client.PeerAddress(clientId), "127.0.0.1");
    const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
    // Five bytes go one way and three the other, so data delivered to the wrong side would show.
    ASSERT_TRUE(client.Send(clientId, hello, 5));
    ASSERT_TRUE(server.Send(serverId, hello, 3));
    // TCP keeps no message borders, so the wait is for byte totals and not for a number of events.
    ASSERT_TRUE(PollUntil({&server, &client}, [&] {
        return serverEvents.data.size() == 5 && clientEvents.data.size() == 3;
    }));
    EXPECT_EQ(std::string(serverEvents.data.begin(), serverEvents.data.end()), "hello");
    EXPECT_EQ(std::string(clientEvents.data.begin(), clientEvents.data.end()), "hel");
}

TEST_F(TcpTransportTest, RefusesWholeMessagesWhenFullAndLosesNothing) {
    client.FSendLimit = 64 * 1024;
    Connect();
    // Several megabytes in 4096-byte messages: the system's buffers fill up,
    // Send refuses, and the same message is offered again later.
    const size_t total = 4 * 1024 * 1024;
    std::vector<uint8_t> message(4096);
    size_t offered = 0;
    size_t refusals = 0;
    // Sends until a message is refused or everything is out. Since offered moves on only after an
    // accepted message, the next call builds the refused one again with the same bytes.
    auto offer = [&] {
        while (offered < total) {
            // Each byte depends only on its place in the whole stream, so the receiver's check
            // needs no copy: place 200 holds 200 * 7 / 5 = 280, cut to 24.
            for (size_t i = 0; i < message.size(); ++i)
                message[i] = static_cast<uint8_t>((offered + i) * 7 / 5);
            if (!client.Send(clientId, message.data(), message.size())) {
                ++refusals;
                return;
            }
            offered += message.size();
        }
    };
    // Let the client fill up before the server reads anything.
    offer();
    // Without a refusal the test would never reach the retry it is about.
    EXPECT_GT(refusals, 0u);
    // Offering goes on after each round of polls. Had a refused message been sent in part, its
    // retry would shift the bytes after it, and the comparison below would find that.
    ASSERT_TRUE(PollUntil(
        {&client, &server}, [&] { return serverEvents.data.size() == total; }, offer));
    for (size_t i = 0; i < total; ++i)
        ASSERT_EQ(serverEvents.data[i], static_cast<uint8_t>(i * 7 / 5)) << i;
}

// A connection that is not read holds its sender back through TCP's own
// window; once reading resumes, everything arrives in order.
TEST_F(TcpTransportTest, PausedConnectionPushesBackOnItsSender) {
    client.FSendLimit = 64 * 1024;
    Connect();
    TConnectionId serverId = serverEvents.connected[0];
    // Reading stops before the first byte is sent, so whatever reaches serverEvents.data before it
    // resumes is a failure.
    server.SetReceiving(serverId, false);
    // Must be more than the client's limit and the system's buffers on both sides can hold
    // together, or nothing would be refused.
    const size_t total = 16 * 1024 * 1024;
    std::vector<uint8_t> message(4096);
    size_t offered = 0;
    bool refused = false;
    auto offer = [&] {
        while (offered < total) {
            for (size_t i = 0; i < message.size(); ++i)
                message[i] = static_cast<uint8_t>((offered + i) * 3 / 7);
            if (!client.Send(clientId, message.data(), message.size())) {
                refused = true;
                return;
            }
            offered += message.size();
        }
    };
    // Polling goes on, yet nothing is read: the sender is refused long
    // before all of it is out.
    for (int i = 0; i < 200 && !refused; ++i) {
        offer();
        server.Poll(1);
        client.Poll(1);
    }
    // More rounds after the first refusal give the bytes under way time to settle, and would
    // expose a server that still reads now and then.
    for (int i = 0; i < 50; ++i) {
        offer();
        server.Poll(1);
        client.Poll(1);
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(serverEvents.data.empty());
    EXPECT_LT(offered, total);
    // Part of what Send() accepted is still held by the client, waiting for room.
    EXPECT_GT(client.WaitingBytes(clientId), 0u);

    server.SetReceiving(serverId, true);
    ASSERT_TRUE(PollUntil(
        {&client, &server}, [&] { return serverEvents.data.size() == total; }, offer));
    for (size_t i = 0; i < total; ++i)
        ASSERT_EQ(serverEvents.data[i], static_cast<uint8_t>(i * 3 / 7)) << i;
}

TEST_F(TcpTransportTest, CloseDeliversWhatWasAcceptedFirst) {
    Connect();
    // One large message, so that some of it may still be waiting in the client when Close() is
    // called.
    std::vector<uint8_t> block(1 << 20, 0x5a);
    ASSERT_TRUE(client.Send(clientId, block.data(), block.size()));
    client.Close(clientId);
    // The id takes no new data from the moment of Close(), even while the earlier bytes are still
    // going out.
    EXPECT_FALSE(client.Send(clientId, block.data(), 1));
    ASSERT_TRUE(PollUntil({&client, &server}, [&] { return !serverEvents.disconnected.empty(); }));
    // Checked without further polling: the data must all have been reported before the disconnect
    // was.
    EXPECT_EQ(serverEvents.data.size(), block.size());
    EXPECT_TRUE(clientEvents.disconnected.empty());  // no event for our own close
    // Our own close raises no event, so its completion is seen from the connection count.
    ASSERT_TRUE(PollUntil({&client, &server}, [&] { return client.ConnectionCount() == 0; }));
}

TEST_F(TcpTransportTest, ListenerGoingAwayDisconnectsItsGuests) {
    Connect();
    server.CloseAll();
    ASSERT_TRUE(PollUntil({&client, &server}, [&] { return !clientEvents.disconnected.empty(); }));
    EXPECT_EQ(clientEvents.disconnected[0], clientId);
}

TEST_F(TcpTransportTest, FailedAndMalformedConnections) {
    // Taken before CloseAll(), while the server still has a port to report.
    uint16_t port = server.ListeningPort();
    server.CloseAll();  // now nothing listens there
    TConnectionId id = client.Connect("127.0.0.1", port);
    // A refused connection still gets an id at first; the failure arrives later, through polling,
    // under that same id.
    ASSERT_NE(id, NoConnection);
    ASSERT_TRUE(PollUntil({&client}, [&] { return !clientEvents.failed.empty(); }));
    EXPECT_EQ(clientEvents.failed[0], id);
    EXPECT_TRUE(clientEvents.connected.empty());
    EXPECT_EQ(client.LastError(), ECONNREFUSED) << "the system's reason is kept for the caller";
    // An address with a port attached, or with a part above 255, is turned down by the call
    // itself, so there is nothing to poll for.
    EXPECT_EQ(client.Connect("localhost:9001", port), NoConnection);
    EXPECT_EQ(client.Connect("999.1.1.1", port), NoConnection);
    EXPECT_EQ(client.LastError(), EINVAL);
}

TEST(TcpAddressTest, HostNamesAndDottedAddressesResolveToIPv4) {
    struct TCase {
        const char* name;
        bool found;
        const char* address;
    };
    // The .invalid ending is reserved and never resolves, and localhost must give its IPv4 address
    // even where the system also knows an IPv6 one.
    const TCase cases[] = {{"127.0.0.1", true, "127.0.0.1"},
                           {"localhost", true, "127.0.0.1"},
                           {"no-such-host.invalid", false, ""},
                           {"", false, ""}};
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.name);
        std::string address, reason;
        EXPECT_EQ(ResolveIPv4(test.name, address, reason), test.found);
        if (test.found) {
            EXPECT_EQ(address, test.address);
        } else {
            EXPECT_FALSE(reason.empty()) << "a refusal says why";
        }
    }
}

TEST_F(TcpTransportTest, PortInUseCannotBeListenedOn) {
    TTcpTransport other;
    other.FBindAddress = "127.0.0.1";
    EXPECT_FALSE(other.Listen(server.ListeningPort()));
    // A failed Listen() leaves no port behind, so 0 can be read as not listening.
    EXPECT_EQ(other.ListeningPort(), 0);
    EXPECT_EQ(other.LastError(), EADDRINUSE);
}

// ---------------------------------------------------------------- protocol over TCP

struct TNoCanvas : TSharedCanvas {
    // Stays -1 until the protocol sets up the picture, which tells a member never set up from
    // member 0.
    int member = -1;
    bool SetUpSharedPicture(int localMember, int, int, int, int) override {
        member = localMember;
        return true;
    }
    void SendLayerSettings(int, int, int) override {}
};

// One participant with its own transport, canvas and run. The order of the fields matters: state
// is built from the other two, so they must be declared before it, and they are then destroyed
// after it.
struct TTcpMember {
    TTcpTransport transport;
    TNoCanvas canvas;
    TNetworkRun state;
    explicit TTcpMember(TClock& clock) : state(transport, canvas, clock) {
        transport.FBindAddress = "127.0.0.1";
    }
};

TEST(TcpSessionTest, HostAdmitsThreeGuestsAndRelaysTheirChat) {
    TFakeClock clock;
    TTcpMember host(clock);
    TNetSettings settings;
    settings.UserName = "HOST";
    settings.Password = "pw";
    settings.Port = 0;
    settings.MaxMembers = 4;
    ASSERT_TRUE(host.state.Standby(settings));
    uint16_t port = host.transport.ListeningPort();
    ASSERT_NE(port, 0);

    // Held by pointer, so a guest stays at its address when the vector grows; its state was built
    // on its own transport and canvas.
    std::vector<std::unique_ptr<TTcpMember>> guests;
    // Built anew at each call, because guests grows between the waits.
    auto all = [&] {
        std::vector<TTcpTransport*> transports{&host.transport};
        for (auto& g : guests) transports.push_back(&g->transport);
        return transports;
    };
    int cycles = 0;
    // One update cycle of every member; every eighth one also runs their timers.
    auto cycle = [&] {
        std::vector<TTcpMember*> list{&host};
        for (auto& g : guests) list.push_back(g.get());
        // Ticks fall on rounds 8, 16, 24 and so on. The clock moves after all members have ticked,
        // so they see the same time within a round.
        bool tick = ++cycles % 8 == 0;
        for (TTcpMember* member : list) {
            if (member->state.FSocket) member->state.FSocket->Pump();
            if (tick) member->state.Tick();
        }
        if (tick) clock.Advance(TNetworkRun::TickInterval);
    };
    for (int i = 0; i < 3; ++i) {
        guests.push_back(std::make_unique<TTcpMember>(clock));
        TNetSettings join;
        join.UserName = "G" + std::to_string(i + 1);
        join.Password = "pw";
        join.Address = "127.0.0.1";
        join.Port = port;
        guests.back()->state.Connect(join);
        TTcpMember& guest = *guests.back();
        ASSERT_TRUE(PollUntil(
            all(),
            [&] {
                // The host must also be done admitting, because the next guest starts to join
                // right after this wait.
                return guest.state.FPhase == TNetworkRun::PhaseDrawing &&
                       host.state.FPhase == TNetworkRun::PhaseDrawing &&
                       !host.state.FSocket->FAdmitting;
            },
            cycle))
            << [&] {
                   // The lambda is called on the spot, but gtest evaluates this part only when the
                   // assertion fails.
                   std::string dump = "guest:";
                   for (auto& line : guest.state.FMessages) dump += " [" + line + "]";
                   dump += " host:";
                   for (auto& line : host.state.FMessages) dump += " [" + line + "]";
                   return dump;
               }();
        // Guests are numbered from 1 in the order they joined.
        EXPECT_EQ(guest.canvas.member, i + 1);
    }
    // The newest member comes first and the host last, marked with @.
    EXPECT_EQ(host.state.FMemberList, (std::vector<std::string>{"G3", "G2", "G1", "@HOST"}));

    ASSERT_TRUE(guests[1]->state.SendChatLine("over tcp"));
    auto has = [](TTcpMember& m, const std::string& line) {
        return std::find(m.state.FMessages.begin(), m.state.FMessages.end(), line) !=
               m.state.FMessages.end();
    };
    ASSERT_TRUE(PollUntil(
        all(),
        [&] {
            return has(host, "[G2] over tcp") && has(*guests[0], "[G2] over tcp") &&
                   has(*guests[2], "[G2] over tcp");
        },
        cycle));
    // The sender shows its own line once; a relay that also sent it back would make two.
    EXPECT_EQ(std::count(guests[1]->state.FMessages.begin(), guests[1]->state.FMessages.end(),
                         "[G2] over tcp"),
              1);

    // The host goes away: every guest's connection closes.
    host.state.EndRun();
    // No cycle is passed, so nobody is pumped: the transport's events alone must bring each guest
    // to the closed state.
    ASSERT_TRUE(PollUntil(all(), [&] {
        return std::all_of(guests.begin(), guests.end(), [](auto& g) {
            return g->state.FSocket->FState == TShareProtocol::StateClosed;
        });
    }));
}

// The lowest open-file limit that leaves `free` descriptors to open: new
// descriptors take the lowest free numbers, below the limit.
rlim_t limitLeaving(int free) {
    std::vector<int> open;
    if (DIR* list = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(list);  // listed too, and free again below
        while (dirent* entry = ::readdir(list))
            if (entry->d_name[0] != '.') open.push_back(std::atoi(entry->d_name));
        ::closedir(list);
        std::erase(open, own);
    }
    int number = 0;
    for (int left = free; left > 0; ++number)
        if (std::find(open.begin(), open.end(), number) == open.end()) --left;
    return static_cast<rlim_t>(number);
}

// What the listener of the child below found; its exit status.
enum TLimitOutcome : int {
    LimitHeld = 0,
    LimitSpun = 10,            // polls came back at once while no descriptor was left
    LimitNeverFull = 11,       // the limit was not reached (the test proves nothing)
    LimitStoppedForGood = 12,  // connections waited though descriptors were free again
    LimitNoListener = 13,
};

// In a child process with an open-file limit a few descriptors above what
// it holds: a listener that runs out of descriptors rests instead of
// spinning on a listener that stays ready, and accepts again once it
// closes what it has, even though the peers never close their ends.
TEST(TcpTransportLimitTest, ListenerOutOfDescriptorsRestsThenAcceptsAgain) {
    constexpr int connections = 30;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        TTcpTransport server;
        server.FBindAddress = "127.0.0.1";
        TRecorder events;
        server.SetEvents(&events);
        if (!server.Listen(0)) ::_exit(LimitNoListener);
        const uint16_t port = server.ListeningPort();
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limitLeaving(6);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        [[maybe_unused]] ssize_t written = ::write(pipeFds[1], &port, sizeof port);
        ::close(pipeFds[1]);
        using TSteady = std::chrono::steady_clock;
        // Phase 1: everything accepted is kept; the limit is reached.
        auto start = TSteady::now();
        while (events.connected.size() < 6 && TSteady::now() - start < std::chrono::seconds(5))
            server.Poll(100);
        if (events.connected.size() >= static_cast<size_t>(connections)) ::_exit(LimitNeverFull);
        int polls = 0;
        start = TSteady::now();
        while (TSteady::now() - start < std::chrono::seconds(1)) {
            server.Poll(100);
            ++polls;
        }
        // A poll that waits for something comes back about 10 to 20 times
        // a second here; a spinning one thousands of times.
        if (polls > 200) ::_exit(LimitSpun);
        // Phase 2: it closes what it holds and each newcomer at once (as a
        // host closes idle connections); the peers never close theirs.
        for (TConnectionId id : events.connected) server.Close(id);
        size_t closed = events.connected.size();
        start = TSteady::now();
        while (events.connected.size() < static_cast<size_t>(connections) &&
               TSteady::now() - start < std::chrono::seconds(3)) {
            server.Poll(10);
            for (; closed < events.connected.size(); ++closed)
                server.Close(events.connected[closed]);
        }
        ::_exit(events.connected.size() == static_cast<size_t>(connections) ? LimitHeld
                                                                            : LimitStoppedForGood);
    }
    ::close(pipeFds[1]);
    uint16_t port = 0;
    ASSERT_EQ(::read(pipeFds[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    ::close(pipeFds[0]);
    // The peers only connect; they never read, nor close before the end.
    TIdleConnections peers(port);
    peers.OpenMany(connections, 0, true);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), LimitHeld);
}

}  // namespace
