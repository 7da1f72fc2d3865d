#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brush/Stroke.h"
#include "document/CanvasState.h"
#include "document/EventLog.h"
#include "platform/MessageSink.h"
#include "tests/TestFiles.h"
#include "tests/document/LogBytes.h"

namespace {

using testfiles::readFile;
using testfiles::writeFile;

using Bytes = std::vector<uint8_t>;

// FNV-1a over the colour of every pixel of a layer.
uint64_t layerHash(const TDocument& document, int layer) {
    const TColourGrid& grid = *document.FLayers->Grid(layer);
    uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < grid.Height(); ++y) {
        for (int x = 0; x < grid.Width(); ++x) {
            hash ^= grid.GetPixel(x, y) & 0xFFFFFF;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

void penBrush(TStroke& brush, float width, uint32_t colour) {
    brush.SetKind(kBrushPen);
    brush.SetLayer(0);
    brush.SetColor(colour);
    brush.SetWidth(width);
    brush.SetMin(30);
    brush.SetGamma(1);
    brush.SetIfSize(true);
}

// A stroke of `points` further points after the pen-down point, all of them
// at coordinates multiplied by `factor`.
void writeStroke(TEventLog& log, const TStroke& brush, int x0, int y0, int points, float factor) {
    log.BeginStrokeRecord(brush, x0 * factor, y0 * factor, 0.4f);
    for (int i = 1; i <= points; ++i) {
        const float pressure = i == points ? 0.0f : 0.3f + 0.05f * i;
        log.AddStrokePoint(brush, (x0 + 12 * i) * factor, (y0 + 6 * i) * factor, pressure);
    }
    log.EndStrokeRecord();
}

// A scratch folder per test, removed afterwards.
class CanvasStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quillora-canvasstate-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        FFolder = pattern;
        SetMessageSink(&FSink);
    }
    void TearDown() override {
        SetMessageSink(nullptr);
        for (const auto& name : FCreated) std::remove(name.c_str());
        ::rmdir(FFolder.c_str());
    }
    std::string path(const std::string& name) {
        FCreated.push_back(FFolder + "/" + name);
        return FCreated.back();
    }
    // Ends the log with the end record and saves it as an event file.
    std::string saveEvents(TEventLog& log, const std::string& name) {
        const std::string file = path(name);
        log.AppendEndMark();
        EXPECT_TRUE(log.SaveEventFile(file));
        log.DropEndMark();
        return file;
    }
    // A picture of two strokes and a filled rectangle on a 600 x 400 canvas;
    // every coordinate and width is multiplied by factor.
    static void samplePicture(TEventLog& log, float factor) {
        TStroke brush;
        log.PutNewCanvas(static_cast<int>(600 * factor), static_cast<int>(400 * factor));
        penBrush(brush, 10 * factor, 0x2040C0);
        writeStroke(log, brush, 20, 30, 12, factor);
        log.PutFillRectangle(0, static_cast<int>(300 * factor), static_cast<int>(200 * factor),
                             static_cast<int>(80 * factor), static_cast<int>(60 * factor), 0xC08040);
        brush.SetKind(kBrushEraser);
        brush.SetWidth(6 * factor);
        writeStroke(log, brush, 250, 180, 8, factor);
    }

    std::string FFolder;
    std::vector<std::string> FCreated;
    TMemoryMessageSink FSink;
};

// ---- Replay ----

// Reading at a scale multiplies coordinates, sizes and widths, so replaying
// the 1:1 file at a scale gives the picture of a file drawn at that size.
TEST_F(CanvasStateTest, ReplayAtAScaleMatchesTheHistoryDrawnAtThatSize) {
    struct Case {
        float scale;
        int width;
        int height;
        float penWidth;
    };
    const Case cases[] = {{2.0f, 1200, 800, 20.0f}, {0.5f, 300, 200, 5.0f}, {1.0f, 600, 400, 10.0f}};
    TEventLog original;
    samplePicture(original, 1.0f);
    const std::string file = saveEvents(original, "sample.wpe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        TCanvasState scaled;
        ASSERT_EQ(scaled.StartReplay(file, c.scale, 0), TReplayStart::Started);
        // The first record made the canvas, of the scaled size.
        EXPECT_EQ(scaled.FDocument.Width(), c.width);
        EXPECT_EQ(scaled.FDocument.Height(), c.height);
        EXPECT_TRUE(scaled.FReplaying);
        const TReplayStepResult first = scaled.ReplayStep(0, false, 0);
        EXPECT_EQ(first.kind, kBrushPen);
        EXPECT_TRUE(first.brushChanged);
        EXPECT_FLOAT_EQ(scaled.FStrokes[0].FWidth, c.penWidth);
        ASSERT_TRUE(scaled.ReplayToEnd());

        TEventLog drawnAtSize;
        samplePicture(drawnAtSize, c.scale);
        const std::string reference = saveEvents(drawnAtSize, "reference.wpe");
        TCanvasState plain;
        ASSERT_EQ(plain.StartReplay(reference, 1.0f, 0), TReplayStart::Started);
        ASSERT_TRUE(plain.ReplayToEnd());
        EXPECT_EQ(layerHash(scaled.FDocument, 0), layerHash(plain.FDocument, 0));
        // The pen passed its third point, at scaled coordinates.
        const int px = static_cast<int>(56 * c.scale), py = static_cast<int>(48 * c.scale);
        EXPECT_NE(scaled.FDocument.FLayers->Grid(0)->GetPixel(px, py) & 0xFFFFFF, 0xFFFFFFu);
    }
}

// The end record is dropped when the replay ends, so drawing continues the
// same log and a later export holds the history followed by the new records.
TEST_F(CanvasStateTest, EndedReplayDropsTheEndRecordAndDrawingContinuesTheLog) {
    TEventLog source;
    samplePicture(source, 1.0f);
    const std::string file = saveEvents(source, "sample.wpe");
    const Bytes history = readFile(file);

    TCanvasState state;
    ASSERT_EQ(state.StartReplay(file, 1.0f, 0), TReplayStart::Started);
    TReplayStepResult step;
    int steps = 0;
    while (state.FReplaying && steps < 1000) {
        step = state.ReplayStep(0, false, 0);
        ++steps;
        if (state.FReplaying) {
            EXPECT_FALSE(step.ended);
        }
    }
    EXPECT_TRUE(step.ended);
    EXPECT_FALSE(step.stopped);
    EXPECT_FALSE(step.refused);
    EXPECT_EQ(step.kind, 0xFFFF);
    // Two strokes of 12 and 8 points take 13 and 9 steps, the rectangle one,
    // the end record one.
    EXPECT_EQ(steps, 13 + 1 + 9 + 1);

    TEventLog& log = state.FPackets[0];
    Bytes withoutEnd(history.begin(), history.end() - 2);
    EXPECT_EQ(logBytes(log), withoutEnd);
    EXPECT_LE(log.FLog.ReadPos(), log.FLog.WritePos());
    // A further step after the end does nothing.
    EXPECT_FALSE(state.ReplayStep(0, false, 0).stepped);

    log.PutSetLayerOpacity(0, 77);
    const std::string exported = saveEvents(log, "continued.wpe");
    Bytes expected = withoutEnd;
    expected.insert(expected.end(), {0x13, 0x01, 0x00, 77, 0xFF, 0xFF});
    EXPECT_EQ(readFile(exported), expected);
}

// A stop asked for in the middle of a stroke waits for the stroke's last
// point; the log is then cut at the read cursor, so an export writes only
// the records that were replayed.
TEST_F(CanvasStateTest, StopInsideAStrokeTakesEffectAfterItsLastPoint) {
    TEventLog source;
    TStroke brush;
    penBrush(brush, 8, 0x102030);
    source.PutNewCanvas(300, 200);
    writeStroke(source, brush, 10, 10, 5, 1.0f);
    const int32_t afterFirstStroke = source.FLog.WritePos();
    writeStroke(source, brush, 40, 90, 5, 1.0f);
    source.PutFillRectangle(0, 0, 0, 50, 50, 0x000000);
    const std::string file = saveEvents(source, "two-strokes.wpe");
    const Bytes history = readFile(file);

    TCanvasState state;
    ASSERT_EQ(state.StartReplay(file, 1.0f, 0), TReplayStart::Started);
    // The stroke header and two of its five points, then the stop request.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(state.ReplayStep(0, false, 0).stopped);
    ASSERT_TRUE(state.FPackets[0].FInStroke);
    state.RequestStop();
    for (int i = 0; i < 2; ++i) {
        const TReplayStepResult step = state.ReplayStep(0, false, 0);
        EXPECT_FALSE(step.stopped) << "point " << i + 3;
        EXPECT_EQ(step.kind, kBrushPen) << "the points keep their record's kind";
        EXPECT_TRUE(state.FReplaying);
    }
    const TReplayStepResult last = state.ReplayStep(0, false, 0);
    EXPECT_TRUE(last.stopped);
    EXPECT_FALSE(last.ended);
    EXPECT_FALSE(state.FReplaying);
    EXPECT_TRUE(state.FStopRequested);

    TEventLog& log = state.FPackets[0];
    EXPECT_EQ(log.FLog.WritePos(), afterFirstStroke);
    EXPECT_EQ(log.FLog.ReadPos(), afterFirstStroke);
    EXPECT_FALSE(state.ReplayStep(0, false, 0).stepped);

    const std::string exported = saveEvents(log, "stopped.wpe");
    Bytes expected(history.begin(), history.begin() + afterFirstStroke);
    expected.push_back(0xFF);
    expected.push_back(0xFF);
    EXPECT_EQ(readFile(exported), expected);
}

// Between records a stop takes effect after the record of the same step.
TEST_F(CanvasStateTest, StopBetweenRecordsCutsAfterTheNextRecord) {
    TEventLog source;
    source.PutNewCanvas(64, 64);
    source.PutSetLayerOpacity(0, 10);
    const int32_t afterFirst = source.FLog.WritePos();
    source.PutSetLayerOpacity(0, 20);
    const std::string file = saveEvents(source, "records.wpe");

    TCanvasState state;
    ASSERT_EQ(state.StartReplay(file, 1.0f, 0), TReplayStart::Started);
    state.RequestStop();
    const TReplayStepResult step = state.ReplayStep(0, false, 0);
    EXPECT_TRUE(step.stopped);
    EXPECT_EQ(state.FDocument.FLayers->Opacity(0), 10);
    EXPECT_EQ(state.FPackets[0].FLog.WritePos(), afterFirst);
}

// With the wait option at least 8 ms lie between steps (the clock wraps
// around); without it every call makes a step.
TEST_F(CanvasStateTest, WaitOptionPacesTheSteps) {
    TEventLog source;
    source.PutNewCanvas(32, 32);
    for (int i = 0; i < 10; ++i) source.PutSetLayerOpacity(0, i);
    const std::string file = saveEvents(source, "paced.wpe");

    const uint32_t start = 0xFFFFFFF0u;
    TCanvasState state;
    ASSERT_EQ(state.StartReplay(file, 1.0f, start), TReplayStart::Started);
    EXPECT_EQ(state.FLastStepTime, start);
    EXPECT_EQ(state.FReplayStart, start);
    struct Call {
        bool wait;
        uint32_t now;
        bool steps;
    };
    const Call calls[] = {
        {true, start + 0, false},  {true, start + 7, false}, {true, start + 8, true},
        {true, start + 15, false}, {true, start + 16, true},  // the clock wrapped to 0
        {true, start + 20, false}, {false, start + 20, true}, {false, start + 20, true},
        {true, start + 23, false}, {true, start + 24, true},  {true, start + 1000, true},
    };
    int applied = 0;
    for (const Call& call : calls) {
        const TReplayStepResult result = state.ReplayStep(0, call.wait, call.now);
        EXPECT_EQ(result.stepped, call.steps) << "at " << call.now - start;
        if (result.stepped) {
            ++applied;
            EXPECT_EQ(state.FDocument.FLayers->Opacity(0), applied - 1);
            if (call.wait) {
                EXPECT_EQ(state.FLastStepTime, call.now);
            }
        }
    }
}

TEST_F(CanvasStateTest, MissingAndRefusedFilesAreReported) {
    TEventLog oversized;
    oversized.PutNewCanvas(2501, 100);
    const std::string big = saveEvents(oversized, "big.wpe");
    const std::string garbage = path("garbage.wpe");
    writeFile(garbage, {0x01, 0x02, 0x03, 0x04, 0x05});
    const std::string endOnly = path("end-only.wpe");
    writeFile(endOnly, {0xFF, 0xFF});
    TEventLog cut;
    cut.PutNewCanvas(100, 100);
    TStroke brush;
    penBrush(brush, 4, 0);
    writeStroke(cut, brush, 1, 1, 4, 1.0f);
    cut.AppendEndMark();
    Bytes truncated = logBytes(cut);
    truncated.resize(truncated.size() - 5);
    const std::string cutInStroke = path("cut.wpe");
    writeFile(cutInStroke, truncated);

    struct Case {
        std::string file;
        float scale;
        TReplayStart expected;
    };
    const Case cases[] = {
        {FFolder + "/missing.wpe", 1.0f, TReplayStart::FileMissing},
        {FFolder, 1.0f, TReplayStart::FileMissing},  // a folder is no file
        {garbage, 1.0f, TReplayStart::Refused},
        {endOnly, 1.0f, TReplayStart::Refused},
        {cutInStroke, 1.0f, TReplayStart::Refused},
        {big, 2.0f, TReplayStart::CanvasRefused},  // 5002 x 200
        {big, 1.0f, TReplayStart::Started},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " at " + std::to_string(c.scale));
        FSink.FMessages.clear();
        TCanvasState state;
        state.FPackets[0].PutSetLayerOpacity(0, 1);  // what was there before
        const TReplayStart result = state.StartReplay(c.file, c.scale, 5);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(state.FReplaying, c.expected == TReplayStart::Started);
        if (c.expected == TReplayStart::Refused) {
            EXPECT_EQ(state.FPackets[0].FLog.WritePos(), 4) << "a refused file leaves the log";
        }
        if (c.expected == TReplayStart::CanvasRefused) {
            EXPECT_FALSE(state.FDocument.FInitialised);
            EXPECT_EQ(FSink.FMessages.size(), 1u) << "the too-large canvas is reported";
        }
    }
}

// A canvas size record later in the file that the scale takes beyond the
// limits ends the replay before it; the log keeps what was applied only.
TEST_F(CanvasStateTest, OversizedCanvasLaterInTheReplayEndsItBeforeThatRecord) {
    TEventLog source;
    source.PutNewCanvas(200, 100);
    source.PutFillRectangle(0, 10, 10, 100, 100, 0x336699);
    const int32_t beforeResize = source.FLog.WritePos();
    source.PutCanvasSize(2600, 100, 0);
    source.PutSetLayerOpacity(0, 50);
    const std::string file = saveEvents(source, "resize.wpe");

    TCanvasState state;
    ASSERT_EQ(state.StartReplay(file, 2.0f, 0), TReplayStart::Started);
    EXPECT_FALSE(state.ReplayToEnd());
    EXPECT_FALSE(state.FReplaying);
    EXPECT_EQ(state.FDocument.FLastStatus, TApplyStatus::Refused);
    EXPECT_EQ(state.FDocument.Width(), 400);
    EXPECT_EQ(state.FDocument.FLayers->Opacity(0), 255);
    ASSERT_EQ(FSink.FMessages.size(), 1u);
    EXPECT_EQ(FSink.FMessages[0].kind, MessageKind::Error);

    TEventLog& log = state.FPackets[0];
    EXPECT_EQ(log.FLog.WritePos(), beforeResize);
    EXPECT_EQ(log.FLog.ReadPos(), beforeResize);
    const Bytes sourceBytes = logBytes(source);
    EXPECT_EQ(logBytes(log), Bytes(sourceBytes.begin(), sourceBytes.begin() + beforeResize));

    // The same through single steps reports the refusal, not an end.
    TCanvasState stepped;
    ASSERT_EQ(stepped.StartReplay(file, 2.0f, 0), TReplayStart::Started);
    TReplayStepResult step;
    for (int i = 0; i < 10 && stepped.FReplaying; ++i) step = stepped.ReplayStep(0, false, 0);
    EXPECT_TRUE(step.refused);
    EXPECT_FALSE(step.ended);
}

// ---- Network steps ----

// The connection as the network steps see it: per-member queues of
// received bytes, and a send side that accepts a limited number of bytes.
class TFakePeers : public TNetworkPeers {
public:
    int FConnected = 3;
    std::array<bool, 4> FInUse{true, true, true, true};
    std::array<std::deque<uint8_t>, 4> FReceived;
    int32_t FAcceptLimit = 1 << 30;
    Bytes FSent;
    int FSendCalls = 0;

    int ConnectedCount() const override { return FConnected; }
    bool SlotInUse(int member) const override { return FInUse[member]; }
    int32_t PendingBytes(int member) const override { return static_cast<int32_t>(FReceived[member].size()); }
    int32_t TakeBytes(int member, uint8_t* dest, int32_t count) override {
        int32_t moved = 0;
        while (moved < count && !FReceived[member].empty()) {
            dest[moved++] = FReceived[member].front();
            FReceived[member].pop_front();
        }
        return moved;
    }
    int32_t SendToAll(const uint8_t* data, int32_t count) override {
        ++FSendCalls;
        const int32_t accepted = std::min(count, FAcceptLimit);
        FSent.insert(FSent.end(), data, data + accepted);
        return accepted;
    }
    void Receive(int member, const Bytes& bytes) {
        FReceived[member].insert(FReceived[member].end(), bytes.begin(), bytes.end());
    }
};

// A networked canvas of four member slots with one layer per member.
class NetworkStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FState.FDocument.InitCanvas("NONAME", 64, 64));
        for (int i = 1; i < 4; ++i) FState.FDocument.FLayers->AddLayer(0);
        FState.FDocument.FLayers->WorkingCopies().SetSlotCount(4);
        FState.FDocument.SetNetMode(TNetMode::Networked);
        FState.FDocument.SetMemberCount(4);
    }
    static Bytes opacityRecord(int layer, int opacity) {
        TEventLog log;
        log.PutSetLayerOpacity(layer, opacity);
        return logBytes(log);
    }
    // Which member logs grew in one network step.
    std::vector<int> grownLogs(int local, uint32_t now) {
        std::array<int32_t, 4> before{};
        for (int i = 0; i < 4; ++i) before[i] = FState.FPackets[i].FLog.WritePos();
        FState.NetworkStep(local, FPeers, 4, now);
        std::vector<int> grown;
        for (int i = 0; i < 4; ++i)
            if (FState.FPackets[i].FLog.WritePos() != before[i]) grown.push_back(i);
        return grown;
    }

    TCanvasState FState;
    TFakePeers FPeers;
};

TEST(NetworkPaceTest, IntervalFollowsTheMaximumMemberCount) {
    EXPECT_EQ(TCanvasState::NetworkPace(2), 8u);
    EXPECT_EQ(TCanvasState::NetworkPace(3), 4u);
    EXPECT_EQ(TCanvasState::NetworkPace(4), 2u);
}

// The members take turns; unused slots and the local member are skipped,
// and each turn moves that member's waiting bytes into its log.
TEST_F(NetworkStepTest, TurnsSkipUnusedSlotsAndTheLocalMember) {
    const int local = 1;
    FPeers.FInUse = {true, true, false, true};
    std::vector<std::vector<int>> turns;
    for (int step = 0; step < 4; ++step) {
        for (int member = 0; member < 4; ++member) FPeers.Receive(member, opacityRecord(member, 9));
        turns.push_back(grownLogs(local, 1000 + 100 * step));
    }
    const std::vector<std::vector<int>> expected = {{3}, {0}, {3}, {0}};
    EXPECT_EQ(turns, expected);
    EXPECT_EQ(FPeers.PendingBytes(local), 16) << "the local member's bytes are never taken";
    EXPECT_EQ(FPeers.PendingBytes(2), 16);
    // Each turn takes everything that member sent so far.
    EXPECT_EQ(FState.FPackets[3].FLog.WritePos(), 12);
    EXPECT_EQ(FState.FPackets[0].FLog.WritePos(), 16);

    // With fewer than two members connected nothing happens at all.
    FPeers.FConnected = 1;
    const int turn = FState.FNetTurn;
    EXPECT_TRUE(grownLogs(local, 5000).empty());
    EXPECT_EQ(FState.FNetTurn, turn);

    // With nobody else in use the step finds no turn and returns.
    FPeers.FConnected = 2;
    FPeers.FInUse = {false, true, false, false};
    EXPECT_TRUE(grownLogs(local, 6000).empty());
}

// Received bytes are moved at once; records are applied at most once per
// pacing interval, and a record split over two arrivals waits for its rest.
TEST_F(NetworkStepTest, RecordsAreAppliedAtThePacingInterval) {
    FState.FDocument.SetMemberCount(2);
    FPeers.FConnected = 2;
    FPeers.FInUse = {true, true, false, false};
    const int local = 0;
    const Bytes first = opacityRecord(1, 100);
    const Bytes second = opacityRecord(1, 200);
    FPeers.Receive(1, first);
    FPeers.Receive(1, Bytes(second.begin(), second.begin() + 2));
    FState.FLastStepTime = 1000;
    TEventLog& log = FState.FPackets[1];

    FState.NetworkStep(local, FPeers, 3, 1003);  // 3 ms < 4 ms for three members
    EXPECT_EQ(log.FLog.WritePos(), 6);
    EXPECT_EQ(log.FLog.ReadPos(), 0);
    EXPECT_EQ(FState.FDocument.FLayers->Opacity(1), 255);

    FState.NetworkStep(local, FPeers, 3, 1004);
    EXPECT_EQ(log.FLog.ReadPos(), 4);
    EXPECT_EQ(FState.FDocument.FLayers->Opacity(1), 100);
    EXPECT_EQ(FState.FLastStepTime, 1004u);

    FState.NetworkStep(local, FPeers, 3, 1010);  // only half of the next record is here
    EXPECT_EQ(log.FLog.ReadPos(), 4);
    EXPECT_EQ(FState.FDocument.FLayers->Opacity(1), 100);

    FPeers.Receive(1, Bytes(second.begin() + 2, second.end()));
    FState.NetworkStep(local, FPeers, 3, 1020);
    EXPECT_EQ(log.FLog.WritePos(), 8);
    EXPECT_EQ(FState.FDocument.FLayers->Opacity(1), 200);
}

// The merged log takes the local member's written records and the others'
// applied records, leaves out logs inside a stroke, and never takes a byte
// twice; the sync value is the mean progress of the other members.
TEST_F(NetworkStepTest, MergeTakesWrittenLocalAndAppliedRemoteRecords) {
    const int local = 1;
    TStroke brush;
    penBrush(brush, 3, 0x00FF00);
    TEventLog& own = FState.FPackets[local];
    own.PutSetLayerOpacity(1, 10);
    const Bytes ownRecords = logBytes(own);

    TEventLog& applied = FState.FPackets[0];
    applied.PutSetLayerOpacity(0, 20);
    applied.PutSetLayerOpacity(0, 30);
    applied.FLog.SkipRead(4);  // the first record was applied
    TEventLog& stroking = FState.FPackets[2];
    writeStroke(stroking, brush, 5, 5, 3, 1.0f);
    uint16_t kind = stroking.ReadOpcode();
    float x, y, pressure;
    TStroke reader;
    stroking.ReadStrokeHeader(reader, x, y, pressure);
    ASSERT_LT(kind, 5);
    ASSERT_TRUE(stroking.FInStroke);

    const float sync = FState.MergeStep(local, 3);
    const Bytes appliedBytes = logBytes(applied);
    Bytes expected(appliedBytes.begin(), appliedBytes.begin() + 4);
    expected.insert(expected.end(), ownRecords.begin(), ownRecords.end());
    EXPECT_EQ(logBytes(FState.FMergedLog), expected);
    EXPECT_EQ(FState.FMergedPos[0], 4);
    EXPECT_EQ(FState.FMergedPos[1], 4);
    EXPECT_EQ(FState.FMergedPos[2], 0);
    EXPECT_FLOAT_EQ(sync, (applied.Progress() + stroking.Progress()) / 2.0f);

    // Nothing new: nothing merged again.
    FState.MergeStep(local, 3);
    EXPECT_EQ(logBytes(FState.FMergedLog), expected);

    // While the local user draws a stroke nothing is merged; once it is
    // closed everything new is merged, member by member.
    own.BeginStrokeRecord(brush, 1, 1, 0.5f);
    own.AddStrokePoint(brush, 9, 9, 0);
    applied.FLog.SkipRead(4);
    while (stroking.FInStroke) stroking.ReadStrokePoint(x, y, pressure);
    FState.MergeStep(local, 3);
    EXPECT_EQ(logBytes(FState.FMergedLog), expected);
    own.EndStrokeRecord();
    FState.MergeStep(local, 3);
    const Bytes ownAll = logBytes(own);
    const Bytes strokingAll = logBytes(stroking);
    expected.insert(expected.end(), appliedBytes.begin() + 4, appliedBytes.end());
    expected.insert(expected.end(), ownAll.begin() + 4, ownAll.end());
    expected.insert(expected.end(), strokingAll.begin(), strokingAll.end());
    EXPECT_EQ(logBytes(FState.FMergedLog), expected);
    EXPECT_FLOAT_EQ(FState.MergeStep(local, 3), 100.0f);
}

// Only whole records go out: nothing while the local stroke is open, and
// what the connection did not accept is offered again on the next step.
TEST_F(NetworkStepTest, SendStepSendsClosedRecordsAndCountsAcceptedBytes) {
    const int local = 0;
    TEventLog& own = FState.FPackets[local];
    TStroke brush;
    penBrush(brush, 3, 0x0000FF);
    own.PutSetLayerOpacity(0, 40);
    own.BeginStrokeRecord(brush, 1, 1, 0.5f);
    own.AddStrokePoint(brush, 20, 20, 0.0f);
    EXPECT_EQ(FState.SendStep(local, FPeers), 0);
    EXPECT_EQ(FPeers.FSendCalls, 0);
    own.EndStrokeRecord();

    FPeers.FAcceptLimit = 10;
    const int64_t total = own.FLog.WritePos();
    int64_t sent = 0;
    while (sent < total) {
        const int32_t accepted = FState.SendStep(local, FPeers);
        ASSERT_GT(accepted, 0);
        sent += accepted;
        EXPECT_EQ(FState.FSentCount, sent);
    }
    EXPECT_EQ(FPeers.FSent, logBytes(own));
    const int calls = FPeers.FSendCalls;
    EXPECT_EQ(FState.SendStep(local, FPeers), 0) << "nothing new, nothing sent";
    EXPECT_EQ(FPeers.FSendCalls, calls);

    FPeers.FAcceptLimit = 0;  // a full send queue
    own.PutSetLayerOpacity(0, 41);
    EXPECT_EQ(FState.SendStep(local, FPeers), 0);
    EXPECT_EQ(FState.FSentCount, total);
    FPeers.FAcceptLimit = 100;
    EXPECT_EQ(FState.SendStep(local, FPeers), 4);
    EXPECT_EQ(FPeers.FSent, logBytes(own));
}

}  // namespace
