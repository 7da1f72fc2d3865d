// Headless shared pictures: setting up, the network steps, members leaving,
// the host going away, and four members drawing at once over loopback TCP
// ending with the same picture everywhere.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "brush/Stroke.h"
#include "layers/LayerStack.h"
#include "net/NetSession.h"
#include "pixels/WorkingCopies.h"
#include "platform/TcpTransport.h"
#include "tests/document/PixelHash.h"
#include "tests/net/FakeNetwork.h"

namespace {

// ---------------------------------------------------------------- helpers

// A folder of this test program's own in the temporary folder, made on first
// use and removed with everything in it when the program ends, so runs in
// parallel never share a file and none is left behind.
class TScratchFolder {
public:
    TScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillora-net-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) FPath = pattern;
    }
    ~TScratchFolder() {
        std::error_code ignored;
        if (!FPath.empty()) std::filesystem::remove_all(FPath, ignored);
    }
    std::string FPath;
};

std::string ScratchPath(const std::string& name) {
    static TScratchFolder folder;
    return folder.FPath + "/" + name;
}

// An event file of a few strokes and layer edits on layers 0 and 1 (and the
// records a drawing must leave out), different for every seed.
std::string WriteDrawing(int seed) {
    TEventLog log;
    log.PutNewCanvas(160, 120);
    log.PutAddLayer(0);    // structure: left out
    log.PutPaperColor(0);  // whole picture: left out
    TStroke brush;
    const int kinds[] = {kBrushPen, kBrushWatercolour, kBrushNewBlur, kBrushPen};
    for (int s = 0; s < 3; ++s) {
        int kind = kinds[(seed + s) % 4];
        brush.ApplyDefaults(kind);
        brush.SetKind(kind);
        brush.SetColor(0x102030u * static_cast<uint32_t>(seed + 1) +
                       0x301000u * static_cast<uint32_t>(s));
        brush.SetWidth(3.0f + static_cast<float>(seed + s));
        brush.SetLayer(s % 2);
        float x = 10.0f + 30.0f * static_cast<float>(seed);
        float y = 10.0f + 25.0f * static_cast<float>(s);
        log.BeginStrokeRecord(brush, x, y, 0.5f);
        for (int p = 1; p <= 30; ++p)
            log.AddStrokePoint(brush, x + static_cast<float>(p * 3),
                               y + static_cast<float>((p * 7) % 11),
                               0.3f + 0.02f * static_cast<float>(p));
        log.AddStrokePoint(brush, x + 93.0f, y + 4.0f, 0.0f);
        log.EndStrokeRecord();
    }
    log.PutFillRectangle(1, 5 + seed * 20, 60, 25, 30, 0x00ff8800u + static_cast<uint32_t>(seed));
    log.PutSetLayerOpacity(1, 200 - seed * 10);
    log.PutLineStroke(brush, 5.0f, 100.0f, 150.0f, 90.0f - static_cast<float>(seed * 10));
    log.PutLayerMirror(0);
    log.PutSelectLayer(1);  // not an edit: left out
    std::string path = ScratchPath("drawing" + std::to_string(seed) + ".wpe");
    log.AppendEndMark();
    EXPECT_TRUE(log.SaveEventFile(path));
    return path;
}

bool Blank(const TDocument& document, int layer) {
    const TColourGrid& grid = *document.FLayers->Grid(layer);
    uint32_t first = grid.GetPixel(0, 0) & 0xFFFFFFu;
    for (int y = 0; y < document.Height(); ++y)
        for (int x = 0; x < document.Width(); ++x)
            if ((grid.GetPixel(x, y) & 0xFFFFFFu) != first) return false;
    return true;
}

std::vector<uint16_t> Kinds(const TEventLog& log) {
    std::vector<uint16_t> kinds;
    size_t at = 0;
    const uint8_t* bytes = log.FLog.Memory();
    size_t size = static_cast<size_t>(log.FLog.WritePos());
    while (at + 2 <= size) {
        size_t length = 0;
        if (TEventLog::CheckRecord(bytes + at, size - at, length) != TRecordCheck::Complete) {
            kinds.push_back(0xEEEE);  // broken or cut off
            break;
        }
        kinds.push_back(static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8));
        at += length;
    }
    return kinds;
}

// ---------------------------------------------------------------- in memory

class NetSessionTest : public ::testing::Test {
protected:
    TFakeClock clock;
    TFakeNetwork network;
    TMemoryMessageSink sink;
    std::vector<std::unique_ptr<TNetSession>> sessions;

    TNetSession& Host(int maxMembers = 3, int layers = 2) {
        sessions.push_back(
            std::make_unique<TNetSession>(network.AddTransport("10.0.0.1"), clock, &sink));
        TNetSettings settings;
        settings.UserName = "HOST";
        settings.Password = "pw";
        settings.Width = 160;
        settings.Height = 120;
        settings.MaxMembers = maxMembers;
        settings.LayersPerMember = layers;
        EXPECT_TRUE(sessions.back()->StartHost(settings));
        return *sessions.back();
    }
    TNetSession& Guest(const std::string& name) {
        sessions.push_back(
            std::make_unique<TNetSession>(network.AddTransport("10.0.0.2"), clock, &sink));
        TNetSettings settings;
        settings.UserName = name;
        settings.Password = "pw";
        settings.Address = "10.0.0.1";
        sessions.back()->StartGuest(settings);
        return *sessions.back();
    }
    void Run(int cycles, uint32_t msPerCycle = 5) {
        for (int i = 0; i < cycles; ++i) {
            network.Step();
            for (auto& session : sessions) session->Cycle();
            clock.Advance(msPerCycle);
        }
    }
    bool RunUntil(const std::function<bool()>& done, int limit = 100000) {
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            Run(1);
        }
        return done();
    }
    // Until the condition has held for a while: bytes still on the wire are
    // not visible to Drained.
    bool RunUntilSettled(const std::function<bool()>& done, int limit = 100000) {
        int quiet = 0;
        return RunUntil(
            [&] {
                quiet = done() ? quiet + 1 : 0;
                return quiet > 20;
            },
            limit);
    }
};

TEST_F(NetSessionTest, SharedPictureIsSetUpForEachMember) {
    TNetSession& host = Host(3, 2);
    ASSERT_TRUE(host.PictureOpen());
    TCanvasState& hostCanvas = *host.Canvas();
    EXPECT_EQ(hostCanvas.Document().FName, "NONAME");
    EXPECT_EQ(hostCanvas.Document().FNetMode, TNetMode::Networked);
    EXPECT_EQ(hostCanvas.Document().FLayers->LayerCount(), 6);
    EXPECT_EQ(hostCanvas.Document().FLayers->WorkingCopies().SlotCount(), 4);
    EXPECT_EQ(hostCanvas.Document().FLayers->Active(), 0);
    EXPECT_EQ(hostCanvas.Document().FMemberCount, 3);
    std::vector<uint16_t> setUp{512, 256, 256, 256, 256, 256};
    EXPECT_EQ(Kinds(hostCanvas.MergedLog()), setUp);

    TNetSession& guest = Guest("B");
    ASSERT_TRUE(RunUntil([&] { return guest.PictureOpen(); }));
    TCanvasState& guestCanvas = *guest.Canvas();
    EXPECT_EQ(guest.LocalMember(), 1);
    EXPECT_EQ(guestCanvas.Document().FLocalMember, 1);
    EXPECT_EQ(guestCanvas.Document().FLayers->Active(), 2);
    EXPECT_EQ(guestCanvas.Document().FLayers->LayerCount(), 6);
    // The guest resets its own two layers and records it for the others.
    std::vector<uint16_t> reset{276, 292, 519, 274, 275, 276, 292, 519, 274, 275};
    EXPECT_EQ(Kinds(guestCanvas.MemberLog(1)), reset);
    // The host told the guest alone the settings of every layer that is not
    // the guest's; its own log holds none of them.
    std::vector<uint16_t> settings;
    for (int k = 0; k < 4; ++k) settings.insert(settings.end(), {274, 275, 276});
    EXPECT_EQ(Kinds(guestCanvas.MemberLog(0)), settings);
    EXPECT_EQ(guestCanvas.MemberLog(0).FLog.Remaining(), 0);  // applied at once
    EXPECT_TRUE(Kinds(hostCanvas.MemberLog(0)).empty());

    ASSERT_TRUE(RunUntilSettled([&] { return host.Drained() && guest.Drained(); }));
    EXPECT_EQ(hostCanvas.MemberLog(1).FLog.WritePos(), guestCanvas.MemberLog(1).FLog.WritePos());
    EXPECT_EQ(pictureDump(hostCanvas.Document()), pictureDump(guestCanvas.Document()));
    EXPECT_NE(host.Caption().find("<Server> SEND:"), std::string::npos);
    EXPECT_NE(guest.Caption().find(" SYNC:100[%]"), std::string::npos);
}

TEST_F(NetSessionTest, DrawingsMeetOnEveryCopy) {
    TNetSession& host = Host(3, 2);
    TNetSession& b = Guest("B");
    ASSERT_TRUE(RunUntil(
        [&] { return b.PictureOpen() && host.State().FPhase == TNetworkRun::PhaseDrawing; }));
    TNetSession& c = Guest("C");
    ASSERT_TRUE(RunUntil(
        [&] { return c.PictureOpen() && host.State().FPhase == TNetworkRun::PhaseDrawing; }));
    ASSERT_TRUE(host.LoadDrawing(WriteDrawing(0)));
    ASSERT_TRUE(b.LoadDrawing(WriteDrawing(1)));
    ASSERT_TRUE(c.LoadDrawing(WriteDrawing(2)));
    EXPECT_FALSE(c.LoadDrawing(ScratchPath("missing.wpe")));
    ASSERT_TRUE(RunUntilSettled([&] {
        for (auto& s : sessions)
            if (!s->DrawingFinished() || !s->Drained()) return false;
        return true;
    }));
    auto expected = pictureDump(host.Canvas()->Document());
    EXPECT_EQ(pictureDump(b.Canvas()->Document()), expected);
    EXPECT_EQ(pictureDump(c.Canvas()->Document()), expected);
    // Each member drew on its own block only: member 2's first layer is layer 4.
    EXPECT_FALSE(Blank(host.Canvas()->Document(), 4));
    EXPECT_FALSE(Blank(host.Canvas()->Document(), 2));
    // Left-out records never reach a log.
    for (uint16_t kind : Kinds(c.Canvas()->MemberLog(2))) {
        EXPECT_NE(kind, 256);
        EXPECT_NE(kind, 513);
        EXPECT_NE(kind, 273);
    }
}

TEST_F(NetSessionTest, LayerSettingsOfALateGuestDoNotOverwriteTheOthers) {
    TNetSession& host = Host(3, 2);
    TNetSession& b = Guest("B");
    ASSERT_TRUE(RunUntil(
        [&] { return b.PictureOpen() && host.State().FPhase == TNetworkRun::PhaseDrawing; }));
    // B changes its layer; the host has not applied it yet when C arrives.
    ASSERT_TRUE(b.Canvas()->SetLayerOpacity(2, 99));
    TNetSession& c = Guest("C");
    ASSERT_TRUE(RunUntilSettled([&] {
        for (auto& s : sessions)
            if (!s->PictureOpen() || !s->Drained()) return false;
        return true;
    }));
    for (auto& s : sessions) EXPECT_EQ(s->Canvas()->Document().FLayers->Opacity(2), 99);
    EXPECT_EQ(pictureDump(b.Canvas()->Document()), pictureDump(host.Canvas()->Document()));
    EXPECT_EQ(pictureDump(c.Canvas()->Document()), pictureDump(host.Canvas()->Document()));
    // The host, in the middle of a stroke, never gets records written into it.
    host.FDrawInterval = 1000;
    ASSERT_TRUE(host.LoadDrawing(WriteDrawing(0)));
    Run(400);
    ASSERT_TRUE(host.Canvas()->MemberLog(0).FInStroke);
}

TEST_F(NetSessionTest, GuestLosesItsPictureWhenTheHostGoesAway) {
    TNetSession& host = Host();
    TNetSession& guest = Guest("B");
    ASSERT_TRUE(
        RunUntilSettled([&] { return guest.PictureOpen() && host.Drained() && guest.Drained(); }));
    // The host's last records arrive together with its going away.
    ASSERT_TRUE(host.Canvas()->SetLayerOpacity(0, 77));
    host.Cycle();
    host.Stop();
    EXPECT_TRUE(host.Finished());
    EXPECT_EQ(host.State().FMessages.back(), "<サーバ切断>");
    Run(3);
    EXPECT_TRUE(guest.Finished());
    EXPECT_TRUE(guest.HostWentAway());
    EXPECT_FALSE(guest.PictureOpen());
    ASSERT_NE(guest.Canvas(), nullptr);
    EXPECT_EQ(guest.Canvas()->Document().FNetMode, TNetMode::Offline);
    EXPECT_EQ(guest.Canvas()->Document().FLayers->Opacity(0), 77);  // applied before the end
    ASSERT_FALSE(sink.FMessages.empty());
    EXPECT_EQ(sink.FMessages.back().text, "サーバが落ちたので切断します。");
    EXPECT_EQ(sink.FMessages.back().kind, MessageKind::Information);
    EXPECT_EQ(guest.State().FPhase, TNetworkRun::PhaseIdle);
}

TEST_F(NetSessionTest, RefusedGuestFinishesWithoutAPicture) {
    Host(2);
    TNetSession& b = Guest("B");
    ASSERT_TRUE(RunUntil([&] { return b.PictureOpen(); }));
    TNetSession& c = Guest("C");
    ASSERT_TRUE(RunUntil([&] { return c.Finished(); }, 2000));
    EXPECT_EQ(c.Canvas(), nullptr);
    EXPECT_EQ(c.State().FMessages.back(), "<満席の為 切断>");
}

TEST_F(NetSessionTest, DepartedMembersWorkStaysAndANewcomerStartsClean) {
    TNetSession& host = Host(3, 2);
    TNetSession& b = Guest("B");
    ASSERT_TRUE(RunUntil(
        [&] { return b.PictureOpen() && host.State().FPhase == TNetworkRun::PhaseDrawing; }));
    ASSERT_TRUE(b.LoadDrawing(WriteDrawing(1)));
    // B has sent everything and leaves before the host has applied it all;
    // a cut-off record follows its last bytes.
    ASSERT_TRUE(RunUntil([&] { return b.DrawingFinished() && b.Drained(); }));
    Run(1);
    ASSERT_GT(host.Canvas()->MemberLog(1).FLog.Remaining() + host.State().FSocket->PendingBytes(1),
              0);
    network.Inject(*network.FTransports[0], host.State().FSocket->FMembers[1].Connection,
                   Frame(0, 1, -1, {0, 0, 1}));
    b.Stop();
    Run(3);
    ASSERT_FALSE(host.State().FSocket->IsMember(1));
    const TDocument& picture = host.Canvas()->Document();
    auto hostLayers = pictureDump(picture);
    auto ownLayers = pictureDump(b.Canvas()->Document());
    EXPECT_EQ(hostLayers[2], ownLayers[2]);  // B's strokes were applied in full
    EXPECT_EQ(hostLayers[3], ownLayers[3]);
    EXPECT_EQ(host.Canvas()->MemberLog(1).FLog.Remaining(), 0);  // the cut-off tail is gone
    EXPECT_FALSE(host.Canvas()->MemberLog(1).FInStroke);

    TNetSession& d = Guest("D");
    ASSERT_TRUE(RunUntilSettled([&] { return d.PictureOpen() && host.Drained() && d.Drained(); }));
    EXPECT_EQ(d.LocalMember(), 1);
    // The newcomer cleared its layers everywhere.
    EXPECT_TRUE(Blank(picture, 2));
    EXPECT_TRUE(Blank(picture, 3));
}

// ---------------------------------------------------------------- over TCP

TEST(NetSessionTcpTest, FourMembersDrawingAtOnceEndWithTheSamePicture) {
    TFakeClock clock;  // pacing runs on this clock, so the test does not wait
    TMemoryMessageSink sink;
    struct TMember {
        TTcpTransport transport;
        std::unique_ptr<TNetSession> session;
    };
    std::vector<std::unique_ptr<TMember>> members;
    auto add = [&] {
        members.push_back(std::make_unique<TMember>());
        members.back()->transport.FBindAddress = "127.0.0.1";
        members.back()->session =
            std::make_unique<TNetSession>(members.back()->transport, clock, &sink);
        return members.back().get();
    };
    auto cycle = [&] {
        for (auto& m : members) m->transport.Poll(0);
        for (auto& m : members) m->session->Cycle();
        clock.Advance(2);
    };
    auto runUntil = [&](const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            cycle();
        }
        return true;
    };

    // Every member has its drawing from the start, as the command line
    // gives it, and begins once all four are there.
    auto addDrawing = [&] {
        TMember* member = add();
        member->session->FDrawWhenMembers = 4;
        EXPECT_TRUE(
            member->session->LoadDrawing(WriteDrawing(static_cast<int>(members.size()) - 1)));
        return member;
    };
    TMember* host = addDrawing();
    TNetSettings settings;
    settings.UserName = "HOST";
    settings.Password = "pw";
    settings.Port = 0;
    settings.Width = 160;
    settings.Height = 120;
    settings.MaxMembers = 4;
    settings.LayersPerMember = 2;
    ASSERT_TRUE(host->session->StartHost(settings));
    for (int i = 1; i <= 3; ++i) {
        TMember* guest = addDrawing();
        TNetSettings join;
        join.UserName = "G" + std::to_string(i);
        join.Password = "pw";
        join.Address = "127.0.0.1";
        join.Port = host->transport.ListeningPort();
        guest->session->StartGuest(join);
        ASSERT_TRUE(runUntil([&] {
            return guest->session->PictureOpen() &&
                   host->session->State().FPhase == TNetworkRun::PhaseDrawing;
        }));
        EXPECT_EQ(guest->session->LocalMember(), i);
        // Nobody draws before the room is complete.
        if (i < 3) {
            for (auto& m : members) EXPECT_EQ(m->session->Canvas()->EditCount(), 0);
        }
    }

    int quiet = 0;
    ASSERT_TRUE(runUntil([&] {
        bool settled = true;
        for (auto& m : members)
            settled = settled && m->session->DrawingFinished() && m->session->Drained();
        quiet = settled ? quiet + 1 : 0;
        return quiet > 20;  // and stays so while the sockets empty out
    }));

    auto expected = pictureDump(host->session->Canvas()->Document());
    for (size_t i = 1; i < members.size(); ++i)
        EXPECT_EQ(pictureDump(members[i]->session->Canvas()->Document()), expected)
            << "member " << i;
    for (int layer = 0; layer < 8; layer += 2)
        EXPECT_FALSE(Blank(host->session->Canvas()->Document(), layer)) << layer;

    // The host's merged log, replayed alone, gives the same picture.
    std::string merged = ScratchPath("merged.wpe");
    ASSERT_TRUE(host->session->SaveMergedLog(merged));
    TCanvasState replay;
    ASSERT_EQ(replay.StartReplay(merged, 1.0f, 0), TReplayStart::Started);
    EXPECT_TRUE(replay.ReplayToEnd());
    EXPECT_EQ(pictureDump(replay.Document()), expected);
    std::remove(merged.c_str());
}

}  // namespace
