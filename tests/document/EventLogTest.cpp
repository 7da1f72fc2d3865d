/*
 * Checks the event log at byte level: writers append records to the buffer in FLog, and readers
 * take them back through its read cursor. A record is a two-byte kind, low byte first, then its
 * payload, so ReadOpcode has to run before the getter that fits the kind it returned. A stroke is
 * the one record built in steps: begin, add points, end, with its point count filled in last. The
 * later tests hand raw byte streams to CheckRecord, ValidLength and Validate, which decide whether
 * bytes from elsewhere may replace the log's content. Expected bytes, kinds and lengths are
 * written out as literals, so a layout change shared by writer and reader still shows up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "brush/Stroke.h"
#include "document/EventLog.h"
#include "document/RecordKinds.h"
#include "tests/document/LogBytes.h"

namespace {

// Joins two bytes with the low one first, so 01 02 gives 0x0201 = 513. The offset is not checked:
// offset + 1 must lie inside the vector, which is why several tests assert the size beforehand.
// The result is unsigned, so callers cast it to int16_t where a coordinate may be negative.
uint16_t wordAt(const std::vector<uint8_t>& bytes, size_t offset) {
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// The fractional settings are whole multiples of 1/256, the step in which they are stored (1.5 is
// 384, 30.5 is 7808), so a round trip gives them back exactly. The colour has three different
// bytes and the middle flag is off, so swapped channels or swapped flags would be noticed.
void setPen(TStroke& brush) {
    brush.SetKind(kBrushPen);
    brush.SetLayer(2);
    brush.SetColor(0xC86432);
    brush.SetIfSize(true);
    brush.SetIfTransparency(false);
    brush.SetIfEdge(true);
    brush.SetMin(75);
    brush.SetWidth(10);
    brush.SetGamma(1.5f);
    brush.SetEffect(65);
    brush.SetEnv(40);
    brush.SetSpeed(30.5f);
}

}  // namespace

// The record takes 5 bytes: two for the kind and three for the colour. The highest byte of the
// number is red, 0xC8 = 200, and it comes first, whereas words are stored low byte first.
TEST(EventLogTest, ColourIsStoredRedGreenBlue) {
    TEventLog log;
    log.PutPaperColor(0xC86432);  // red 200, green 100, blue 50
    const auto bytes = logBytes(log);
    ASSERT_EQ(bytes.size(), 5u);
    EXPECT_EQ(wordAt(bytes, 0), 513);
    EXPECT_EQ(bytes[2], 200);
    EXPECT_EQ(bytes[3], 100);
    EXPECT_EQ(bytes[4], 50);
    // Reading the kind moves the cursor past its two bytes; GetPaperColor then takes just the
    // payload.
    EXPECT_EQ(log.ReadOpcode(), 513);
    EXPECT_EQ(log.GetPaperColor(), 0xC86432u);
}

// An open stroke record is 27 bytes long: kind 2, brush block 17, first point 6, count 2. The
// count therefore sits at offset 25, and each further point adds 6 bytes after it.
TEST(EventLogTest, StrokeRecordCountIsPatchedWhenTheStrokeEnds) {
    TStroke brush;
    setPen(brush);
    TEventLog log;
    log.BeginStrokeRecord(brush, 10.7f, -3.2f, 0.5f);
    EXPECT_TRUE(log.FInStroke);
    auto open = logBytes(log);
    ASSERT_EQ(open.size(), 27u);
    EXPECT_EQ(wordAt(open, 25), 0);  // placeholder while the stroke is open

    // A single sample followed by the pen-up gives N = 1.
    log.AddStrokePoint(brush, 12.0f, 4.0f, 0.0f);
    // Adding a point leaves the stored count at 0. EndStrokeRecord is what writes the number, so a
    // stroke that is never ended would claim to have no further points.
    EXPECT_EQ(wordAt(logBytes(log), 25), 0);
    log.EndStrokeRecord();
    EXPECT_FALSE(log.FInStroke);
    const auto bytes = logBytes(log);
    // 27 + 6 = 33. The first point belongs to the header and is not counted, so two positions in
    // all give a count of 1.
    ASSERT_EQ(bytes.size(), 33u);
    EXPECT_EQ(wordAt(bytes, 0), kBrushPen);
    EXPECT_EQ(wordAt(bytes, 25), 1);

    // Brush block.
    EXPECT_EQ(bytes[2], 2);  // layer
    EXPECT_EQ(bytes[3], 200);
    EXPECT_EQ(bytes[4], 100);
    EXPECT_EQ(bytes[5], 50);
    // The transparency flag was set to false, so its bit must stay clear and the byte is exactly
    // 5.
    EXPECT_EQ(bytes[6], 1 | 4);  // ifSIZE, ifEDGE
    // Brush settings are words in steps of 1/256: 75 becomes 19200. The largest value such a word
    // can hold is just under 256.
    EXPECT_EQ(wordAt(bytes, 7), 75 * 256);
    EXPECT_EQ(wordAt(bytes, 9), 10 * 256);
    EXPECT_EQ(wordAt(bytes, 11), 384);  // 1.5 x 256
    EXPECT_EQ(wordAt(bytes, 13), 65 * 256);
    EXPECT_EQ(wordAt(bytes, 15), 40 * 256);
    EXPECT_EQ(wordAt(bytes, 17), 7808);  // 30.5 x 256
    // First point: truncated toward zero, pressure x 1024.
    EXPECT_EQ(static_cast<int16_t>(wordAt(bytes, 19)), 10);
    // The word read is 65533, which the cast turns into -3. Rounding down would have given -4 for
    // -3.2.
    EXPECT_EQ(static_cast<int16_t>(wordAt(bytes, 21)), -3);
    EXPECT_EQ(wordAt(bytes, 23), 512);
    // The last point.
    EXPECT_EQ(wordAt(bytes, 27), 12);
    EXPECT_EQ(wordAt(bytes, 29), 4);
    EXPECT_EQ(wordAt(bytes, 31), 0);
}

// Reading follows a fixed order: kind, header, then ReadStrokePoint until it returns true. The
// header reader fills the brush, hands out the first point and opens the stroke, and the last
// point closes it again.
TEST(EventLogTest, StrokeIsReadBackWithTheBrushAndItsPoints) {
    TStroke source;
    setPen(source);
    source.SetKind(kBrushWatercolour);
    TEventLog log;
    log.BeginStrokeRecord(source, 5, 6, 1.0f);
    log.AddStrokePoint(source, 7, 8, 0.25f);
    log.AddStrokePoint(source, 9, 10, 0.0f);
    log.EndStrokeRecord();

    TStroke target;
    // Cleared first, so that a true FChanged further down can come only from reading the header.
    target.ClearChanged();
    EXPECT_EQ(log.ReadOpcode(), kBrushWatercolour);
    float x, y, p;
    log.ReadStrokeHeader(target, x, y, p);
    EXPECT_TRUE(target.FChanged);
    EXPECT_EQ(target.FLayer, 2);
    EXPECT_EQ(target.FColor, 0xC86432u);
    EXPECT_TRUE(target.FIfSize);
    EXPECT_FALSE(target.FIfTransparency);
    EXPECT_TRUE(target.FIfEdge);
    EXPECT_FLOAT_EQ(target.FMin, 75);
    EXPECT_FLOAT_EQ(target.FWidth, 10);
    EXPECT_FLOAT_EQ(target.FGamma, 1.5f);
    EXPECT_FLOAT_EQ(target.FSpeed, 30.5f);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    EXPECT_FLOAT_EQ(p, 1.0f);
    EXPECT_TRUE(log.FInStroke);
    // Two points remain after the header's own, matching the two AddStrokePoint calls.
    EXPECT_EQ(log.FPointCount, 2);

    // The return value tells whether this was the last point: false for the first of the two, true
    // for the second, which also resets FInStroke.
    EXPECT_FALSE(log.ReadStrokePoint(x, y, p));
    EXPECT_EQ(x, 7);
    EXPECT_FLOAT_EQ(p, 0.25f);
    EXPECT_TRUE(log.ReadStrokePoint(x, y, p));
    EXPECT_EQ(y, 10);
    EXPECT_FALSE(log.FInStroke);
    EXPECT_EQ(log.FLog.Remaining(), 0);
}

// The scale is set after the records are written, so the bytes hold full sizes and the readers do
// the scaling. The odd numbers make the halving leave a fraction: 101 x 0.5 = 50.5 is cut to 50,
// and 33 x 0.5 = 16.5 to 16.
TEST(EventLogTest, ScaleAppliesToCoordinatesAndWidthButNotPressure) {
    TStroke source;
    setPen(source);
    TEventLog log;
    log.BeginStrokeRecord(source, 101, 33, 0.75f);
    log.AddStrokePoint(source, -101, 7, 0.0f);
    log.EndStrokeRecord();
    log.PutNewCanvas(601, 401);
    log.PutFillRectangle(0, 11, 21, 31, 41, 0x123456);

    log.FScale = 0.5f;
    TStroke target;
    float x, y, p;
    log.ReadOpcode();
    log.ReadStrokeHeader(target, x, y, p);
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 16);
    EXPECT_FLOAT_EQ(p, 0.75f);
    EXPECT_FLOAT_EQ(target.FWidth, 5);
    EXPECT_FLOAT_EQ(target.FMin, 75);  // not a length
    // This point has to be read even though little of it is checked: the cursor must pass it to
    // reach the NewCanvas record that follows.
    log.ReadStrokePoint(x, y, p);
    EXPECT_EQ(x, -50);  // truncated toward zero

    int w, h;
    log.ReadOpcode();
    log.GetNewCanvas(w, h);
    // 601 x 0.5 = 300.5 and 401 x 0.5 = 200.5, both cut to whole pixels.
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 200);
    int layer, rx, ry, rw, rh;
    uint32_t colour;
    log.ReadOpcode();
    log.GetFillRectangle(layer, rx, ry, rw, rh, colour);
    // Position and size are scaled separately, each cut on its own: 11, 21, 31, 41 become 5.5,
    // 10.5, 15.5, 20.5 and then 5, 10, 15, 20. The colour is left as stored.
    EXPECT_EQ(rx, 5);
    EXPECT_EQ(ry, 10);
    EXPECT_EQ(rw, 15);
    EXPECT_EQ(rh, 20);
    EXPECT_EQ(colour, 0x123456u);

    // At scale 5 the largest stored size still fits an int.
    TEventLog big;
    big.PutNewCanvas(65535, 1);
    big.FScale = 5.0f;
    big.ReadOpcode();
    big.GetNewCanvas(w, h);
    // 65535 x 5 = 327675 no longer fits 16 bits, so the scaled size must not be squeezed back into
    // a word.
    EXPECT_EQ(w, 327675);
}

// Every writer with the record's length and the name the record table gives
// it (the command-line tool lists records by these names); the bytes must
// also be what CheckRecord measures. Every kind of the table has its case.
TEST(EventLogTest, EveryWriterProducesARecordOfItsLength) {
    TStroke brush;
    setPen(brush);
    const std::vector<TEventPoint> polygon = {{1, 2}, {-3, 4}, {5, -6}};
    // The kind and length are given as plain numbers instead of being looked up, so each case
    // checks the writer, the record table and CheckRecord against an independent value.
    struct TCase {
        const char* name;
        uint16_t kind;
        size_t length;
        std::function<void(TEventLog&)> write;
    };
    // Uses a brush of its own, so changing the kind does not affect the shared one that the
    // LineStroke case writes. Two points follow the header, hence 27 + 6 * 2 = 39 bytes for each
    // stroke case.
    auto stroke = [&](TEventLog& l, int kind) {
        TStroke kindBrush;
        setPen(kindBrush);
        kindBrush.SetKind(kind);
        l.BeginStrokeRecord(kindBrush, 1, 2, 0.5f);
        l.AddStrokePoint(kindBrush, 3, 4, 0.5f);
        l.AddStrokePoint(kindBrush, 5, 6, 0.0f);
        l.EndStrokeRecord();
    };
    // Lengths include the two kind bytes. An erased polygon has kind 2, layer 1, count 2 and 4
    // bytes per point, so 5 + 12 = 17; a filled one adds 3 colour bytes. A line stroke is 2 + 17
    // for the brush block + 2 for the brush kind + 8 for its two ends = 29, with no pressure
    // stored.
    const std::vector<TCase> cases = {
        {"BrushStroke(pen)", 0, 27 + 6 * 2, [&](TEventLog& l) { stroke(l, kBrushPen); }},
        {"BrushStroke(watercolour)", 1, 27 + 6 * 2,
         [&](TEventLog& l) { stroke(l, kBrushWatercolour); }},
        {"BrushStroke(blur)", 2, 27 + 6 * 2, [&](TEventLog& l) { stroke(l, kBrushOldBlur); }},
        {"BrushStroke(eraser)", 3, 27 + 6 * 2, [&](TEventLog& l) { stroke(l, kBrushEraser); }},
        {"BrushStroke(new blur)", 4, 27 + 6 * 2, [&](TEventLog& l) { stroke(l, kBrushNewBlur); }},
        {"AddLayer", 256, 3, [](TEventLog& l) { l.PutAddLayer(2); }},
        {"DeleteLayer", 257, 3, [](TEventLog& l) { l.PutDeleteLayer(1); }},
        {"CombineVisible", 258, 2, [](TEventLog& l) { l.PutCombineVisible(); }},
        {"DuplicateLayer", 259, 3, [](TEventLog& l) { l.PutDuplicateLayer(1); }},
        {"MoveLayer", 260, 4, [](TEventLog& l) { l.PutMoveLayer(0, 2); }},
        {"MergeDown", 261, 3, [](TEventLog& l) { l.PutMergeDown(1); }},
        {"UndoLayer", 272, 3, [](TEventLog& l) { l.PutUndoLayer(1); }},
        {"SelectLayer", 273, 3, [](TEventLog& l) { l.PutSelectLayer(1); }},
        {"SetLayerVisible", 274, 4, [](TEventLog& l) { l.PutSetLayerVisible(1, true); }},
        {"SetLayerOpacity", 275, 4, [](TEventLog& l) { l.PutSetLayerOpacity(1, 128); }},
        {"SetLayerMode", 276, 4, [](TEventLog& l) { l.PutSetLayerMode(1, 3); }},
        {"SoloVisible", 277, 3, [](TEventLog& l) { l.PutSoloVisible(1); }},
        {"LayerUpsideDown", 288, 3, [](TEventLog& l) { l.PutLayerUpsideDown(1); }},
        {"LayerMirror", 289, 3, [](TEventLog& l) { l.PutLayerMirror(1); }},
        {"LayerRotate180", 290, 3, [](TEventLog& l) { l.PutLayerRotate180(1); }},
        {"LayerNegaPosi", 291, 3, [](TEventLog& l) { l.PutLayerNegaPosi(1); }},
        {"ClearLayer", 292, 3, [](TEventLog& l) { l.PutClearLayer(1); }},
        {"FillSelection", 293, 6, [](TEventLog& l) { l.PutFillSelection(1, 0xABCDEF); }},
        {"OffsetLayer", 294, 7, [](TEventLog& l) { l.PutOffsetLayer(1, -5, 6); }},
        {"EraseRectangle", 295, 11, [](TEventLog& l) { l.PutEraseRectangle(1, 1, 2, 3, 4); }},
        {"FillRectangle", 296, 14,
         [](TEventLog& l) { l.PutFillRectangle(1, 1, 2, 3, 4, 0x010203); }},
        {"ErasePolygon", 297, 5 + 4 * 3,
         [&](TEventLog& l) { l.PutErasePolygon(1, polygon.data(), 3); }},
        {"FillPolygon", 304, 8 + 4 * 3,
         [&](TEventLog& l) { l.PutFillPolygonColor(1, 0x040506, polygon.data(), 3); }},
        {"LineStroke", 305, 29, [&](TEventLog& l) { l.PutLineStroke(brush, 1, 2, 3, 4); }},
        {"NewCanvas", 512, 6, [](TEventLog& l) { l.PutNewCanvas(600, 400); }},
        {"PaperColor", 513, 5, [](TEventLog& l) { l.PutPaperColor(0x112233); }},
        {"CanvasSize", 514, 7, [](TEventLog& l) { l.PutCanvasSize(700, 500, 4); }},
        {"CanvasResolution", 515, 6, [](TEventLog& l) { l.PutCanvasResolution(300, 200); }},
        {"CanvasRotateRight", 516, 2, [](TEventLog& l) { l.PutCanvasRotateRight(); }},
        {"CanvasRotateLeft", 517, 2, [](TEventLog& l) { l.PutCanvasRotateLeft(); }},
        {"ForgetUndo", 518, 2, [](TEventLog& l) { l.PutForgetUndo(); }},
        {"ForgetLayerUndo", 519, 3, [](TEventLog& l) { l.PutForgetLayerUndo(1); }},
        {"CanvasVFlip", 528, 2, [](TEventLog& l) { l.PutCanvasVFlip(); }},
        {"CanvasHFlip", 529, 2, [](TEventLog& l) { l.PutCanvasHFlip(); }},
        {"CanvasRotate180", 530, 2, [](TEventLog& l) { l.PutCanvasRotate180(); }},
        {"CanvasNegaPosi", 531, 2, [](TEventLog& l) { l.PutCanvasNegaPosi(); }},
        {"End", 0xFFFF, 2, [](TEventLog& l) { l.AppendEndMark(); }},
    };
    // Collects the kinds that have a case; the loop at the end compares them with the whole table,
    // so a kind added to the table without a case here makes the test fail.
    std::set<uint16_t> tested;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tested.insert(c.kind);
        TEventLog log;
        c.write(log);
        const auto bytes = logBytes(log);
        ASSERT_EQ(bytes.size(), c.length);
        EXPECT_EQ(wordAt(bytes, 0), c.kind);
        EXPECT_TRUE(TEventLog::IsAssignedKind(c.kind));
        const TRecordInfo* info = RecordInfo(c.kind);
        // Must be fatal, since the next check reads through the pointer.
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->FName, c.name);
        // CheckRecord returns its verdict and reports the record's length through this argument.
        size_t measured = 0;
        EXPECT_EQ(TEventLog::CheckRecord(bytes.data(), bytes.size(), measured),
                  TRecordCheck::Complete);
        EXPECT_EQ(measured, c.length);
        // One byte short is incomplete.
        EXPECT_EQ(TEventLog::CheckRecord(bytes.data(), bytes.size() - 1, measured),
                  TRecordCheck::Incomplete);
    }
    for (const TRecordInfo& info : RecordKinds())
        EXPECT_TRUE(tested.count(info.FKind)) << "no case for " << info.FName;
}

// The exact bytes of the records whose payload has more than one field: a
// layout that writer and reader agree on but other builds do not would pass
// every round trip.
TEST(EventLogTest, RecordBytesAreLaidOutFieldByField) {
    TStroke brush;
    setPen(brush);
    // A line stroke has kind 305 whatever brush draws it, so the brush kind needs a field of its
    // own. The value 4 makes that field visible among the bytes.
    brush.SetKind(kBrushNewBlur);
    // One negative and one larger coordinate show sign and byte order: -2 is stored as FE FF, and
    // 300 = 0x012C as 2C 01.
    const std::vector<TEventPoint> polygon = {{1, -2}, {300, 4}};
    struct TCase {
        const char* name;
        std::function<void(TEventLog&)> write;
        std::vector<uint8_t> bytes;
    };
    // In the LineStroke bytes, MIN 75 is 0x4B00, stored 00 4B, and SPEED 30.5 is 0x1E80, stored 80
    // 1E; the ends 1.9 and -2.5 are cut to 1 and -2. NewCanvas uses 40000 = 0x9C40 because it lies
    // above the signed 16-bit range, so canvas sizes must be handled as unsigned.
    const std::vector<TCase> cases = {
        {"MoveLayer", [](TEventLog& l) { l.PutMoveLayer(3, 1); }, {0x04, 0x01, 3, 1}},
        {"SetLayerVisible",
         [](TEventLog& l) { l.PutSetLayerVisible(2, true); },
         {0x12, 0x01, 2, 1}},
        {"SetLayerOpacity",
         [](TEventLog& l) { l.PutSetLayerOpacity(2, 200); },
         {0x13, 0x01, 2, 200}},
        {"FillSelection",
         [](TEventLog& l) { l.PutFillSelection(5, 0x0A0B0C); },
         {0x25, 0x01, 5, 0x0A, 0x0B, 0x0C}},
        {"OffsetLayer",
         [](TEventLog& l) { l.PutOffsetLayer(1, -2, 258); },
         {0x26, 0x01, 1, 0xFE, 0xFF, 0x02, 0x01}},
        {"EraseRectangle",
         [](TEventLog& l) { l.PutEraseRectangle(1, 2, -3, 4, 5); },
         {0x27, 0x01, 1, 2, 0, 0xFD, 0xFF, 4, 0, 5, 0}},
        {"FillRectangle",
         [](TEventLog& l) { l.PutFillRectangle(1, 2, 3, 4, 5, 0x102030); },
         {0x28, 0x01, 1, 2, 0, 3, 0, 4, 0, 5, 0, 0x10, 0x20, 0x30}},
        {"ErasePolygon",
         [&](TEventLog& l) { l.PutErasePolygon(4, polygon.data(), 2); },
         {0x29, 0x01, 4, 2, 0, 1, 0, 0xFE, 0xFF, 0x2C, 0x01, 4, 0}},
        {"FillPolygonColor",
         [&](TEventLog& l) { l.PutFillPolygonColor(4, 0x405060, polygon.data(), 2); },
         {0x30, 0x01, 4, 0x40, 0x50, 0x60, 2, 0, 1, 0, 0xFE, 0xFF, 0x2C, 0x01, 4, 0}},
        {"LineStroke",
         [&](TEventLog& l) { l.PutLineStroke(brush, 1.9f, -2.5f, 300, 4); },
         {0x31, 0x01,
          // brush block: layer, R, G, B, flags, MIN, WIDTH, GAMMA, EFFECT, ENV, SPEED
          2, 200, 100, 50, 1 | 4, 0x00, 0x4B, 0x00, 0x0A, 0x80, 0x01, 0x00, 0x41, 0x00, 0x28, 0x80,
          0x1E,
          // brush kind, x1, y1, x2, y2
          4, 0, 1, 0, 0xFE, 0xFF, 0x2C, 0x01, 4, 0}},
        {"NewCanvas",
         [](TEventLog& l) { l.PutNewCanvas(600, 40000); },
         {0x00, 0x02, 0x58, 0x02, 0x40, 0x9C}},
        {"CanvasSize",
         [](TEventLog& l) { l.PutCanvasSize(700, 500, 8); },
         {0x02, 0x02, 0xBC, 0x02, 0xF4, 0x01, 8}},
        {"CanvasResolution",
         [](TEventLog& l) { l.PutCanvasResolution(300, 200); },
         {0x03, 0x02, 0x2C, 0x01, 0xC8, 0x00}},
        {"ForgetLayerUndo", [](TEventLog& l) { l.PutForgetLayerUndo(9); }, {0x07, 0x02, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TEventLog log;
        c.write(log);
        EXPECT_EQ(logBytes(log), c.bytes);
    }
}

// All records are written first and then read in the same order from one log. A getter that took a
// byte too many or too few would make the next ReadOpcode return a wrong kind, so each kind check
// also guards the getter before it.
TEST(EventLogTest, ReadersReturnWhatTheWritersStored) {
    TStroke brush;
    setPen(brush);
    brush.SetKind(kBrushEraser);
    const std::vector<TEventPoint> polygon = {{1, 2}, {-3, 4}, {5, -6}};
    TEventLog log;
    log.PutAddLayer(1);
    log.PutMoveLayer(3, 1);
    log.PutSetLayerVisible(4, false);
    log.PutSetLayerOpacity(4, 77);
    log.PutSetLayerMode(4, 3);
    log.PutFillSelection(5, 0xFEDCBA);
    log.PutOffsetLayer(6, -7, 8);
    log.PutEraseRectangle(7, -1, -2, 30, 40);
    log.PutFillPolygonColor(8, 0x0A0B0C, polygon.data(), 3);
    log.PutLineStroke(brush, 1.9f, 2.1f, -3.5f, 4.0f);
    log.PutCanvasSize(700, 500, 8);
    log.PutCanvasResolution(300, 200);
    log.PutForgetLayerUndo(9);

    EXPECT_EQ(log.ReadOpcode(), 256);
    EXPECT_EQ(log.GetAddLayer(), 1);
    int a, b, c, d, e;
    // Starts as true so that the false expected below must have come from the record.
    bool flag = true;
    uint32_t colour;
    EXPECT_EQ(log.ReadOpcode(), 260);
    log.GetMoveLayer(a, b);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(log.ReadOpcode(), 274);
    log.GetSetLayerVisible(a, flag);
    EXPECT_EQ(a, 4);
    EXPECT_FALSE(flag);
    EXPECT_EQ(log.ReadOpcode(), 275);
    log.GetSetLayerOpacity(a, b);
    EXPECT_EQ(b, 77);
    EXPECT_EQ(log.ReadOpcode(), 276);
    log.GetSetLayerMode(a, b);
    EXPECT_EQ(b, 3);
    EXPECT_EQ(log.ReadOpcode(), 293);
    log.GetFillSelection(a, colour);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(colour, 0xFEDCBAu);
    EXPECT_EQ(log.ReadOpcode(), 294);
    log.GetOffsetLayer(a, b, c);
    EXPECT_EQ(b, -7);
    EXPECT_EQ(c, 8);
    EXPECT_EQ(log.ReadOpcode(), 295);
    log.GetEraseRectangle(a, b, c, d, e);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(c, -2);
    EXPECT_EQ(d, 30);
    EXPECT_EQ(e, 40);
    EXPECT_EQ(log.ReadOpcode(), 304);
    std::vector<TEventPoint> points;
    log.GetFillPolygonColor(a, colour, points);
    EXPECT_EQ(a, 8);
    EXPECT_EQ(colour, 0x0A0B0Cu);
    EXPECT_EQ(points, polygon);
    EXPECT_EQ(log.ReadOpcode(), 305);
    TStroke target;
    float x1, y1, x2, y2;
    log.GetLineStroke(target, x1, y1, x2, y2);
    // Here the brush kind comes from the payload, because the record's kind only says that it is a
    // line stroke.
    EXPECT_EQ(target.Kind(), kBrushEraser);
    EXPECT_FLOAT_EQ(target.FWidth, 10);
    // The ends were given as 1.9, 2.1, -3.5 and 4.0; the writer cut them toward zero, so -3.5
    // comes back as -3.
    EXPECT_EQ(x1, 1);
    EXPECT_EQ(y1, 2);
    EXPECT_EQ(x2, -3);
    EXPECT_EQ(y2, 4);
    EXPECT_EQ(log.ReadOpcode(), 514);
    log.GetCanvasSize(a, b, c);
    EXPECT_EQ(a, 700);
    EXPECT_EQ(b, 500);
    EXPECT_EQ(c, 8);
    EXPECT_EQ(log.ReadOpcode(), 515);
    log.GetCanvasResolution(a, b);
    EXPECT_EQ(a, 300);
    EXPECT_EQ(b, 200);
    EXPECT_EQ(log.ReadOpcode(), 519);
    EXPECT_EQ(log.GetForgetLayerUndo(), 9);
    // Nothing is left over, so the getters together consumed exactly what the writers stored.
    EXPECT_EQ(log.FLog.Remaining(), 0);
}

// The bytes go straight into the buffer because PutSetLayerVisible stores a flag, not a 2. The
// reader compares with 1 instead of testing for non-zero, and the variable starts as true so that
// the change is seen.
TEST(EventLogTest, VisibleFlagIsTrueOnlyForTheByteOne) {
    const uint8_t record[] = {0x12, 0x01, 3, 2};  // SetLayerVisible, layer 3, byte 2
    TEventLog log;
    log.FLog.WriteBytes(record, sizeof record);
    int layer;
    bool visible = true;
    log.ReadOpcode();
    log.GetSetLayerVisible(layer, visible);
    EXPECT_EQ(layer, 3);
    EXPECT_FALSE(visible);
}

// The count says 65535 points, which would need 5 + 4 x 65535 = 262145 bytes, but only 9 are
// there. CheckRecord calls that incomplete, while the getter stops at the data's end and returns
// the one point it found.
TEST(EventLogTest, ReadersNeverPassTheEndOfTheData) {
    // A polygon whose count promises far more points than are present.
    const uint8_t record[] = {0x29, 0x01, 0, 0xFF, 0xFF, 1, 0, 2, 0};
    TEventLog log;
    log.FLog.WriteBytes(record, sizeof record);
    size_t length;
    EXPECT_EQ(TEventLog::CheckRecord(record, sizeof record, length), TRecordCheck::Incomplete);
    log.ReadOpcode();
    int layer;
    std::vector<TEventPoint> points;
    log.GetErasePolygon(layer, points);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0], (TEventPoint{1, 2}));
    EXPECT_EQ(log.FLog.Remaining(), 0);

    // Readers on an exhausted log return zeros and keep the cursor.
    int w = -1, h = -1;
    log.GetNewCanvas(w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    // An exhausted log gives the same kind as an end record, so a loop that stops at the end
    // record also stops when the data runs out.
    EXPECT_EQ(log.ReadOpcode(), 0xFFFF);
    EXPECT_EQ(log.FLog.ReadPos(), log.FLog.WritePos());
}

// With a count of 0 no ReadStrokePoint call follows that could close the stroke, so
// ReadStrokeHeader has to leave FInStroke false itself. Otherwise a reader would go on to take the
// next record's bytes as a point.
TEST(EventLogTest, StrokeRecordWithoutFurtherPointsEndsAtItsHeader) {
    TStroke brush;
    TEventLog log;
    log.BeginStrokeRecord(brush, 1, 1, 1);
    log.EndStrokeRecord();  // N = 0, as an outside peer might send
    TStroke target;
    float x, y, p;
    log.ReadOpcode();
    log.ReadStrokeHeader(target, x, y, p);
    EXPECT_FALSE(log.FInStroke);
    EXPECT_EQ(log.FPointCount, 0);
}

TEST(EventLogTest, UnassignedKinds) {
    // These are the first and last numbers of each gap between assigned kinds, for example 262 and
    // 271 between MergeDown (261) and UndoLayer (272). A kind added at the edge of a gap must be
    // taken out of this list.
    for (uint16_t kind : {5, 255, 262, 271, 278, 287, 298, 303, 306, 511, 520, 527, 532, 0xFFFE}) {
        EXPECT_FALSE(TEventLog::IsAssignedKind(kind)) << kind;
        const uint8_t bytes[] = {static_cast<uint8_t>(kind & 0xFF), static_cast<uint8_t>(kind >> 8),
                                 0, 0};
        size_t length;
        EXPECT_EQ(TEventLog::CheckRecord(bytes, sizeof bytes, length), TRecordCheck::Unassigned);
    }
}

namespace {

// A small valid stream built through the writers.
std::vector<uint8_t> sampleStream() {
    // The stream is 50 bytes long: NewCanvas 6, AddLayer 3, a stroke with two counted points 39,
    // end record 2. The tests that cut or insert bytes depend on this order.
    TStroke brush;
    brush.SetWidth(3);
    TEventLog log;
    log.PutNewCanvas(64, 48);
    log.PutAddLayer(0);
    log.BeginStrokeRecord(brush, 3, 4, 0.5f);
    log.AddStrokePoint(brush, 10, 12, 0.7f);
    log.AddStrokePoint(brush, 20, 22, 0.0f);
    log.EndStrokeRecord();
    log.AppendEndMark();
    return logBytes(log);
}

}  // namespace

// A stream is valid when it starts with NewCanvas, consists of whole records of known kinds and
// reaches an end record. Each refused case breaks one of these conditions.
TEST(EventLogTest, ValidateAcceptsWellFormedStreamsOnly) {
    const auto good = sampleStream();
    // A 16 x 16 canvas followed directly by the end record, 8 bytes in all.
    const std::vector<uint8_t> smallest = {0x00, 0x02, 0x10, 0x00, 0x10, 0x00, 0xFF, 0xFF};
    // Takes the vector by value, so the caller's stream stays whole; n must not exceed its size.
    // Cutting 4 from the sample removes the end record and the last 2 bytes of the final point.
    auto cut = [](std::vector<uint8_t> v, size_t n) {
        v.erase(v.end() - static_cast<std::ptrdiff_t>(n), v.end());
        return v;
    };
    auto withUnassigned = good;
    // Offset 9 = 6 + 3 is a record boundary. Inserted elsewhere, the two bytes could be taken as
    // payload instead of as a kind.
    withUnassigned.insert(withUnassigned.begin() + 9, {0x05, 0x00});  // after NewCanvas + AddLayer
    // An AddLayer record that is well formed in itself; just its place before NewCanvas makes the
    // stream invalid.
    std::vector<uint8_t> notCanvasFirst = {0x00, 0x01, 0x00};
    notCanvasFirst.insert(notCanvasFirst.end(), smallest.begin(), smallest.end());

    struct TCase {
        const char* name;
        std::vector<uint8_t> bytes;
        bool valid;
    };
    const std::vector<TCase> cases = {
        {"sample", good, true},
        {"smallest", smallest, true},
        {"empty", {}, false},
        {"end record only", {0xFF, 0xFF}, false},
        {"first record not NewCanvas", notCanvasFirst, false},
        {"no end record", cut(good, 2), false},
        {"half an end record", cut(good, 1), false},
        {"stroke cut short", cut(good, 4), false},
        {"unassigned kind", withUnassigned, false},
        {"NewCanvas cut short", {0x00, 0x02, 0x10}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TEventLog log;
        log.PutNewCanvas(1, 1);  // previous content
        const auto before = logBytes(log);
        // Success replaces the log and puts the read cursor at the start; failure must leave the
        // earlier record untouched. In the empty case data() may be null, so the size has to be
        // looked at before any byte.
        EXPECT_EQ(log.Validate(c.bytes.data(), c.bytes.size()), c.valid);
        if (c.valid) {
            EXPECT_EQ(logBytes(log), c.bytes);
            EXPECT_EQ(log.FLog.ReadPos(), 0);
        } else {
            EXPECT_EQ(logBytes(log), before);
        }
    }
}

TEST(EventLogTest, ValidateTakesTheRecordsUpToTheEndRecordOnly) {
    auto bytes = sampleStream();
    const size_t validSize = bytes.size();
    // Three bytes after the end record: they neither make the stream invalid nor get into the log.
    bytes.insert(bytes.end(), {0x01, 0x02, 0x03});
    TEventLog log;
    ASSERT_TRUE(log.Validate(bytes.data(), bytes.size()));
    EXPECT_EQ(static_cast<size_t>(log.FLog.WritePos()), validSize);
    // So the end record is the last thing in the log and can be dropped.
    log.DropEndMark();
    EXPECT_EQ(static_cast<size_t>(log.FLog.WritePos()), validSize - 2);

    // Validating the log's own bytes keeps them.
    TEventLog self;
    self.FLog.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
    // Source and target are the same buffer here, so Validate must not clear the log before it has
    // taken the bytes over. The three trailing bytes are dropped as in the first half.
    ASSERT_TRUE(self.Validate(self.FLog));
    EXPECT_EQ(logBytes(self), std::vector<uint8_t>(bytes.begin(), bytes.begin() + validSize));
}

// Saving depends on this pair: the fixture's saveEvents appends the end record, writes the file
// and drops the record again, so the caller can go on adding to the log.
TEST(EventLogTest, DropEndMarkRestoresTheLogByteForByte) {
    TEventLog log;
    log.PutNewCanvas(10, 10);
    log.PutClearLayer(0);
    const auto before = logBytes(log);
    log.AppendEndMark();
    EXPECT_EQ(logBytes(log).size(), before.size() + 2);
    log.DropEndMark();
    EXPECT_EQ(logBytes(log), before);
    // Without a trailing end record nothing is taken away.
    log.DropEndMark();
    EXPECT_EQ(logBytes(log), before);
}

// Progress is the share of bytes already read, in percent. An empty log counts as finished, 100,
// which also avoids a division by zero.
TEST(EventLogTest, ClearAndProgress) {
    TEventLog log;
    EXPECT_FLOAT_EQ(log.Progress(), 100.0f);
    log.PutNewCanvas(10, 10);
    log.PutCanvasSize(10, 10, 0);
    log.PutClearLayer(0);  // 6 + 7 + 3 = 16 bytes
    log.PutCanvasVFlip();
    log.PutCanvasVFlip();  // 20 bytes
    EXPECT_FLOAT_EQ(log.Progress(), 0.0f);
    log.FLog.SkipRead(6);
    // 6 + 4 = 10 of 20 bytes gives 50. The cursor now stands inside the CanvasSize record, so
    // progress goes by bytes, not by whole records.
    log.FLog.SkipRead(4);
    EXPECT_FLOAT_EQ(log.Progress(), 50.0f);
    TStroke brush;
    // Left open on purpose: Clear must also reset the stroke state, besides emptying the buffer,
    // moving both positions to 0 and returning to the initial capacity.
    log.BeginStrokeRecord(brush, 0, 0, 0);
    log.Clear();
    EXPECT_FALSE(log.FInStroke);
    EXPECT_EQ(log.FLog.WritePos(), 0);
    EXPECT_EQ(log.FLog.ReadPos(), 0);
    EXPECT_EQ(log.FLog.Capacity(), TEventLog::InitialCapacity);
}

// Values too large for a field are held at its limit instead of wrapping round: 1e9 becomes 65535
// in a setting and 32767 in a coordinate. A blend mode is treated differently, as 7 becomes 0 and
// not 3.
TEST(EventLogTest, OutOfRangeValuesAreStoredWithinTheirFields) {
    TStroke brush;
    brush.SetMin(1e9f);  // the setter keeps it as given
    TEventLog log;
    log.BeginStrokeRecord(brush, 1e9f, -1e9f, 0.5f);
    log.EndStrokeRecord();
    log.PutAddLayer(7);
    log.PutSetLayerOpacity(0, 300);
    const auto bytes = logBytes(log);
    EXPECT_EQ(wordAt(bytes, 7), 65535);
    EXPECT_EQ(static_cast<int16_t>(wordAt(bytes, 19)), 32767);
    EXPECT_EQ(static_cast<int16_t>(wordAt(bytes, 21)), -32768);
    // The stroke without further points fills bytes 0 to 26, so AddLayer starts at 27 with its
    // mode at 29, and SetLayerOpacity starts at 30 with its opacity at 33. Keeping just the low
    // byte of 300 would have given 44.
    EXPECT_EQ(bytes[29], 0);    // blend modes only 0..3
    EXPECT_EQ(bytes[33], 255);  // opacity clamped
}

namespace {

// A whole record of the kind whose fixed payload bytes all hold `fill`,
// with no counted points.
std::vector<uint8_t> filledRecord(const TRecordInfo& info, uint8_t fill) {
    std::vector<uint8_t> record = {static_cast<uint8_t>(info.FKind),
                                   static_cast<uint8_t>(info.FKind >> 8)};
    // Resizing adds fill bytes after the two kind bytes and leaves those as they are.
    record.resize(2 + info.FFixedSize, fill);
    // In a counted record the count is the last word of the fixed part. Left at 0xFFFF it would
    // promise 65535 points and the record would be incomplete.
    if (info.Counted()) record[record.size() - 2] = record[record.size() - 1] = 0;
    return record;
}

// The record with its limited field set to value.
std::vector<uint8_t> withField(const TRecordInfo& info, uint32_t value) {
    std::vector<uint8_t> record = filledRecord(info, 0);
    // The field's offset is counted from the start of the payload, so the two kind bytes are
    // added. A one-byte field takes only the low byte of value, which must therefore fit.
    const size_t at = 2 + info.FRange.FOffset;
    record[at] = static_cast<uint8_t>(value);
    if (info.FRange.FSize == 2) record[at + 1] = static_cast<uint8_t>(value >> 8);
    return record;
}

// Supplies what every valid stream needs, a NewCanvas in front and an end record behind, so that
// the verdict depends on the record in the middle alone.
std::vector<uint8_t> streamAround(const std::vector<uint8_t>& record) {
    TEventLog log;
    log.PutNewCanvas(32, 32);
    auto stream = logBytes(log);
    stream.insert(stream.end(), record.begin(), record.end());
    stream.insert(stream.end(), {0xFF, 0xFF});
    return stream;
}

}  // namespace

// Every kind: a limited field (a blend mode, a visibility flag, a line
// stroke's brush kind) is refused one past its highest value and at 0xFF..,
// taken at its highest; every other field takes every value, since the file
// stores it and the interpreter applies it as it is.
TEST(EventLogTest, OnlyValuesNoPictureCanHoldAreRefused) {
    // The limits are repeated here independently of the table. A limit that is added, removed or
    // changed there fails until this map agrees.
    const std::map<uint16_t, std::pair<const char*, uint32_t>> limited = {
        {KindValue(TEventKind::AddLayer), {"blend mode", 3}},
        {KindValue(TEventKind::SetLayerMode), {"blend mode", 3}},
        {KindValue(TEventKind::SetLayerVisible), {"visibility flag", 1}},
        {KindValue(TEventKind::LineStroke), {"brush kind", 4}},
    };
    for (const TRecordInfo& info : RecordKinds()) {
        SCOPED_TRACE(info.FName);
        // The end record has no payload, so there is no field to fill.
        if (info.FGroup == TRecordGroup::End) continue;
        size_t length = 0;
        const auto found = limited.find(info.FKind);
        if (found == limited.end()) {
            // A field size of 0 marks a kind without a limited field. Its payload is then tried
            // with 0, 0x7F and 0xFF in each byte, which as signed words are 0, 32639 and -1.
            EXPECT_EQ(info.FRange.FSize, 0);
            for (uint8_t fill : {uint8_t{0}, uint8_t{0x7F}, uint8_t{0xFF}}) {
                const auto record = filledRecord(info, fill);
                EXPECT_EQ(TEventLog::CheckRecord(record.data(), record.size(), length),
                          TRecordCheck::Complete);
                EXPECT_EQ(length, record.size());
            }
            continue;
        }
        ASSERT_NE(info.FRange.FSize, 0);
        EXPECT_STREQ(info.FRange.FName, found->second.first);
        const uint32_t highest = found->second.second;
        EXPECT_EQ(info.FRange.FHighest, highest);
        const uint32_t fieldMax = info.FRange.FSize == 1 ? 0xFF : 0xFFFF;
        for (uint32_t value : {uint32_t{0}, highest}) {
            const auto record = withField(info, value);
            EXPECT_EQ(TEventLog::CheckRecord(record.data(), record.size(), length),
                      TRecordCheck::Complete)
                << value;
            // The stream is built anew for each use; the temporary behind data() lives until
            // ValidLength has returned.
            EXPECT_EQ(
                TEventLog::ValidLength(streamAround(record).data(), streamAround(record).size()),
                streamAround(record).size());
        }
        // For a blend mode these are 4, 99 and 255; for a visibility flag 2, 99 and 255.
        for (uint32_t value : {highest + 1, uint32_t{99}, fieldMax}) {
            SCOPED_TRACE(value);
            const auto record = withField(info, value);
            EXPECT_EQ(RangeFieldValue(info, record.data()), value);
            EXPECT_EQ(TEventLog::CheckRecord(record.data(), record.size(), length),
                      TRecordCheck::OutOfRange);
            EXPECT_EQ(length, record.size()) << "the length is known all the same";
            // Cut short, it is incomplete as before: the value is looked at
            // only in a whole record.
            EXPECT_EQ(TEventLog::CheckRecord(record.data(), record.size() - 1, length),
                      TRecordCheck::Incomplete);
            const auto stream = streamAround(record);
            // One refused value makes the whole stream invalid, with length 0, even though the
            // NewCanvas before it is fine. Validate follows the same verdict and keeps the log's
            // earlier content.
            EXPECT_EQ(TEventLog::ValidLength(stream.data(), stream.size()), 0u);
            TEventLog log;
            log.PutNewCanvas(1, 1);
            const auto before = logBytes(log);
            EXPECT_FALSE(log.Validate(stream.data(), stream.size()));
            EXPECT_EQ(logBytes(log), before);
        }
    }
}

// What the program writes is always in range: the writers keep every value
// within what a reader takes.
TEST(EventLogTest, TheWritersWriteOnlyValuesTheValidatorTakes) {
    TStroke brush;
    // The highest brush kind a line stroke may hold, so the upper limit is tried as well.
    brush.SetKind(kBrushNewBlur);
    TEventLog log;
    log.PutNewCanvas(32, 32);
    // Only 0 and 3 are real modes here; the others lie below the range, just above it, at the top
    // of a byte and beyond a byte. Both writers that store a mode get each of them.
    for (int mode : {-1, 0, 3, 4, 99, 255, 1000}) {
        log.PutAddLayer(mode);
        log.PutSetLayerMode(1, mode);
    }
    log.PutSetLayerVisible(1, true);
    log.PutSetLayerVisible(1, false);
    log.PutLineStroke(brush, 1, 2, 3, 4);
    log.AppendEndMark();
    const auto bytes = logBytes(log);
    // ValidLength gives 0 as soon as one record is refused, so equality with the full size covers
    // every record written above.
    EXPECT_EQ(TEventLog::ValidLength(bytes.data(), bytes.size()), bytes.size());
}
