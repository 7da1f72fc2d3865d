// The admission handshake and the run's notices, host and guests driven by
// their 250 ms ticks over the in-memory network.
#include <gtest/gtest.h>

#include <algorithm>

#include "document/Texts.h"
#include "net/NetworkRun.h"
#include "tests/net/FakeNetwork.h"

namespace {

// Whole records stand for the host's data: a guest takes nothing else from
// its host's stream.
const std::string layersMarker("\x12\x01\x02\x01", 4);  // SetLayerVisible(2, on)
// Differs from layersMarker in its first byte, so when both arrive joined together the bytes
// themselves show which record came first.
const std::string heldMarker("\x13\x01\x01\x80", 4);    // SetLayerOpacity(1, 128)

// Stands in for the picture: it keeps the last set-up values and counts the calls, so a test can
// tell a refused run (setUps 0) from one that opened exactly once.
struct TFakeCanvas : TSharedCanvas {
    int setUps = 0;
    int localMember = -1;
    int width = 0, height = 0, maxMembers = 0, layers = 0;
    // Guest ids in the order they were served. An id comes again when its slot is used by a later
    // guest.
    std::vector<int> recordedFor;
    // The run this canvas belongs to: the host sends a marker as its layer
    // settings, a guest keeps what its host had sent when the picture opened.
    TNetworkRun* owner = nullptr;
    // The host's bytes that were already waiting when the picture opened; they show what was held
    // back during the admission and in which order.
    std::string pendingAtSetUp;
    // Reports success every time, so a run that ends without drawing was refused by the run itself
    // and not by its canvas.
    bool SetUpSharedPicture(int member, int w, int h, int m, int l) override {
        ++setUps;
        localMember = member;
        width = w;
        height = h;
        maxMembers = m;
        layers = l;
        // The check on owner lets a canvas be used without one, as RawHostTest does. Taking the
        // bytes also empties the queue, so a later PendingBytes(0) counts only what came after the
        // picture opened.
        if (owner && owner->FSocket) {
            int32_t pending = owner->FSocket->PendingBytes(0);
            // The string needs its full size before TakeBytes writes through data(). With nothing
            // pending it stays empty.
            pendingAtSetUp.assign(static_cast<size_t>(pending), '\0');
            owner->FSocket->TakeBytes(0, pendingAtSetUp.data(), pending);
        }
        return true;
    }
    void SendLayerSettings(int guest, int, int) override {
        recordedFor.push_back(guest);
        // Addressed to the one guest being admitted and not to -1, so members who are already
        // drawing receive no marker.
        if (owner) owner->FSocket->SendData(guest, layersMarker.data(), 4);
    }
};

// One program instance. The canvas is declared before the run because the run is built from a
// reference to it; the pointer back can only be set in the constructor body, once both exist.
// Those mutual addresses are why members are held by pointer and not moved.
struct TMember {
    TFakeTransport& transport;
    TFakeCanvas canvas;
    TNetworkRun state;
    TMember(TFakeTransport& t, TClock& clock) : transport(t), state(t, canvas, clock) {
        canvas.owner = &state;
    }
    // Valid only while the run has a socket. A refused run has a null FSocket, so check that
    // first, as Run() does.
    TShareProtocol& Socket() { return *state.FSocket; }
    // Compares whole lines, at any position in the list; a line that merely contains the text does
    // not count.
    bool Has(const std::string& line) const {
        return std::find(state.FMessages.begin(), state.FMessages.end(), line) !=
               state.FMessages.end();
    }
};

// A connection to the host that never logs in.
struct TSilentPeer : TTransportEvents {
    bool disconnected = false;
    void TransportConnected(TConnectionId) override {}
    void TransportDisconnected(TConnectionId) override { disconnected = true; }
    void TransportData(TConnectionId, const uint8_t*, size_t) override {}
    void TransportError(TConnectionId, TTransportError) override {}
};

// Builds a room on one fake network and one fake clock. Nothing moves between members until Run()
// is called, so a test can stop in the middle of an admission by choosing the number of ticks.
class NetworkRunTest : public ::testing::Test {
protected:
    // The order of these fields matters at teardown: members go first, while the network and clock
    // they refer to still exist, and the silent peer outlives the network whose transport points
    // to it.
    TFakeClock clock;
    TSilentPeer silent;
    TFakeNetwork network;
    std::vector<std::unique_ptr<TMember>> members;

    TMember& NewMember(const std::string& address) {
        members.push_back(std::make_unique<TMember>(network.AddTransport(address), clock));
        // The reference stays good when later members make the vector grow, since only the
        // pointers are moved.
        return *members.back();
    }

    // maxMembers counts the host too, so the default of 3 leaves room for two guests.
    TMember& Host(int maxMembers = 3, const std::string& password = "pw") {
        TMember& host = NewMember("192.168.1.10");
        TNetSettings settings;
        settings.UserName = "A";
        settings.Password = password;
        settings.MaxMembers = maxMembers;
        settings.Width = 320;
        settings.Height = 200;
        // An ASSERT cannot be used here because the function returns a value; a failed Standby is
        // reported and the test goes on.
        EXPECT_TRUE(host.state.Standby(settings));
        return host;
    }

    // Only starts the connection. The guest is not admitted, or refused, until enough ticks have
    // been run; the tests allow 8 for an admission.
    TMember& Guest(const std::string& name, const std::string& password = "pw",
                   const std::string& address = "192.168.1.20") {
        TMember& guest = NewMember(address);
        TNetSettings settings;
        settings.UserName = name;
        settings.Password = password;
        settings.Address = "192.168.1.10";
        guest.state.Connect(settings);
        return guest;
    }

    // Connects the silent peer to the host of Host().
    void ConnectSilently() {
        TFakeTransport& transport = network.AddTransport("192.168.1.99");
        // Set before Connect, so that no event of the connection can pass unheard.
        transport.SetEvents(&silent);
        // Host() sets no port, so this number has to agree with the default in TNetSettings.
        transport.Connect("192.168.1.10", 9001);
    }

    // Runs the update cycles and timers of every member for some ticks.
    void Run(int ticks) {
        for (int t = 0; t < ticks; ++t) {
            // Several exchanges fit into one tick, so a message and its reply need not wait for a
            // timer each. What a run does from Tick() still takes a tick per step.
            for (int cycle = 0; cycle < 5; ++cycle) {
                // A run that was refused or ended may have no socket left, and Socket() would then
                // dereference null.
                for (auto& member : members)
                    if (member->state.FSocket) member->Socket().Pump();
                network.Step();
            }
            // Timers run after the traffic of the same tick, and time moves last: the first Tick()
            // of a run still sees the time at which Run() was called. Run(8) adds 8 x 250 = 2000
            // ms.
            for (auto& member : members) member->state.Tick();
            clock.Advance(TNetworkRun::TickInterval);
        }
    }
};

TEST_F(NetworkRunTest, GuestIsAdmittedAndBothSidesSayWhatHappened) {
    TMember& host = Host();
    EXPECT_EQ(host.canvas.localMember, 0);
    EXPECT_EQ(host.state.FPhase, TNetworkRun::PhaseDrawing);
    EXPECT_EQ(host.state.FMemberList, std::vector<std::string>{"@A"});

    TMember& guest = Guest("B");
    // Written by Connect() itself, before any tick has run.
    EXPECT_EQ(guest.state.FMessages.front(), "<サーバに接続 (192.168.1.10) >");
    Run(1);
    // Sent to all while the guest is being admitted: it follows the answer
    // and the layer settings.
    ASSERT_TRUE(host.Socket().FAdmitting);
    // The -1 addresses all members. The guest is not drawing yet, so this record must be held
    // until its answer and layer settings have gone out.
    host.Socket().SendData(-1, heldMarker.data(), 4);
    Run(8);

    EXPECT_EQ(guest.state.FPhase, TNetworkRun::PhaseDrawing);
    EXPECT_EQ(guest.Socket().FMyId, 1);
    EXPECT_EQ(guest.canvas.setUps, 1);
    EXPECT_EQ(guest.canvas.localMember, 1);
    EXPECT_EQ(guest.canvas.width, 320);
    EXPECT_EQ(guest.canvas.height, 200);
    EXPECT_EQ(guest.canvas.maxMembers, 3);
    EXPECT_EQ(guest.canvas.layers, 2);
    // The complete list is compared, so an extra, missing or reordered notice fails too. The
    // closing empty line is a message of its own.
    EXPECT_EQ(guest.state.FMessages,
              (std::vector<std::string>{"<サーバに接続 (192.168.1.10) >", "<サーバ認識>",
                                        "<キャンバス情報取得>", "<レイヤ枚数: 2[枚/人]>",
                                        "<接続完了>", ""}));
    EXPECT_TRUE(host.Has("B(192.168.1.20) が入場。現在2人。"));
    EXPECT_EQ(host.state.FPhase, TNetworkRun::PhaseDrawing);
    EXPECT_FALSE(host.Socket().FAdmitting);
    EXPECT_EQ(host.canvas.recordedFor, std::vector<int>{1});
    // The layer settings come first although heldMarker was sent earlier in the admission. The
    // reverse order would apply the host's later change before the settings it changes.
    EXPECT_EQ(guest.canvas.pendingAtSetUp, layersMarker + heldMarker);
    EXPECT_EQ(guest.state.FMemberList, (std::vector<std::string>{"B", "@A"}));
}

// The notices are made in the language the program shows at that moment.
TEST_F(NetworkRunTest, EnglishNoticesAreWholeSentences) {
    // The initializer of before runs ahead of the constructor body and so saves the old language.
    // The destructor puts it back however the test ends, which keeps the Japanese notices of the
    // other tests intact.
    struct TShownInEnglish {
        TLanguage before = TextLanguage();
        TShownInEnglish() { SetTextLanguage(TLanguage::English); }
        ~TShownInEnglish() { SetTextLanguage(before); }
    } shownInEnglish;
    TMember& host = Host();
    TMember& intruder = Guest("EVE", "nope", "192.168.1.30");
    Run(10);
    EXPECT_TRUE(intruder.Has("<Disconnected: wrong password>"));

    TMember& guest = Guest("B");
    Run(8);
    EXPECT_EQ(guest.state.FMessages,
              (std::vector<std::string>{"<Connecting to the server (192.168.1.10) >",
                                        "<Server found>", "<Canvas information received>",
                                        "<2 layers per member>", "<Connected>", ""}));
    EXPECT_TRUE(host.Has("B(192.168.1.20) has joined. Now 2 members."));
}

TEST_F(NetworkRunTest, MemberListIsNewestSlotFirstHostLast) {
    TMember& host = Host(4);
    TMember& b = Guest("B");
    Run(8);
    TMember& c = Guest("C");
    Run(8);
    // Slots 2, 1 and 0. Host and guests must build the same order, each from what it knows.
    std::vector<std::string> expected{"C", "B", "@A"};
    EXPECT_EQ(host.state.FMemberList, expected);
    EXPECT_EQ(b.state.FMemberList, expected);
    EXPECT_EQ(c.state.FMemberList, expected);
}

// One login attempt against a prepared room. guestsBefore leaves out the host while maxMembers
// includes it: 3 and 2 is a full room, as 1 + 2 = 3.
struct TRefusal {
    const char* name;
    int maxMembers;
    int guestsBefore;
    bool rightPassword;
    const char* notice;  // nullptr: admitted
};

class RefusalTest : public NetworkRunTest, public ::testing::WithParamInterface<TRefusal> {};

TEST_P(RefusalTest, AnswerDecidesTheRun) {
    const TRefusal& c = GetParam();
    TMember& host = Host(c.maxMembers);
    // Each earlier guest is given time to finish its admission before the next one connects, so
    // the slots fill in order.
    for (int i = 0; i < c.guestsBefore; ++i) {
        Guest("G" + std::to_string(i));
        Run(8);
    }
    TMember& last = Guest("LAST", c.rightPassword ? "pw" : "nope");
    Run(10);
    if (!c.notice) {
        EXPECT_EQ(last.state.FPhase, TNetworkRun::PhaseDrawing);
        return;
    }
    EXPECT_TRUE(last.Has(c.notice));
    EXPECT_EQ(last.state.FPhase, TNetworkRun::PhaseIdle);
    EXPECT_EQ(last.state.FSocket, nullptr);
    EXPECT_EQ(last.canvas.setUps, 0);
    // The host forgot the admission, closed the connection and goes on.
    EXPECT_EQ(host.state.FPhase, TNetworkRun::PhaseDrawing);
    EXPECT_FALSE(host.Socket().FAdmitting);
    EXPECT_EQ(host.Socket().FMemberCount, 1 + c.guestsBefore);
    // A wrong password never held a place, so nobody left.
    EXPECT_EQ(host.Has("<LAST が退室 : 現在" + std::to_string(1 + c.guestsBefore) + "人>"),
              c.rightPassword);
    // Layer settings went out once per admitted guest and never to the refused one.
    EXPECT_TRUE(host.canvas.recordedFor.size() == static_cast<size_t>(c.guestsBefore));

    // The room takes the next guest at once.
    if (c.guestsBefore + 1 < c.maxMembers) {
        // Only tried where a place is left: for WrongPassword 0 + 1 < 3 holds, for Full 2 + 1 < 3
        // does not.
        TMember& next = Guest("NEXT");
        Run(8);
        EXPECT_EQ(next.state.FPhase, TNetworkRun::PhaseDrawing);
    }
}

// The last case meets both reasons at once and fixes their order: the password notice is shown, so
// a stranger is not told that the room is full.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(TRefusal{"Admitted", 3, 1, true, nullptr},
                      TRefusal{"WrongPassword", 3, 0, false, "<パスワード認証失敗 切断>"},
                      TRefusal{"Full", 3, 2, true, "<満席の為 切断>"},
                      TRefusal{"FullTwoMembers", 2, 1, true, "<満席の為 切断>"},
                      TRefusal{"WrongPasswordWinsOverFull", 3, 2, false,
                               "<パスワード認証失敗 切断>"}),
    [](const ::testing::TestParamInfo<TRefusal>& info) { return std::string(info.param.name); });

TEST_F(NetworkRunTest, PasswordsAppearInNoMessage) {
    TMember& host = Host(3, "hostsecret");
    TMember& wrong = Guest("B", "guessed");
    Run(10);
    TMember& right = Guest("C", "hostsecret");
    Run(8);
    right.state.SendChatLine("hello");
    Run(2);
    // Searches for the passwords anywhere inside a line, on the host, the refused guest and the
    // admitted one, so a notice that quotes one in a longer text is caught as well.
    for (TMember* member : {&host, &wrong, &right})
        for (const std::string& line : member->state.FMessages) {
            EXPECT_EQ(line.find("hostsecret"), std::string::npos) << line;
            EXPECT_EQ(line.find("guessed"), std::string::npos) << line;
        }
    // Slot 1 belongs to C, because the refused guest never took it. The host must not keep the
    // password there after the login.
    EXPECT_TRUE(host.Socket().FMembers[1].Password.empty());
}

TEST_F(NetworkRunTest, ChatLinesShowWithTheSendersName) {
    TMember& host = Host(4);
    TMember& b = Guest("B");
    Run(8);
    TMember& c = Guest("C");
    Run(8);
    EXPECT_TRUE(b.state.SendChatLine("hello"));
    EXPECT_FALSE(b.state.SendChatLine(""));
    Run(2);
    EXPECT_TRUE(host.Has("[B] hello"));
    EXPECT_TRUE(c.Has("[B] hello"));
    // The sender sees its own line exactly once: shown locally or returned by the host, but not
    // both.
    EXPECT_EQ(std::count(b.state.FMessages.begin(), b.state.FMessages.end(), "[B] hello"), 1);
    EXPECT_TRUE(host.state.SendChatLine("hi all"));
    Run(2);
    EXPECT_TRUE(b.Has("[A] hi all"));
    EXPECT_TRUE(c.Has("[A] hi all"));
}

TEST_F(NetworkRunTest, HostChatWaitsForAFirstLogin) {
    TMember& host = Host();
    // With no guest in the room there is nobody to send to, and the call says so by returning
    // false.
    EXPECT_FALSE(host.state.SendChatLine("anyone?"));
}

TEST_F(NetworkRunTest, GuestLeavingAndAnotherJoiningLater) {
    TMember& host = Host(3);
    TMember& b = Guest("B");
    Run(8);
    TMember& c = Guest("C");
    Run(8);
    // The rest of the test relies on B holding slot 1, the one that becomes free.
    ASSERT_EQ(c.Socket().FMyId, 2);
    // Data sent before the newcomer arrives is not for it.
    host.Socket().SendData(-1, "before", 6);
    Run(1);
    b.state.EndRun();
    Run(4);
    EXPECT_TRUE(host.Has("<B が退室 : 現在2人>"));
    EXPECT_EQ(c.state.FMemberList, (std::vector<std::string>{"C", "@A"}));

    TMember& d = Guest("D");
    Run(8);
    EXPECT_EQ(d.state.FPhase, TNetworkRun::PhaseDrawing);
    EXPECT_EQ(d.Socket().FMyId, 1);  // the freed place
    // The marker sent at this admission was already taken when the canvas was set up, so anything
    // left here would be "before", meant for the earlier members.
    EXPECT_EQ(d.Socket().PendingBytes(0), 0);
    EXPECT_EQ(host.canvas.recordedFor, (std::vector<int>{1, 2, 1}));
    // Sorted by slot, not by time of arrival: D came last but sits in slot 1, below C in slot 2.
    EXPECT_EQ(host.state.FMemberList, (std::vector<std::string>{"C", "D", "@A"}));
}

TEST_F(NetworkRunTest, LobbyHearsOfFillingJoinsAndOfLeaves) {
    TMember& host = Host(4);
    std::vector<uint32_t> notices;
    host.state.FOnLobbyNotice = [&](uint32_t message) { notices.push_back(message); };
    TMember& b = Guest("B");
    Run(8);
    EXPECT_TRUE(notices.empty());  // 2 members: not yet maximum - 1
    // Brings the room to 3 members, which is the maximum of 4 less one, and so triggers the
    // filling notice.
    Guest("C");
    Run(8);
    EXPECT_EQ(notices, std::vector<uint32_t>{TNetworkRun::LobbyRoomFilling});
    b.state.EndRun();
    Run(4);
    EXPECT_EQ(notices,
              (std::vector<uint32_t>{TNetworkRun::LobbyRoomFilling, TNetworkRun::LobbyMemberLeft}));
}

TEST_F(NetworkRunTest, GuestSeesTheHostGoAway) {
    TMember& host = Host();
    TMember& b = Guest("B");
    Run(8);
    host.state.EndRun();
    Run(2);
    EXPECT_EQ(b.Socket().FState, TShareProtocol::StateClosed);
    // The picture is ended by the session's lost-connection check, not here.
    EXPECT_EQ(b.state.FPhase, TNetworkRun::PhaseDrawing);
}

TEST_F(NetworkRunTest, NobodyListening) {
    TMember& b = Guest("B");
    Run(2);
    EXPECT_TRUE(b.Has("<接続出来ません>"));
    EXPECT_EQ(b.state.FPhase, TNetworkRun::PhaseIdle);
    // A failed connection must also stop the timer, or the idle run would go on ticking.
    EXPECT_FALSE(b.state.FTimerEnabled);
}

// The attack of one idle connection that reconnects whenever it is dropped:
// it holds no admission, so every guest that logs in gets in meanwhile.
TEST_F(NetworkRunTest, IdleReconnectingConnectionKeepsNobodyOut) {
    TMember& host = Host(4);
    std::vector<std::unique_ptr<TSilentPeer>> idle;
    auto reconnect = [&] {
        // Keeps at most one idle connection open. Dropped peers stay in the vector because their
        // transports hold plain pointers to them.
        if (!idle.empty() && !idle.back()->disconnected) return;
        idle.push_back(std::make_unique<TSilentPeer>());
        TFakeTransport& transport = network.AddTransport("192.168.1.99");
        transport.SetEvents(idle.back().get());
        transport.Connect("192.168.1.10", 9001);
    };
    int admitted = 0;
    for (int round = 0; round < 15; ++round) {
        reconnect();
        Run(1);
        TMember& guest =
            Guest("G" + std::to_string(round), "pw", "192.168.2." + std::to_string(round));
        // Stops as soon as the guest is drawing; 8 ticks is the most it may take while the idle
        // peer keeps returning.
        for (int t = 0; t < 8 && guest.state.FPhase != TNetworkRun::PhaseDrawing; ++t) {
            reconnect();
            Run(1);
        }
        if (guest.state.FPhase == TNetworkRun::PhaseDrawing) ++admitted;
        guest.state.EndRun();  // makes room for the next one
        Run(2);
        // A round takes at least 2000 + 4 x 250 = 3000 ms, so two rounds outlast the five seconds
        // allowed for a login and the idle peer really is dropped.
        clock.Advance(2000);  // 60 s over the whole run
    }
    EXPECT_EQ(admitted, 15);
    EXPECT_GT(idle.size(), 1u);  // it was dropped and came back
    EXPECT_FALSE(host.Socket().FAdmitting);
}

TEST_F(NetworkRunTest, SilentConnectionNeverOpensAnAdmission) {
    TMember& host = Host(4);
    TMember& b = Guest("B");
    Run(8);
    ConnectSilently();
    Run(2);
    EXPECT_EQ(host.state.FPhase, TNetworkRun::PhaseDrawing);
    EXPECT_FALSE(host.Socket().FAdmitting);
    // Two ticks are only 500 ms, well within the login time, so the connection is still open but
    // has no effect on the room.
    EXPECT_FALSE(silent.disconnected);
    // Not logged in after five seconds: closed, and nobody was announced.
    clock.Advance(TShareProtocol::LoginTimeout);
    // The clock jump alone closes nothing; the host has to run to notice the expired time, and the
    // network to deliver the disconnect.
    Run(2);
    EXPECT_TRUE(silent.disconnected);
    // Slot 2 is the next free one after B, the place a login would have taken.
    EXPECT_FALSE(host.Socket().IsMember(2));
    EXPECT_EQ(host.Socket().FMemberCount, 2);
    EXPECT_EQ(b.state.FMemberList, (std::vector<std::string>{"B", "@A"}));
}

TEST_F(NetworkRunTest, GuestGoingAwayDuringItsAdmission) {
    TMember& host = Host(3);
    TMember& b = Guest("B");
    Run(1);  // connected and logged in, not answered yet
    // The host itself goes back to PhaseConnecting during an admission. Without this check the
    // test could pass with the guest leaving too early or too late.
    ASSERT_EQ(host.state.FPhase, TNetworkRun::PhaseConnecting);
    b.state.EndRun();
    Run(3);
    EXPECT_EQ(host.state.FPhase, TNetworkRun::PhaseDrawing);
    EXPECT_FALSE(host.Socket().FAdmitting);
    EXPECT_EQ(host.Socket().FMemberCount, 1);
    TMember& c = Guest("C");
    Run(8);
    EXPECT_EQ(c.state.FPhase, TNetworkRun::PhaseDrawing);
    // The abandoned admission gave slot 1 back, so the next guest gets it.
    EXPECT_EQ(c.Socket().FMyId, 1);
}

TEST_F(NetworkRunTest, StandbyOnABusyPort) {
    Host();
    TMember& second = NewMember("192.168.1.11");
    TNetSettings settings;
    settings.UserName = "X";
    EXPECT_FALSE(second.state.Standby(settings));
    EXPECT_TRUE(second.Has("<ポートを開けません>"));
    EXPECT_EQ(second.state.FPhase, TNetworkRun::PhaseIdle);
    // The port is opened before the canvas is touched, so a failed Standby leaves the user's
    // picture alone.
    EXPECT_EQ(second.canvas.setUps, 0);
}

TEST_F(NetworkRunTest, TrafficCaption) {
    TMember& host = Host();
    Guest("B");
    Run(8);
    std::string caption = host.state.TrafficCaption(99.9);
    // rfind with position 0 can only match at the start, which makes it a test for a prefix.
    EXPECT_EQ(caption.rfind("<Server> SEND:", 0), 0u) << caption;
    EXPECT_NE(caption.find(" RECV:"), std::string::npos);
    // The percentage is cut, not rounded: 99.9 shows as 99, so 100 never appears before the work
    // is complete.
    const std::string tail = " SYNC:99[%]";
    EXPECT_EQ(caption.substr(caption.size() - tail.size()), tail);
    // Members are stored in order of creation, so index 1 is the guest.
    EXPECT_EQ(members[1]->state.TrafficCaption(0).rfind("<Client> ", 0), 0u);
}

// A host of some other build, answering with whatever the test says.
class RawHostTest : public ::testing::Test {
protected:
    TFakeClock clock;
    TFakeNetwork network;
    TFakeTransport& hostTransport = network.AddTransport("");
    TFakeTransport& guestTransport = network.AddTransport("10.1.1.2");
    TFakeCanvas canvas;
    // Built from the transport, canvas and clock above, which must therefore be declared before
    // it. The canvas has no owner here, so it takes nothing from the stream.
    TNetworkRun guest{guestTransport, canvas, clock};
    // Keeps the id of the guest's connection, which the test needs to send its answers by hand.
    struct TAccept : TTransportEvents {
        TConnectionId id = NoConnection;
        void TransportConnected(TConnectionId c) override { id = c; }
        void TransportDisconnected(TConnectionId) override {}
        void TransportData(TConnectionId, const uint8_t*, size_t) override {}
        void TransportError(TConnectionId, TTransportError) override {}
    } accept;

    // Plays the host's side of the handshake: the welcome with the guest's id, then each value as
    // a data message of its own. The values start with the version; the third to sixth are width,
    // height, maximum of members and layers.
    void Answer(std::vector<int32_t> values, int32_t id = 1) {
        hostTransport.SetEvents(&accept);
        hostTransport.Listen(9001);
        TNetSettings settings;
        settings.UserName = "G";
        settings.Address = "10.1.1.1";
        guest.Connect(settings);
        // Delivers the connection, so that accept.id is set before the first Send uses it.
        network.Step();
        auto send = [&](const std::vector<uint8_t>& bytes) {
            hostTransport.Send(accept.id, bytes.data(), bytes.size());
        };
        send(Frame(TShareProtocol::MsgWelcome, 0, id, IntBytes(id)));
        for (int32_t value : values) send(Frame(TShareProtocol::MsgData, 0, id, IntBytes(value)));
        for (int t = 0; t < 6; ++t) {
            network.Step();
            guest.Tick();
        }
    }
    bool Has(const std::string& line) const {
        return std::find(guest.FMessages.begin(), guest.FMessages.end(), line) !=
               guest.FMessages.end();
    }
};

TEST_F(RawHostTest, OtherVersionIsRefused) {
    // The picture values are all acceptable, so the version, one below the accepted 10007, is the
    // only ground for refusal.
    Answer({10006, 0, 600, 600, 3, 2});
    EXPECT_TRUE(Has("<異バージョンの為 切断>"));
    EXPECT_EQ(guest.FPhase, TNetworkRun::PhaseIdle);
    EXPECT_EQ(canvas.setUps, 0);
}

TEST_F(RawHostTest, RightVersionIsAccepted) {
    // Id 3 is the highest a picture for 4 members allows, since ids count from the host's 0.
    Answer({10007, 0, 640, 480, 4, 3}, 3);
    EXPECT_EQ(guest.FPhase, TNetworkRun::PhaseDrawing);
    EXPECT_EQ(canvas.localMember, 3);
    EXPECT_EQ(canvas.width, 640);
    EXPECT_EQ(canvas.layers, 3);
}

TEST_F(RawHostTest, PictureWeCannotMakeIsRefused) {
    // Each row spoils a single value: no width, a height of 9000, 9 members, no layers. The others
    // stay acceptable, so each limit is tested by itself.
    for (auto values : std::vector<std::vector<int32_t>>{{10007, 0, 0, 600, 3, 2},
                                                         {10007, 0, 600, 9000, 3, 2},
                                                         {10007, 0, 600, 600, 9, 2},
                                                         {10007, 0, 600, 600, 3, 0}}) {
        // A new network, canvas and run for each row, so nothing left from one refusal can
        // influence the next.
        TFakeNetwork fresh;
        // Packs width, height and members into one number that tells the rows apart: the second
        // gives 600 x 100000 + 9000 x 10 + 3 = 60090003.
        SCOPED_TRACE(values[2] * 100000 + values[3] * 10 + values[4]);
        TFakeTransport& h = fresh.AddTransport("");
        TFakeTransport& g = fresh.AddTransport("10.1.1.2");
        TFakeCanvas c;
        TNetworkRun state{g, c, clock};
        TAccept a;
        h.SetEvents(&a);
        h.Listen(9001);
        TNetSettings settings;
        settings.Address = "10.1.1.1";
        state.Connect(settings);
        fresh.Step();
        auto send = [&](const std::vector<uint8_t>& bytes) {
            h.Send(a.id, bytes.data(), bytes.size());
        };
        send(Frame(TShareProtocol::MsgWelcome, 0, 1, IntBytes(1)));
        for (int32_t value : values) send(Frame(TShareProtocol::MsgData, 0, 1, IntBytes(value)));
        for (int t = 0; t < 6; ++t) {
            fresh.Step();
            state.Tick();
        }
        EXPECT_EQ(state.FPhase, TNetworkRun::PhaseIdle);
        EXPECT_EQ(c.setUps, 0);
        // The refusal must be the last line, with no further notice after it.
        EXPECT_EQ(state.FMessages.back(), "<キャンバス情報が不正の為 切断>");
    }
}

TEST_F(RawHostTest, IdOutsideThePictureIsRefused) {
    // A picture for 2 members has only the ids 0 and 1. The version and sizes are fine, so the id
    // 3 from the welcome must be checked against the later member count.
    Answer({10007, 0, 600, 600, 2, 2}, 3);
    EXPECT_TRUE(Has("<キャンバス情報が不正の為 切断>"));
    EXPECT_EQ(canvas.setUps, 0);
}

}  // namespace
