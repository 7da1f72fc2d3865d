// The protocol object against hand-made peers on an in-memory network:
// framing, relaying, admission state, pacing and every protocol error.
#include <gtest/gtest.h>

#include "document/EventLog.h"
#include "net/ShareProtocol.h"
#include "tests/net/FakeNetwork.h"

namespace {

// A peer that speaks raw bytes: records what arrives and which events came.
struct TRawPeer : TTransportEvents {
    // Borrowed, not owned: the transport lives in the fake network, which has to outlive the peer.
    TFakeTransport& transport;
    TConnectionId id = NoConnection;
    std::vector<uint8_t> received;
    bool connected = false;
    bool disconnected = false;
    bool failed = false;

    // The transport gets the address of this object as its event sink, so a peer must stay where
    // it was built. That is why the tests that keep several peers hold them through unique_ptr in
    // a vector.
    explicit TRawPeer(TFakeTransport& t) : transport(t) { transport.SetEvents(this); }
    void TransportConnected(TConnectionId) override { connected = true; }
    void TransportDisconnected(TConnectionId) override { disconnected = true; }
    // Bytes are appended as they come, with no regard to message borders. Framing is worked out
    // later from the whole buffer, so a message split over several calls still parses.
    void TransportData(TConnectionId, const uint8_t* data, size_t size) override {
        received.insert(received.end(), data, data + size);
    }
    void TransportError(TConnectionId, TTransportError) override { failed = true; }

    // The id is known as soon as Connect returns, while connected is set by a later callback, once
    // the network has been stepped. The host's transport was added with an empty address, so what
    // has to match here is the port.
    void Connect(uint16_t port = 9001) { id = transport.Connect("1.2.3.4", port); }
    void Send(const std::vector<uint8_t>& bytes) {
        // A failing ASSERT leaves this function and not the calling test; the test runs on with
        // the failure recorded.
        ASSERT_TRUE(transport.Send(id, bytes.data(), bytes.size()));
    }
    std::vector<TWireMessage> Messages() const { return ParseWire(received); }
    // The buffer is parsed anew on every call and copies are returned, so the result holds
    // everything since received was last cleared. Clear it only on a message border, after the
    // traffic has settled, or the next parse starts in the middle of a frame.
    std::vector<TWireMessage> MessagesOfType(int32_t type) const {
        std::vector<TWireMessage> result;
        for (auto& m : Messages())
            if (m.type == type) result.push_back(m);
        return result;
    }
};

// Two fields of 16 bytes, name first and password from offset 16, padded with zeros and cut when
// longer. "GUEST" with "secret" fills bytes 0 to 4 and 16 to 21; a name of exactly 16 bytes has no
// zero behind it.
std::vector<uint8_t> LoginPayload(const std::string& name, const std::string& password) {
    std::vector<uint8_t> payload(32, 0);
    std::memcpy(payload.data(), name.data(), std::min<size_t>(16, name.size()));
    std::memcpy(payload.data() + 16, password.data(), std::min<size_t>(16, password.size()));
    return payload;
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Asks for the pending count first and takes exactly that many bytes, so a second call returns an
// empty string unless more has arrived. With nothing pending the protocol is not asked for bytes
// at all.
std::string TakeAll(TShareProtocol& socket, int member) {
    int32_t pending = socket.PendingBytes(member);
    std::string text(static_cast<size_t>(pending), '\0');
    if (pending > 0) socket.TakeBytes(member, text.data(), pending);
    return text;
}

class HostTest : public ::testing::Test {
protected:
    // The declaration order matters: host is built from hostTransport and clock, so both must come
    // before it, and members are destroyed in reverse, which lets the peers and the host go while
    // the network still exists.
    TFakeClock clock;
    TFakeNetwork network;
    TFakeTransport& hostTransport = network.AddTransport("");
    TShareProtocol host{hostTransport, clock};
    std::vector<std::unique_ptr<TRawPeer>> peers;

    void SetUp() override { ASSERT_TRUE(host.StartHost(9001, "HOST", "secret")); }

    // Fifty rounds of one pump and one delivery. As a pump sends a member at most one queued
    // message, one call moves at most 50 queued messages to that member; tests that queue more run
    // their own loop. The clock does not advance here, so timeouts and keep-alives come only from
    // an explicit Advance.
    void Settle() {
        for (int i = 0; i < 50; ++i) {
            host.Pump();
            network.Step();
        }
    }

    // A raw guest that connects, reads its welcome and logs in.
    TRawPeer& Join(const std::string& name, const std::string& password = "secret",
                   const std::string& address = "10.0.0.1") {
        auto& transport = network.AddTransport(address);
        peers.push_back(std::make_unique<TRawPeer>(transport));
        TRawPeer& peer = *peers.back();
        peer.Connect();
        Settle();
        auto welcomes = peer.MessagesOfType(TShareProtocol::MsgWelcome);
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. The next line
        // therefore has to cope with a missing welcome.
        EXPECT_EQ(welcomes.size(), 1u);
        // Ids stay below 8, so the first payload byte carries the whole value. Without a welcome
        // the id falls back to 0 instead of indexing an empty vector.
        int32_t id = welcomes.empty() ? 0 : welcomes[0].payload[0];
        peer.Send(Frame(TShareProtocol::MsgLogin, id, 0, LoginPayload(name, password)));
        Settle();
        return peer;
    }

    // Joins and admits, as the handshake does once the answer is queued.
    TRawPeer& Admitted(const std::string& name, const std::string& address = "10.0.0.1") {
        TRawPeer& peer = Join(name, "secret", address);
        // The slot is read right after the login. This holds only when no other admission is open:
        // otherwise the new login waits its turn and FLastJoined still names the earlier guest.
        int slot = host.FLastJoined;
        // Two separate steps: AdmitMember opens the data and chat of this slot, and
        // SetAdmitting(false) lets the next waiting login have its turn. Leaving out the second
        // would keep later guests outside.
        host.AdmitMember(slot);
        host.SetAdmitting(false);
        Settle();
        // Drops the welcome and whatever else came with the handshake, so that tests count only
        // what arrives after admission.
        peer.received.clear();
        return peer;
    }
};

TEST_F(HostTest, WelcomeComesFirstAndLoginFillsTheSlot) {
    TRawPeer& peer = Join("GUEST", "secret", "10.0.0.7");
    auto messages = peer.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].type, TShareProtocol::MsgWelcome);
    // Slot 0 is the host itself, so the first guest is offered 1. The id stands both in the
    // header's target and in the four payload bytes.
    EXPECT_EQ(messages[0].target, 1);
    EXPECT_EQ(messages[0].payload, IntBytes(1));
    EXPECT_TRUE(host.IsMember(1));
    EXPECT_TRUE(host.HasLoggedIn(1));
    EXPECT_EQ(host.UserName(1), "GUEST");
    EXPECT_EQ(host.Address(1), "10.0.0.7");
    EXPECT_TRUE(host.PasswordMatches(1));
    EXPECT_TRUE(host.FLoggedIn);
    // The host counts as a member, so one guest makes two.
    EXPECT_EQ(host.FMemberCount, 2);
    EXPECT_EQ(host.FJoinsToReport, 1);
    EXPECT_TRUE(host.FAdmitting);
}

// A wrong password is answered by the protocol itself: the connection never
// holds a place or the admission, and is closed once the answer is out.
TEST_F(HostTest, WrongPasswordIsAnsweredWithoutAnAdmission) {
    host.SetPicture(320, 200, 3, 2);
    hostTransport.FRefuseSends = 3;       // the answer takes several pumps
    TRawPeer& peer = Join("A", "secre");  // a prefix of the right one
    EXPECT_FALSE(host.IsMember(1));
    EXPECT_FALSE(host.FAdmitting);
    EXPECT_EQ(host.FJoinsToReport, 0);
    EXPECT_EQ(host.FMemberCount, 1);
    EXPECT_EQ(host.FLeavesToReport, 0);
    auto data = peer.MessagesOfType(TShareProtocol::MsgData);
    ASSERT_EQ(data.size(), 6u);
    const int32_t answer[] = {10007, -2, 320, 200, 3, 2};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(data[i].payload, IntBytes(answer[i]));
        EXPECT_EQ(data[i].target, 1);
    }
    EXPECT_TRUE(host.FPending.empty());
    EXPECT_EQ(network.OpenLinks(), 0u);
}

TEST_F(HostTest, PasswordCutToItsField) {
    // A host password longer than the field is compared as the guest can send it.
    TShareProtocol longHost{network.AddTransport(""), clock};
    // Port 9002, as the fixture's host already listens on 9001 in the same network. The password
    // has 19 characters; the field takes 16, so "XYZ" falls away.
    ASSERT_TRUE(longHost.StartHost(9002, "H", "0123456789abcdefXYZ"));
    EXPECT_EQ(longHost.FPassword, "0123456789abcdef");
}

TEST_F(HostTest, NothingIsTakenOrRelayedBeforeAdmission) {
    TRawPeer& member = Admitted("A");
    TRawPeer& pending = Join("B");
    // Join B may have caused traffic to A, and only what follows is to be counted.
    member.received.clear();
    pending.Send(Frame(TShareProtocol::MsgData, 2, -1, Bytes("early data")));
    pending.Send(Frame(TShareProtocol::MsgChat, 2, -1, Bytes("early chat")));
    Settle();
    EXPECT_EQ(host.PendingBytes(2), 0);
    EXPECT_EQ(host.TakeChat(2), "");
    EXPECT_TRUE(member.MessagesOfType(TShareProtocol::MsgData).empty());
    EXPECT_TRUE(member.MessagesOfType(TShareProtocol::MsgChat).empty());

    // Admission does not bring back what came too early: "early data" was dropped, not stored, so
    // only "late data" is found afterwards, both at the host and at A.
    host.AdmitMember(2);
    pending.Send(Frame(TShareProtocol::MsgData, 2, -1, Bytes("late data")));
    Settle();
    EXPECT_EQ(TakeAll(host, 2), "late data");
    ASSERT_EQ(member.MessagesOfType(TShareProtocol::MsgData).size(), 1u);
}

TEST_F(HostTest, LoginIsNeverRelayedAndTheFirstOneStands) {
    TRawPeer& member = Admitted("A");
    TRawPeer& other = Admitted("B");
    member.received.clear();
    // A login addressed to everybody would carry the password to them.
    other.Send(Frame(TShareProtocol::MsgLogin, 2, -1, LoginPayload("MALLORY", "secret")));
    Settle();
    EXPECT_TRUE(member.MessagesOfType(TShareProtocol::MsgLogin).empty());
    // The second login was addressed to everybody and is also not applied: the slot keeps the name
    // of the first one, so a member cannot rename itself in mid-run.
    EXPECT_EQ(host.UserName(2), "B");
}

TEST_F(HostTest, SenderIsTheConnectionNotTheHeader) {
    TRawPeer& a = Admitted("A");
    TRawPeer& b = Admitted("B");
    // The header claims slot 2, but the bytes come over A's connection. The host files them under
    // 1 and writes 1 into the relayed copy, so B sees the true sender. The chat below claims to be
    // the host and is treated the same way.
    a.Send(Frame(TShareProtocol::MsgData, 2, -1, Bytes("from a")));
    a.Send(Frame(TShareProtocol::MsgChat, 0, -1, Bytes("hi")));
    Settle();
    EXPECT_EQ(TakeAll(host, 1), "from a");
    EXPECT_EQ(host.PendingBytes(2), 0);
    EXPECT_EQ(host.TakeChat(1), "hi");
    EXPECT_EQ(host.TakeChat(0), "");
    auto data = b.MessagesOfType(TShareProtocol::MsgData);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].sender, 1);
    auto chat = b.MessagesOfType(TShareProtocol::MsgChat);
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(chat[0].sender, 1);
}

TEST_F(HostTest, TargetedDataReachesOnlyItsTarget) {
    TRawPeer& a = Admitted("A");
    TRawPeer& b = Admitted("B");
    TRawPeer& c = Admitted("C");
    a.Send(Frame(TShareProtocol::MsgData, 1, 3, Bytes("for c")));
    Settle();
    EXPECT_EQ(host.PendingBytes(1), 0);  // not for the host either
    EXPECT_TRUE(b.MessagesOfType(TShareProtocol::MsgData).empty());
    EXPECT_TRUE(a.MessagesOfType(TShareProtocol::MsgData).empty());
    auto got = c.MessagesOfType(TShareProtocol::MsgData);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, Bytes("for c"));

    // Addressed to the host: taken there and relayed to nobody.
    a.Send(Frame(TShareProtocol::MsgData, 1, 0, Bytes("for host")));
    Settle();
    EXPECT_EQ(TakeAll(host, 1), "for host");
    // The buffer was not cleared, so the one message counted here is still "for c"; a relayed "for
    // host" would have made it two.
    EXPECT_EQ(c.MessagesOfType(TShareProtocol::MsgData).size(), 1u);
}

TEST_F(HostTest, ChatReachesEveryoneButItsSender) {
    TRawPeer& a = Admitted("A");
    TRawPeer& b = Admitted("B");
    TRawPeer& c = Admitted("C");
    b.Send(Frame(TShareProtocol::MsgChat, 2, -1, Bytes("hello")));
    Settle();
    // The Settle before this line fixes the order: "hello" has been relayed before the host's own
    // line is queued, so the expected lists below can be compared exactly.
    host.SendChat("from host");
    Settle();
    EXPECT_EQ(host.TakeChat(2), "hello");
    auto chatOf = [](TRawPeer& peer) {
        std::vector<std::pair<int, std::string>> lines;
        for (auto& m : peer.MessagesOfType(TShareProtocol::MsgChat))
            lines.emplace_back(m.sender, std::string(m.payload.begin(), m.payload.end()));
        return lines;
    };
    using Lines = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(chatOf(a), (Lines{{2, "hello"}, {0, "from host"}}));
    EXPECT_EQ(chatOf(b), (Lines{{0, "from host"}}));
    EXPECT_EQ(chatOf(c), (Lines{{2, "hello"}, {0, "from host"}}));
}

TEST_F(HostTest, ChatTextsAreCutAtTheirLimit) {
    Admitted("A");
    // 3000 bytes are below the payload limit of 4080, so the message itself is legal. It is the
    // chat text that is shortened, and the connection stays open.
    std::string longText(3000, 'x');
    peers[0]->Send(Frame(TShareProtocol::MsgChat, 1, -1, Bytes(longText)));
    // Builds "before", a zero byte, "after". The text ends at the first zero, so the rest of the
    // payload is not shown.
    std::vector<uint8_t> withZero = Bytes("before");
    withZero.push_back(0);
    auto rest = Bytes("after");
    withZero.insert(withZero.end(), rest.begin(), rest.end());
    Settle();
    EXPECT_EQ(host.TakeChat(1), std::string(TShareProtocol::MaxChatBytes, 'x'));
    peers[0]->Send(Frame(TShareProtocol::MsgChat, 1, -1, withZero));
    Settle();
    EXPECT_EQ(host.TakeChat(1), "before");
}

TEST_F(HostTest, DataForAllIsHeldBackUntilTheNewGuestsAnswer) {
    TRawPeer& a = Admitted("A");
    TRawPeer& b = Join("B");
    // Arrives while B is being admitted: the host's own data and A's.
    host.SendData(-1, "host1", 5);
    a.Send(Frame(TShareProtocol::MsgData, 1, -1, Bytes("a1")));
    Settle();
    // Both broadcasts are queued by now, yet B must see no data: a new guest reads its answer from
    // the start of the data, and any stray bytes in front would be taken for it.
    for (auto& m : b.Messages()) EXPECT_NE(m.type, TShareProtocol::MsgData);

    // These six go to slot 2 alone, so they may pass the two broadcasts that were queued earlier
    // and still wait for the admission.
    for (int32_t value : {10007, 0, 600, 600, 3, 2}) host.SendData(2, IntBytes(value).data(), 4);
    host.AdmitMember(2);
    Settle();
    std::vector<std::vector<uint8_t>> data;
    for (auto& m : b.MessagesOfType(TShareProtocol::MsgData)) data.push_back(m.payload);
    // Six answer messages and the two held back, in that order. The held ones keep the order in
    // which they were queued, the host's before A's.
    ASSERT_EQ(data.size(), 8u);
    EXPECT_EQ(data[0], IntBytes(10007));
    EXPECT_EQ(data[1], IntBytes(0));
    EXPECT_EQ(data[5], IntBytes(2));
    EXPECT_EQ(data[6], Bytes("host1"));
    EXPECT_EQ(data[7], Bytes("a1"));
}

TEST_F(HostTest, RefusedGuestIsClosedOnceItsAnswerIsOut) {
    TRawPeer& b = Join("B");
    EXPECT_TRUE(host.PasswordMatches(1));
    hostTransport.FRefuseSends = 3;  // the answer takes several pumps
    // The room is full: the run refuses a guest that logged in rightly.
    for (int32_t value : {10007, -1, 600, 600, 3, 2}) host.SendData(1, IntBytes(value).data(), 4);
    // Called while the six messages are still queued. The slot is marked to go and the close waits
    // until the last of them has been sent, which the three refused sends put off by some pumps.
    host.RefuseMember(1);
    Settle();
    EXPECT_EQ(b.MessagesOfType(TShareProtocol::MsgData).size(), 6u);
    EXPECT_TRUE(b.disconnected);
    EXPECT_FALSE(host.IsMember(1));
    EXPECT_EQ(host.FMemberCount, 1);
    // Unlike a guest with a wrong password, this one had held a place, so the caller is told that
    // it left.
    EXPECT_EQ(host.FLeavesToReport, 1);
    EXPECT_EQ(host.LeaveToReport().UserName, "B");
}

TEST_F(HostTest, RefusedSendsAreRetriedInOrderAndWhatIsTakenGoesInOnePump) {
    TRawPeer& a = Admitted("A");
    for (int i = 0; i < 5; ++i) host.SendData(-1, std::to_string(i).data(), 1);
    host.Pump();
    network.Step();
    // Everything the connection takes goes in one pass, not one message a pump.
    EXPECT_EQ(a.MessagesOfType(TShareProtocol::MsgData).size(), 5u);
    for (int i = 5; i < 10; ++i) host.SendData(-1, std::to_string(i).data(), 1);
    hostTransport.FRefuseSends = 4;
    Settle();
    std::string order;
    for (auto& m : a.MessagesOfType(TShareProtocol::MsgData))
        order += std::string(m.payload.begin(), m.payload.end());
    EXPECT_EQ(order, "0123456789");
    EXPECT_EQ(hostTransport.FRefusedSends, 4);
}

TEST_F(HostTest, SendQueueIsDroppedOnceEveryMemberIsThrough) {
    Admitted("A");
    std::vector<uint8_t> block(4000, 7);
    // Each message takes 4000 bytes and a 16-byte header, so 200 of them put 803200 bytes in the
    // queue.
    for (int i = 0; i < 200; ++i) host.SendData(-1, block.data(), 4000);
    // At one message a pump, 200 pumps are the least that can empty the queue; the 400 leave room
    // for the handshake's remains. Settle with its 50 rounds would not be enough.
    for (int i = 0; i < 400; ++i) {
        host.Pump();
        network.Step();
    }
    // Once the slowest member has everything, the queue starts again at 0, and the members'
    // positions have to move back with it, or they would point past its end.
    EXPECT_EQ(host.FSendQueue.WritePos(), 0);
    EXPECT_EQ(host.FMembers[1].SendPos, 0);
    EXPECT_EQ(peers[0]->MessagesOfType(TShareProtocol::MsgData).size(), 200u);
}

TEST_F(HostTest, QueueCutsPayloadsToTheLimit) {
    std::vector<uint8_t> big(5000, 1);
    // The return value is the number of payload bytes accepted: 4080 of the 5000. A negative size
    // counts as 0 but still queues an empty message.
    EXPECT_EQ(host.SendData(-1, big.data(), 5000), 4080);
    EXPECT_EQ(host.SendData(-1, big.data(), -3), 0);
    // No pump has run, so both messages are still there: 16 + 4080 for the first and a bare
    // 16-byte header for the second, 4112 in all.
    EXPECT_EQ(host.FSendQueue.WritePos(), 16 + 4080 + 16);
}

TEST_F(HostTest, SplitReadsGiveTheSameResult) {
    // The sizes put the cuts in different places of the 16-byte header: 1 and 7 split it several
    // times, 17 ends one byte into the payload.
    for (size_t piece : {size_t(0), size_t(1), size_t(7), size_t(17)}) {
        SCOPED_TRACE(piece);
        network.FPieceSize = piece;
        TRawPeer& a = Admitted("A" + std::to_string(piece));
        int slot = host.FLastJoined;
        std::vector<uint8_t> stream;
        for (int i = 0; i < 20; ++i) {
            auto m =
                Frame(TShareProtocol::MsgData, slot, -1, Bytes("chunk" + std::to_string(i) + ";"));
            stream.insert(stream.end(), m.begin(), m.end());
        }
        auto chat = Frame(TShareProtocol::MsgChat, slot, -1, Bytes("line"));
        stream.insert(stream.end(), chat.begin(), chat.end());
        a.Send(stream);
        Settle();
        std::string expected;
        for (int i = 0; i < 20; ++i) expected += "chunk" + std::to_string(i) + ";";
        EXPECT_EQ(TakeAll(host, slot), expected);
        EXPECT_EQ(host.TakeChat(slot), "line");
        // Frees the slot for the guest of the next round. The leave and join reports are then
        // taken off as well, so that each round starts with the same state.
        network.Cut(a.transport, a.id);
        Settle();
        EXPECT_FALSE(host.IsMember(slot));
        while (host.FLeavesToReport > 0) host.ReportLeaveDone();
        host.ReportJoinDone();
    }
}

struct TBadHeader {
    const char* name;
    int32_t type;
    int32_t sender;  // -100: the connection's own id
    // The length written into the header. It may differ from payloadSize, the number of bytes
    // really sent, so that a case can announce more than it delivers.
    int32_t length;
    size_t payloadSize;
};

class HostProtocolErrorTest : public HostTest, public ::testing::WithParamInterface<TBadHeader> {};

TEST_P(HostProtocolErrorTest, DropsOnlyThatConnection) {
    TRawPeer& bad = Admitted("BAD");
    TRawPeer& good = Admitted("GOOD");
    const TBadHeader& header = GetParam();
    // BAD joined first and so has slot 1; GOOD has slot 2.
    int32_t sender = header.sender == -100 ? 1 : header.sender;
    std::vector<uint8_t> payload(header.payloadSize, 0x41);
    // In the three length cases no payload follows at all. The host has to judge the header alone,
    // since waiting for 2147483647 announced bytes would keep the connection open for good.
    bad.Send(Frame(header.type, sender, -1, payload, header.length));
    // Whatever follows on that connection is not parsed.
    bad.Send(Frame(TShareProtocol::MsgData, 1, -1, Bytes("after")));
    Settle();
    // Exactly one: parsing stops at the first error, so the message behind it is neither counted
    // as a second error nor stored.
    EXPECT_EQ(host.FProtocolErrors, 1);
    EXPECT_FALSE(host.IsMember(1));
    EXPECT_TRUE(bad.disconnected);
    EXPECT_EQ(host.PendingBytes(1), 0);
    EXPECT_EQ(host.FMemberCount, 2);

    good.Send(Frame(TShareProtocol::MsgData, 2, -1, Bytes("still here")));
    Settle();
    EXPECT_EQ(TakeAll(host, 2), "still here");
    EXPECT_FALSE(good.disconnected);
}

// The values sit right beside the limits: 4081 against 4080, sender 8 against the last slot 7, 31
// against 32, 255 against 256. Types that a host does not act on are checked for their length too.
// The names become part of the test names, where gtest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Headers, HostProtocolErrorTest,
    ::testing::Values(TBadHeader{"LengthAboveLimit", TShareProtocol::MsgData, -100, 4081, 0},
                      TBadHeader{"HugeLength", TShareProtocol::MsgData, -100, 0x7fffffff, 0},
                      TBadHeader{"NegativeLength", TShareProtocol::MsgData, -100, -1, 0},
                      TBadHeader{"SenderTooHigh", TShareProtocol::MsgData, 8, 4, 4},
                      TBadHeader{"SenderNegative", TShareProtocol::MsgData, -1, 4, 4},
                      TBadHeader{"WelcomeNotFourBytes", TShareProtocol::MsgWelcome, -100, 3, 3},
                      TBadHeader{"LoginNot32Bytes", TShareProtocol::MsgLogin, -100, 31, 31},
                      TBadHeader{"KeepAliveNotFourBytes", TShareProtocol::MsgKeepAlive, -100, 5, 5},
                      TBadHeader{"MembersNot256Bytes", TShareProtocol::MsgMembers, -100, 255, 255}),
    [](const ::testing::TestParamInfo<TBadHeader>& info) { return std::string(info.param.name); });

TEST_F(HostTest, UnknownTypesAreSkippedNotRelayed) {
    TRawPeer& a = Admitted("A");
    TRawPeer& b = Admitted("B");
    a.Send(Frame(77, 1, -1, Bytes("future")));
    // A list of the right size, so it is no protocol error. It comes from a guest, though, and the
    // host neither uses it nor passes it on.
    a.Send(Frame(TShareProtocol::MsgMembers, 1, -1, std::vector<uint8_t>(256, 'x')));
    a.Send(Frame(TShareProtocol::MsgData, 1, -1, Bytes("ok")));
    Settle();
    EXPECT_EQ(host.FProtocolErrors, 0);
    EXPECT_EQ(TakeAll(host, 1), "ok");
    auto got = b.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, TShareProtocol::MsgData);
}

TEST_F(HostTest, KeepAliveEveryThirtySecondsOnceSomebodyLoggedIn) {
    clock.Advance(40000);
    host.Pump();
    EXPECT_EQ(host.FSendQueue.WritePos(), 0);  // nobody logged in yet
    TRawPeer& a = Admitted("A");
    // The clock has stood at 40000 since the login. At 70000 exactly nothing is sent, at 70001 the
    // first keep-alive is: the interval has to be exceeded, not just reached.
    clock.Advance(30000);
    Settle();
    EXPECT_TRUE(a.MessagesOfType(TShareProtocol::MsgKeepAlive).empty());
    clock.Advance(1);
    Settle();
    auto alive = a.MessagesOfType(TShareProtocol::MsgKeepAlive);
    // Settle pumps 50 times at the same clock value, so one message shows that the timer was set
    // anew when it fired.
    ASSERT_EQ(alive.size(), 1u);
    EXPECT_EQ(alive[0].target, -1);
    EXPECT_EQ(alive[0].payload, IntBytes(0));
}

// A connection that arrives while a guest is being admitted is welcomed
// and, once it has logged in rightly, gets the next admission.
TEST_F(HostTest, LoginDuringAnAdmissionWaitsForItsTurn) {
    Join("A");
    ASSERT_TRUE(host.FAdmitting);
    // Join runs the whole login, and the password is right, but A's admission is still open. B
    // therefore stays among the waiting connections without a slot, and the count remains the host
    // and A.
    TRawPeer& second = Join("B", "secret", "10.0.0.2");
    EXPECT_FALSE(second.disconnected);
    EXPECT_FALSE(host.IsMember(2));
    EXPECT_EQ(host.FMemberCount, 2);
    host.AdmitMember(1);
    host.SetAdmitting(false);
    // The waiting login is taken up here, without B sending anything more.
    Settle();
    EXPECT_TRUE(host.IsMember(2));
    EXPECT_EQ(host.UserName(2), "B");
    EXPECT_EQ(host.FLastJoined, 2);
    EXPECT_TRUE(host.FAdmitting);
    // The tentative id 2 turned out to be the final one, so no correcting welcome was needed.
    EXPECT_EQ(second.MessagesOfType(TShareProtocol::MsgWelcome).size(), 1u);
}

// Waiting connections are offered places no other one was offered while
// there are any; one whose place went to another meanwhile is told its
// final id ahead of anything else.
TEST_F(HostTest, TentativeIdTakenMeanwhileIsCorrected) {
    for (int i = 1; i <= 5; ++i) Admitted("G" + std::to_string(i));
    std::vector<std::unique_ptr<TRawPeer>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(
            std::make_unique<TRawPeer>(network.AddTransport("10.1.0." + std::to_string(i + 1))));
        waiting.back()->Connect();
        Settle();
    }
    auto idOf = [](TRawPeer& peer) {
        return peer.MessagesOfType(TShareProtocol::MsgWelcome).back().payload[0];
    };
    EXPECT_EQ(idOf(*waiting[0]), 6);
    EXPECT_EQ(idOf(*waiting[1]), 7);
    EXPECT_EQ(idOf(*waiting[2]), 6);  // every free place is offered already
    waiting[2]->Send(Frame(TShareProtocol::MsgLogin, 6, 0, LoginPayload("Z", "secret")));
    Settle();
    ASSERT_EQ(host.UserName(6), "Z");
    host.AdmitMember(6);
    host.SetAdmitting(false);
    waiting[0]->Send(Frame(TShareProtocol::MsgLogin, 6, 0, LoginPayload("X", "secret")));
    Settle();
    EXPECT_EQ(host.UserName(7), "X");
    auto welcomes = waiting[0]->MessagesOfType(TShareProtocol::MsgWelcome);
    ASSERT_EQ(welcomes.size(), 2u);
    EXPECT_EQ(welcomes[1].target, 7);
    EXPECT_EQ(welcomes[1].payload, IntBytes(7));
}

TEST_F(HostTest, SilentConnectionIsClosedAfterFiveSeconds) {
    auto& silentTransport = network.AddTransport("10.0.0.5");
    TRawPeer silent(silentTransport);
    silent.Connect();  // never logs in
    Settle();
    EXPECT_FALSE(host.IsMember(1));
    EXPECT_FALSE(host.FAdmitting);
    // A connection that has not logged in is kept in FPending and takes no slot, so it does not
    // count as a member.
    EXPECT_EQ(host.FPending.size(), 1u);
    clock.Advance(TShareProtocol::LoginTimeout);
    Settle();
    // The limit itself is still allowed; the close comes one millisecond later.
    EXPECT_FALSE(silent.disconnected);
    clock.Advance(1);
    Settle();
    EXPECT_TRUE(silent.disconnected);
    EXPECT_TRUE(host.FPending.empty());
    // It never was a member, so there is no leave to report.
    EXPECT_EQ(host.FLeavesToReport, 0);
}

// The attack of a burst of idle connections, each from an address of its
// own: each newcomer beyond the limit closes the oldest idle one, so a
// guest that logs in as soon as it is welcomed always gets in, however many
// idle connections come.
TEST_F(HostTest, BurstOfIdleConnectionsCannotHoldTheDoorShut) {
    std::vector<std::unique_ptr<TRawPeer>> idle;
    auto connectIdle = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const size_t n = idle.size();
            idle.push_back(std::make_unique<TRawPeer>(network.AddTransport(
                "10.9." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250))));
            idle.back()->Connect();
        }
        network.Step();
    };
    connectIdle(400);
    EXPECT_EQ(host.FPending.size(), TShareProtocol::MaxPendingLogins);
    EXPECT_EQ(network.OpenLinks(), TShareProtocol::MaxPendingLogins);
    // The burst goes on while the guest joins: a few more arrive between its
    // welcome and its login.
    auto& transport = network.AddTransport("10.0.0.1");
    peers.push_back(std::make_unique<TRawPeer>(transport));
    TRawPeer& guest = *peers.back();
    guest.Connect();
    network.Step();
    connectIdle(TShareProtocol::MaxPendingLogins - 1);
    auto welcomes = guest.MessagesOfType(TShareProtocol::MsgWelcome);
    ASSERT_EQ(welcomes.size(), 1u);
    guest.Send(Frame(TShareProtocol::MsgLogin, 0, 0, LoginPayload("REAL", "secret")));
    network.Step();
    connectIdle(100);
    EXPECT_FALSE(guest.disconnected);
    EXPECT_TRUE(host.IsMember(1));
    EXPECT_EQ(host.UserName(1), "REAL");
    EXPECT_TRUE(host.FAdmitting);
    EXPECT_EQ(host.FJoinsToReport, 1);  // one report, not one per connection
    EXPECT_EQ(host.FMemberCount, 2);
    EXPECT_LE(host.FPending.size(), TShareProtocol::MaxPendingLogins);
}

TEST_F(HostTest, EighthGuestIsClosedAtOnce) {
    // Seven guests and the host fill all eight slots.
    for (int i = 1; i <= 7; ++i) Admitted("G" + std::to_string(i));
    EXPECT_EQ(host.FMemberCount, 8);
    auto& transport = network.AddTransport("10.0.0.8");
    TRawPeer extra(transport);
    extra.Connect();
    Settle();
    EXPECT_TRUE(extra.disconnected);
    // Not even a welcome is sent, since there is no id left to offer.
    EXPECT_TRUE(extra.received.empty());
    EXPECT_EQ(host.FMemberCount, 8);
}

TEST_F(HostTest, TwoGuestsFromOneAddressLeaveAsThemselves) {
    TRawPeer& first = Admitted("FIRST", "10.0.0.9");
    Admitted("SECOND", "10.0.0.9");
    // Both guests share an address, so the leaver can only be told by its connection. Slot 1 must
    // go and slot 2 stay, and the report has to name FIRST.
    network.Cut(first.transport, first.id);
    Settle();
    EXPECT_FALSE(host.IsMember(1));
    EXPECT_TRUE(host.IsMember(2));
    EXPECT_EQ(host.UserName(2), "SECOND");
    ASSERT_EQ(host.FLeavesToReport, 1);
    EXPECT_EQ(host.LeaveToReport().UserName, "FIRST");
    EXPECT_EQ(host.FLastLeft, 1);
    EXPECT_EQ(host.FLastLeftAddress, "10.0.0.9");
}

TEST_F(HostTest, LeaversLastDataOutlivesANewcomerInItsPlace) {
    TRawPeer& a = Admitted("A");
    a.Send(Frame(TShareProtocol::MsgData, 1, -1, Bytes("last words")));
    // Cut directly after the send: the bytes already on their way have to be delivered before the
    // disconnect takes effect.
    network.Cut(a.transport, a.id);
    network.Step();
    ASSERT_FALSE(host.IsMember(1));
    // The newcomer logs in before the update cycle has taken A's bytes.
    Join("B", "secret", "10.0.0.2");
    // The newcomer gets the same slot 1. Its name and address replace the old ones, but the
    // receive buffer is kept, because the caller has not read A's bytes yet.
    ASSERT_TRUE(host.IsMember(1));
    EXPECT_EQ(host.Address(1), "10.0.0.2");
    EXPECT_EQ(TakeAll(host, 1), "last words");
}

// The attack of a guest that never reads: its part of the queue grows until
// it passes the backlog limit, then it is disconnected with a notice; the
// member that reads gets every message meanwhile, one per pump.
TEST_F(HostTest, GuestThatNeverReadsIsDisconnectedOthersKeepTheirPace) {
    host.FBacklogLimit = 512 * 1024;
    TRawPeer& stalled = Admitted("SLOW");
    TRawPeer& reader = Admitted("FAST", "10.0.0.2");
    TFakeLink* link = network.LinkOf(hostTransport, host.FMembers[1].Connection);
    ASSERT_NE(link, nullptr);
    int end = network.EndOf(*link, hostTransport, host.FMembers[1].Connection);
    link->Paused[1 - end] = true;  // SLOW reads nothing any more
    link->Window = 64 * 1024;      // and the way to it fills up

    std::vector<uint8_t> payload(4000, 0x5A);
    const int messages = 400;  // 1.6 MB, past the limit
    Settle();
    for (int i = 0; i < messages; ++i) {
        host.SendData(TShareProtocol::TargetAll, payload.data(), 4000);
        host.Pump();
        network.Step();
        // The reader never falls behind by more than what was queued before
        // the flood began.
        ASSERT_LE(host.FSendQueue.WritePos() - host.FMembers[2].SendPos, 4096) << i;
    }
    Settle();
    EXPECT_EQ(reader.MessagesOfType(TShareProtocol::MsgData).size(), static_cast<size_t>(messages));
    EXPECT_FALSE(host.IsMember(1));
    ASSERT_EQ(host.FLeavesToReport, 1);
    EXPECT_EQ(host.LeaveToReport().UserName, "SLOW");
    EXPECT_TRUE(host.LeaveToReport().Stalled);
    EXPECT_TRUE(host.FMembers[2].InUse);
    // Nothing is kept for the one that went: the queue is cut to what the
    // reader still needs, and it grew by doubling, not by one step a message.
    EXPECT_EQ(host.FSendQueue.WritePos(), 0);
    EXPECT_LE(host.FSendQueue.Capacity(), 2 * (512 * 1024 + 2 * 4096));
    (void)stalled;
}

// The attack of a flooding guest: once what it sent and nobody has applied
// passes the receive limit, its connection is not read (its sender is held
// back on the way) until the backlog drains; the others' chat goes on at
// once, and nothing of the flood is lost.
TEST_F(HostTest, FloodingGuestIsHeldBackOthersChatAtOnce) {
    host.FReceiveLimit = 64 * 1024;
    network.FPieceSize = 4096;
    TRawPeer& flooder = Admitted("FLOOD");
    TRawPeer& talker = Admitted("TALK", "10.0.0.2");
    TRawPeer& listener = Admitted("LISTEN", "10.0.0.3");
    std::vector<uint8_t> flood;
    const int messages = 250;  // 1 MB
    for (int i = 0; i < messages; ++i) {
        // Each message is filled with its own number, 0 to 249, so a lost, repeated or swapped
        // message shows up in the comparison at the end.
        std::vector<uint8_t> payload(4080, static_cast<uint8_t>(i));
        auto framed = Frame(TShareProtocol::MsgData, 1, -1, payload);
        flood.insert(flood.end(), payload.begin(), payload.end());
        flooder.Send(framed);
    }
    Settle();
    EXPECT_TRUE(host.FMembers[1].ReadingPaused);
    // Reading can only stop after a piece has been taken in, so the count may pass the limit a
    // little. Two pieces of 4096 are allowed for, 73728 bytes in all.
    EXPECT_LE(host.PendingBytes(1), host.FReceiveLimit + 2 * 4096);

    int chats = 0;
    host.SetChatHandler([&] { ++chats; });
    listener.received.clear();
    talker.Send(Frame(TShareProtocol::MsgChat, 2, -1, Bytes("still here")));
    // The chat line is relayed behind at most the part of the flood the
    // host took in, not behind the whole flood.
    int pumps = 0;
    // The host relays the flood to the listener as well, and the chat line waits behind it. 73728
    // bytes are about 18 messages of 4080, at one a pump, so fewer than 40 pumps must do.
    for (; pumps < 100 && listener.MessagesOfType(TShareProtocol::MsgChat).empty(); ++pumps) {
        host.Pump();
        network.Step();
    }
    EXPECT_EQ(chats, 1);
    EXPECT_EQ(host.TakeChat(2), "still here");
    EXPECT_LT(pumps, 40);

    // The caller applying it lets the rest in; taken but unapplied bytes
    // still count.
    std::string taken = TakeAll(host, 1);
    // The bytes have left the protocol's buffer, but the caller reports them as not applied yet.
    // They count against the limit just as if they were pending, so the connection stays paused.
    host.SetUnapplied(1, static_cast<int64_t>(taken.size()));
    Settle();
    EXPECT_TRUE(host.FMembers[1].ReadingPaused);
    host.SetUnapplied(1, 0);
    // Every round lets in about as much as the limit allows, until 1020000 bytes are there. The
    // cap of 200 rounds only keeps a failing test from running forever.
    for (int round = 0; round < 200 && taken.size() < flood.size(); ++round) {
        Settle();
        taken += TakeAll(host, 1);
    }
    // ASSERT, because memcmp below reads flood.size() bytes from both strings and must not run on
    // a shorter one.
    ASSERT_EQ(taken.size(), flood.size());
    EXPECT_EQ(std::memcmp(taken.data(), flood.data(), flood.size()), 0);
    EXPECT_FALSE(host.FMembers[1].ReadingPaused);
}

// A guest's allowance counts its chat lines as it counts its records:
// beyond it nothing more of the guest is read, and as the allowance grows
// back the rest comes in, in order, none lost.
TEST_F(HostTest, AllowanceHoldsChatAsDataAndLetsItInAsItGrows) {
    host.FByteRate = 2000;  // bytes a second
    host.FByteBurst = 2000;
    TRawPeer& talker = Admitted("TALK");
    std::vector<std::string> lines;
    host.SetChatHandler([&] { lines.push_back(host.TakeChat(1)); });
    for (int i = 0; i < 10; ++i)
        talker.Send(Frame(TShareProtocol::MsgChat, 1, -1,
                          Bytes(std::to_string(i) + std::string(999, 'x'))));
    Settle();
    // The burst takes two lines; the third waits for it to grow.
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_TRUE(host.FMembers[1].ReadingPaused);
    for (int second = 0; second < 10 && lines.size() < 10; ++second) {
        clock.Advance(1000);
        Settle();
    }
    ASSERT_EQ(lines.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(lines[i][0], static_cast<char>('0' + i));
    EXPECT_FALSE(host.FMembers[1].ReadingPaused);
    EXPECT_TRUE(host.IsMember(1));
}

// Records of few bytes may cost much to apply: a member is read no faster
// than the pixels of its records are applied, whatever their bytes.
TEST_F(HostTest, AMemberIsReadNoFasterThanThePixelsOfItsRecordsAreApplied) {
    host.SetPicture(1000, 1000, 3, 2);  // a whole-layer record: a million pixels
    host.FUnappliedPixelLimit = 10 * 1000 * 1000;
    host.FPixelRate = 20 * 1000 * 1000;
    host.FPixelBurst = 8 * 1000 * 1000;
    host.FHeldLimitMs = 1000;
    TRawPeer& member = Admitted("INVERT");
    TEventLog inverts;
    for (int i = 0; i < 100; ++i) inverts.PutLayerNegaPosi(2);
    const std::vector<uint8_t> bytes(inverts.FLog.Memory(),
                                     inverts.FLog.Memory() + inverts.FLog.WritePos());
    for (size_t at = 0; at < bytes.size(); at += 30)
        member.Send(Frame(TShareProtocol::MsgData, 1, -1,
                          std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + 30)));
    Settle();
    // 300 bytes, far below the receive limit, arriving at once: the burst's
    // worth of pixels (and one over) is all that is taken.
    EXPECT_TRUE(host.FMembers[1].ReadingPaused);
    EXPECT_LE(host.PendingBytes(1), 3 * 11);
    // Waiting for the picture is no flood: however long the picture takes
    // to apply its records, the member stays once its allowance is back.
    for (int second = 0; second < 5; ++second) {
        clock.Advance(1000);
        Settle();
    }
    EXPECT_TRUE(host.IsMember(1));
    EXPECT_TRUE(host.FMembers[1].ReadingPaused);
    EXPECT_LE(host.PendingBytes(1), 3 * 11);
    EXPECT_GE(host.UnappliedPixels(1), host.FUnappliedPixelLimit);
    // Taken, not applied: still held.
    std::string taken = TakeAll(host, 1);
    host.SetUnapplied(1, static_cast<int64_t>(taken.size()));
    Settle();
    EXPECT_TRUE(host.FMembers[1].ReadingPaused);
    // Applied as it comes, the rest follows.
    for (int round = 0; round < 100 && taken.size() < bytes.size(); ++round) {
        host.SetUnapplied(1, 0);
        clock.Advance(500);
        Settle();
        taken += TakeAll(host, 1);
    }
    EXPECT_EQ(taken.size(), bytes.size());
    host.SetUnapplied(1, 0);
    EXPECT_FALSE(host.FMembers[1].ReadingPaused);
    EXPECT_EQ(host.UnappliedPixels(1), 0);
}

// On a transport that cannot hold a sender back, what a member sends past
// its allowance piles up unread: past the unread limit it is disconnected as
// flooding, and the other member stays.
TEST_F(HostTest, AFloodThatCannotBeHeldBackIsDisconnectedAtTheUnreadLimit) {
    host.FByteRate = 4096;
    host.FByteBurst = 8192;
    host.FUnparsedLimit = 64 * 1024;
    network.FHoldsBack = false;
    network.FPieceSize = 4096;
    TRawPeer& flooder = Admitted("FLOOD");
    TRawPeer& other = Admitted("OTHER", "10.0.0.2");
    for (int i = 0; i < 40; ++i)
        flooder.Send(Frame(TShareProtocol::MsgChat, 1, -1, std::vector<uint8_t>(1000, 'x')));
    Settle();
    EXPECT_TRUE(host.IsMember(1));  // 40 KB unread: held, not yet too much
    for (int i = 0; i < 40; ++i)
        flooder.Send(Frame(TShareProtocol::MsgChat, 1, -1, std::vector<uint8_t>(1000, 'x')));
    Settle();
    EXPECT_FALSE(host.IsMember(1));
    ASSERT_EQ(host.FLeavesToReport, 1);
    EXPECT_EQ(host.LeaveToReport().UserName, "FLOOD");
    EXPECT_TRUE(host.LeaveToReport().Flooding);
    EXPECT_TRUE(host.IsMember(2));
    (void)other;
}

TEST_F(HostTest, MemberListListsAdmittedMembersWithCutFields) {
    TRawPeer& a = Admitted("A");
    Join("ABCDEFGHIJKLMNOPQRSTU");  // being admitted: not listed yet
    a.received.clear();
    host.SendMemberList();
    Settle();
    auto lists = a.MessagesOfType(TShareProtocol::MsgMembers);
    ASSERT_FALSE(lists.empty());
    const auto& payload = lists.back().payload;
    // Eight slots of 32 bytes, name in the first 16 and address in the other 16. Slot 1 therefore
    // starts at 32 with its address at 48, and slot 2 at 64 with its address at 80.
    ASSERT_EQ(payload.size(), 256u);
    // Reading up to the first zero works here because these texts are shorter than their field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data())), "HOST");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data() + 32)), "A");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data() + 48)), "10.0.0.1");
    EXPECT_EQ(payload[64], 0);  // slot 2 is not admitted
    // The long name was cut to its field on the way in.
    EXPECT_EQ(host.UserName(2), "ABCDEFGHIJKLMNOP");
    host.AdmitMember(2);
    host.SendMemberList();
    Settle();
    // Kept in a variable of its own: a reference into the returned temporary would dangle after
    // this line.
    const auto afterLists = a.MessagesOfType(TShareProtocol::MsgMembers);
    const auto& after = afterLists.back().payload;
    // The name fills all 16 bytes and has no zero behind it, so the length must be given; reading
    // up to a zero would run on into the address.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.data() + 64), 16),
              "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(after[80], '1');  // its address follows in the next field
}

TEST_F(HostTest, EmptyNamesStillMarkTheirSlotsAsTaken) {
    // An empty name in the member list marks a free slot, and the members
    // skip a free slot's data: nobody may be listed without a name.
    TShareProtocol nameless{network.AddTransport(""), clock};
    ASSERT_TRUE(nameless.StartHost(9003, "", "secret"));
    EXPECT_FALSE(nameless.UserName(0).empty());

    TRawPeer& a = Admitted("");
    EXPECT_FALSE(host.UserName(1).empty());
    a.received.clear();
    host.SendMemberList();
    Settle();
    auto lists = a.MessagesOfType(TShareProtocol::MsgMembers);
    ASSERT_FALSE(lists.empty());
    // Byte 32 is the first of slot 1's name. A zero there would make the slot look free.
    EXPECT_NE(lists.back().payload[32], 0);
}

// Which waiting connection makes room for a newcomer. Each case opens
// connections one after the other (an address, and whether something of a
// login has arrived on it, here the first byte of its login), then one
// newcomer; listed are the connections the host closed, the newcomer last.
struct TWaitingCase {
    const char* name;
    std::vector<std::pair<std::string, bool>> waiting;  // address, login started
    std::string newcomer;
    std::vector<size_t> closed;  // indices into waiting; waiting.size() for the newcomer
};

// `count` connections from addresses of their own, the first `started` of
// them with a login under way.
std::vector<std::pair<std::string, bool>> ownAddresses(size_t count, size_t started,
                                                       const std::string& prefix = "10.7.0.") {
    std::vector<std::pair<std::string, bool>> list;
    for (size_t i = 0; i < count; ++i)
        list.emplace_back(prefix + std::to_string(i + 1), i < started);
    return list;
}

std::vector<std::pair<std::string, bool>> joined(
    std::vector<std::pair<std::string, bool>> a,
    const std::vector<std::pair<std::string, bool>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class WaitingPlacesTest : public HostTest, public ::testing::WithParamInterface<TWaitingCase> {};

TEST_P(WaitingPlacesTest, NewcomerClosesTheRightOne) {
    const TWaitingCase& c = GetParam();
    std::vector<std::unique_ptr<TRawPeer>> waiting;
    auto connect = [&](const std::string& address) {
        waiting.push_back(std::make_unique<TRawPeer>(network.AddTransport(address)));
        waiting.back()->Connect();
        Settle();
    };
    for (const auto& [address, started] : c.waiting) {
        connect(address);
        if (started) {
            waiting.back()->Send({static_cast<uint8_t>(TShareProtocol::MsgLogin)});
            Settle();
        }
    }
    for (auto& peer : waiting) ASSERT_FALSE(peer->disconnected) << "before the newcomer";
    connect(c.newcomer);
    std::vector<size_t> closed;
    for (size_t i = 0; i < waiting.size(); ++i)
        if (waiting[i]->disconnected) closed.push_back(i);
    EXPECT_EQ(closed, c.closed);
    EXPECT_LE(host.FPending.size(), TShareProtocol::MaxPendingLogins);
    if (!c.closed.empty() && c.closed.back() == c.waiting.size()) {
        // Closed at once, before any welcome.
        EXPECT_TRUE(waiting.back()->received.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Admission, WaitingPlacesTest,
    ::testing::Values(TWaitingCase{"ThirdOfOneAddressClosesItsOldestIdle",
                                   {{"10.6.0.1", false}, {"10.6.0.1", false}},
                                   "10.6.0.1",
                                   {0}},
                      TWaitingCase{"ThirdOfOneAddressPassesOverItsStartedLogin",
                                   {{"10.6.0.1", true}, {"10.6.0.1", false}},
                                   "10.6.0.1",
                                   {1}},
                      TWaitingCase{"ThirdOfOneAddressWhoseTwoAreLoggingInIsClosed",
                                   {{"10.6.0.1", true}, {"10.6.0.1", true}},
                                   "10.6.0.1",
                                   {2}},
                      TWaitingCase{"OtherAddressesKeepTheirPlacesAgainstAFlood",
                                   {{"10.6.0.2", false}, {"10.6.0.1", false}, {"10.6.0.1", false}},
                                   "10.6.0.1",
                                   {1}},
                      TWaitingCase{"FullPlacesCloseTheOldestIdleNotAStartedLogin",
                                   ownAddresses(TShareProtocol::MaxPendingLogins, 4),
                                   "10.8.0.1",
                                   {4}},
                      TWaitingCase{"AnAddressHoldingTwoGivesOneUpBeforeAnAddressesOnlyOne",
                                   joined(ownAddresses(TShareProtocol::MaxPendingLogins - 2, 0),
                                          {{"10.6.0.1", false}, {"10.6.0.1", false}}),
                                   "10.8.0.1",
                                   {TShareProtocol::MaxPendingLogins - 2}},
                      TWaitingCase{"EveryPlaceLoggingInClosesTheNewcomer",
                                   ownAddresses(TShareProtocol::MaxPendingLogins,
                                                TShareProtocol::MaxPendingLogins),
                                   "10.8.0.1",
                                   {TShareProtocol::MaxPendingLogins}}),
    [](const ::testing::TestParamInfo<TWaitingCase>& info) {
        return std::string(info.param.name);
    });

// Idle connections that reconnect the moment they are closed: an address
// pushed out to make room does not push out another in turn, it waits for
// a place to come free.
TEST_F(HostTest, AnAddressPushedOutLatelyWaitsForAFreePlace) {
    std::vector<std::unique_ptr<TRawPeer>> waiting;
    auto connect = [&](const std::string& address) {
        waiting.push_back(std::make_unique<TRawPeer>(network.AddTransport(address)));
        waiting.back()->Connect();
        Settle();
        return waiting.back().get();
    };
    for (size_t i = 0; i < TShareProtocol::MaxPendingLogins; ++i)
        connect("10.7.0." + std::to_string(i + 1));
    connect("10.8.0.1");
    ASSERT_TRUE(waiting[0]->disconnected);  // the oldest made room
    TRawPeer* again = connect("10.7.0.1");
    EXPECT_TRUE(again->disconnected);
    EXPECT_TRUE(again->received.empty());
    for (size_t i = 1; i < TShareProtocol::MaxPendingLogins; ++i)
        EXPECT_FALSE(waiting[i]->disconnected) << "connection " << i;
    EXPECT_EQ(host.FPending.size(), TShareProtocol::MaxPendingLogins);
    // A place comes free: the same address is welcomed into it.
    network.Cut(waiting[5]->transport, waiting[5]->id);
    Settle();
    TRawPeer* third = connect("10.7.0.1");
    EXPECT_FALSE(third->disconnected);
    EXPECT_EQ(third->MessagesOfType(TShareProtocol::MsgWelcome).size(), 1u);
}

// ---------------------------------------------------------------- guest side

class GuestTest : public ::testing::Test {
protected:
    TFakeClock clock;
    TFakeNetwork network;
    TFakeTransport& hostTransport = network.AddTransport("");
    TFakeTransport& guestTransport = network.AddTransport("10.0.0.3");
    // Building rawHost registers it for the transport's events; SetUp then puts accept in its
    // place. From there on rawHost serves as the store for what arrives and which events came.
    TRawPeer rawHost{hostTransport};
    TShareProtocol guest{guestTransport, clock};
    // The id of the connection as the host's end knows it, needed to send to the guest. It is
    // overwritten by each new connection.
    TConnectionId hostSide = NoConnection;

    // Stands in for a listening host: it notes the id of the connection that arrives, which a raw
    // peer ignores, and passes data and the disconnect on to rawHost.
    struct TAccept : TTransportEvents {
        GuestTest* test;
        void TransportConnected(TConnectionId id) override { test->hostSide = id; }
        void TransportDisconnected(TConnectionId) override { test->rawHost.disconnected = true; }
        void TransportData(TConnectionId, const uint8_t* d, size_t n) override {
            test->rawHost.received.insert(test->rawHost.received.end(), d, d + n);
        }
        void TransportError(TConnectionId, TTransportError) override {}
    } accept;

    void SetUp() override {
        // Has to be set before the first event, since the callbacks use this pointer without a
        // check.
        accept.test = this;
        hostTransport.SetEvents(&accept);
        ASSERT_TRUE(hostTransport.Listen(9001));
        guest.StartGuest("10.0.0.1", 9001, "pw", "GUESTNAME");
        Settle();
        ASSERT_NE(hostSide, NoConnection);
    }
    void Settle() {
        for (int i = 0; i < 20; ++i) {
            guest.Pump();
            network.Step();
        }
    }
    // Settles after sending, so the guest has handled the message and its reply has arrived when
    // this returns.
    void FromHost(const std::vector<uint8_t>& bytes) {
        hostTransport.Send(hostSide, bytes.data(), bytes.size());
        Settle();
    }
    void Welcome(int32_t id = 2) {
        FromHost(Frame(TShareProtocol::MsgWelcome, 0, id, IntBytes(id)));
    }
};

TEST_F(GuestTest, WelcomeAssignsTheIdAndSendsTheLogin) {
    // The connection is up since SetUp, but the state changes only with the welcome, which brings
    // the id the login has to carry.
    EXPECT_EQ(guest.FState, TShareProtocol::StateConnecting);
    Welcome(2);
    EXPECT_EQ(guest.FMyId, 2);
    EXPECT_TRUE(guest.FLoggedIn);
    EXPECT_EQ(guest.FState, TShareProtocol::StateRunning);
    auto logins = ParseWire(rawHost.received);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].type, TShareProtocol::MsgLogin);
    EXPECT_EQ(logins[0].sender, 2);
    EXPECT_EQ(logins[0].target, 0);
    EXPECT_EQ(logins[0].payload, LoginPayload("GUESTNAME", "pw"));
}

TEST_F(GuestTest, CorrectedIdBeforeTheAnswerIsTaken) {
    Welcome(2);
    FromHost(Frame(TShareProtocol::MsgWelcome, 0, 3, IntBytes(3)));
    EXPECT_EQ(guest.FMyId, 3);
    EXPECT_EQ(rawHost.MessagesOfType(TShareProtocol::MsgLogin).size(), 1u);  // sent once
    // The first data message counts as the beginning of the answer. From then on a further welcome
    // is ignored, and the four bytes stay pending for the caller.
    FromHost(Frame(TShareProtocol::MsgData, 0, 3, IntBytes(10007)));
    FromHost(Frame(TShareProtocol::MsgWelcome, 0, 4, IntBytes(4)));
    EXPECT_EQ(guest.FMyId, 3);  // once the answer has begun the id is final
    EXPECT_EQ(guest.PendingBytes(0), 4);
}

TEST_F(GuestTest, EmptyOwnNameLogsInWithAStandIn) {
    TShareProtocol nameless{network.AddTransport("10.0.0.5"), clock};
    nameless.StartGuest("10.0.0.1", 9001, "pw", "");
    // The new connection reaches the same listener, so hostSide now names it and no longer the
    // fixture's guest. The welcome below therefore goes to nameless.
    network.Step();
    rawHost.received.clear();
    auto welcome = Frame(TShareProtocol::MsgWelcome, 0, 3, IntBytes(3));
    hostTransport.Send(hostSide, welcome.data(), welcome.size());
    network.Step();
    nameless.Pump();
    network.Step();
    auto logins = ParseWire(rawHost.received);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_NE(logins[0].payload[0], 0);
}

TEST_F(GuestTest, TakesOnlyWhatIsMeantForIt) {
    Welcome(2);
    FromHost(Frame(TShareProtocol::MsgData, 0, -1, Bytes("all;")));
    FromHost(Frame(TShareProtocol::MsgData, 0, 2, Bytes("me;")));
    // The guest is number 2, so a message for 3 is dropped even though it arrived here. What comes
    // from the host and from member 1 is kept in separate buffers, by sender.
    FromHost(Frame(TShareProtocol::MsgData, 0, 3, Bytes("other;")));
    FromHost(Frame(TShareProtocol::MsgData, 1, -1, Bytes("from1")));
    FromHost(Frame(TShareProtocol::MsgChat, 3, -1, Bytes("chat3")));
    FromHost(Frame(TShareProtocol::MsgKeepAlive, 0, -1, IntBytes(0)));
    EXPECT_EQ(TakeAll(guest, 0), "all;me;");
    EXPECT_EQ(TakeAll(guest, 1), "from1");
    EXPECT_EQ(guest.TakeChat(3), "chat3");
    EXPECT_EQ(guest.FState, TShareProtocol::StateRunning);
}

TEST_F(GuestTest, MemberListFillsTheSlots) {
    Welcome(1);
    std::vector<uint8_t> payload(256, 0);
    // Copies without a closing zero, so a text must not be longer than 16 bytes or it would run
    // into the next field. Slots never put stay all zero and so are free.
    auto put = [&](int slot, const std::string& name, const std::string& address) {
        std::memcpy(payload.data() + slot * 32, name.data(), name.size());
        std::memcpy(payload.data() + slot * 32 + 16, address.data(), address.size());
    };
    put(0, "HOST", "");
    put(1, "ME", "10.0.0.3");
    // The name is exactly 16 bytes with no zero after it, so the guest must stop at the end of the
    // field. The address has 15 characters and leaves one zero.
    put(4, "0123456789ABCDEF", "255.255.255.255");  // fills its fields completely
    int calls = 0;
    guest.SetMembersHandler([&] { ++calls; });
    FromHost(Frame(TShareProtocol::MsgMembers, 0, -1, payload));
    EXPECT_EQ(calls, 1);
    // Slots 0, 1 and 4 have names. The count follows the names and not the highest slot, as gaps
    // are normal once a member has left.
    EXPECT_EQ(guest.FMemberCount, 3);
    EXPECT_TRUE(guest.IsMember(4));
    EXPECT_FALSE(guest.IsMember(2));
    EXPECT_EQ(guest.UserName(4), "0123456789ABCDEF");
    EXPECT_EQ(guest.Address(4), "255.255.255.255");
    // Only the host sends member lists.
    FromHost(Frame(TShareProtocol::MsgMembers, 2, -1, std::vector<uint8_t>(256, 0)));
    EXPECT_EQ(guest.FMemberCount, 3);
}

TEST_F(GuestTest, HostGoingAwayClosesTheRun) {
    Welcome(1);
    network.Cut(hostTransport, hostSide);
    Settle();
    EXPECT_EQ(guest.FState, TShareProtocol::StateClosed);
}

TEST_F(GuestTest, ConnectFailureAndMalformedAddress) {
    TFakeTransport& lonely = network.AddTransport("10.0.0.4");
    TShareProtocol nobody{lonely, clock};
    nobody.StartGuest("10.0.0.1", 9999, "", "X");
    // Nobody listens on port 9999. The refusal arrives as an event, so the network has to be
    // stepped before the state can change.
    network.Step();
    EXPECT_EQ(nobody.FState, TShareProtocol::StateFailed);
    nobody.StartGuest("not an address", 9001, "", "X");
    EXPECT_EQ(nobody.FState, TShareProtocol::StateFailed);
}

struct TBadHostMessage {
    const char* name;
    // A complete frame, header included, ready to be sent as it stands.
    std::vector<uint8_t> bytes;
};

class GuestProtocolErrorTest : public GuestTest,
                               public ::testing::WithParamInterface<TBadHostMessage> {};

TEST_P(GuestProtocolErrorTest, ClosesTheConnection) {
    // Sent before any welcome, so the checks have to work while the guest has no id yet.
    FromHost(GetParam().bytes);
    // A host drops one member and goes on; a guest has just this connection, so an error ends its
    // whole run.
    EXPECT_EQ(guest.FState, TShareProtocol::StateClosed);
    EXPECT_EQ(guest.FProtocolErrors, 1);
    EXPECT_TRUE(rawHost.disconnected);
}

// Id 0 belongs to the host and 8 lies past the last slot, so a guest can be given only 1 to 7. The
// length case announces 5000 bytes and sends none, the list has 100 bytes instead of 256.
INSTANTIATE_TEST_SUITE_P(
    Messages, GuestProtocolErrorTest,
    ::testing::Values(
        TBadHostMessage{"LengthAboveLimit", Frame(TShareProtocol::MsgData, 0, -1, {}, 5000)},
        TBadHostMessage{"SenderOutOfRange", Frame(TShareProtocol::MsgData, 9, -1, {1})},
        TBadHostMessage{"WelcomeIdZero", Frame(TShareProtocol::MsgWelcome, 0, 0, IntBytes(0))},
        TBadHostMessage{"WelcomeIdEight", Frame(TShareProtocol::MsgWelcome, 0, 8, IntBytes(8))},
        TBadHostMessage{"MembersShort",
                        Frame(TShareProtocol::MsgMembers, 0, -1, std::vector<uint8_t>(100))}),
    [](const ::testing::TestParamInfo<TBadHostMessage>& info) {
        return std::string(info.param.name);
    });

TEST(CutTextTest, NeverSplitsACharacter) {
    EXPECT_EQ(CutText("short", 16), "short");
    EXPECT_EQ(CutText("0123456789abcdefgh", 16), "0123456789abcdef");
    // "あ" is three bytes: five of them fill 15 bytes, a sixth would not fit.
    std::string kana;
    for (int i = 0; i < 6; ++i) kana += "あ";
    // The sixth character would take bytes 15 to 17, so a plain cut at 16 would leave its first
    // byte alone. The cut moves back to 15, where the fifth character ends.
    EXPECT_EQ(CutText(kana, 16).size(), 15u);
    EXPECT_EQ(CutText(kana, 16), kana.substr(0, 15));
}

}  // namespace
