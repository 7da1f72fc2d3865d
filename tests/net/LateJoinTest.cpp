// Whole shared pictures over loopback TCP: a member joining late sees the
// whole picture, a guest sending garbage harms nobody, every member's saved
// picture replays to what it shows; and an older guest that knows nothing of
// the catch-up is still served.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "brush/Stroke.h"
#include "document/Texts.h"
#include "layers/LayerStack.h"
#include "net/NetSession.h"
#include "platform/TcpTransport.h"
#include "tests/document/PixelHash.h"
#include "tests/net/FakeNetwork.h"
#include "tests/net/LoopbackRoom.h"

namespace {

// Saves the picture as a document, reads it back and replays its embedded
// history offline: the replay must give the saved layers (what `verify` does).
void ExpectSavedPictureVerifies(TCanvasState& canvas, const std::string& name) {
    SCOPED_TRACE(name);
    TMemoryMessageSink sink;
    // Tests run side by side in processes of their own: the path names both.
    const std::string path = ::testing::TempDir() + "/" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                             std::to_string(::getpid()) + "-" + name + ".wpb";
    ASSERT_TRUE(canvas.SaveDocument(path, &sink));
    TCanvasState opened;
    ASSERT_EQ(opened.OpenDocument(path, &sink), TDocumentStatus::Loaded);
    EXPECT_EQ(pictureDump(opened.Document()), pictureDump(canvas.Document()));
    TCanvasState replayed;
    ASSERT_TRUE(replayed.ReplayHistory(opened.MemberLog(0)));
    EXPECT_EQ(pictureDump(replayed.Document()), pictureDump(opened.Document()));
    std::remove(path.c_str());
}

// Draws strokes, a fill and a layer setting on the member's own layers, as
// the user would, numbered from `first`.
void DrawOwn(TCanvasState& canvas, int member, int first, int count) {
    const int layers = canvas.LayersPerMember();
    for (int i = first; i < first + count; ++i) {
        TStroke brush;
        const int kind = i % 3 == 0 ? kBrushWatercolour : kBrushPen;
        brush.ApplyDefaults(kind);
        brush.SetKind(kind);
        brush.SetColor(0x0A1B2Cu * static_cast<uint32_t>(i % 17 + 1));
        brush.SetWidth(2.0f + static_cast<float>(i % 5));
        const int layer = member * layers + i % layers;
        const float x = static_cast<float>((i * 13) % 140);
        const float y = static_cast<float>((i * 29) % 100);
        ASSERT_TRUE(canvas.BeginLocalStroke(brush, x, y, 0.6f, layer));
        for (int p = 1; p <= 6; ++p)
            canvas.AddLocalStrokePoint(x + static_cast<float>(3 * p), y + static_cast<float>(p),
                                       0.4f + 0.05f * static_cast<float>(p));
        canvas.FinishLocalStroke();
        if (i % 25 == 0) {
            ASSERT_TRUE(canvas.FillRectangle(layer, x, y, 12, 9, 0x336699u + i));
        }
        if (i % 40 == 0) {
            ASSERT_TRUE(canvas.SetLayerOpacity(layer, 120 + i % 100));
        }
    }
}

// Members of one shared picture over loopback TCP.
class LateJoinTest : public TLoopbackRoom {
protected:
    TNetSession& Host(int maxMembers) { return TLoopbackRoom::Host(maxMembers, 2); }
};

TEST_F(LateJoinTest, FourthMemberJoiningAfter200StrokesSeesTheWholePicture) {
    TNetSession& host = Host(4);
    TNetSession& b = Guest("B");
    ASSERT_TRUE(Joined(b));
    TNetSession& c = Guest("C");
    ASSERT_TRUE(Joined(c));
    // 200 strokes between the three, drawn while the network runs.
    for (int round = 0; round < 20; ++round) {
        DrawOwn(*host.Canvas(), 0, round * 4, 4);
        DrawOwn(*b.Canvas(), 1, round * 3, 3);
        DrawOwn(*c.Canvas(), 2, round * 3, 3);
        for (int i = 0; i < 5; ++i) Cycle();
    }
    // D arrives while the last of it may still be on its way.
    const int32_t mergedBeforeD = host.Canvas()->MergedLog().FLog.WritePos();
    int progressCalls = 0;
    TNetSession& d = Guest("D");
    d.FOnHistoryProgress = [&](int32_t applied, int32_t total) {
        ++progressCalls;
        EXPECT_LE(applied, total);
    };
    ASSERT_TRUE(Joined(d));
    EXPECT_EQ(d.LocalMember(), 3);
    EXPECT_GT(progressCalls, 0);
    DrawOwn(*d.Canvas(), 3, 0, 10);
    DrawOwn(*b.Canvas(), 1, 500, 5);
    ASSERT_TRUE(Settle());

    const auto expected = pictureDump(host.Canvas()->Document());
    EXPECT_EQ(pictureDump(b.Canvas()->Document()), expected);
    EXPECT_EQ(pictureDump(c.Canvas()->Document()), expected);
    EXPECT_EQ(pictureDump(d.Canvas()->Document()), expected);
    EXPECT_NE(std::find(d.State().FMessages.begin(), d.State().FMessages.end(),
                        Text(TTextId::NetCaughtUp)),
              d.State().FMessages.end());
    // The newcomer's history begins with the host's: the set-up, then what
    // the host had merged when it was admitted (at least what it had merged
    // before the newcomer came); the records it had not applied yet follow.
    const TEventLog& hostMerged = host.Canvas()->MergedLog();
    const TEventLog& newcomerMerged = d.Canvas()->MergedLog();
    const int32_t compared = mergedBeforeD;
    ASSERT_GT(compared, 1000);  // some of the strokes
    ASSERT_GT(newcomerMerged.FLog.WritePos(), compared);
    EXPECT_EQ(std::vector<uint8_t>(hostMerged.FLog.Memory(), hostMerged.FLog.Memory() + compared),
              std::vector<uint8_t>(newcomerMerged.FLog.Memory(),
                                   newcomerMerged.FLog.Memory() + compared));
    const char* names[] = {"host", "b", "c", "d"};
    for (size_t i = 0; i < members.size(); ++i)
        ExpectSavedPictureVerifies(*Session(i).Canvas(), names[i]);
}

// A newcomer is admitted while the host still has a member's backlog of
// inversions and layer settings to apply: the answer does not wait for it,
// the history holds it, the layer settings the newcomer is told are those
// it leaves, and every picture ends the same.
TEST_F(LateJoinTest, ANewcomerIsAdmittedAheadOfAMembersBacklogAndEndsWithTheSamePicture) {
    TNetSession& host = Host(3);
    TNetSession& b = Guest("B");
    ASSERT_TRUE(Joined(b));
    DrawOwn(*b.Canvas(), 1, 0, 6);
    ASSERT_TRUE(Settle());
    // B's backlog on the host: one record per network step, hundreds of
    // steps of work, with settings of B's layers among and after them.
    constexpr int inversions = 600;
    for (int i = 0; i < inversions; ++i) {
        ASSERT_TRUE(b.Canvas()->NegateLayer(2 + i % 2));
        if (i == inversions / 2) {
            ASSERT_TRUE(b.Canvas()->SetLayerOpacity(2, 77));
        }
    }
    ASSERT_TRUE(b.Canvas()->SetLayerMode(3, LayerModeAdd));
    ASSERT_TRUE(b.Canvas()->SetLayerVisible(2, false));
    for (int i = 0; i < 5; ++i) Cycle();
    TNetSession& d = Guest("D");
    int32_t backlogAtAdmission = -1;
    ASSERT_TRUE(RunUntil([&] {
        if (backlogAtAdmission < 0 && host.State().FPhase == TNetworkRun::PhaseDrawing &&
            d.PictureOpen())
            backlogAtAdmission = host.Canvas()->MemberLog(1).FLog.Remaining() +
                                 host.State().FSocket->PendingBytes(1);
        return d.PictureOpen() && !d.CatchingUpHistory();
    }));
    EXPECT_GT(backlogAtAdmission, 0) << "the admission waited for B's backlog";
    DrawOwn(*d.Canvas(), 2, 0, 4);
    ASSERT_TRUE(Settle());
    const auto expected = pictureDump(host.Canvas()->Document());
    EXPECT_EQ(pictureDump(b.Canvas()->Document()), expected);
    EXPECT_EQ(pictureDump(d.Canvas()->Document()), expected);
    EXPECT_EQ(host.Canvas()->Document().FLayers->Opacity(2), 77);
    EXPECT_EQ(host.Canvas()->Document().FLayers->Mode(3), LayerModeAdd);
    const char* names[] = {"host", "b", "d"};
    for (size_t i = 0; i < members.size(); ++i)
        ExpectSavedPictureVerifies(*Session(i).Canvas(), names[i]);
}

TEST_F(LateJoinTest, GarbageFromAnAdmittedGuestHarmsNoPictureAndNoHistory) {
    TNetSession& host = Host(3);
    TNetSession& b = Guest("B");
    ASSERT_TRUE(Joined(b));
    TNetSession& c = Guest("C");
    ASSERT_TRUE(Joined(c));
    DrawOwn(*b.Canvas(), 1, 0, 12);
    DrawOwn(*c.Canvas(), 2, 0, 12);
    DrawOwn(*host.Canvas(), 0, 0, 12);
    ASSERT_TRUE(Settle());
    const int32_t beforeGarbage = b.Canvas()->MemberLog(2).FLog.WritePos();
    // A kilobyte of bytes that are no records, sent as C's data.
    std::vector<uint8_t> garbage(1024);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
    garbage[0] = 0x77;
    garbage[1] = 0x77;
    ASSERT_EQ(c.State().FSocket->SendData(-1, garbage.data(), 1024), 1024);
    ASSERT_TRUE(RunUntil([&] { return !host.State().FSocket->IsMember(2); }));
    DrawOwn(*b.Canvas(), 1, 100, 6);
    ASSERT_TRUE(Settle());

    EXPECT_TRUE(c.Finished());
    EXPECT_TRUE(c.HostWentAway());
    const auto& hostMessages = host.State().FMessages;
    EXPECT_NE(std::find(hostMessages.begin(), hostMessages.end(),
                        FormatText(TTextId::NetDroppedBroken, {{"name", "C"}})),
              hostMessages.end());
    // Nobody got any of its bytes: B's log of C ends where C's records ended.
    EXPECT_EQ(b.Canvas()->MemberLog(2).FLog.WritePos(), beforeGarbage);
    EXPECT_EQ(pictureDump(b.Canvas()->Document()), pictureDump(host.Canvas()->Document()));
    ExpectSavedPictureVerifies(*host.Canvas(), "host");
    ExpectSavedPictureVerifies(*b.Canvas(), "b");
}

// ---------------------------------------------------------------- layer settings

std::vector<uint8_t> recordsOf(const std::function<void(TEventLog&)>& put) {
    TEventLog log;
    put(log);
    return {log.FLog.Memory(), log.FLog.Memory() + log.FLog.WritePos()};
}

// A guest changes the settings of its own layers, and draws, all the while a
// newcomer is admitted, and sends settings of the host's layers and of the
// layers of the place the newcomer takes, as a build that breaks the rule
// would: those are left out everywhere, so every member ends with the same
// picture (layers, modes, opacities, visibility, pixels), the newcomer's
// layers blank, and every saved picture verifies.
TEST_F(LateJoinTest, LayerSettingsAroundAnAdmissionEndAlikeEverywhere) {
    TNetSession& host = Host(4);
    TNetSession& b = Guest("B");
    ASSERT_TRUE(Joined(b));
    TNetSession& c = Guest("C");
    ASSERT_TRUE(Joined(c));
    DrawOwn(*host.Canvas(), 0, 1, 6);
    DrawOwn(*b.Canvas(), 1, 1, 6);
    DrawOwn(*c.Canvas(), 2, 1, 6);
    ASSERT_TRUE(Settle());
    // The newcomer's place has layers 6 and 7; the host's are 0 and 1.
    const auto foreign = recordsOf([](TEventLog& log) {
        log.PutSetLayerMode(6, LayerModeAdd);
        log.PutSetLayerMode(7, LayerModeSubtract);
        log.PutSetLayerOpacity(6, 10);
        log.PutSetLayerVisible(7, false);
        log.PutSetLayerMode(0, LayerModeAdd);
        log.PutSetLayerVisible(1, false);
        log.PutSoloVisible(2);
    });
    int step = 0;
    auto guestStep = [&] {
        TCanvasState& canvas = *b.Canvas();
        const int layer = 2 + step % 2;
        EXPECT_TRUE(canvas.SetLayerMode(layer, step % 3));
        EXPECT_TRUE(canvas.SetLayerOpacity(layer, 60 + step % 190));
        EXPECT_TRUE(canvas.SetLayerVisible(layer, step % 4 != 0));
        if (step % 7 == 0) DrawOwn(canvas, 1, 100 + step, 1);
        // Straight onto the connection: B's own copy never applies these.
        EXPECT_EQ(
            b.State().FSocket->SendData(-1, foreign.data(), static_cast<int32_t>(foreign.size())),
            static_cast<int32_t>(foreign.size()));
        ++step;
    };
    TNetSession& d = Guest("D");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(d.PictureOpen() && !d.CatchingUpHistory() &&
             host.State().FPhase == TNetworkRun::PhaseDrawing)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        guestStep();
        Cycle();
    }
    EXPECT_EQ(d.LocalMember(), 3);
    for (int i = 0; i < 40; ++i) {
        guestStep();
        Cycle();
    }
    DrawOwn(*d.Canvas(), 3, 1, 8);
    ASSERT_TRUE(Settle());

    const auto expected = pictureDump(host.Canvas()->Document());
    EXPECT_EQ(pictureDump(b.Canvas()->Document()), expected);
    EXPECT_EQ(pictureDump(c.Canvas()->Document()), expected);
    EXPECT_EQ(pictureDump(d.Canvas()->Document()), expected);
    const TLayerStack& layers = *host.Canvas()->Document().FLayers;
    EXPECT_EQ(layers.Mode(0), LayerModeMultiply);
    EXPECT_TRUE(layers.Visible(1));
    EXPECT_TRUE(layers.Visible(4));
    for (int k : {6, 7}) {
        EXPECT_EQ(layers.Mode(k), LayerModeMultiply) << k;
        EXPECT_EQ(layers.Opacity(k), 255) << k;
        EXPECT_TRUE(layers.Visible(k)) << k;
    }
    const auto& notices = host.State().FMessages;
    EXPECT_NE(std::find(notices.begin(), notices.end(),
                        FormatText(TTextId::NetForeignLayer, {{"name", "B"}})),
              notices.end());
    const char* names[] = {"host", "b", "c", "d"};
    for (size_t i = 0; i < members.size(); ++i)
        ExpectSavedPictureVerifies(*Session(i).Canvas(), names[i]);
}

// A record with a value no picture can hold, on the sender's own layer (a
// blend mode of 99, which no document file stores): its sender is dropped
// as for any broken data, and no picture takes it, so every member's saved
// picture reads back and verifies.
TEST_F(LateJoinTest, AValueNoPictureCanHoldDropsItsSenderAndNoSavedPictureBreaks) {
    TNetSession& host = Host(3);
    TNetSession& b = Guest("B");
    ASSERT_TRUE(Joined(b));
    TNetSession& c = Guest("C");
    ASSERT_TRUE(Joined(c));
    DrawOwn(*c.Canvas(), 2, 1, 4);
    ASSERT_TRUE(Settle());
    const std::vector<uint8_t> mode99 = {0x14, 0x01, 4, 99};  // SetLayerMode(4, 99)
    ASSERT_EQ(c.State().FSocket->SendData(-1, mode99.data(), 4), 4);
    ASSERT_TRUE(RunUntil([&] { return !host.State().FSocket->IsMember(2); }));
    DrawOwn(*b.Canvas(), 1, 1, 4);
    ASSERT_TRUE(Settle());
    const auto& notices = host.State().FMessages;
    EXPECT_NE(std::find(notices.begin(), notices.end(),
                        FormatText(TTextId::NetDroppedBroken, {{"name", "C"}})),
              notices.end());
    for (TNetSession* member : {&host, &b})
        EXPECT_EQ(member->Canvas()->Document().FLayers->Mode(4), LayerModeMultiply);
    EXPECT_EQ(pictureDump(b.Canvas()->Document()), pictureDump(host.Canvas()->Document()));
    ExpectSavedPictureVerifies(*host.Canvas(), "host");
    ExpectSavedPictureVerifies(*b.Canvas(), "b");
}

// A member leaves its layers adding and subtracting; whoever takes its place
// next starts on blank layers of the standard mode, on every copy, instead
// of layers the change of mode kept black.
TEST_F(LateJoinTest, ANewcomerInAPlaceLeftInAnotherModeStartsOnBlankLayers) {
    TNetSession& host = Host(3);
    TNetSession& b = Guest("B");
    ASSERT_TRUE(Joined(b));
    TNetSession& c = Guest("C");
    ASSERT_TRUE(Joined(c));
    DrawOwn(*b.Canvas(), 1, 1, 4);
    ASSERT_TRUE(b.Canvas()->SetLayerMode(2, LayerModeAdd));
    ASSERT_TRUE(b.Canvas()->SetLayerMode(3, LayerModeSubtract));
    ASSERT_TRUE(Settle());
    b.Stop();
    ASSERT_TRUE(RunUntil([&] { return !host.State().FSocket->IsMember(1); }));
    ASSERT_TRUE(Settle());
    TNetSession& e = Guest("E");
    ASSERT_TRUE(Joined(e));
    ASSERT_EQ(e.LocalMember(), 1);
    ASSERT_TRUE(Settle());

    TDocument blank;
    ASSERT_TRUE(blank.InitCanvas("blank", 160, 120));
    const uint64_t blankLayer = layerHash(blank, 0);
    for (TNetSession* member : {&host, &c, &e}) {
        const TDocument& document = member->Canvas()->Document();
        for (int k : {2, 3}) {
            EXPECT_EQ(document.FLayers->Mode(k), LayerModeMultiply) << k;
            EXPECT_EQ(layerHash(document, k), blankLayer) << k;
        }
        EXPECT_EQ(pixelHash(*document.FComposite), pixelHash(*blank.FComposite));
    }
    EXPECT_EQ(pictureDump(e.Canvas()->Document()), pictureDump(host.Canvas()->Document()));
    EXPECT_EQ(pictureDump(c.Canvas()->Document()), pictureDump(host.Canvas()->Document()));
    ExpectSavedPictureVerifies(*host.Canvas(), "host");
    ExpectSavedPictureVerifies(*e.Canvas(), "e");
}

// ---------------------------------------------------------------- older guest

// A guest of an older build: logs in, reads its answer and the host's data,
// and skips every message type it does not know.
struct TOlderGuest : TTransportEvents {
    TFakeTransport& transport;
    TConnectionId id = NoConnection;
    std::vector<uint8_t> received;
    explicit TOlderGuest(TFakeTransport& t) : transport(t) { transport.SetEvents(this); }
    void TransportConnected(TConnectionId) override {}
    void TransportDisconnected(TConnectionId) override {}
    void TransportData(TConnectionId, const uint8_t* data, size_t size) override {
        received.insert(received.end(), data, data + size);
    }
    void TransportError(TConnectionId, TTransportError) override {}
    // The host's data stream, as an older guest takes it.
    std::vector<uint8_t> HostData() const {
        std::vector<uint8_t> data;
        for (auto& m : ParseWire(received))
            if (m.type == TShareProtocol::MsgData && m.sender == 0)
                data.insert(data.end(), m.payload.begin(), m.payload.end());
        return data;
    }
};

TEST(OlderGuestTest, IsAdmittedAndServedWithoutTheCatchUp) {
    TFakeClock clock;
    TFakeNetwork network;
    TNetSession host(network.AddTransport("10.0.0.1"), clock);
    TNetSettings settings;
    settings.UserName = "HOST";
    settings.Password = "pw";
    settings.MaxMembers = 2;
    settings.Width = 100;
    settings.Height = 80;
    ASSERT_TRUE(host.StartHost(settings));
    DrawOwn(*host.Canvas(), 0, 0, 5);
    auto run = [&](int cycles) {
        for (int i = 0; i < cycles; ++i) {
            network.Step();
            host.Cycle();
            clock.Advance(5);
        }
    };
    TOlderGuest old(network.AddTransport("10.0.0.2"));
    old.id = old.transport.Connect("10.0.0.1", 9001);
    run(5);
    std::vector<uint8_t> login(32, 0);
    login[0] = 'O';
    login[16] = 'p';
    login[17] = 'w';
    auto frame = Frame(TShareProtocol::MsgLogin, 0, 0, login);
    old.transport.Send(old.id, frame.data(), frame.size());
    run(400);
    ASSERT_TRUE(host.State().FSocket->IsMember(1));
    EXPECT_EQ(host.State().FPhase, TNetworkRun::PhaseDrawing);
    const auto answer = old.HostData();
    ASSERT_GE(answer.size(), 24u);
    EXPECT_EQ(std::vector<uint8_t>(answer.begin() + 4, answer.begin() + 8), IntBytes(0));
    // It was offered the history in the type it skips.
    bool offered = false;
    for (auto& m : ParseWire(old.received))
        offered = offered || m.type == TShareProtocol::MsgCatchUp;
    EXPECT_TRUE(offered);
    // What the host draws now reaches it as whole records.
    const size_t before = old.HostData().size();
    DrawOwn(*host.Canvas(), 0, 100, 3);
    run(200);
    const auto data = old.HostData();
    ASSERT_GT(data.size(), before);
    size_t at = before;
    int records = 0;
    while (at < data.size()) {
        size_t length = 0;
        ASSERT_EQ(TEventLog::CheckRecord(data.data() + at, data.size() - at, length),
                  TRecordCheck::Complete);
        at += length;
        ++records;
    }
    EXPECT_GE(records, 3);
}

}  // namespace
