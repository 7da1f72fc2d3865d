// A picture lives in three forms: the layers in memory, the document file
// (layers plus embedded history) and the event file (history only). These
// tests draw one picture through records and check that every form gives
// the same pixels, and that saving and loading change no byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "brush/Stroke.h"
#include "document/CanvasState.h"
#include "document/Document.h"
#include "document/DocumentFile.h"
#include "document/EventLog.h"
#include "platform/MessageSink.h"
#include "tests/TestFiles.h"
#include "tests/document/LogBytes.h"
#include "tests/document/PixelHash.h"

namespace {

using testfiles::readFile;

using Bytes = std::vector<uint8_t>;


// Everything a picture shows: size, paper, active layer, each layer's
// attributes and pixels, and the composite.
// The document's composite must be up to date.
std::string describeComposed(const TDocument& document) {
    if (!document.FLayers) return "no canvas";
    TLayerStack& layers = *document.FLayers;
    std::ostringstream out;
    out << "canvas " << document.Width() << "x" << document.Height() << " paper " << std::hex
        << (layers.PaperColor() & 0xFFFFFF) << std::dec << " active " << layers.Active() << "\n";
    for (int i = 0; i <= layers.Top(); ++i) {
        out << "layer " << i << " mode " << int(layers.Mode(i)) << " opacity "
            << int(layers.Opacity(i)) << " visible " << layers.Visible(i) << " pixels " << std::hex
            << pixelHash(*layers.Grid(i)) << std::dec << "\n";
    }
    out << "composite " << std::hex << pixelHash(*document.FComposite) << "\n";
    return out.str();
}

std::string describe(TDocument& document) {
    document.Recompose();
    return describeComposed(document);
}

std::string describe(TCanvasState& state) {
    state.Recompose();
    return describeComposed(state.Document());
}

void setBrush(TStroke& brush, int kind, int layer, uint32_t colour, float width) {
    brush.ApplyDefaults(kind);
    brush.SetKind(kind);
    brush.SetLayer(layer);
    brush.SetColor(colour);
    brush.SetWidth(width);
}

void writeStroke(TEventLog& log, const TStroke& brush, float x, float y, float dx, float dy,
                 int points) {
    log.BeginStrokeRecord(brush, x, y, 0.5f);
    for (int i = 1; i <= points; ++i) {
        const float pressure = i == points ? 0.0f : 0.4f + 0.5f * static_cast<float>(i % 3) / 2.0f;
        log.AddStrokePoint(brush, x + dx * i, y + dy * static_cast<float>((i * 7) % 5), pressure);
    }
    log.EndStrokeRecord();
}

// A history with strokes of every brush kind, layer edits, fills, polygons
// and whole-picture operations. The log is left without an end record, as
// while drawing.
void drawPicture(TEventLog& log) {
    TStroke brush;
    log.PutNewCanvas(160, 120);
    log.PutPaperColor(0xF4EEDD);
    log.PutAddLayer(0);
    log.PutAddLayer(1);
    log.PutAddLayer(2);
    log.PutFillRectangle(0, 10, 10, 110, 70, 0x8040C0);
    log.PutFillRectangle(1, 60, 40, 80, 60, 0x203040);

    struct StrokePlan {
        int kind;
        int layer;
        uint32_t colour;
        float width;
        float x, y, dx, dy;
    };
    const StrokePlan strokes[] = {
        {kBrushPen, 0, 0x102030, 6, 5, 20, 9, 6},
        {kBrushWatercolour, 0, 0x30C060, 9, 20, 60, 8, -3},
        {kBrushOldBlur, 0, 0, 7, 15, 15, 10, 5},
        {kBrushNewBlur, 0, 0, 8, 100, 10, -7, 9},
        {kBrushEraser, 0, 0, 5, 30, 70, 9, -4},
        {kBrushPen, 1, 0x404040, 4, 70, 50, 6, 7},
        {kBrushWatercolour, 2, 0xC02020, 6, 140, 100, -9, -6},
    };
    for (const StrokePlan& s : strokes) {
        setBrush(brush, s.kind, s.layer, s.colour, s.width);
        writeStroke(log, brush, s.x, s.y, s.dx, s.dy, 10);
    }
    setBrush(brush, kBrushPen, 3, 0x0000FF, 3);
    log.PutLineStroke(brush, 0, 0, 159, 119);

    log.PutSelectLayer(2);
    const TEventPoint triangle[] = {{5, 5}, {90, 20}, {40, 100}};
    const TEventPoint square[] = {{20, 20}, {60, 20}, {60, 50}, {20, 50}};
    log.PutFillPolygonColor(2, 0x205080, triangle, 3);
    log.PutErasePolygon(2, square, 4);
    log.PutEraseRectangle(0, 40, 30, 20, 10);
    log.PutFillSelection(3, 0x999999);
    log.PutOffsetLayer(1, 11, -7);
    log.PutLayerMirror(0);
    log.PutLayerUpsideDown(1);
    log.PutLayerRotate180(2);
    log.PutLayerNegaPosi(3);
    log.PutUndoLayer(3);
    log.PutSetLayerOpacity(1, 140);
    log.PutSetLayerMode(2, 1);
    log.PutSetLayerVisible(3, false);
    log.PutDuplicateLayer(2);
    log.PutMoveLayer(4, 0);
    log.PutMergeDown(2);
    log.PutSoloVisible(1);
    log.PutSoloVisible(1);
    log.PutClearLayer(3);
    log.PutForgetLayerUndo(1);

    log.PutCanvasSize(180, 130, 4);
    log.PutCanvasRotateRight();
    log.PutCanvasHFlip();
    log.PutCanvasVFlip();
    log.PutCanvasRotate180();
    log.PutCanvasNegaPosi();
    log.PutCanvasResolution(150, 110);
    log.PutCanvasRotateLeft();
    log.PutForgetUndo();
    log.PutAddLayer(0);
    log.PutSelectLayer(1);
    setBrush(brush, kBrushPen, 1, 0xAA5500, 5);
    writeStroke(log, brush, 10, 10, 12, 8, 10);
    setBrush(brush, kBrushNewBlur, 0, 0, 6);
    writeStroke(log, brush, 100, 60, -8, 4, 8);
    log.PutSetLayerVisible(0, true);
    log.PutSetLayerVisible(2, true);
    log.PutSetLayerVisible(3, true);
    log.PutSetLayerVisible(4, false);
    log.PutSetLayerOpacity(2, 60);
}

// Applies the whole log to a fresh document, as drawing did.
void applyAll(TDocument& document, TEventLog& log) {
    TStroke brush;
    int kind = -1;
    bool refresh = false;
    log.FLog.RewindRead();
    for (int calls = 0; calls < 100000 && log.FLog.Remaining() > 0; ++calls) {
        document.ApplyNextEvent(log, brush, nullptr, kind, refresh);
        ASSERT_EQ(document.FLastStatus, TApplyStatus::Applied) << "call " << calls;
    }
}

class RoundTripTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quillora-roundtrip-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        FFolder = pattern;
        SetMessageSink(&FSink);
        drawPicture(FLog);
        applyAll(FDrawn, FLog);
    }
    void TearDown() override {
        SetMessageSink(nullptr);
        for (const auto& name : FCreated) std::remove(name.c_str());
        ::rmdir(FFolder.c_str());
        for (const auto& message : FSink.FMessages) ADD_FAILURE() << "unexpected message: " << message.text;
    }
    std::string path(const std::string& name) {
        FCreated.push_back(FFolder + "/" + name);
        return FCreated.back();
    }
    std::string saveEvents(TEventLog& log, const std::string& name) {
        const std::string file = path(name);
        log.AppendEndMark();
        EXPECT_TRUE(log.SaveEventFile(file));
        log.DropEndMark();
        return file;
    }

    std::string FFolder;
    std::vector<std::string> FCreated;
    TMemoryMessageSink FSink;
    TEventLog FLog;
    TDocument FDrawn;
};

TEST_F(RoundTripTest, OpenedDocumentAndReplayedEventFileShowTheDrawnPicture) {
    const std::string drawn = describe(FDrawn);
    ASSERT_EQ(FDrawn.FLayers->LayerCount(), 5);

    const Bytes logBefore = logBytes(FLog);
    const int32_t readBefore = FLog.FLog.ReadPos();
    const std::string document = path("picture.wpb");
    ASSERT_TRUE(SaveDocument(FDrawn, document, FLog));
    EXPECT_EQ(logBytes(FLog), logBefore) << "saving leaves the log as it was";
    EXPECT_EQ(FLog.FLog.ReadPos(), readBefore);
    const std::string events = saveEvents(FLog, "picture.wpe");
    Bytes withEnd = logBefore;
    withEnd.insert(withEnd.end(), {0xFF, 0xFF});
    EXPECT_EQ(readFile(events), withEnd);

    TDocument opened;
    TEventLog openedLog;
    ASSERT_EQ(ReadDocument(opened, document, openedLog, &FSink), TDocumentStatus::Loaded);
    EXPECT_EQ(describe(opened), drawn);
    EXPECT_FALSE(opened.FNoExport);

    TCanvasState replayed;
    ASSERT_EQ(replayed.StartReplay(events, 1.0f, 0), TReplayStart::Started);
    ASSERT_TRUE(replayed.ReplayToEnd());
    EXPECT_EQ(describe(replayed), drawn);
    EXPECT_EQ(logBytes(replayed.MemberLog(0)), logBefore);

    // The embedded history, exported and replayed, draws the same picture:
    // loading only added a record that forgets the undo steps.
    Bytes expectedHistory = logBefore;
    expectedHistory.insert(expectedHistory.end(), {0x06, 0x02});
    EXPECT_EQ(logBytes(openedLog), expectedHistory);
    const std::string history = saveEvents(openedLog, "history.wpe");
    TCanvasState fromHistory;
    ASSERT_EQ(fromHistory.StartReplay(history, 1.0f, 0), TReplayStart::Started);
    ASSERT_TRUE(fromHistory.ReplayToEnd());
    EXPECT_EQ(describe(fromHistory), drawn);
}

// Loading appends the record that forgets the undo steps (the loaded layers
// have none); from then on saving and loading change no byte.
TEST_F(RoundTripTest, SaveLoadSaveGivesTheSameBytes) {
    const std::string first = path("first.wpb");
    ASSERT_TRUE(SaveDocument(FDrawn, first, FLog));
    const Bytes firstBytes = readFile(first);

    TDocument loaded;
    TEventLog loadedLog;
    ASSERT_EQ(ReadDocument(loaded, first, loadedLog, &FSink), TDocumentStatus::Loaded);
    const std::string second = path("second.wpb");
    ASSERT_TRUE(SaveDocument(loaded, second, loadedLog));
    const Bytes secondBytes = readFile(second);
    // The same file but for the ForgetUndo record (two bytes) before the end
    // record, and the event length in the header (offset 24) that counts it.
    ASSERT_EQ(secondBytes.size(), firstBytes.size() + 2);
    Bytes adjusted = firstBytes;
    adjusted.insert(adjusted.end() - 2, {0x06, 0x02});
    uint32_t eventLength = 0;
    for (int i = 3; i >= 0; --i) eventLength = eventLength << 8 | adjusted[24 + i];
    eventLength += 2;
    for (int i = 0; i < 4; ++i) adjusted[24 + i] = static_cast<uint8_t>(eventLength >> (8 * i));
    EXPECT_EQ(secondBytes, adjusted);

    TDocument again;
    TEventLog againLog;
    ASSERT_EQ(ReadDocument(again, second, againLog, &FSink), TDocumentStatus::Loaded);
    EXPECT_EQ(logBytes(againLog), logBytes(loadedLog));
    const std::string third = path("third.wpb");
    ASSERT_TRUE(SaveDocument(again, third, againLog));
    EXPECT_EQ(readFile(third), secondBytes);
    EXPECT_EQ(describe(again), describe(FDrawn));
}

// A picture whose history already ends by forgetting the undo steps is
// stable from the first save on.
TEST_F(RoundTripTest, HistoryEndingInForgetUndoIsStableFromTheFirstSave) {
    FLog.PutForgetUndo();
    TDocument drawn;
    applyAll(drawn, FLog);
    const std::string first = path("first.wpb");
    ASSERT_TRUE(SaveDocument(drawn, first, FLog));
    TDocument loaded;
    TEventLog loadedLog;
    ASSERT_EQ(ReadDocument(loaded, first, loadedLog, &FSink), TDocumentStatus::Loaded);
    EXPECT_EQ(logBytes(loadedLog), logBytes(FLog));
    const std::string second = path("second.wpb");
    ASSERT_TRUE(SaveDocument(loaded, second, loadedLog));
    EXPECT_EQ(readFile(second), readFile(first));
}

}  // namespace
