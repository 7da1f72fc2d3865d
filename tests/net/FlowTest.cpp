// How much a member may send and how fast the host passes it on, over
// loopback TCP, with the limits made small and the pacing on a fake clock:
// a flood of cheap polygons is held back to its allowance and, past the
// hard limit, disconnected, while the honest members draw on; a reader as
// fast as its connection keeps up with what the allowance lets through; a
// late joiner's history larger than the backlog limit still reaches it;
// and a picture whose log reaches its limit refuses cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brush/Stroke.h"
#include "document/Texts.h"
#include "layers/LayerStack.h"
#include "net/NetSession.h"
#include "platform/TcpTransport.h"
#include "tests/document/PixelHash.h"
#include "tests/net/FakeNetwork.h"
#include "tests/net/LoopbackRoom.h"

namespace {

constexpr int kLayersPerMember = 2;
// The flood: polygons of 16,000 points on one pixel, cheap to apply and
// 64 KB each.
constexpr int kFloodPoints = 16000;

std::vector<uint8_t> CheapPolygon(int layer) {
    std::vector<TEventPoint> points(kFloodPoints, TEventPoint{5, 5});
    TEventLog log;
    log.PutFillPolygonColor(layer, 0x123456u, points.data(), kFloodPoints);
    return std::vector<uint8_t>(log.FLog.Memory(), log.FLog.Memory() + log.FLog.WritePos());
}

void DrawStrokes(TCanvasState& canvas, int member, int first, int count) {
    for (int i = first; i < first + count; ++i) {
        TStroke brush;
        brush.ApplyDefaults(kBrushPen);
        brush.SetColor(0x102030u * static_cast<uint32_t>(i % 7 + 1));
        brush.SetWidth(3.0f);
        const float x = static_cast<float>((i * 17) % 140);
        const float y = static_cast<float>((i * 31) % 100);
        ASSERT_TRUE(canvas.BeginLocalStroke(brush, x, y, 0.5f, member * kLayersPerMember));
        for (int p = 1; p <= 5; ++p)
            canvas.AddLocalStrokePoint(x + static_cast<float>(2 * p), y + static_cast<float>(p),
                                       0.6f);
        canvas.FinishLocalStroke();
    }
}

bool HasMessage(const TNetSession& session, const std::string& line) {
    const auto& messages = session.State().FMessages;
    return std::find(messages.begin(), messages.end(), line) != messages.end();
}

class FlowTest : public TLoopbackRoom {
protected:
    // A guest of the wire format alone that sends the flood as its data.
    struct TFlooder {
        TTcpTransport transport;
        std::unique_ptr<TShareProtocol> protocol;
        std::vector<uint8_t> record;
        size_t offset = 0;
        int64_t queued = 0;
        bool flooding = false;
    };
    std::unique_ptr<TFlooder> flooder;

    TNetSession& Host() { return TLoopbackRoom::Host(3, kLayersPerMember); }
    TShareProtocol& HostProtocol() { return *members.front()->session->State().FSocket; }
    void StartFlooder(const std::string& name) {
        flooder = std::make_unique<TFlooder>();
        flooder->protocol = std::make_unique<TShareProtocol>(flooder->transport, clock);
        flooder->protocol->FBacklogLimit = 1 << 20;
        flooder->protocol->StartGuest("127.0.0.1", members.front()->transport.ListeningPort(), "pw",
                                      name);
    }
    // The flooder queues as much as its own queue takes, one polygon after
    // the other, cut into messages wherever the payload limit falls.
    void Flood() {
        TShareProtocol& protocol = *flooder->protocol;
        for (;;) {
            const int32_t left = static_cast<int32_t>(flooder->record.size() - flooder->offset);
            const int32_t taken = protocol.SendData(TShareProtocol::TargetAll,
                                                    flooder->record.data() + flooder->offset, left);
            if (taken <= 0) break;
            flooder->queued += taken;
            flooder->offset =
                (flooder->offset + static_cast<size_t>(taken)) % flooder->record.size();
        }
    }
    void DriveOthers() override {
        if (!flooder) return;
        flooder->transport.Poll(0);
        if (flooder->flooding) Flood();
        flooder->protocol->Pump();
    }
    // The flooder is a member of the host's picture and its data is read.
    bool FlooderAdmitted(int slot) {
        return RunUntil([&] {
            return HostProtocol().IsMember(slot) && HostProtocol().FMembers[slot].Admitted &&
                   members.front()->session->State().FPhase == TNetworkRun::PhaseDrawing;
        });
    }
    // What the host took of a member: in its log and waiting to go there.
    int64_t TakenOnHost(int slot) {
        TNetSession& host = *members.front()->session;
        return host.Canvas()->MemberLog(slot).FLog.WritePos() + HostProtocol().PendingBytes(slot);
    }
};

TEST_F(FlowTest, ACheapPolygonFloodIsHeldToItsAllowanceAndThenDisconnected) {
    TNetSession& host = Host();
    TShareProtocol& protocol = HostProtocol();
    constexpr int64_t rate = 256 << 10;
    constexpr int64_t burst = 512 << 10;
    protocol.FByteRate = rate;
    protocol.FByteBurst = burst;
    protocol.FHeldLimitMs = 2000;
    TNetSession& b = Guest("B");
    ASSERT_TRUE(Joined(b));
    StartFlooder("F");
    ASSERT_TRUE(FlooderAdmitted(2));
    flooder->record = CheapPolygon(2 * kLayersPerMember);
    flooder->flooding = true;

    // One second of flood while the honest members draw: the host takes no
    // more of it than the allowance (one record over, since a record is
    // taken whole), and reads no more of its connection than a read's worth.
    const uint32_t start = clock.Now();
    for (int round = 0; round < 20; ++round) {
        DrawStrokes(*b.Canvas(), 1, round * 2, 2);
        DrawStrokes(*host.Canvas(), 0, round * 2, 2);
        RunCycles(10);
    }
    const double seconds = static_cast<double>(clock.Now() - start) / 1000.0;
    const int64_t allowed =
        burst + static_cast<int64_t>(rate * seconds) + static_cast<int64_t>(flooder->record.size());
    EXPECT_LE(TakenOnHost(2), allowed);
    EXPECT_GT(flooder->queued, 2 * allowed);  // it pushed far more than that
    EXPECT_TRUE(protocol.IsMember(2));
    EXPECT_TRUE(protocol.FMembers[2].ReadingPaused);
    EXPECT_LE(protocol.FMembers[2].Unparsed.Remaining(), 2 * TShareProtocol::BufferSize);

    // Held back for longer than the hard limit, it is disconnected, with a
    // notice that names it; the honest guest stays.
    ASSERT_TRUE(RunUntil([&] { return !protocol.IsMember(2); }, 20));
    EXPECT_LE(clock.Now() - start, 4000u);
    for (int i = 0; i < 60; ++i) Cycle();  // the notices are shown on the 250 ms tick
    EXPECT_TRUE(
        HasMessage(host, FormatText(TTextId::NetDroppedFlood, {{"name", "F"}, {"count", 2}})));
    EXPECT_TRUE(protocol.IsMember(1));
    DrawStrokes(*b.Canvas(), 1, 100, 3);
    ASSERT_TRUE(Settle());
    EXPECT_FALSE(b.Finished());
    EXPECT_EQ(pictureDump(b.Canvas()->Document()), pictureDump(host.Canvas()->Document()));
    // The logs hold no more than the allowance let through.
    const int64_t total = clock.Now() - start;
    const int64_t bound = burst + rate * (total / 1000 + 1) + (1 << 20);
    EXPECT_LE(host.Canvas()->MergedLog().FLog.WritePos(), bound);
    EXPECT_LE(b.Canvas()->MergedLog().FLog.WritePos(), bound);
    EXPECT_LE(protocol.FSendQueue.WritePos(), bound);
}

TEST_F(FlowTest, ARecordsPixelCostHoldsBackAMemberAsItsBytesDo) {
    TNetSession& host = Host();
    TShareProtocol& protocol = HostProtocol();
    // Whole-layer inverts: 5 bytes, the whole canvas each.
    const int64_t canvas = 160 * 120;
    protocol.FPixelRate = 20 * canvas;  // twenty inverts a second
    protocol.FPixelBurst = 40 * canvas;
    protocol.FHeldLimitMs = 1500;
    StartFlooder("F");
    ASSERT_TRUE(FlooderAdmitted(1));
    TEventLog inverts;
    for (int i = 0; i < 400; ++i) inverts.PutLayerNegaPosi(kLayersPerMember);
    flooder->record.assign(inverts.FLog.Memory(), inverts.FLog.Memory() + inverts.FLog.WritePos());
    flooder->flooding = true;
    const uint32_t start = clock.Now();
    RunCycles(100);
    const double seconds = static_cast<double>(clock.Now() - start) / 1000.0;
    const int64_t recordSize = 3;
    const int64_t allowedRecords = 40 + static_cast<int64_t>(20 * seconds) + 1;
    EXPECT_LE(TakenOnHost(1), allowedRecords * recordSize);
    EXPECT_TRUE(protocol.IsMember(1));
    ASSERT_TRUE(RunUntil([&] { return !protocol.IsMember(1); }, 20));
    for (int i = 0; i < 60; ++i) Cycle();
    EXPECT_TRUE(
        HasMessage(host, FormatText(TTextId::NetDroppedFlood, {{"name", "F"}, {"count", 1}})));
}

TEST_F(FlowTest, AReaderAsFastAsItsConnectionKeepsUpWithTheAllowedFlood) {
    TNetSession& host = Host();
    TShareProtocol& protocol = HostProtocol();
    // The flood is let through as fast as the host applies it: a record of
    // 16 messages each cycle.
    protocol.FByteRate = int64_t{1} << 30;
    protocol.FByteBurst = int64_t{1} << 30;
    protocol.FBacklogLimit = 2 << 20;
    TNetSession& reader = Guest("R");
    ASSERT_TRUE(Joined(reader));
    StartFlooder("F");
    ASSERT_TRUE(FlooderAdmitted(2));
    flooder->record = CheapPolygon(2 * kLayersPerMember);
    flooder->flooding = true;
    const int64_t before = protocol.FBytesSent;
    RunCycles(600);
    // Several times the backlog limit went through, and the reader, which
    // reads all it gets, was never dropped for its backlog.
    EXPECT_GT(protocol.FBytesSent - before, 4 * protocol.FBacklogLimit);
    EXPECT_TRUE(protocol.IsMember(1));
    EXPECT_TRUE(protocol.IsMember(2));
    EXPECT_FALSE(reader.Finished());
    for (int i = 0; i < 60; ++i) Cycle();
    EXPECT_FALSE(
        HasMessage(host, FormatText(TTextId::NetDroppedStalled, {{"name", "R"}, {"count", 2}})));
}

TEST_F(FlowTest, ALateJoinerWhoseHistoryPassesTheBacklogLimitJoins) {
    TNetSession& host = Host();
    TShareProtocol& protocol = HostProtocol();
    protocol.FBacklogLimit = 128 << 10;
    TNetSession& b = Guest("B");
    ASSERT_TRUE(Joined(b));
    // Half a megabyte of polygons, more than three times the backlog limit.
    std::vector<TEventPoint> points;
    for (int i = 0; i < 4000; ++i) points.push_back({(i * 7) % 160, (i * 13) % 120});
    for (int i = 0; i < 32; ++i) {
        const int member = i % 2;
        TCanvasState& canvas = member == 0 ? *host.Canvas() : *b.Canvas();
        ASSERT_TRUE(canvas.FillPolygon(member * kLayersPerMember, 0x203040u * (i + 1),
                                       points.data(), static_cast<int>(points.size())));
        RunCycles(4);
    }
    DrawStrokes(*b.Canvas(), 1, 0, 10);
    ASSERT_TRUE(Settle());
    ASSERT_GT(host.Canvas()->MergedLog().FLog.WritePos(), 3 * protocol.FBacklogLimit);

    TNetSession& c = Guest("C");
    ASSERT_TRUE(Joined(c));
    DrawStrokes(*c.Canvas(), 2, 0, 4);
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(protocol.IsMember(2));
    const auto expected = pictureDump(host.Canvas()->Document());
    EXPECT_EQ(pictureDump(c.Canvas()->Document()), expected);
    EXPECT_EQ(pictureDump(b.Canvas()->Document()), expected);
}

TEST_F(FlowTest, APictureWhoseLogReachesItsLimitRefusesCleanly) {
    TNetSession& host = Host();
    TShareProtocol& protocol = HostProtocol();
    protocol.FByteRate = int64_t{1} << 30;
    protocol.FByteBurst = int64_t{1} << 30;
    constexpr int32_t limit = 2 << 20;
    host.Canvas()->SetLogLimit(limit);
    TNetSession& b = Guest("B");
    ASSERT_TRUE(Joined(b));
    DrawStrokes(*host.Canvas(), 0, 0, 5);
    // B draws 3 MB of polygons on its own layers, more than the host's
    // picture may hold.
    const std::vector<TEventPoint> points(kFloodPoints, TEventPoint{9, 9});
    for (int i = 0; i < 48; ++i) {
        ASSERT_TRUE(
            b.Canvas()->FillPolygon(kLayersPerMember, 0x445566u, points.data(), kFloodPoints));
        RunCycles(3);
    }
    ASSERT_TRUE(RunUntil([&] { return !protocol.IsMember(1); }, 20));
    for (int i = 0; i < 60; ++i) Cycle();
    const TCanvasState& canvas = *host.Canvas();
    EXPECT_TRUE(canvas.LogFull());
    EXPECT_EQ(canvas.LogFullMember(), 1);
    EXPECT_LE(canvas.MergedLog().FLog.WritePos(), limit);
    EXPECT_LE(canvas.MemberLog(1).FLog.WritePos(), limit);
    EXPECT_TRUE(
        HasMessage(host, FormatText(TTextId::NetDroppedFull, {{"name", "B"}, {"count", 1}})));
    EXPECT_TRUE(HasMessage(host, FormatText(TTextId::NetPictureFull, {{"size", "2 MiB"}})));
    // The host's own input is refused too, and what the picture shows is
    // what its saved history replays to.
    EXPECT_FALSE(host.Canvas()->FillRectangle(0, 1, 1, 5, 5, 0x112233u));
    TMemoryMessageSink saveSink;
    const std::string path = ::testing::TempDir() + "/full.wpb";
    ASSERT_TRUE(host.Canvas()->SaveDocument(path, &saveSink));
    TCanvasState opened;
    ASSERT_EQ(opened.OpenDocument(path, &saveSink), TDocumentStatus::Loaded);
    TCanvasState replayed;
    ASSERT_TRUE(replayed.ReplayHistory(opened.MemberLog(0)));
    EXPECT_EQ(pictureDump(replayed.Document()), pictureDump(host.Canvas()->Document()));
    std::remove(path.c_str());
}

}  // namespace
