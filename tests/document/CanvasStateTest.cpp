#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "brush/Stroke.h"
#include "document/CanvasState.h"
#include "document/EventLog.h"
#include "layers/Layer.h"
#include "layers/LayerStack.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "tests/TestFiles.h"
#include "tests/document/EventFileFixture.h"
#include "tests/document/FakePeers.h"
#include "tests/document/LogBytes.h"
#include "tests/document/PixelHash.h"

namespace {

using testfiles::readFile;
using testfiles::writeFile;

using Bytes = std::vector<uint8_t>;

uint32_t layerPixel(const TCanvasState& state, int layer, int x, int y) {
    return state.Document().FLayers->Grid(layer)->GetPixel(x, y) & 0xFFFFFF;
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

// The bytes a log writer makes.
Bytes recordBytes(const std::function<void(TEventLog&)>& put) {
    TEventLog log;
    put(log);
    return logBytes(log);
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void setZoom(TViewTransform& view, int zoom) {
    view.ResetZoom();
    while (view.FZoom > zoom && view.ZoomOut()) {
    }
    while (view.FZoom < zoom && view.ZoomIn()) {
    }
    ASSERT_EQ(view.FZoom, zoom);
}

// ---- Stroke records read back as a replay reads them ----

struct TSample {
    float x = 0;
    float y = 0;
    float pressure = 0;
    bool operator==(const TSample&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TSample& s) {
    return out << "(" << s.x << ", " << s.y << ", " << s.pressure << ")";
}

struct TStrokeRecord {
    int kind = -1;
    int layer = 0;
    uint32_t colour = 0;
    float width = 0;
    TSample start;
    std::vector<TSample> points;
};

// The closed brush stroke records of a log; other records are passed over.
std::vector<TStrokeRecord> strokeRecords(const TEventLog& source) {
    TEventLog log;
    const Bytes bytes = logBytes(source);
    log.FLog.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
    std::vector<TStrokeRecord> strokes;
    while (log.FLog.Remaining() > 0) {
        size_t length = 0;
        if (TEventLog::CheckRecord(log.FLog.ReadPointer(), log.FLog.Remaining(), length) !=
            TRecordCheck::Complete)
            break;
        uint16_t kind = 0;
        log.PeekOpcode(kind);
        if (!IsBrushKind(kind)) {
            log.FLog.SkipRead(static_cast<int32_t>(length));
            continue;
        }
        log.ReadOpcode();
        TStroke brush;
        TStrokeRecord record;
        record.kind = kind;
        log.ReadStrokeHeader(brush, record.start.x, record.start.y, record.start.pressure);
        record.layer = brush.FLayer;
        record.colour = brush.FColor;
        record.width = brush.FWidth;
        while (log.FInStroke) {
            TSample point;
            log.ReadStrokePoint(point.x, point.y, point.pressure);
            record.points.push_back(point);
        }
        strokes.push_back(record);
    }
    return strokes;
}

Bytes opacityRecord(int layer, int opacity) {
    return recordBytes([&](TEventLog& log) { log.PutSetLayerOpacity(layer, opacity); });
}

class CanvasStateTest : public TEventFileFixture {
protected:
    // Writes a canvas log as an event file: its records and the end mark.
    std::string exportEvents(const TEventLog& log, const std::string& name) {
        TEventLog copy;
        const Bytes bytes = logBytes(log);
        copy.FLog.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
        return saveEvents(copy, name);
    }
    // A picture of two strokes and a filled rectangle on a 600 x 400 canvas;
    // every coordinate and width is multiplied by factor.
    static void samplePicture(TEventLog& log, float factor) {
        TStroke brush;
        log.PutNewCanvas(static_cast<int>(600 * factor), static_cast<int>(400 * factor));
        penBrush(brush, 10 * factor, 0x2040C0);
        writeStroke(log, brush, 20, 30, 12, factor);
        log.PutFillRectangle(0, static_cast<int>(300 * factor), static_cast<int>(200 * factor),
                             static_cast<int>(80 * factor), static_cast<int>(60 * factor),
                             0xC08040);
        brush.SetKind(kBrushEraser);
        brush.SetWidth(6 * factor);
        writeStroke(log, brush, 250, 180, 8, factor);
    }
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
    const Case cases[] = {
        {2.0f, 1200, 800, 20.0f}, {0.5f, 300, 200, 5.0f}, {1.0f, 600, 400, 10.0f}};
    TEventLog original;
    samplePicture(original, 1.0f);
    const std::string file = saveEvents(original, "sample.wpe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        TCanvasState scaled;
        ASSERT_EQ(scaled.StartReplay(file, c.scale, 0), TReplayStart::Started);
        // The first record made the canvas, of the scaled size.
        EXPECT_EQ(scaled.Document().Width(), c.width);
        EXPECT_EQ(scaled.Document().Height(), c.height);
        EXPECT_TRUE(scaled.Replaying());
        const TReplayStepResult first = scaled.ReplayStep(0, false, 0);
        EXPECT_EQ(first.kind, kBrushPen);
        EXPECT_TRUE(first.brushChanged);
        EXPECT_FLOAT_EQ(scaled.MemberBrush(0).FWidth, c.penWidth);
        ASSERT_TRUE(scaled.ReplayToEnd());

        TEventLog drawnAtSize;
        samplePicture(drawnAtSize, c.scale);
        const std::string reference = saveEvents(drawnAtSize, "reference.wpe");
        TCanvasState plain;
        ASSERT_EQ(plain.StartReplay(reference, 1.0f, 0), TReplayStart::Started);
        ASSERT_TRUE(plain.ReplayToEnd());
        EXPECT_EQ(layerHash(scaled.Document(), 0), layerHash(plain.Document(), 0));
        // The pen passed its third point, at scaled coordinates.
        const int px = static_cast<int>(56 * c.scale), py = static_cast<int>(48 * c.scale);
        EXPECT_NE(layerPixel(scaled, 0, px, py), 0xFFFFFFu);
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
    while (state.Replaying() && steps < 1000) {
        step = state.ReplayStep(0, false, 0);
        ++steps;
        if (state.Replaying()) {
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

    const TEventLog& log = state.LocalLog();
    const Bytes withoutEnd(history.begin(), history.end() - 2);
    EXPECT_EQ(logBytes(log), withoutEnd);
    EXPECT_LE(log.FLog.ReadPos(), log.FLog.WritePos());
    // A further step after the end does nothing.
    EXPECT_FALSE(state.ReplayStep(0, false, 0).stepped);

    // A command after the replay goes into the same log, and is applied.
    ASSERT_TRUE(state.SetLayerOpacity(0, 77));
    EXPECT_EQ(state.Document().FLayers->Opacity(0), 77);
    EXPECT_EQ(log.FLog.ReadPos(), log.FLog.WritePos());
    const std::string exported = exportEvents(log, "continued.wpe");
    Bytes expected = withoutEnd;
    expected.insert(expected.end(), {0x13, 0x01, 0x00, 77, 0xFF, 0xFF});
    EXPECT_EQ(readFile(exported), expected);
}

// A replay run to its end composites the picture once, at the end; it must
// be what a replay stepped point by point (which composites every stroke
// segment as it goes) shows.
TEST_F(CanvasStateTest, ReplayToEndShowsWhatAStepwiseReplayShows) {
    TEventLog source;
    samplePicture(source, 1.0f);
    const std::string file = saveEvents(source, "sample.wpe");
    TCanvasState whole, stepped;
    for (TCanvasState* state : {&whole, &stepped})
        ASSERT_EQ(state->StartReplay(file, 1.0f, 0), TReplayStart::Started);
    ASSERT_TRUE(whole.ReplayToEnd());
    for (int steps = 0; stepped.Replaying() && steps < 1000; ++steps)
        stepped.ReplayStep(0, false, 0);
    ASSERT_FALSE(stepped.Replaying());
    const TPixelBuffer& a = *whole.Document().FComposite;
    const TPixelBuffer& b = *stepped.Document().FComposite;
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            ASSERT_EQ(a.GetPixel(x, y), b.GetPixel(x, y)) << x << "," << y;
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
    ASSERT_TRUE(state.MemberLog(0).FInStroke);
    state.RequestStop();
    EXPECT_TRUE(state.StopRequested());
    for (int i = 0; i < 2; ++i) {
        const TReplayStepResult step = state.ReplayStep(0, false, 0);
        EXPECT_FALSE(step.stopped) << "point " << i + 3;
        EXPECT_EQ(step.kind, kBrushPen) << "the points keep their record's kind";
        EXPECT_EQ(state.LastReplayedKind(), kBrushPen);
        EXPECT_TRUE(state.Replaying());
    }
    const TReplayStepResult last = state.ReplayStep(0, false, 0);
    EXPECT_TRUE(last.stopped);
    EXPECT_FALSE(last.ended);
    EXPECT_FALSE(state.Replaying());
    EXPECT_TRUE(state.StopRequested());

    const TEventLog& log = state.MemberLog(0);
    EXPECT_EQ(log.FLog.WritePos(), afterFirstStroke);
    EXPECT_EQ(log.FLog.ReadPos(), afterFirstStroke);
    EXPECT_FALSE(state.ReplayStep(0, false, 0).stepped);

    const std::string exported = exportEvents(log, "stopped.wpe");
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
    EXPECT_EQ(state.Document().FLayers->Opacity(0), 10);
    EXPECT_EQ(state.MemberLog(0).FLog.WritePos(), afterFirst);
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
    EXPECT_EQ(state.LastStepTime(), start);
    EXPECT_EQ(state.ReplayStartTime(), start);
    struct Call {
        bool wait;
        uint32_t now;
        bool steps;
    };
    const Call calls[] = {
        {true, start + 0, false},  {true, start + 7, false},  {true, start + 8, true},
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
            EXPECT_EQ(state.Document().FLayers->Opacity(0), applied - 1);
            if (call.wait) {
                EXPECT_EQ(state.LastStepTime(), call.now);
            }
        }
    }
    EXPECT_EQ(state.ReplayStartTime(), start) << "steps leave the start time";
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
    TEventLog good;
    good.PutNewCanvas(20, 20);
    const std::string goodFile = saveEvents(good, "good.wpe");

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
        TCanvasState state;
        // What was there before: a start refused for its canvas size leaves
        // no picture, but the file it read may still be in member 0's log.
        ASSERT_EQ(state.StartReplay(big, 2.0f, 1), TReplayStart::CanvasRefused);
        const Bytes before = logBytes(state.MemberLog(0));
        FSink.FMessages.clear();

        const TReplayStart result = state.StartReplay(c.file, c.scale, 5);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(state.Replaying(), c.expected == TReplayStart::Started);
        EXPECT_EQ(state.HasPicture(), c.expected == TReplayStart::Started);
        if (c.expected == TReplayStart::Refused || c.expected == TReplayStart::FileMissing) {
            EXPECT_EQ(logBytes(state.MemberLog(0)), before) << "a refused file leaves the log";
        }
        if (c.expected == TReplayStart::CanvasRefused) {
            EXPECT_EQ(FSink.FMessages.size(), 1u) << "the too-large canvas is reported";
        }
        if (c.expected != TReplayStart::Started) {
            // The canvas is still free for a replay that works.
            EXPECT_EQ(state.StartReplay(goodFile, 1.0f, 9), TReplayStart::Started);
            EXPECT_EQ(state.Document().Width(), 20);
        }
    }
}

// A replay that could not make its canvas leaves a canvas without a picture,
// and a new picture made in it must not follow the refused records.
TEST_F(CanvasStateTest, NewPictureAfterARefusedCanvasHoldsOnlyItsOwnRecord) {
    TEventLog oversized;
    oversized.PutNewCanvas(2501, 100);
    const std::string big = saveEvents(oversized, "big.wpe");
    TCanvasState state;
    ASSERT_EQ(state.StartReplay(big, 2.0f, 0), TReplayStart::CanvasRefused);
    ASSERT_FALSE(state.HasPicture());

    EXPECT_TRUE(state.NewPicture(120, 80));
    EXPECT_TRUE(state.HasPicture());
    EXPECT_EQ(state.Document().Width(), 120);
    EXPECT_EQ(logBytes(state.LocalLog()),
              recordBytes([](TEventLog& log) { log.PutNewCanvas(120, 80); }));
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
    EXPECT_FALSE(state.Replaying());
    EXPECT_EQ(state.Document().FLastStatus, TApplyStatus::Refused);
    EXPECT_EQ(state.Document().Width(), 400);
    EXPECT_EQ(state.Document().FLayers->Opacity(0), 255);
    ASSERT_EQ(FSink.FMessages.size(), 1u);
    EXPECT_EQ(FSink.FMessages[0].kind, MessageKind::Error);

    // The applied records stay, with the values they were applied with.
    const TEventLog& log = state.MemberLog(0);
    EXPECT_EQ(log.FLog.WritePos(), beforeResize);
    EXPECT_EQ(log.FLog.ReadPos(), beforeResize);
    EXPECT_EQ(logBytes(log), recordBytes([](TEventLog& applied) {
                  applied.PutNewCanvas(400, 200);
                  applied.PutFillRectangle(0, 20, 20, 200, 200, 0x336699);
              }));

    // The same through single steps reports the refusal, not an end.
    TCanvasState stepped;
    ASSERT_EQ(stepped.StartReplay(file, 2.0f, 0), TReplayStart::Started);
    TReplayStepResult step;
    for (int i = 0; i < 10 && stepped.Replaying(); ++i) step = stepped.ReplayStep(0, false, 0);
    EXPECT_TRUE(step.refused);
    EXPECT_FALSE(step.ended);
}

// After a replay at a scale the picture has the scaled size; the user's own
// commands give canvas pixels and must land where they were given.
TEST_F(CanvasStateTest, CommandsAfterAScaledReplayApplyAtCanvasPixels) {
    TEventLog source;
    source.PutNewCanvas(100, 80);
    const std::string file = saveEvents(source, "small.wpe");
    for (const float scale : {1.0f, 2.0f, 0.5f}) {
        SCOPED_TRACE(scale);
        TCanvasState state;
        ASSERT_EQ(state.StartReplay(file, scale, 0), TReplayStart::Started);
        ASSERT_TRUE(state.ReplayToEnd());
        ASSERT_TRUE(state.FillRectangle(0, 10, 10, 4, 4, 0x102030));
        EXPECT_EQ(layerPixel(state, 0, 10, 10), 0x102030u);
        EXPECT_EQ(layerPixel(state, 0, 13, 13), 0x102030u);
        EXPECT_EQ(layerPixel(state, 0, 14, 14), 0xFFFFFFu);
        EXPECT_EQ(layerPixel(state, 0, 9, 9), 0xFFFFFFu);
        ASSERT_TRUE(state.ResizeCanvas(30, 20, AnchorTopLeft));
        EXPECT_EQ(state.Document().Width(), 30);
        EXPECT_EQ(state.Document().Height(), 20);
    }
}

// ---- Local strokes ----

class LocalStrokeTest : public CanvasStateTest {
protected:
    // A pen whose width does not follow the pressure.
    static void plainPen(TStroke& brush, float width, uint32_t colour) {
        penBrush(brush, width, colour);
        brush.SetIfSize(false);
    }
};

// The pen-down point is the record's first point and the release its last,
// at pressure 0 whatever the pen said last.
TEST_F(LocalStrokeTest, OneMoveAndAReleaseHoldTheStartAndTheReleaseAtPressureZero) {
    TCanvasState state;
    ASSERT_TRUE(state.NewPicture(100, 80));
    TStroke brush;
    plainPen(brush, 3, 0x204080);
    ASSERT_TRUE(state.BeginLocalStroke(brush, 10, 20, 0.5f));
    EXPECT_TRUE(state.LocalStrokeOpen());
    EXPECT_EQ(state.ExtendLocalStroke(30, 40, 0.75f), TStrokeSample::Added);
    ASSERT_TRUE(state.EndLocalStroke(50, 60, 1234));
    EXPECT_FALSE(state.LocalStrokeOpen());
    EXPECT_EQ(state.LastInputTime(), 1234u);

    const std::vector<TStrokeRecord> strokes = strokeRecords(state.LocalLog());
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0].kind, kBrushPen);
    EXPECT_EQ(strokes[0].layer, 0);
    EXPECT_EQ(strokes[0].start, (TSample{10, 20, 0.5f}));
    const std::vector<TSample> points = {{30, 40, 0.75f}, {50, 60, 0.0f}};
    EXPECT_EQ(strokes[0].points, points);
    // The interpreter's cursor passed the stroke, which is painted already.
    EXPECT_EQ(state.LocalLog().FLog.ReadPos(), state.LocalLog().FLog.WritePos());
    EXPECT_NE(layerPixel(state, 0, 30, 40), 0xFFFFFFu);
}

// A sample no farther from the last recorded point than the spacing is
// dropped. The spacing is 4 canvas pixels at 25 %, 3 at 50 % and 2 from
// 100 % on; a brush wider than 5 spaces by a quarter of its width plus 2.
// The first two samples after the pen-down point are always recorded.
TEST_F(LocalStrokeTest, ThinningFollowsTheZoomAndTheBrushSize) {
    struct Case {
        const char* name;
        int zoom;
        float width;
        bool sizeByPressure;
        float step;         // canvas pixels between samples
        const char* taken;  // per sample: A added, T thinned
    };
    const Case cases[] = {
        {"25 %, 3 px steps", -2, 1, false, 3, "AATATATA"},
        {"25 %, 5 px steps", -2, 1, false, 5, "AAAAAAAA"},
        {"25 %, standing still", -2, 1, false, 0, "AATTTTTT"},
        {"50 %, 3 px steps", -1, 1, false, 3, "AATATATA"},
        {"50 %, 4 px steps", -1, 1, false, 4, "AAAAAAAA"},
        {"100 %, 2 px steps", 0, 1, false, 2, "AATATATA"},
        {"100 %, 3 px steps", 0, 1, false, 3, "AAAAAAAA"},
        {"400 %, 2 px steps", 4, 1, false, 2, "AATATATA"},
        {"width 5 still follows the zoom", -2, 5, false, 5, "AAAAAAAA"},
        {"width 6 at 100 %: spacing 3.5", 0, 6, false, 3, "AATATATA"},
        {"width 20 at 25 %: spacing 7", -2, 20, false, 7, "AATATATA"},
        {"width 20 at 100 %: spacing 7", 0, 20, false, 7, "AATATATA"},
        {"width 20 at 400 %: spacing 7", 4, 20, false, 7, "AATATATA"},
        {"width 20, 8 px steps", -2, 20, false, 8, "AAAAAAAA"},
        {"width 20, 6 px steps", 0, 20, false, 6, "AATATATA"},
        // 30 % minimum at pressure 0.5: a radius of 13, spacing 5.25.
        {"width 20 by pressure, 6 px steps", 0, 20, true, 6, "AAAAAAAA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCanvasState state;
        ASSERT_TRUE(state.NewPicture(400, 100));
        setZoom(state.View(), c.zoom);
        TStroke brush;
        penBrush(brush, c.width, 0x000000);
        brush.SetIfSize(c.sizeByPressure);
        const float x0 = 20, y = 50;
        ASSERT_TRUE(state.BeginLocalStroke(brush, x0, y, 0.5f));
        std::string taken;
        std::vector<TSample> expected;
        for (int i = 1; c.taken[i - 1] != '\0'; ++i) {
            const float x = x0 + c.step * static_cast<float>(i);
            const TStrokeSample sample = state.ExtendLocalStroke(x, y, 0.5f);
            taken += sample == TStrokeSample::Added     ? 'A'
                     : sample == TStrokeSample::Thinned ? 'T'
                                                        : '?';
            if (c.taken[i - 1] == 'A') expected.push_back({x, y, 0.5f});
            EXPECT_EQ(state.LocalLog().FPointCount, static_cast<int32_t>(expected.size()));
        }
        EXPECT_EQ(taken, c.taken);
        state.FinishLocalStroke();
        const std::vector<TStrokeRecord> strokes = strokeRecords(state.LocalLog());
        ASSERT_EQ(strokes.size(), 1u);
        EXPECT_EQ(strokes[0].points, expected);
    }
}

// A record holds at most 60001 points after its first: the sample after that
// ends the stroke without being recorded, and the window starts a new stroke
// with the sample after it.
TEST_F(LocalStrokeTest, AFullRecordIsCutAndTheNextSampleStartsANewStroke) {
    TCanvasState state;
    ASSERT_TRUE(state.NewPicture(32, 32));
    TStroke brush;
    plainPen(brush, 1, 0x000000);
    ASSERT_TRUE(state.BeginLocalStroke(brush, 5, 5, 0.5f));
    // Back and forth between two places 10 pixels apart, so no sample is thinned.
    const auto sampleX = [](int i) { return i % 2 == 1 ? 15.0f : 5.0f; };
    int added = 0;
    for (int i = 1; i <= TEventLog::MaxStrokePoints; ++i)
        added += state.ExtendLocalStroke(sampleX(i), 5, 0.5f) == TStrokeSample::Added;
    ASSERT_EQ(added, TEventLog::MaxStrokePoints);
    EXPECT_TRUE(state.LocalStrokeOpen());
    EXPECT_EQ(state.EditCount(), 0);

    EXPECT_EQ(state.ExtendLocalStroke(25, 25, 0.5f), TStrokeSample::Cut);
    EXPECT_FALSE(state.LocalStrokeOpen());
    EXPECT_EQ(state.EditCount(), 1) << "a cut stroke is a finished stroke";
    EXPECT_EQ(state.ExtendLocalStroke(7, 7, 0.5f), TStrokeSample::Ignored);
    ASSERT_TRUE(state.BeginLocalStroke(brush, 7, 7, 0.5f));
    EXPECT_EQ(state.ExtendLocalStroke(20, 7, 0.5f), TStrokeSample::Added);
    state.FinishLocalStroke();
    EXPECT_EQ(state.EditCount(), 2);

    const std::vector<TStrokeRecord> strokes = strokeRecords(state.LocalLog());
    ASSERT_EQ(strokes.size(), 2u);
    ASSERT_EQ(strokes[0].points.size(), static_cast<size_t>(TEventLog::MaxStrokePoints));
    EXPECT_EQ(strokes[0].points.back(), (TSample{sampleX(TEventLog::MaxStrokePoints), 5, 0.5f}));
    EXPECT_EQ(strokes[1].start, (TSample{7, 7, 0.5f}));
    const std::vector<TSample> second = {{20, 7, 0.5f}};
    EXPECT_EQ(strokes[1].points, second);
}

// What the user sees drawn is what every replay of the record draws: the
// local log, exported and replayed into another canvas, paints the same
// layer pixels.
TEST_F(LocalStrokeTest, AReplayOfTheRecordPaintsWhatTheStrokePainted) {
    struct Case {
        const char* name;
        int kind;
        float width;
        int zoom;
        float offset;        // added to every coordinate
        float pressureStep;  // from one sample to the next
    };
    // Whole pixels and pressures in 1/1024 steps are what a record holds;
    // the last rows give the pen values between those steps.
    const Case cases[] = {
        {"pen, thinned at 25 %", kBrushPen, 4, -2, 0, 1.0f / 64},
        {"pen at 100 %", kBrushPen, 4, 0, 0, 1.0f / 64},
        {"wide pen", kBrushPen, 12, 0, 0, 1.0f / 128},
        {"watercolour over the fill", kBrushWatercolour, 10, 0, 0, 1.0f / 64},
        {"eraser over the fill", kBrushEraser, 6, 0, 0, 1.0f / 64},
        {"blur over the fill", kBrushNewBlur, 6, 0, 0, 1.0f / 64},
        {"pen, samples between pixels", kBrushPen, 4, 0, 0.375f, 1.0f / 64},
        {"pen, pressures between record steps", kBrushPen, 4, 0, 0, 0.01f},
        {"pen, width between record steps", kBrushPen, 3.3f, 0, 0, 1.0f / 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCanvasState state;
        ASSERT_TRUE(state.NewPicture(120, 90));
        setZoom(state.View(), c.zoom);
        ASSERT_TRUE(state.FillRectangle(0, 40, 20, 50, 40, 0x3366CC));
        const uint64_t beforeStroke = layerHash(state.Document(), 0);
        TStroke brush;
        brush.ApplyDefaults(c.kind);
        brush.SetColor(0xC04020);
        brush.SetWidth(c.width);
        ASSERT_TRUE(state.BeginLocalStroke(brush, 10 + c.offset, 15 + c.offset, 0.25f));
        for (int i = 1; i <= 40; ++i) {
            const float x = static_cast<float>(10 + 2 * i + i % 3) + c.offset;
            const float y = static_cast<float>(15 + i + i % 5) + c.offset;
            state.ExtendLocalStroke(x, y, std::min(1.0f, 0.25f + c.pressureStep * i));
        }
        ASSERT_TRUE(state.EndLocalStroke(115, 80, 0));
        const uint64_t drawn = layerHash(state.Document(), 0);
        EXPECT_NE(drawn, beforeStroke) << "the stroke painted";

        const std::string file = exportEvents(state.LocalLog(), "stroke.wpe");
        TCanvasState replay;
        ASSERT_EQ(replay.StartReplay(file, 1.0f, 0), TReplayStart::Started);
        ASSERT_TRUE(replay.ReplayToEnd());
        EXPECT_EQ(layerHash(replay.Document(), 0), drawn);
    }
}

// Every finished stroke counts as one edit; a release without a stroke and
// the commands do not.
TEST_F(LocalStrokeTest, EndingAStrokeCountsOneEdit) {
    TCanvasState state;
    ASSERT_TRUE(state.NewPicture(64, 64));
    TStroke brush;
    plainPen(brush, 2, 0x000000);
    EXPECT_EQ(state.EditCount(), 0);
    ASSERT_TRUE(state.BeginLocalStroke(brush, 5, 5, 0.5f));
    state.ExtendLocalStroke(20, 20, 0.5f);
    EXPECT_EQ(state.EditCount(), 0) << "not before the release";
    ASSERT_TRUE(state.EndLocalStroke(30, 30, 100));
    EXPECT_EQ(state.EditCount(), 1);
    EXPECT_FALSE(state.EndLocalStroke(31, 31, 200));
    EXPECT_EQ(state.LastInputTime(), 100u) << "a release without a stroke changes nothing";
    state.FinishLocalStroke();
    EXPECT_EQ(state.EditCount(), 1);
    ASSERT_TRUE(state.SetLayerOpacity(0, 50));
    EXPECT_EQ(state.EditCount(), 1);
    ASSERT_TRUE(state.BeginLocalStroke(brush, 40, 40, 0.5f));
    state.FinishLocalStroke();
    EXPECT_EQ(state.EditCount(), 2);
}

// The stroke takes the brush's settings when it begins; a brush changed
// mid-stroke changes the next stroke only, as a replay of the record would.
TEST_F(LocalStrokeTest, TheBrushIsCopiedAtTheStart) {
    TCanvasState state;
    ASSERT_TRUE(state.NewPicture(100, 60));
    ASSERT_TRUE(state.AddLayer(LayerModeMultiply));
    ASSERT_TRUE(state.SelectLayer(0));
    const uint64_t blankLayer = layerHash(state.Document(), 1);
    TStroke brush;
    plainPen(brush, 3, 0xFF0000);
    ASSERT_TRUE(state.BeginLocalStroke(brush, 10, 30, 0.5f));
    brush.SetColor(0x0000FF);
    brush.SetWidth(9);
    brush.SetLayer(1);
    EXPECT_EQ(state.ExtendLocalStroke(50, 30, 0.5f), TStrokeSample::Added);
    ASSERT_TRUE(state.EndLocalStroke(90, 30, 0));
    EXPECT_EQ(state.MemberBrush(state.LocalMember()).FColor, 0xFF0000u);
    EXPECT_EQ(layerPixel(state, 0, 50, 30), 0xFF0000u);
    EXPECT_EQ(layerHash(state.Document(), 1), blankLayer)
        << "the layer the brush names since then stays blank";

    ASSERT_TRUE(state.BeginLocalStroke(brush, 10, 50, 0.5f));
    ASSERT_TRUE(state.EndLocalStroke(90, 50, 0));
    const std::vector<TStrokeRecord> strokes = strokeRecords(state.LocalLog());
    ASSERT_EQ(strokes.size(), 2u);
    EXPECT_EQ(strokes[0].colour, 0xFF0000u);
    EXPECT_FLOAT_EQ(strokes[0].width, 3);
    EXPECT_EQ(strokes[0].layer, 0);
    // A stroke goes on the active layer, whatever layer the brush names.
    EXPECT_EQ(strokes[1].colour, 0x0000FFu);
    EXPECT_FLOAT_EQ(strokes[1].width, 9);
    EXPECT_EQ(strokes[1].layer, 0);
}

// ---- Guards ----

struct TCommand {
    const char* name;
    // Refused on a shared picture: changes the layer structure, the whole
    // picture or every layer.
    bool structural;
    std::function<bool(TCanvasState&)> run;
};

// Every command the canvas offers, with arguments a 64 x 64 picture takes;
// the strokes and lines use `brush`.
std::vector<TCommand> allCommands(const TStroke& brush) {
    static const std::array<TEventPoint, 3> triangle = {{{2, 2}, {20, 4}, {8, 18}}};
    static const Bytes opacity = recordBytes([](TEventLog& log) { log.PutSetLayerOpacity(0, 9); });
    static const Bytes addLayer = recordBytes([](TEventLog& log) { log.PutAddLayer(0); });
    return {
        {"UndoActiveLayer", false, [](TCanvasState& s) { return s.UndoActiveLayer(); }},
        {"AddLayer", true, [](TCanvasState& s) { return s.AddLayer(LayerModeMultiply); }},
        {"DeleteLayer", true, [](TCanvasState& s) { return s.DeleteLayer(0); }},
        {"CombineVisible", true, [](TCanvasState& s) { return s.CombineVisible(); }},
        {"DuplicateLayer", true, [](TCanvasState& s) { return s.DuplicateLayer(0); }},
        {"MoveLayer", true, [](TCanvasState& s) { return s.MoveLayer(0, 1); }},
        {"MergeDown", true, [](TCanvasState& s) { return s.MergeDown(1); }},
        {"SelectLayer", false, [](TCanvasState& s) { return s.SelectLayer(0); }},
        {"SetLayerVisible", false, [](TCanvasState& s) { return s.SetLayerVisible(0, false); }},
        {"SetLayerOpacity", false, [](TCanvasState& s) { return s.SetLayerOpacity(0, 100); }},
        {"SetLayerMode", false, [](TCanvasState& s) { return s.SetLayerMode(0, 1); }},
        {"SoloVisible", true, [](TCanvasState& s) { return s.SoloVisible(0); }},
        {"FlipLayerVertical", false, [](TCanvasState& s) { return s.FlipLayerVertical(0); }},
        {"FlipLayerHorizontal", false, [](TCanvasState& s) { return s.FlipLayerHorizontal(0); }},
        {"RotateLayer180", false, [](TCanvasState& s) { return s.RotateLayer180(0); }},
        {"NegateLayer", false, [](TCanvasState& s) { return s.NegateLayer(0); }},
        {"ClearLayer", false, [](TCanvasState& s) { return s.ClearLayer(0); }},
        {"FillSelection", false, [](TCanvasState& s) { return s.FillSelection(0, 0x123456); }},
        {"OffsetLayer", false, [](TCanvasState& s) { return s.OffsetLayer(0, 3, 4); }},
        {"EraseRectangle", false, [](TCanvasState& s) { return s.EraseRectangle(0, 1, 1, 5, 5); }},
        {"FillRectangle", false,
         [](TCanvasState& s) { return s.FillRectangle(0, 1, 1, 5, 5, 0x654321); }},
        {"ErasePolygon", false,
         [](TCanvasState& s) { return s.ErasePolygon(0, triangle.data(), 3); }},
        {"FillPolygon", false,
         [](TCanvasState& s) { return s.FillPolygon(0, 0x112233, triangle.data(), 3); }},
        {"DrawLine", false, [&](TCanvasState& s) { return s.DrawLine(brush, 1, 1, 30, 20); }},
        {"BeginLocalStroke", false,
         [&](TCanvasState& s) { return s.BeginLocalStroke(brush, 4, 4, 0.5f); }},
        {"SetPaperColor", true, [](TCanvasState& s) { return s.SetPaperColor(0xFFEEDD); }},
        {"ResizeCanvas", true,
         [](TCanvasState& s) { return s.ResizeCanvas(80, 60, AnchorCentre); }},
        {"ResampleCanvas", true, [](TCanvasState& s) { return s.ResampleCanvas(32, 32); }},
        {"RotateCanvas right", true, [](TCanvasState& s) { return s.RotateCanvas(true); }},
        {"RotateCanvas left", true, [](TCanvasState& s) { return s.RotateCanvas(false); }},
        {"FlipCanvasVertical", true, [](TCanvasState& s) { return s.FlipCanvasVertical(); }},
        {"FlipCanvasHorizontal", true, [](TCanvasState& s) { return s.FlipCanvasHorizontal(); }},
        {"RotateCanvas180", true, [](TCanvasState& s) { return s.RotateCanvas180(); }},
        {"NegateCanvas", true, [](TCanvasState& s) { return s.NegateCanvas(); }},
        {"ForgetUndo", true, [](TCanvasState& s) { return s.ForgetUndo(); }},
        {"ForgetLayerUndo", false, [](TCanvasState& s) { return s.ForgetLayerUndo(0); }},
        {"ApplyLocalRecord(SetLayerOpacity)", false,
         [](TCanvasState& s) { return s.ApplyLocalRecord(opacity.data(), opacity.size()); }},
        {"ApplyLocalRecord(AddLayer)", true,
         [](TCanvasState& s) { return s.ApplyLocalRecord(addLayer.data(), addLayer.size()); }},
    };
}

enum class TGuardState { Idle, NoPicture, Replaying, StrokeOpen, Shared };

class GuardTest : public CanvasStateTest {
protected:
    void prepare(TCanvasState& state, TGuardState guard) {
        TStroke brush;
        penBrush(brush, 3, 0);
        switch (guard) {
            case TGuardState::Idle:
                ASSERT_TRUE(state.NewPicture(64, 64));
                break;
            case TGuardState::NoPicture:
                break;
            case TGuardState::Replaying:
                ASSERT_EQ(state.StartReplay(FReplayFile, 1.0f, 0), TReplayStart::Started);
                ASSERT_TRUE(state.ReplayStep(0, false, 0).stepped);
                ASSERT_TRUE(state.Replaying());
                break;
            case TGuardState::StrokeOpen:
                ASSERT_TRUE(state.NewPicture(64, 64));
                ASSERT_TRUE(state.BeginLocalStroke(brush, 10, 10, 0.5f));
                break;
            case TGuardState::Shared:
                ASSERT_TRUE(state.SetUpSharedPicture(0, 64, 64, 2, 2, 0));
                break;
        }
    }
    void SetUp() override {
        CanvasStateTest::SetUp();
        TEventLog source;
        source.PutNewCanvas(64, 64);
        for (int i = 0; i < 4; ++i) source.PutSetLayerOpacity(0, 10 * i);
        FReplayFile = saveEvents(source, "guard.wpe");
    }
    std::string FReplayFile;
};

// A refused command returns false and writes nothing into the local log: no
// copy of the picture and no export may hold a record the picture never had.
TEST_F(GuardTest, CommandsAreRefusedWhereTheyCannotBeAppliedAndWriteNothing) {
    struct State {
        const char* name;
        TGuardState state;
    };
    const State states[] = {
        {"idle picture", TGuardState::Idle},     {"no picture", TGuardState::NoPicture},
        {"replaying", TGuardState::Replaying},   {"stroke open", TGuardState::StrokeOpen},
        {"shared picture", TGuardState::Shared},
    };
    TStroke brush;
    penBrush(brush, 3, 0x808080);
    const std::vector<TCommand> commands = allCommands(brush);
    for (const State& s : states) {
        for (const TCommand& command : commands) {
            SCOPED_TRACE(std::string(command.name) + " on " + s.name);
            TCanvasState state;
            prepare(state, s.state);
            const Bytes before = logBytes(state.LocalLog());
            const int32_t readBefore = state.LocalLog().FLog.ReadPos();
            const bool accepted = s.state == TGuardState::Idle ||
                                  (s.state == TGuardState::Shared && !command.structural);
            EXPECT_EQ(command.run(state), accepted);
            if (accepted) {
                EXPECT_GT(state.LocalLog().FLog.WritePos(), static_cast<int32_t>(before.size()));
            } else {
                EXPECT_EQ(logBytes(state.LocalLog()), before);
                EXPECT_EQ(state.LocalLog().FLog.ReadPos(), readBefore);
            }
            if (s.state == TGuardState::Replaying) {
                EXPECT_TRUE(state.Replaying());
            }
            if (s.state == TGuardState::StrokeOpen) {
                EXPECT_TRUE(state.LocalStrokeOpen());
            }
        }
    }
}

// Any one complete record of an assigned kind other than a brush stroke, a
// new canvas or the end mark, and only one the picture can take.
TEST_F(GuardTest, ApplyLocalRecordTakesOneRecordThePictureCanApply) {
    TStroke pen;
    penBrush(pen, 3, 0);
    const Bytes opacity = recordBytes([](TEventLog& log) { log.PutSetLayerOpacity(0, 9); });
    struct Case {
        const char* name;
        Bytes record;
        bool accepted;
    };
    const Case cases[] = {
        {"a layer attribute", opacity, true},
        {"an allowed canvas size",
         recordBytes([](TEventLog& log) { log.PutCanvasSize(80, 50, 0); }), true},
        {"a line stroke",
         recordBytes([&](TEventLog& log) { log.PutLineStroke(pen, 1, 1, 20, 20); }), true},
        {"a canvas size beyond the limits",
         recordBytes([](TEventLog& log) { log.PutCanvasSize(6000, 50, 0); }), false},
        {"a resolution beyond the limits",
         recordBytes([](TEventLog& log) { log.PutCanvasResolution(50, 5001); }), false},
        {"a new canvas", recordBytes([](TEventLog& log) { log.PutNewCanvas(50, 50); }), false},
        {"a brush stroke",
         recordBytes([&](TEventLog& log) { writeStroke(log, pen, 1, 1, 2, 1.0f); }), false},
        {"the end mark", {0xFF, 0xFF}, false},
        {"an unassigned kind", {0xF0, 0x0F, 0x00}, false},
        {"a record cut short", Bytes(opacity.begin(), opacity.end() - 1), false},
        {"two records", concat(opacity, opacity), false},
        {"a trailing byte", concat(opacity, {0x00}), false},
        {"one byte", {0x13}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCanvasState state;
        ASSERT_TRUE(state.NewPicture(64, 64));
        const Bytes before = logBytes(state.LocalLog());
        EXPECT_EQ(state.ApplyLocalRecord(c.record.data(), c.record.size()), c.accepted);
        EXPECT_EQ(logBytes(state.LocalLog()), c.accepted ? concat(before, c.record) : before);
        // Whatever came before, a later command is applied.
        ASSERT_TRUE(state.SetLayerOpacity(0, 33));
        EXPECT_EQ(state.Document().FLayers->Opacity(0), 33);
    }
    TCanvasState state;
    ASSERT_TRUE(state.NewPicture(64, 64));
    EXPECT_FALSE(state.ApplyLocalRecord(nullptr, 4));
}

// On a shared picture the local user chooses only layers of the own block;
// the choice is recorded so the other copies give the layer a working slot.
TEST_F(GuardTest, SelectLayerOnASharedPictureStaysInTheOwnBlock) {
    struct Case {
        int layer;
        bool accepted;
    };
    // Member 1 of four with two layers each owns layers 2 and 3.
    const Case cases[] = {{-1, false}, {0, false}, {1, false}, {2, true},
                          {3, true},   {4, false}, {7, false}, {8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layer);
        TCanvasState state;
        ASSERT_TRUE(state.SetUpSharedPicture(1, 64, 64, 4, 2, 0));
        ASSERT_EQ(state.Document().FLayers->Active(), 2);
        // Choosing layer 2 must change the active layer too.
        if (c.layer == 2) {
            ASSERT_TRUE(state.SelectLayer(3));
        }
        const int activeBefore = state.Document().FLayers->Active();
        const Bytes before = logBytes(state.LocalLog());
        EXPECT_EQ(state.SelectLayer(c.layer), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(state.Document().FLayers->Active(), c.layer);
            EXPECT_EQ(
                logBytes(state.LocalLog()),
                concat(before, recordBytes([&](TEventLog& log) { log.PutSelectLayer(c.layer); })));
        } else {
            EXPECT_EQ(state.Document().FLayers->Active(), activeBefore);
            EXPECT_EQ(logBytes(state.LocalLog()), before);
        }
    }
}

// ---- Crash recovery ----

class AutosaveTest : public CanvasStateTest {
protected:
    // Finished strokes, each released at `now`.
    static void drawStrokes(TCanvasState& state, int count, uint32_t now) {
        TStroke brush;
        penBrush(brush, 2, 0x000000);
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(state.BeginLocalStroke(brush, 5, 5 + i % 50, 0.5f));
            ASSERT_TRUE(state.EndLocalStroke(30, 5 + i % 50, now));
        }
    }
};

TEST_F(AutosaveTest, DueAfterIdleTimeAndEnoughFinishedStrokes) {
    enum class TPicture { Own, Shared, LeftAsMember1 };
    struct Case {
        const char* name;
        int strokes;
        uint32_t lastInput;
        uint32_t idle;         // ms from the last input to the check
        uint32_t noteInputAt;  // further input after the strokes (0: none)
        bool keyHeld;
        bool strokeOpen;
        TPicture picture;
        bool due;
    };
    const uint32_t t = 100000;
    using P = TPicture;
    const Case cases[] = {
        {"due", 51, t, 5001, 0, false, false, P::Own, true},
        {"idle for exactly 5000 ms", 51, t, 5000, 0, false, false, P::Own, false},
        {"50 strokes", 50, t, 5001, 0, false, false, P::Own, false},
        {"a command key held", 51, t, 5001, 0, true, false, P::Own, false},
        {"a stroke open", 51, t, 5001, 0, false, true, P::Own, false},
        // Kept safe from its merged log, as a picture of its own.
        {"a shared picture", 51, t, 9000, 0, false, false, P::Shared, true},
        {"input after the strokes", 51, t, 5001, t + 3000, false, false, P::Own, false},
        {"the clock wrapped meanwhile", 51, 0xFFFFF000u, 5001, 0, false, false, P::Own, true},
        // Once left, the shared picture is a picture of its own, drawn into
        // the log of the member the user was.
        {"a picture that left sharing", 51, t, 5001, 0, false, false, P::LeftAsMember1, true},
        {"a stroke open on a picture that left sharing", 51, t, 5001, 0, false, true,
         P::LeftAsMember1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCanvasState state;
        switch (c.picture) {
            case P::Own:
                ASSERT_TRUE(state.NewPicture(64, 64));
                break;
            case P::Shared:
                ASSERT_TRUE(state.SetUpSharedPicture(0, 64, 64, 2, 1, 0));
                break;
            case P::LeftAsMember1:
                ASSERT_TRUE(state.SetUpSharedPicture(1, 64, 64, 2, 1, 0));
                state.LeaveNetwork();
                break;
        }
        drawStrokes(state, c.strokes, c.lastInput);
        if (c.noteInputAt != 0) state.NoteInput(c.noteInputAt);
        if (c.strokeOpen) {
            TStroke brush;
            penBrush(brush, 2, 0);
            ASSERT_TRUE(state.BeginLocalStroke(brush, 40, 40, 0.5f));
        }
        EXPECT_EQ(state.AutosaveDue(c.lastInput + c.idle, c.keyHeld), c.due);
    }
    TCanvasState empty;
    EXPECT_FALSE(empty.AutosaveDue(1000000, false)) << "no picture, nothing to save";
}

// A written copy counts the strokes so far as saved: the next copy is due
// after more than 50 further strokes.
TEST_F(AutosaveTest, RecoveryCopyResetsTheCount) {
    const uint32_t t = 1000;
    TCanvasState state;
    ASSERT_TRUE(state.NewPicture(64, 64));
    drawStrokes(state, 51, t);
    ASSERT_TRUE(state.AutosaveDue(t + 6000, false));

    // Not while a stroke is open; the count stays.
    TStroke brush;
    penBrush(brush, 2, 0);
    ASSERT_TRUE(state.BeginLocalStroke(brush, 40, 40, 0.5f));
    EXPECT_FALSE(state.SaveRecoveryCopy(path("open.qrc"), &FSink));
    ASSERT_TRUE(state.EndLocalStroke(50, 40, t));
    EXPECT_TRUE(state.AutosaveDue(t + 6000, false));

    const std::string copy = path("recovery.qrc");
    ASSERT_TRUE(state.SaveRecoveryCopy(copy, &FSink));
    EXPECT_FALSE(state.AutosaveDue(t + 6000, false));
    // The copy holds the picture and its history (which, opened, forgets the
    // undo steps the file does not carry).
    TCanvasState reopened;
    EXPECT_EQ(reopened.OpenDocument(copy, &FSink), TDocumentStatus::Loaded);
    EXPECT_EQ(layerHash(reopened.Document(), 0), layerHash(state.Document(), 0));
    EXPECT_EQ(logBytes(reopened.LocalLog()),
              concat(logBytes(state.LocalLog()),
                     recordBytes([](TEventLog& log) { log.PutForgetUndo(); })));

    drawStrokes(state, 50, t);
    EXPECT_FALSE(state.AutosaveDue(t + 6000, false));
    drawStrokes(state, 1, t);
    EXPECT_TRUE(state.AutosaveDue(t + 6000, false));
}

// ---- The observer ----

// Writes each notice as a line of text, in the order they are reported.
class TNoticeRecorder : public TCanvasObserver {
public:
    std::vector<std::string> FNotices;
    std::vector<TCanvasRect> FRects;
    std::vector<float> FProgress;

    void CanvasRectChanged(const TCanvasRect& r) override {
        FRects.push_back(r);
        add("rect " + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) +
            "x" + std::to_string(r.h));
    }
    void PictureChanged() override { add("picture"); }
    void CanvasSizeChanged(int width, int height) override {
        add("size " + std::to_string(width) + "x" + std::to_string(height));
    }
    void LayerListChanged() override { add("layers"); }
    void LayerAttributesChanged(int layer) override { add("attributes " + std::to_string(layer)); }
    void LayerThumbnailChanged(int layer) override { add("thumbnail " + std::to_string(layer)); }
    void ActiveLayerChanged(int layer) override { add("active " + std::to_string(layer)); }
    void BrushChanged(int member) override { add("brush " + std::to_string(member)); }
    void SelectionChanged() override { add("selection"); }
    void ReplayProgressChanged(float percent) override {
        FProgress.push_back(percent);
        add("progress");
    }
    void CaptionChanged() override { add("caption"); }

    // The notices since the last call, and starts over.
    std::vector<std::string> Take() {
        std::vector<std::string> notices;
        notices.swap(FNotices);
        FRects.clear();
        FProgress.clear();
        return notices;
    }
    bool Has(const std::string& notice) const {
        return std::find(FNotices.begin(), FNotices.end(), notice) != FNotices.end();
    }
    // The notices that told the same thing more than once: a kind of notice
    // that carries values (a rectangle, a size, a layer to make active,
    // progress) counts once whatever its values.
    std::vector<std::string> Repeated() const {
        std::set<std::string> seen;
        std::vector<std::string> repeated;
        for (const std::string& notice : FNotices) {
            const std::string word = notice.substr(0, notice.find(' '));
            const bool valued =
                word == "rect" || word == "size" || word == "active" || word == "progress";
            if (!seen.insert(valued ? word : notice).second) repeated.push_back(notice);
        }
        return repeated;
    }

private:
    void add(const std::string& notice) { FNotices.push_back(notice); }
};

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) text += (i == 0 ? "" : ", ") + words[i];
    return text;
}

class ObserverTest : public CanvasStateTest {
protected:
    TNoticeRecorder FRecorder;
};

// A stroke point repaints the rectangle it painted in, and nothing more: every
// pixel of the composite that changed lies inside the reported rectangle.
TEST_F(ObserverTest, ALocalStrokePointReportsItsRectangle) {
    TCanvasState state;
    ASSERT_TRUE(state.NewPicture(200, 150));
    state.SetObserver(&FRecorder);
    TStroke brush;
    penBrush(brush, 4, 0x102030);
    ASSERT_TRUE(state.BeginLocalStroke(brush, 50, 60, 0.5f));
    EXPECT_FALSE(FRecorder.Has("picture"));
    FRecorder.Take();

    const TSurface& composite = *state.Document().FComposite;
    const float samples[][2] = {{80, 70}, {110, 80}, {120, 120}};
    for (const auto& sample : samples) {
        SCOPED_TRACE(std::to_string(sample[0]) + ", " + std::to_string(sample[1]));
        std::vector<uint32_t> before;
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 200; ++x) before.push_back(composite.GetPixel(x, y));
        ASSERT_EQ(state.ExtendLocalStroke(sample[0], sample[1], 0.6f), TStrokeSample::Added);
        ASSERT_EQ(FRecorder.FRects.size(), 1u) << joined(FRecorder.FNotices);
        const TCanvasRect rect = FRecorder.FRects[0];
        EXPECT_EQ(FRecorder.FNotices.size(), 1u) << joined(FRecorder.FNotices);
        EXPECT_GE(rect.x, 0);
        EXPECT_GE(rect.y, 0);
        EXPECT_LE(rect.x + rect.w, 200);
        EXPECT_LE(rect.y + rect.h, 150);
        int changed = 0;
        for (int y = 0; y < 150; ++y) {
            for (int x = 0; x < 200; ++x) {
                if (composite.GetPixel(x, y) == before[y * 200 + x]) continue;
                ++changed;
                EXPECT_TRUE(x >= rect.x && x < rect.x + rect.w && y >= rect.y &&
                            y < rect.y + rect.h)
                    << x << ", " << y << " outside " << joined(FRecorder.FNotices);
            }
        }
        EXPECT_GT(changed, 0);
        FRecorder.Take();
    }
    // A thinned sample paints nothing and reports nothing.
    ASSERT_EQ(state.ExtendLocalStroke(121, 120, 0.6f), TStrokeSample::Thinned);
    EXPECT_TRUE(FRecorder.FNotices.empty()) << joined(FRecorder.FNotices);
    // The release commits the stroke into its layer: the layer's thumbnail.
    ASSERT_TRUE(state.EndLocalStroke(130, 125, 0));
    EXPECT_TRUE(FRecorder.Has("thumbnail 0")) << joined(FRecorder.FNotices);
    EXPECT_FALSE(FRecorder.Has("picture")) << joined(FRecorder.FNotices);
}

// Each command reports what its record changed, once the command is over.
TEST_F(ObserverTest, ALayerCommandReportsWhatItChanged) {
    const std::array<TEventPoint, 3> triangle = {{{10, 10}, {30, 12}, {14, 28}}};
    struct Case {
        const char* name;
        std::function<bool(TCanvasState&)> run;
        std::vector<std::string> notices;
    };
    // Two layers, layer 1 active, both visible.
    const Case cases[] = {
        {"opacity",
         [](TCanvasState& s) { return s.SetLayerOpacity(0, 100); },
         {"attributes 0", "picture"}},
        {"visibility",
         [](TCanvasState& s) { return s.SetLayerVisible(1, false); },
         {"attributes 1", "picture"}},
        {"mode", [](TCanvasState& s) { return s.SetLayerMode(1, 1); }, {"attributes 1", "picture"}},
        {"solo", [](TCanvasState& s) { return s.SoloVisible(1); }, {"attributes 1", "picture"}},
        {"fill a rectangle",
         [](TCanvasState& s) { return s.FillRectangle(1, 5, 6, 10, 8, 0x55); },
         {"thumbnail 1", "rect 5,6 10x8"}},
        {"erase a rectangle",
         [](TCanvasState& s) { return s.EraseRectangle(0, 2, 3, 4, 5); },
         {"thumbnail 0", "rect 2,3 4x5"}},
        {"fill a polygon",
         [&](TCanvasState& s) { return s.FillPolygon(1, 0x33, triangle.data(), 3); },
         {"thumbnail 1", "rect 8,8 24x22", "selection"}},
        {"clear", [](TCanvasState& s) { return s.ClearLayer(1); }, {"thumbnail 1", "picture"}},
        {"negate", [](TCanvasState& s) { return s.NegateLayer(0); }, {"thumbnail 0", "picture"}},
        {"offset",
         [](TCanvasState& s) { return s.OffsetLayer(1, 3, 2); },
         {"thumbnail 1", "picture"}},
        {"flip",
         [](TCanvasState& s) { return s.FlipLayerVertical(1); },
         {"thumbnail 1", "picture"}},
        {"select", [](TCanvasState& s) { return s.SelectLayer(0); }, {"active 0"}},
        {"add a layer",
         [](TCanvasState& s) { return s.AddLayer(LayerModeMultiply); },
         {"layers", "active 2", "picture"}},
        {"move a layer", [](TCanvasState& s) { return s.MoveLayer(0, 1); }, {"layers", "picture"}},
        // Nothing to see changed: nothing to repaint.
        {"forget a layer's undo steps", [](TCanvasState& s) { return s.ForgetLayerUndo(1); }, {}},
        {"clear a layer that does not exist", [](TCanvasState& s) { return s.ClearLayer(7); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCanvasState state;
        ASSERT_TRUE(state.NewPicture(64, 48));
        ASSERT_TRUE(state.AddLayer(LayerModeMultiply));
        ASSERT_TRUE(state.FillRectangle(1, 20, 20, 10, 10, 0x884422));
        state.SetObserver(&FRecorder);
        ASSERT_TRUE(c.run(state));
        EXPECT_EQ(joined(FRecorder.Take()), joined(c.notices));
    }
}

// A replay step reports how far the replay got, and a stroke that loads
// other brush settings reports the brush.
TEST_F(ObserverTest, AReplayStepReportsProgressAndBrushChanges) {
    TEventLog source;
    source.PutNewCanvas(60, 40);
    TStroke red;
    penBrush(red, 3, 0xFF0000);
    TStroke blue;
    penBrush(blue, 3, 0x0000FF);
    writeStroke(source, red, 2, 2, 2, 1.0f);
    writeStroke(source, red, 2, 10, 2, 1.0f);  // the same settings again
    writeStroke(source, blue, 2, 20, 2, 1.0f);
    source.PutSetLayerOpacity(0, 80);
    const std::string file = saveEvents(source, "brushes.wpe");

    TCanvasState state;
    state.SetObserver(&FRecorder);
    ASSERT_EQ(state.StartReplay(file, 1.0f, 0), TReplayStart::Started);
    for (const char* made : {"size 60x40", "layers", "caption", "progress"})
        EXPECT_TRUE(FRecorder.Has(made)) << made << " in " << joined(FRecorder.FNotices);
    FRecorder.Take();

    // Per step: whether it loads a brush; each stroke is a header and two points.
    const bool loadsBrush[] = {true, false, false, false, false, false,
                               true, false, false, false, false};
    float lastProgress = 0;
    for (size_t i = 0; i < std::size(loadsBrush); ++i) {
        SCOPED_TRACE(i);
        const TReplayStepResult step = state.ReplayStep(0, false, 0);
        ASSERT_TRUE(step.stepped);
        EXPECT_EQ(step.brushChanged, loadsBrush[i]);
        EXPECT_EQ(FRecorder.Has("brush 0"), loadsBrush[i]) << joined(FRecorder.FNotices);
        ASSERT_EQ(FRecorder.FProgress.size(), 1u) << joined(FRecorder.FNotices);
        EXPECT_GT(FRecorder.FProgress[0], lastProgress);
        lastProgress = FRecorder.FProgress[0];
        FRecorder.Take();
    }
    EXPECT_FALSE(state.Replaying());
    EXPECT_FLOAT_EQ(lastProgress, 100.0f);
}

// A line record loads the brush it was drawn with, as a stroke record does.
TEST_F(ObserverTest, AReplayedLineReportsTheBrushItLoads) {
    TEventLog source;
    source.PutNewCanvas(60, 40);
    TStroke green;
    penBrush(green, 3, 0x00FF00);
    source.PutLineStroke(green, 2, 2, 50, 30);
    writeStroke(source, green, 2, 10, 2, 1.0f);  // the same settings again
    const std::string file = saveEvents(source, "line.wpe");

    TCanvasState state;
    state.SetObserver(&FRecorder);
    ASSERT_EQ(state.StartReplay(file, 1.0f, 0), TReplayStart::Started);
    FRecorder.Take();
    ASSERT_TRUE(state.ReplayStep(0, false, 0).stepped);
    EXPECT_TRUE(FRecorder.Has("brush 0")) << "line: " << joined(FRecorder.FNotices);
    EXPECT_EQ(state.MemberBrush(0).FColor, 0x00FF00u);
    FRecorder.Take();
    const TReplayStepResult stroke = state.ReplayStep(0, false, 0);
    EXPECT_FALSE(stroke.brushChanged);
    EXPECT_FALSE(FRecorder.Has("brush 0")) << "stroke: " << joined(FRecorder.FNotices);
}

// Nothing is told twice in one step, whatever the step: local drawing,
// commands, a replay, the network step, set-up and leaving.
TEST_F(ObserverTest, NothingIsReportedTwiceInOneStep) {
    const std::array<TEventPoint, 3> triangle = {{{10, 10}, {30, 12}, {14, 28}}};
    TStroke pen;
    penBrush(pen, 5, 0x446688);
    TFakePeers peers;
    TEventLog remote;
    TStroke remotePen;
    penBrush(remotePen, 4, 0x00AA00);
    remotePen.SetLayer(2);
    writeStroke(remote, remotePen, 5, 5, 3, 1.0f);
    remote.PutFillRectangle(2, 1, 1, 8, 8, 0x111111);
    TEventLog source;
    samplePicture(source, 0.25f);
    source.PutCanvasSize(100, 60, AnchorCentre);
    const std::string replayFile = saveEvents(source, "observed.wpe");
    const std::string documentFile = path("observed.qdoc");

    struct Step {
        const char* name;
        std::function<void(TCanvasState&)> run;
    };
    const std::vector<Step> steps = {
        {"new picture", [](TCanvasState& s) { s.NewPicture(64, 48); }},
        {"name", [](TCanvasState& s) { s.SetName("observed"); }},
        {"begin", [&](TCanvasState& s) { s.BeginLocalStroke(pen, 5, 5, 0.5f); }},
        {"extend", [](TCanvasState& s) { s.ExtendLocalStroke(20, 10, 0.5f); }},
        {"extend", [](TCanvasState& s) { s.ExtendLocalStroke(40, 30, 0.7f); }},
        {"end", [](TCanvasState& s) { s.EndLocalStroke(50, 40, 0); }},
        {"line", [&](TCanvasState& s) { s.DrawLine(pen, 1, 40, 60, 2); }},
        {"undo", [](TCanvasState& s) { s.UndoActiveLayer(); }},
        {"add layer", [](TCanvasState& s) { s.AddLayer(LayerModeMultiply); }},
        {"duplicate", [](TCanvasState& s) { s.DuplicateLayer(0); }},
        {"select", [](TCanvasState& s) { s.SelectLayer(0); }},
        {"solo", [](TCanvasState& s) { s.SoloVisible(1); }},
        {"fill polygon", [&](TCanvasState& s) { s.FillPolygon(0, 0x22, triangle.data(), 3); }},
        {"fill selection", [](TCanvasState& s) { s.FillSelection(0, 0x22); }},
        {"merge down", [](TCanvasState& s) { s.MergeDown(1); }},
        {"combine", [](TCanvasState& s) { s.CombineVisible(); }},
        {"delete", [](TCanvasState& s) { s.DeleteLayer(0); }},
        {"resize", [](TCanvasState& s) { s.ResizeCanvas(80, 50, AnchorCentre); }},
        {"resample", [](TCanvasState& s) { s.ResampleCanvas(40, 25); }},
        {"rotate", [](TCanvasState& s) { s.RotateCanvas(true); }},
        {"flip", [](TCanvasState& s) { s.FlipCanvasHorizontal(); }},
        {"negate", [](TCanvasState& s) { s.NegateCanvas(); }},
        {"paper", [](TCanvasState& s) { s.SetPaperColor(0xEEEEEE); }},
        {"recompose", [](TCanvasState& s) { s.Recompose(); }},
        {"save", [&](TCanvasState& s) { s.SaveDocument(documentFile, nullptr); }},
    };
    {
        TCanvasState state;
        state.SetObserver(&FRecorder);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            step.run(state);
            EXPECT_TRUE(FRecorder.Repeated().empty()) << joined(FRecorder.FNotices);
            FRecorder.Take();
        }
    }
    {
        SCOPED_TRACE("open");
        TCanvasState state;
        state.SetObserver(&FRecorder);
        ASSERT_EQ(state.OpenDocument(documentFile, &FSink), TDocumentStatus::Loaded);
        EXPECT_TRUE(FRecorder.Repeated().empty()) << joined(FRecorder.FNotices);
        FRecorder.Take();
    }
    {
        TCanvasState state;
        state.SetObserver(&FRecorder);
        ASSERT_EQ(state.StartReplay(replayFile, 1.0f, 0), TReplayStart::Started);
        for (int i = 0; i < 100 && (i == 0 || state.Replaying()); ++i) {
            SCOPED_TRACE("replay step " + std::to_string(i));
            if (i > 0) state.ReplayStep(0, false, 0);
            EXPECT_TRUE(FRecorder.Repeated().empty()) << joined(FRecorder.FNotices);
            FRecorder.Take();
        }
    }
    {
        TCanvasState state;
        state.SetObserver(&FRecorder);
        peers.FConnected = 2;
        peers.FInUse = {true, false, true, false};
        const std::vector<Step> shared = {
            {"set up", [](TCanvasState& s) { s.SetUpSharedPicture(0, 64, 48, 3, 1, 0); }},
            {"select", [](TCanvasState& s) { s.SelectLayer(0); }},
            {"network step",
             [&](TCanvasState& s) {
                 peers.Receive(2, logBytes(remote));
                 s.NetworkStep(peers, 3, 100);
             }},
            {"network step", [&](TCanvasState& s) { s.NetworkStep(peers, 3, 200); }},
            {"all received", [&](TCanvasState& s) { s.ApplyAllReceived(2, peers); }},
            {"merge", [](TCanvasState& s) { s.MergeStep(); }},
            {"leave", [](TCanvasState& s) { s.LeaveNetwork(); }},
        };
        for (const Step& step : shared) {
            SCOPED_TRACE(step.name);
            step.run(state);
            EXPECT_TRUE(FRecorder.Repeated().empty()) << joined(FRecorder.FNotices);
            FRecorder.Take();
        }
    }
    {
        SCOPED_TRACE("set up as member 1");
        TCanvasState state;
        state.SetObserver(&FRecorder);
        ASSERT_TRUE(state.SetUpSharedPicture(1, 64, 48, 2, 2, 0));
        EXPECT_TRUE(FRecorder.Repeated().empty()) << joined(FRecorder.FNotices);
        FRecorder.Take();
    }
}

// ---- Network steps ----

// A shared picture of four member slots with one layer per member, unless
// a test asks for other settings.
class NetworkStepTest : public ::testing::Test {
protected:
    void setUpShared(int local, int maxMembers = 4, int layersPerMember = 1, uint32_t now = 0) {
        ASSERT_TRUE(FState.SetUpSharedPicture(local, 64, 64, maxMembers, layersPerMember, now));
    }
    // Which member logs grew in one network step.
    std::vector<int> grownLogs(uint32_t now) {
        std::array<int32_t, 4> before{};
        for (int i = 0; i < 4; ++i) before[i] = FState.MemberLog(i).FLog.WritePos();
        FState.NetworkStep(FPeers, 4, now);
        std::vector<int> grown;
        for (int i = 0; i < 4; ++i)
            if (FState.MemberLog(i).FLog.WritePos() != before[i]) grown.push_back(i);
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

// Every member's block of layers, a merged log that rebuilds them, and a
// member other than the host resets its own block and records it, so the
// other copies do too.
TEST_F(NetworkStepTest, SetUpMakesTheBlocksAndRecordsTheOwnReset) {
    struct Case {
        int local;
        int maxMembers;
        int layersPerMember;
    };
    const Case cases[] = {{0, 4, 1}, {1, 4, 1}, {2, 3, 2}, {3, 4, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE("member " + std::to_string(c.local) + " of " + std::to_string(c.maxMembers) +
                     ", " + std::to_string(c.layersPerMember) + " layers each");
        TCanvasState state;
        ASSERT_TRUE(state.SetUpSharedPicture(c.local, 64, 32, c.maxMembers, c.layersPerMember, 7));
        EXPECT_TRUE(state.Networked());
        EXPECT_EQ(state.LocalMember(), c.local);
        EXPECT_EQ(state.Document().FLayers->LayerCount(), c.maxMembers * c.layersPerMember);
        EXPECT_EQ(state.Document().FLayers->Active(), c.local * c.layersPerMember);
        EXPECT_EQ(state.LastStepTime(), 7u);
        EXPECT_EQ(logBytes(state.MergedLog()), recordBytes([&](TEventLog& log) {
                      log.PutNewCanvas(64, 32);
                      for (int i = 1; i < c.maxMembers * c.layersPerMember; ++i)
                          log.PutAddLayer(LayerModeMultiply);
                  }));
        const Bytes reset = recordBytes([&](TEventLog& log) {
            if (c.local == 0) return;
            for (int k = c.local * c.layersPerMember; k < (c.local + 1) * c.layersPerMember; ++k) {
                log.PutSetLayerMode(k, LayerModeMultiply);
                log.PutClearLayer(k);
                log.PutForgetLayerUndo(k);
                log.PutSetLayerVisible(k, true);
                log.PutSetLayerOpacity(k, 255);
            }
        });
        EXPECT_EQ(logBytes(state.LocalLog()), reset);
        EXPECT_EQ(state.LocalLog().FLog.ReadPos(), state.LocalLog().FLog.WritePos())
            << "the reset is applied here too";
        // The reset goes out to the others like any record.
        TFakePeers peers;
        EXPECT_EQ(state.SendStep(peers), static_cast<int32_t>(reset.size()));
        EXPECT_EQ(peers.FSent, reset);
    }
    TCanvasState refused;
    EXPECT_FALSE(refused.SetUpSharedPicture(0, 64, 64, 4, 7, 0)) << "28 layers are too many";
    EXPECT_FALSE(refused.SetUpSharedPicture(4, 64, 64, 4, 1, 0));
    EXPECT_FALSE(refused.SetUpSharedPicture(0, 64, 64, 5, 1, 0));
    EXPECT_FALSE(refused.HasPicture());
}

// The members take turns; unused slots and the local member are skipped,
// and each turn moves that member's waiting bytes into its log.
TEST_F(NetworkStepTest, TurnsSkipUnusedSlotsAndTheLocalMember) {
    const int local = 1;
    setUpShared(local);
    FPeers.FInUse = {true, true, false, true};
    std::vector<std::vector<int>> turns;
    for (int step = 0; step < 4; ++step) {
        for (int member = 0; member < 4; ++member) FPeers.Receive(member, opacityRecord(member, 9));
        turns.push_back(grownLogs(1000 + 100 * step));
    }
    const std::vector<std::vector<int>> expected = {{3}, {0}, {3}, {0}};
    EXPECT_EQ(turns, expected);
    EXPECT_EQ(FPeers.PendingBytes(local), 16) << "the local member's bytes are never taken";
    EXPECT_EQ(FPeers.PendingBytes(2), 16);
    // Each turn takes everything that member sent so far.
    EXPECT_EQ(FState.MemberLog(3).FLog.WritePos(), 12);
    EXPECT_EQ(FState.MemberLog(0).FLog.WritePos(), 16);

    // With fewer than two members connected nothing happens at all, and the
    // turn stays: member 3 comes next, as it would have.
    FPeers.FConnected = 1;
    EXPECT_TRUE(grownLogs(5000).empty());
    FPeers.FConnected = 3;
    EXPECT_EQ(grownLogs(5100), std::vector<int>{3});

    // With nobody else in use the step finds no turn and returns.
    FPeers.FConnected = 2;
    FPeers.FInUse = {false, true, false, false};
    EXPECT_TRUE(grownLogs(6000).empty());
}

// Received bytes are moved at once; records are applied at most once per
// pacing interval, and a record split over two arrivals waits for its rest.
TEST_F(NetworkStepTest, RecordsAreAppliedAtThePacingInterval) {
    setUpShared(0, 3, 1, 1000);
    FPeers.FConnected = 2;
    FPeers.FInUse = {true, true, false, false};
    const Bytes first = opacityRecord(1, 100);
    const Bytes second = opacityRecord(1, 200);
    FPeers.Receive(1, first);
    FPeers.Receive(1, Bytes(second.begin(), second.begin() + 2));
    const TEventLog& log = FState.MemberLog(1);
    const TLayerStack& layers = *FState.Document().FLayers;

    FState.NetworkStep(FPeers, 3, 1003);  // 3 ms < 4 ms for three members
    EXPECT_EQ(log.FLog.WritePos(), 0) << "the bytes wait with the connection until a step";
    EXPECT_EQ(log.FLog.ReadPos(), 0);
    EXPECT_EQ(layers.Opacity(1), 255);

    FState.NetworkStep(FPeers, 3, 1004);
    EXPECT_EQ(log.FLog.ReadPos(), 4);
    EXPECT_EQ(layers.Opacity(1), 100);
    EXPECT_EQ(FState.LastStepTime(), 1004u);

    FState.NetworkStep(FPeers, 3, 1010);  // only half of the next record is here
    EXPECT_EQ(log.FLog.ReadPos(), 4);
    EXPECT_EQ(layers.Opacity(1), 100);

    FPeers.Receive(1, Bytes(second.begin() + 2, second.end()));
    FState.NetworkStep(FPeers, 3, 1020);
    EXPECT_EQ(log.FLog.WritePos(), 8);
    EXPECT_EQ(layers.Opacity(1), 200);
}

// The turn moves on with the steps the pace allows, not with every cycle:
// a cycle that keeps time with the pace serves every member in turn.
TEST_F(NetworkStepTest, EveryMemberIsServedWhateverTheCyclePeriod) {
    for (const uint32_t period : {1u, 2u, 4u}) {
        SCOPED_TRACE("a cycle every " + std::to_string(period) + " ms");
        TCanvasState state;
        ASSERT_TRUE(state.SetUpSharedPicture(0, 64, 64, 3, 1, 0));
        TFakePeers peers;
        peers.FConnected = 3;
        peers.FInUse = {true, true, true, false};
        constexpr int records = 5;
        for (int i = 0; i < records; ++i) {
            peers.Receive(1, opacityRecord(1, 10 + i));
            peers.Receive(2, opacityRecord(2, 20 + i));
        }
        // Twice the steps the records need, at the pace of three members.
        const uint32_t steps = 4 * records;
        for (uint32_t now = 1; now <= steps * TCanvasState::NetworkPace(3); now += period)
            state.NetworkStep(peers, 3, now);
        const TLayerStack& layers = *state.Document().FLayers;
        EXPECT_EQ(layers.Opacity(1), 10 + records - 1);
        EXPECT_EQ(layers.Opacity(2), 20 + records - 1);
    }
}

// A save while a member's stroke is shown in part: the file's history must
// still rebuild its layers, so the stroke is finished first.
TEST_F(NetworkStepTest, ASaveDuringAMembersStrokeKeepsAHistoryThatRebuildsTheLayers) {
    setUpShared(0, 2, 1, 0);
    FPeers.FConnected = 2;
    FPeers.FInUse = {true, true, false, false};
    TStroke brush;
    penBrush(brush, 3, 0x00AA00);
    brush.SetLayer(1);
    FPeers.Receive(1,
                   recordBytes([&](TEventLog& log) { writeStroke(log, brush, 4, 4, 12, 1.0f); }));
    for (uint32_t now = 100; !FState.MemberLog(1).FInStroke; now += 100)
        FState.NetworkStep(FPeers, 2, now);
    FState.NetworkStep(FPeers, 2, 10000);
    ASSERT_TRUE(FState.MemberLog(1).FInStroke) << "the stroke is shown in part";

    const std::string path = testfiles::tempPath("canvasstate", "mid-stroke.wpb");
    TMemoryMessageSink sink;
    ASSERT_TRUE(FState.SaveDocument(path, &sink));
    EXPECT_FALSE(FState.MemberLog(1).FInStroke);
    TCanvasState opened;
    ASSERT_EQ(opened.OpenDocument(path, &sink), TDocumentStatus::Loaded);
    TCanvasState replayed;
    ASSERT_TRUE(replayed.ReplayHistory(opened.MemberLog(0)));
    for (int layer = 0; layer < 2; ++layer) {
        SCOPED_TRACE(layer);
        EXPECT_EQ(layerHash(replayed.Document(), layer), layerHash(opened.Document(), layer));
        EXPECT_EQ(layerHash(opened.Document(), layer), layerHash(FState.Document(), layer));
    }
    std::remove(path.c_str());
}

// A member that left in the middle of a record never completes it: the rest
// is dropped, so the next member in the slot starts on a record of its own,
// and the merged log stays a stream of whole records.
TEST_F(NetworkStepTest, ALeaversIncompleteRecordIsNotContinuedByTheNextMember) {
    TStroke brush;
    penBrush(brush, 3, 0x00AA00);
    brush.SetLayer(2);
    const Bytes stroke =
        recordBytes([&](TEventLog& log) { writeStroke(log, brush, 4, 4, 3, 1.0f); });
    const Bytes opacity = opacityRecord(2, 50);
    struct Case {
        const char* name;
        Bytes sent;  // what arrived of the leaver's records
    };
    const Case cases[] = {
        {"nothing cut", opacity},
        {"a record cut short", Bytes(opacity.begin(), opacity.begin() + 3)},
        {"a stroke cut in its header", Bytes(stroke.begin(), stroke.begin() + 10)},
        {"a stroke cut between its points", Bytes(stroke.begin(), stroke.end() - 8)},
        {"a stroke cut after a point", Bytes(stroke.begin(), stroke.end() - 6)},
    };
    const std::string merged = testfiles::tempPath("canvasstate", "merged.wpe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCanvasState state;
        ASSERT_TRUE(state.SetUpSharedPicture(0, 64, 64, 4, 1, 0));
        TFakePeers peers;
        peers.Receive(2, c.sent);
        state.ApplyAllReceived(2, peers);
        state.MergeStep();
        state.DropIncompleteTail(2);

        peers.Receive(2, opacityRecord(2, 77));
        state.ApplyAllReceived(2, peers);
        EXPECT_EQ(state.Document().FLayers->Opacity(2), 77);
        EXPECT_FALSE(state.MemberLog(2).FInStroke);
        EXPECT_EQ(state.MemberLog(2).FLog.ReadPos(), state.MemberLog(2).FLog.WritePos());

        state.MergeStep();
        ASSERT_TRUE(state.SaveMergedLog(merged));
        TEventLog reread;
        EXPECT_TRUE(reread.LoadEventFile(merged));
        EXPECT_EQ(logBytes(reread), readFile(merged)) << "every merged byte is a whole record";
        std::remove(merged.c_str());
    }
}

// The merged log takes the local member's written records and the others'
// applied records, leaves out logs inside a stroke, and never takes a byte
// twice; the sync value is the mean progress of the other members.
TEST_F(NetworkStepTest, MergeTakesWrittenLocalAndAppliedRemoteRecords) {
    const int local = 1;
    setUpShared(local, 3);
    const Bytes made = logBytes(FState.MergedLog());
    TStroke brush;
    penBrush(brush, 3, 0x00FF00);
    // The own log holds the reset of layer 1 from the set-up, then a command.
    ASSERT_TRUE(FState.SetLayerOpacity(1, 10));
    const Bytes ownRecords = logBytes(FState.LocalLog());
    ASSERT_EQ(ownRecords.size(), 18u + 4u);

    // Member 0 sent two records; the first of them was applied.
    FPeers.Receive(0, concat(opacityRecord(0, 20), opacityRecord(0, 30)));
    FPeers.FInUse = {true, true, false, false};
    FState.NetworkStep(FPeers, 3, 100);
    const TEventLog& applied = FState.MemberLog(0);
    ASSERT_EQ(applied.FLog.ReadPos(), 4);
    // Member 2 is inside a stroke: its header was applied, its points not.
    TEventLog strokeRecord;
    brush.SetLayer(2);
    writeStroke(strokeRecord, brush, 5, 5, 3, 1.0f);
    FPeers.Receive(2, logBytes(strokeRecord));
    FPeers.FInUse = {false, true, true, false};
    FState.NetworkStep(FPeers, 3, 200);
    const TEventLog& stroking = FState.MemberLog(2);
    ASSERT_TRUE(stroking.FInStroke);

    const float sync = FState.MergeStep();
    const Bytes appliedBytes = logBytes(applied);
    Bytes expected = made;
    expected.insert(expected.end(), appliedBytes.begin(), appliedBytes.begin() + 4);
    expected.insert(expected.end(), ownRecords.begin(), ownRecords.end());
    EXPECT_EQ(logBytes(FState.MergedLog()), expected);
    EXPECT_EQ(FState.MergedPosition(0), 4);
    EXPECT_EQ(FState.MergedPosition(1), static_cast<int32_t>(ownRecords.size()));
    EXPECT_EQ(FState.MergedPosition(2), 0);
    EXPECT_FLOAT_EQ(sync, (applied.Progress() + stroking.Progress()) / 2.0f);

    // Nothing new: nothing merged again.
    FState.MergeStep();
    EXPECT_EQ(logBytes(FState.MergedLog()), expected);

    // While the local user draws a stroke nothing is merged; once it is
    // closed everything new is merged, member by member.
    brush.SetLayer(local);
    ASSERT_TRUE(FState.BeginLocalStroke(brush, 1, 1, 0.5f));
    FState.ApplyAllReceived(0, FPeers);
    FState.ApplyAllReceived(2, FPeers);
    ASSERT_EQ(applied.FLog.ReadPos(), 8);
    ASSERT_FALSE(stroking.FInStroke);
    FState.MergeStep();
    EXPECT_EQ(logBytes(FState.MergedLog()), expected);
    ASSERT_TRUE(FState.EndLocalStroke(9, 9, 0));
    FState.MergeStep();
    const Bytes ownAll = logBytes(FState.LocalLog());
    const Bytes strokingAll = logBytes(stroking);
    expected.insert(expected.end(), appliedBytes.begin() + 4, appliedBytes.end());
    expected.insert(expected.end(), ownAll.begin() + ownRecords.size(), ownAll.end());
    expected.insert(expected.end(), strokingAll.begin(), strokingAll.end());
    EXPECT_EQ(logBytes(FState.MergedLog()), expected);
    EXPECT_FLOAT_EQ(FState.MergeStep(), 100.0f);
}

// Only whole records go out: nothing while the local stroke is open, and
// what the connection did not accept is offered again on the next step.
TEST_F(NetworkStepTest, SendStepSendsClosedRecordsAndCountsAcceptedBytes) {
    setUpShared(0);
    TStroke brush;
    penBrush(brush, 3, 0x0000FF);
    ASSERT_TRUE(FState.SetLayerOpacity(0, 40));
    ASSERT_TRUE(FState.BeginLocalStroke(brush, 1, 1, 0.5f));
    EXPECT_EQ(FState.SendStep(FPeers), 0);
    EXPECT_EQ(FPeers.FSendCalls, 0);
    ASSERT_TRUE(FState.EndLocalStroke(20, 20, 0));

    FPeers.FAcceptLimit = 10;
    const int64_t total = FState.LocalLog().FLog.WritePos();
    int64_t sent = 0;
    while (sent < total) {
        const int32_t accepted = FState.SendStep(FPeers);
        ASSERT_GT(accepted, 0);
        sent += accepted;
        EXPECT_EQ(FState.SentCount(), sent);
    }
    EXPECT_EQ(FPeers.FSent, logBytes(FState.LocalLog()));
    const int calls = FPeers.FSendCalls;
    EXPECT_EQ(FState.SendStep(FPeers), 0) << "nothing new, nothing sent";
    EXPECT_EQ(FPeers.FSendCalls, calls);

    FPeers.FAcceptLimit = 0;  // a full send queue
    ASSERT_TRUE(FState.SetLayerOpacity(0, 41));
    EXPECT_EQ(FState.SendStep(FPeers), 0);
    EXPECT_EQ(FState.SentCount(), total);
    FPeers.FAcceptLimit = 100;
    EXPECT_EQ(FState.SendStep(FPeers), 4);
    EXPECT_EQ(FPeers.FSent, logBytes(FState.LocalLog()));
}

// A clock that moves one millisecond every time it is read, so the
// application budget runs out after a fixed number of steps.
class TTickingClock : public TClock {
public:
    uint32_t FNow = 1000;
    uint32_t Now() override { return FNow++; }
};

// What a member sent while a catch-up was due is applied in slices of the
// budget, the network step waiting meanwhile, and in the end exactly as
// applying it all at once does; a leaver's incomplete tail is dropped.
TEST(CatchUpTest, TheBudgetCutsTheWorkIntoSlicesWithTheSameResult) {
    TStroke brush;
    penBrush(brush, 3, 0x00AA00);
    Bytes sent2, sent3;
    for (int i = 0; i < 6; ++i) {
        brush.SetLayer(2);
        const Bytes stroke =
            recordBytes([&](TEventLog& log) { writeStroke(log, brush, 4 + i, 4, 3, 1.0f); });
        sent2.insert(sent2.end(), stroke.begin(), stroke.end());
        const Bytes fill = recordBytes(
            [&](TEventLog& log) { log.PutFillRectangle(3, i, i, 20, 20, 0x101010u * i); });
        sent3.insert(sent3.end(), fill.begin(), fill.end());
        const Bytes opacity = opacityRecord(3, 100 + i);
        sent3.insert(sent3.end(), opacity.begin(), opacity.end());
    }
    const Bytes tail = opacityRecord(2, 9);
    sent2.insert(sent2.end(), tail.begin(), tail.begin() + 3);  // the leaver's cut record

    TCanvasState reference;
    ASSERT_TRUE(reference.SetUpSharedPicture(0, 64, 64, 4, 1, 0));
    TFakePeers referencePeers;
    referencePeers.Receive(2, sent2);
    referencePeers.Receive(3, sent3);
    reference.ApplyAllReceived(2, referencePeers);
    reference.DropIncompleteTail(2);
    reference.ApplyAllReceived(3, referencePeers);

    TCanvasState state;
    ASSERT_TRUE(state.SetUpSharedPicture(0, 64, 64, 4, 1, 0));
    TFakePeers peers;
    peers.Receive(2, sent2);
    peers.Receive(3, sent3);
    state.MarkReceived(2, peers, true);
    state.MarkReceived(3, peers);
    EXPECT_TRUE(state.CatchingUp());
    TTickingClock clock;
    int slices = 0;
    int32_t applied = 0;
    while (state.CatchingUp()) {
        ASSERT_LT(slices, 1000);
        const int32_t before =
            state.MemberLog(2).FLog.ReadPos() + state.MemberLog(3).FLog.ReadPos();
        const int32_t member3Before = state.MemberLog(3).FLog.ReadPos();
        // The network step takes no turn at applying while marks remain.
        state.NetworkStep(peers, 4, 5000u + 100u * slices);
        EXPECT_EQ(state.MemberLog(3).FLog.ReadPos(), member3Before);
        const bool done = state.CatchUp(clock, 4);
        EXPECT_EQ(done, !state.CatchingUp());
        applied = state.MemberLog(2).FLog.ReadPos() + state.MemberLog(3).FLog.ReadPos();
        EXPECT_GT(applied, before) << "every slice makes progress";
        ++slices;
    }
    // 6 strokes of 4 steps, 12 records and the end of each member: far
    // more than the 4 steps one slice of 4 ms on this clock holds.
    EXPECT_GE(slices, 9);

    for (int member : {2, 3}) {
        EXPECT_EQ(state.MemberLog(member).FLog.ReadPos(),
                  reference.MemberLog(member).FLog.ReadPos());
        EXPECT_EQ(state.MemberLog(member).FLog.WritePos(),
                  reference.MemberLog(member).FLog.WritePos());
        EXPECT_EQ(layerHash(state.Document(), member), layerHash(reference.Document(), member));
        EXPECT_EQ(state.Document().FLayers->Opacity(member),
                  reference.Document().FLayers->Opacity(member));
    }
    // The cut record was dropped: the next member in the place starts afresh.
    EXPECT_EQ(state.MemberLog(2).FLog.WritePos(), state.MemberLog(2).FLog.ReadPos());
    peers.Receive(2, opacityRecord(2, 77));
    state.ApplyAllReceived(2, peers);
    EXPECT_EQ(state.Document().FLayers->Opacity(2), 77);

    // With nothing marked, a catch-up has nothing to do.
    EXPECT_TRUE(state.CatchUp(clock, 4));
}

}  // namespace
