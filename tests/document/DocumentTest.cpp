/*
 * Exercises a document object by writing event records into a log, having the interpreter apply
 * them, and checking the canvas, layers, undo counts, cursor position and status that result. Most
 * tests build a log, call ApplyNextEvent directly or through applyAll, and read the public fields
 * afterwards. Whole pictures are compared as text: dump turns size, layer attributes and pixel
 * hashes into a string, so two documents, or one document before and after a step, compare with a
 * plain string equality. The log keeps its read cursor between calls, so a test can append records
 * and carry on from where the interpreter stopped. One test also compares its dumps with a text
 * file in the test data directory.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "brush/Stroke.h"
#include "document/Document.h"
#include "document/EventLog.h"
#include "document/RecordKinds.h"
#include "platform/MessageSink.h"
#include "tests/document/PixelHash.h"
#include "tests/document/TwoLayerDocument.h"
#include "view/ViewTransform.h"

namespace {

// FNV-1a over B, G, R of every canvas pixel of a grid: what the layer shows.
uint64_t gridHash(const TColourGrid& grid) {
    // The hash is chained, so the order of rows, columns and bytes is part of the result. A change
    // to any of them changes the hashes in the kept dump file too.
    uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < grid.Height(); ++y) {
        for (int x = 0; x < grid.Width(); ++x) {
            // The top byte is masked off, so pixels that differ only there hash alike. A pixel
            // 0x112233 feeds 0x33, then 0x22, then 0x11 into the hash.
            const uint32_t pixel = grid.GetPixel(x, y) & 0xFFFFFF;
            for (int shift = 0; shift < 24; shift += 8) {
                hash ^= (pixel >> shift) & 0xFF;
                hash *= 1099511628211ull;
            }
        }
    }
    return hash;
}

// A short text picture of a document: size, paper, layers with their
// attributes and a hash of their pixels, and the composite's hash.
std::string dump(TDocument& document) {
    // Undo counts and the active layer are part of the text, so equal dumps mean more than equal
    // pixels. Only the low 24 bits of the paper colour are printed.
    std::ostringstream out;
    // FLayers is null until a canvas exists, and the lines below dereference it.
    if (!document.FLayers) return "no canvas\n";
    TLayerStack& layers = *document.FLayers;
    char line[160];
    std::snprintf(line, sizeof line, "canvas %dx%d paper %06X layers %d active %d\n",
                  document.Width(), document.Height(), layers.PaperColor() & 0xFFFFFF,
                  layers.LayerCount(), layers.Active());
    out << line;
    // Top() is the index of the highest layer, not a count, hence the inclusive comparison.
    for (int i = 0; i <= layers.Top(); ++i) {
        std::snprintf(line, sizeof line,
                      "layer %d mode %d opacity %d visible %d undo %d pixels %016llx\n", i,
                      layers.Mode(i), layers.Opacity(i), layers.Visible(i) ? 1 : 0,
                      layers.Layer(i)->UndoCount(),
                      static_cast<unsigned long long>(gridHash(*layers.Grid(i))));
        out << line;
    }
    // The composite is rebuilt first, so its hash depends on the current layers and not on what
    // was last painted into it. This means that dumping a document also refreshes its composite.
    document.Recompose();
    std::snprintf(line, sizeof line, "composite %016llx\n",
                  static_cast<unsigned long long>(pixelHash(*document.FComposite)));
    out << line;
    return out.str();
}

// Applies records until the interpreter stops; returns the number of calls.
int applyAll(TDocument& document, TEventLog& log, TStroke& brush, TViewWindow* window = nullptr) {
    // The kind and refresh results are dropped here; callers look at FLastStatus, the cursor and
    // the document instead. The returned count includes the call that stopped the loop.
    int kind = -1;
    bool refresh = false;
    int calls = 0;
    // The cap turns an interpreter that never stops into a failing test instead of a hanging one.
    while (calls < 1000000) {
        ++calls;
        // An incomplete record makes ApplyNextEvent return true with the cursor unmoved. Comparing
        // positions catches this; without it the loop would repeat the same call up to the cap.
        const int32_t before = log.FLog.ReadPos();
        if (!document.ApplyNextEvent(log, brush, window, kind, refresh)) break;
        if (document.FLastStatus == TApplyStatus::Incomplete && log.FLog.ReadPos() == before) break;
    }
    return calls;
}

// A file that cannot be opened gives an empty string and no error, so a missing dump shows up as a
// mismatch in the comparison.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Effect, env and speed are not touched, so a brush used again keeps the values it had. The kind
// is set to pen, so a test that wants another kind must call SetKind after this.
void penBrush(TStroke& brush, int layer, uint32_t colour, float width) {
    brush.SetKind(kBrushPen);
    brush.SetLayer(layer);
    brush.SetColor(colour);
    brush.SetWidth(width);
    brush.SetMin(50);
    brush.SetGamma(1);
    brush.SetIfSize(true);
    brush.SetIfTransparency(true);
}

// Points are x, y and pressure. The list must hold at least one, since the first is read
// unconditionally to open the record; the others are appended, so five points give an opening and
// four further points.
void writeStroke(TEventLog& log, const TStroke& brush, std::vector<std::array<float, 3>> points) {
    log.BeginStrokeRecord(brush, points[0][0], points[0][1], points[0][2]);
    for (size_t i = 1; i < points.size(); ++i)
        log.AddStrokePoint(brush, points[i][0], points[i][1], points[i][2]);
    log.EndStrokeRecord();
}

// A message sink installed for one test.
class TSinkScope {
public:
    // FSink is already constructed when the constructor body registers its address, and the
    // destructor body unregisters it before the member is destroyed. The destructor sets null and
    // does not restore an earlier sink, so these scopes must not be nested.
    TSinkScope() { SetMessageSink(&FSink); }
    ~TSinkScope() { SetMessageSink(nullptr); }
    TMemoryMessageSink FSink;
};

}  // namespace

TEST(DocumentTest, NewPaperHasNoCanvasUntilInitCanvas) {
    TDocument document;
    EXPECT_FALSE(document.FInitialised);
    EXPECT_EQ(document.FLayers, nullptr);
    EXPECT_EQ(document.FSelection, nullptr);
    EXPECT_EQ(document.FNetMode, TNetMode::Offline);
    ASSERT_TRUE(document.InitCanvas("NONAME", 40, 30));
    EXPECT_TRUE(document.FInitialised);
    EXPECT_EQ(document.FName, "NONAME");
    EXPECT_EQ(document.FComposite->Width(), 40);
    // The full 32 bits are compared here, top byte included, where most other checks mask it off.
    EXPECT_EQ(document.FComposite->GetPixel(5, 5), 0xFFFFFFFFu);
    EXPECT_EQ(document.FLayers->LayerCount(), 1);
    // The lower bound is 4800 bytes, one grid of 40 by 30 pixels at four bytes each. The real
    // figure may be larger.
    EXPECT_GE(document.MemoryUsage(), 4 * 40 * 30);
}

TEST(DocumentTest, CanvasSizesOutsideTheLimitsAreRefused) {
    TDocument document;
    // The pairs sit just outside the accepted range of 1 to 5000 on one side at a time, with the
    // other side valid, so each refusal can be put down to one value.
    for (auto [w, h] :
         std::vector<std::pair<int, int>>{{0, 10}, {10, 0}, {5001, 10}, {10, 5001}, {-1, 5}}) {
        EXPECT_FALSE(document.InitCanvas("x", w, h)) << w << "x" << h;
    }
    EXPECT_FALSE(document.FInitialised);
    // 5000 by 1 touches both ends of the range at once. The refused resize and resample after it
    // must leave this canvas as it is, which the final width check confirms.
    EXPECT_TRUE(document.InitCanvas("x", 5000, 1));
    EXPECT_FALSE(document.ResizeCanvas(5001, 1, 0));
    EXPECT_FALSE(document.ResampleCanvas(0, 1));
    EXPECT_EQ(document.Width(), 5000);
}

TEST(DocumentTest, IncompleteRecordIsLeftUntilItsRestArrives) {
    TDocument document;
    TStroke brush;
    TEventLog source;
    penBrush(brush, 0, 0x000000, 3);
    // The stroke is recorded in a log of its own so that its raw bytes can be fed to the
    // interpreter's log in two pieces, as if they arrived in parts.
    writeStroke(source, brush, {{10, 10, 0.5f}, {20, 12, 0.8f}, {30, 14, 0.0f}});
    const uint8_t* bytes = source.FLog.Memory();

    // The new canvas record is applied first, so that refresh is true when the incomplete call is
    // made and the later check for false shows that the call cleared it.
    TEventLog log;
    log.PutNewCanvas(64, 64);
    int kind = -1;
    bool refresh = false;
    ASSERT_TRUE(document.ApplyNextEvent(log, brush, nullptr, kind, refresh));
    EXPECT_EQ(kind, 512);
    EXPECT_TRUE(refresh);

    // Twenty bytes cut the stroke record short, so the interpreter has to notice that the rest is
    // still to come.
    log.FLog.WriteBytes(bytes, 20);
    const int32_t before = log.FLog.ReadPos();
    // 77 is a marker value: finding it unchanged afterwards shows that an incomplete record leaves
    // kind alone, while refresh is still reset.
    kind = 77;
    EXPECT_TRUE(document.ApplyNextEvent(log, brush, nullptr, kind, refresh));
    EXPECT_EQ(document.FLastStatus, TApplyStatus::Incomplete);
    EXPECT_EQ(log.FLog.ReadPos(), before);
    EXPECT_EQ(kind, 77);
    EXPECT_FALSE(refresh);

    // The second piece completes the record at the same cursor position. The next call then opens
    // the stroke but does not finish it, so FInStroke stays true.
    log.FLog.WriteBytes(bytes + 20, source.FLog.WritePos() - 20);
    EXPECT_TRUE(document.ApplyNextEvent(log, brush, nullptr, kind, refresh));
    EXPECT_EQ(kind, 0);
    EXPECT_FALSE(refresh);
    EXPECT_TRUE(log.FInStroke);
}

TEST(DocumentTest, StrokeOfNPointsTakesNPlusOneCalls) {
    TDocument document;
    ASSERT_TRUE(document.InitCanvas("NONAME", 64, 64));
    // The hash of the empty layer is the reference for telling whether stroke pixels have reached
    // the layer yet.
    const uint64_t blank = gridHash(*document.FLayers->Grid(0));
    TStroke source;
    penBrush(source, 0, 0x102030, 4);
    TEventLog log;
    // N counts the points after the first. Five points make N = 4 and so five calls: the first
    // opens the stroke, the next three each add a point, and the fifth adds the last point and
    // ends it.
    writeStroke(log, source,
                {{5, 5, 0.2f}, {15, 10, 0.9f}, {25, 20, 1.0f}, {40, 30, 1.0f}, {45, 35, 0.0f}});

    TStroke brush;
    int kind = -1;
    // Starting from true makes the check for false inside the loop show that the call really wrote
    // the value.
    bool refresh = true;
    for (int call = 1; call <= 4; ++call) {
        ASSERT_TRUE(document.ApplyNextEvent(log, brush, nullptr, kind, refresh));
        EXPECT_EQ(kind, 0);
        EXPECT_FALSE(refresh);
        EXPECT_TRUE(log.FInStroke) << call;
        // While the stroke is open its pixels are kept away from the layer, so the layer hash must
        // not move until the last call.
        EXPECT_EQ(gridHash(*document.FLayers->Grid(0)), blank)
            << "layer untouched while the stroke runs";
    }
    ASSERT_TRUE(document.ApplyNextEvent(log, brush, nullptr, kind, refresh));
    EXPECT_FALSE(log.FInStroke);
    EXPECT_NE(gridHash(*document.FLayers->Grid(0)), blank);
    // The whole stroke counts as one undo step, however many points it has.
    EXPECT_EQ(document.FLayers->Layer(0)->UndoCount(), 1);
    // The working slot must be free again after the stroke; one left busy would not be available
    // to a later stroke.
    EXPECT_FALSE(document.FLayers->WorkingCopies().SlotBusy(0));
    // The interpreter fills the caller's brush from the record, so a default brush ends up with
    // the recorded colour.
    EXPECT_EQ(brush.FColor, 0x102030u);
    EXPECT_EQ(log.FLog.Remaining(), 0);
}

TEST(DocumentTest, SelectLayerAtTheVeryEndIsApplied) {
    TDocument document;
    TStroke brush;
    TEventLog log;
    log.PutNewCanvas(32, 32);
    log.PutAddLayer(0);
    log.PutAddLayer(1);
    // No end mark or other record follows, so the interpreter must accept a record that finishes
    // exactly at the write position instead of waiting for more bytes.
    log.PutSelectLayer(1);
    applyAll(document, log, brush);
    EXPECT_EQ(document.FLayers->Active(), 1);
    EXPECT_EQ(log.FLog.Remaining(), 0);
}

TEST(DocumentTest, NetworkingConsumesStructureRecordsWithoutApplyingThem) {
    TDocument document;
    ASSERT_TRUE(document.InitCanvas("NONAME", 32, 32));
    // The second layer is added by a direct call before networking starts, because an add record
    // would be consumed without effect afterwards.
    document.FLayers->AddLayer(0);
    document.SetNetMode(TNetMode::Networked);
    const std::string before = dump(document);
    TStroke brush;
    TEventLog log;
    log.PutNewCanvas(100, 100);
    log.PutAddLayer(1);
    log.PutDeleteLayer(0);
    log.PutCanvasRotateRight();
    log.PutCanvasNegaPosi();
    log.PutPaperColor(0x123456);
    log.PutSelectLayer(0);  // networking: only the working slot, active layer stays
    applyAll(document, log, brush);
    // Nothing remaining shows that the ignored records were skipped by their full length; a wrong
    // length would leave the cursor inside one of them.
    EXPECT_EQ(log.FLog.Remaining(), 0);
    EXPECT_EQ(dump(document), before);
    EXPECT_EQ(document.FLayers->Active(), 1);

    // Layer attribute records still apply.
    log.PutSetLayerOpacity(0, 100);
    // The log goes on from its cursor, so the next applyAll sees only the two attribute records
    // just written.
    log.PutSetLayerVisible(1, false);
    applyAll(document, log, brush);
    EXPECT_EQ(document.FLayers->Opacity(0), 100);
    EXPECT_FALSE(document.FLayers->Visible(1));
}

// Every record kind offline and in networking mode: offline each one changes
// the picture; networked, the layer-structure and whole-picture records are
// consumed and change nothing, the others still apply.
TEST(DocumentTest, NetworkingModeColumnOfEveryRecordKind) {
    // The brush and the triangle are captured by reference in the case lambdas, so both must live
    // as long as the case list.
    TStroke lineBrush;
    penBrush(lineBrush, 1, 0x804020, 3);
    const TEventPoint triangle[] = {{2, 2}, {30, 4}, {10, 25}};
    struct TCase {
        const char* name;
        // This is the expected behaviour in networking mode. Offline, every case is expected to
        // change the dump.
        bool appliedWhenNetworked;
        std::function<void(TEventLog&)> write;
    };
    const std::vector<TCase> cases = {
        {"BrushStroke", true,
         [&](TEventLog& l) {
             writeStroke(l, lineBrush, {{3, 3, 1}, {20, 15, 1}, {35, 25, 0}});
         }},
        {"AddLayer", false, [](TEventLog& l) { l.PutAddLayer(1); }},
        {"DeleteLayer", false, [](TEventLog& l) { l.PutDeleteLayer(0); }},
        {"CombineVisible", false, [](TEventLog& l) { l.PutCombineVisible(); }},
        {"DuplicateLayer", false, [](TEventLog& l) { l.PutDuplicateLayer(1); }},
        {"MoveLayer", false, [](TEventLog& l) { l.PutMoveLayer(1, 0); }},
        {"MergeDown", false, [](TEventLog& l) { l.PutMergeDown(1); }},
        {"UndoLayer", true, [](TEventLog& l) { l.PutUndoLayer(1); }},
        // Networked it only finds the member a working slot.
        {"SelectLayer", false, [](TEventLog& l) { l.PutSelectLayer(1); }},
        {"SetLayerVisible", true, [](TEventLog& l) { l.PutSetLayerVisible(1, false); }},
        {"SetLayerOpacity", true, [](TEventLog& l) { l.PutSetLayerOpacity(1, 90); }},
        {"SetLayerMode", true, [](TEventLog& l) { l.PutSetLayerMode(1, 1); }},
        {"SoloVisible", true, [](TEventLog& l) { l.PutSoloVisible(1); }},
        {"LayerUpsideDown", true, [](TEventLog& l) { l.PutLayerUpsideDown(1); }},
        {"LayerMirror", true, [](TEventLog& l) { l.PutLayerMirror(1); }},
        {"LayerRotate180", true, [](TEventLog& l) { l.PutLayerRotate180(1); }},
        {"LayerNegaPosi", true, [](TEventLog& l) { l.PutLayerNegaPosi(1); }},
        {"ClearLayer", true, [](TEventLog& l) { l.PutClearLayer(1); }},
        {"FillSelection", true, [](TEventLog& l) { l.PutFillSelection(1, 0x00FF00); }},
        {"OffsetLayer", true, [](TEventLog& l) { l.PutOffsetLayer(1, 3, -2); }},
        {"EraseRectangle", true, [](TEventLog& l) { l.PutEraseRectangle(1, 5, 5, 8, 8); }},
        {"FillRectangle", true, [](TEventLog& l) { l.PutFillRectangle(1, 1, 1, 6, 6, 0x0000FF); }},
        {"ErasePolygon", true, [&](TEventLog& l) { l.PutErasePolygon(1, triangle, 3); }},
        {"FillPolygonColor", true,
         [&](TEventLog& l) { l.PutFillPolygonColor(1, 0x00FFFF, triangle, 3); }},
        {"LineStroke", true, [&](TEventLog& l) { l.PutLineStroke(lineBrush, 2, 2, 35, 25); }},
        {"NewCanvas", false, [](TEventLog& l) { l.PutNewCanvas(20, 20); }},
        {"PaperColor", false, [](TEventLog& l) { l.PutPaperColor(0x123456); }},
        {"CanvasSize", false, [](TEventLog& l) { l.PutCanvasSize(50, 40, 4); }},
        {"CanvasResolution", false, [](TEventLog& l) { l.PutCanvasResolution(20, 15); }},
        {"CanvasRotateRight", false, [](TEventLog& l) { l.PutCanvasRotateRight(); }},
        {"CanvasRotateLeft", false, [](TEventLog& l) { l.PutCanvasRotateLeft(); }},
        {"ForgetUndo", false, [](TEventLog& l) { l.PutForgetUndo(); }},
        {"ForgetLayerUndo", true, [](TEventLog& l) { l.PutForgetLayerUndo(1); }},
        {"CanvasVFlip", false, [](TEventLog& l) { l.PutCanvasVFlip(); }},
        {"CanvasHFlip", false, [](TEventLog& l) { l.PutCanvasHFlip(); }},
        {"CanvasRotate180", false, [](TEventLog& l) { l.PutCanvasRotate180(); }},
        {"CanvasNegaPosi", false, [](TEventLog& l) { l.PutCanvasNegaPosi(); }},
    };
    // Kinds are collected from the opcodes actually written, not from the case names, so a new
    // entry in the record table without a case fails in the closing loop.
    std::set<uint16_t> tested;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (TNetMode netMode : {TNetMode::Offline, TNetMode::Networked}) {
            SCOPED_TRACE(netMode == TNetMode::Networked ? "networking" : "offline");
            TDocument document;
            // Each case and mode starts from a fresh document, so no record can profit from or be
            // hidden by the effect of an earlier one.
            makeTwoLayerDocument(document, netMode);
            const std::string before = dump(document);
            TEventLog log;
            c.write(log);
            uint16_t kind = 0;
            // The opcode has to be peeked before applyAll, which moves the cursor past the record.
            ASSERT_TRUE(log.PeekOpcode(kind));
            tested.insert(kind);
            TStroke brush;
            applyAll(document, log, brush);
            EXPECT_EQ(log.FLog.Remaining(), 0) << "the record is consumed";
            const bool changes = netMode == TNetMode::Offline || c.appliedWhenNetworked;
            // The test is for an exact match in both directions: a record that should apply but
            // leaves the dump unchanged fails just like one that should be ignored and changes it.
            // Values in the cases must therefore differ from what the fixture already holds.
            EXPECT_EQ(dump(document) != before, changes);
        }
    }
    // Every kind of the record table but the end record has its case; the
    // brush kinds share one.
    for (const TRecordInfo& info : RecordKinds()) {
        if (info.FGroup == TRecordGroup::End ||
            (IsBrushKind(info.FKind) && info.FKind != kBrushPen))
            continue;
        EXPECT_TRUE(tested.count(info.FKind)) << "no case for " << info.FName;
    }
}

TEST(DocumentTest, EndRecordAndUnassignedKindsStopTheInterpreter) {
    TDocument document;
    TStroke brush;
    TEventLog log;
    log.PutNewCanvas(16, 16);
    // An end mark makes the call return false, unlike an incomplete record, which returns true and
    // can be continued.
    log.AppendEndMark();
    int kind = -1;
    bool refresh = false;
    EXPECT_TRUE(document.ApplyNextEvent(log, brush, nullptr, kind, refresh));
    EXPECT_FALSE(document.ApplyNextEvent(log, brush, nullptr, kind, refresh));
    EXPECT_EQ(kind, 0xFFFF);
    EXPECT_EQ(document.FLastStatus, TApplyStatus::End);

    // The kind is stored low byte first: 0x06 plus 0x01 times 256 is 262. These bytes come after
    // the end mark, so that the next call reports them shows that the end mark itself was read
    // past.
    const uint8_t stray[] = {0x06, 0x01, 0x00};  // kind 262
    log.FLog.WriteBytes(stray, 3);
    EXPECT_FALSE(document.ApplyNextEvent(log, brush, nullptr, kind, refresh));
    EXPECT_EQ(kind, 262);
    EXPECT_EQ(document.FLastStatus, TApplyStatus::Unassigned);
}

// A record with a value no picture can hold reaches the interpreter only
// past the validator (a log made by hand); it is neither applied nor read
// past, offline or shared, so nothing after it follows it either.
TEST(DocumentTest, ARecordOutOfRangeIsNeitherAppliedNorReadPast) {
    // The bytes are written by hand in place of the Put methods. The first two are the kind, low
    // byte first, so 0x14, 0x01 is 276; in the first three records a layer index and the value
    // follow, while the last has a single operand.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> records = {
        {"SetLayerMode 4", {0x14, 0x01, 0, 4}},
        {"SetLayerMode 99", {0x14, 0x01, 0, 99}},
        {"SetLayerVisible 2", {0x12, 0x01, 0, 2}},
        {"AddLayer 255", {0x00, 0x01, 255}},
    };
    for (const TNetMode mode : {TNetMode::Offline, TNetMode::Networked}) {
        for (const auto& [name, record] : records) {
            SCOPED_TRACE(name);
            TDocument document;
            TStroke brush;
            TEventLog log;
            log.PutNewCanvas(16, 16);
            int kind = -1;
            bool refresh = false;
            ASSERT_TRUE(document.ApplyNextEvent(log, brush, nullptr, kind, refresh));
            // The mode is switched only after the canvas record is applied, since a networked
            // document would consume that record without creating a canvas.
            document.SetNetMode(mode);
            log.FLog.WriteBytes(record.data(), static_cast<int32_t>(record.size()));
            // A valid record follows as a probe. If the interpreter skipped the bad one and went
            // on, the opacity would become 7 in place of the 255 checked below.
            log.PutSetLayerOpacity(0, 7);
            const int32_t cursor = log.FLog.ReadPos();
            EXPECT_FALSE(document.ApplyNextEvent(log, brush, nullptr, kind, refresh));
            EXPECT_EQ(document.FLastStatus, TApplyStatus::OutOfRange);
            EXPECT_EQ(log.FLog.ReadPos(), cursor);
            EXPECT_FALSE(refresh);
            // A second call must stop at the same place, so calling again cannot get past the
            // record.
            EXPECT_FALSE(document.ApplyNextEvent(log, brush, nullptr, kind, refresh));
            EXPECT_EQ(log.FLog.ReadPos(), cursor);
            const TLayerStack& layers = *document.FLayers;
            EXPECT_EQ(layers.LayerCount(), 1);
            EXPECT_EQ(layers.Mode(0), LayerModeMultiply);
            EXPECT_TRUE(layers.Visible(0));
            EXPECT_EQ(layers.Opacity(0), 255);
        }
    }
}

TEST(DocumentTest, OversizedCanvasRecordsAreRefusedWithAMessage) {
    struct TCase {
        const char* name;
        std::function<void(TEventLog&)> write;
        // The scale is multiplied into the recorded size before the limits are checked: 1 at 0.5
        // falls below one pixel, and 1200 at 5 becomes 6000, above 5000.
        float scale;
    };
    const std::vector<TCase> cases = {
        {"NewCanvas 6000", [](TEventLog& l) { l.PutNewCanvas(6000, 10); }, 1.0f},
        {"NewCanvas 0", [](TEventLog& l) { l.PutNewCanvas(0, 10); }, 1.0f},
        {"NewCanvas 1 at half scale", [](TEventLog& l) { l.PutNewCanvas(1, 10); }, 0.5f},
        {"NewCanvas 1200 at scale 5", [](TEventLog& l) { l.PutNewCanvas(1200, 1200); }, 5.0f},
        {"CanvasSize 5001",
         [](TEventLog& l) {
             // A valid canvas comes first, so the refusal hits an existing picture, which must
             // keep its width of 10.
             l.PutNewCanvas(10, 10);
             l.PutCanvasSize(5001, 10, 0);
         },
         1.0f},
        {"CanvasResolution 65535",
         [](TEventLog& l) {
             l.PutNewCanvas(10, 10);
             l.PutCanvasResolution(10, 65535);
         },
         1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSinkScope sink;
        TDocument document;
        TStroke brush;
        TEventLog log;
        c.write(log);
        log.FScale = c.scale;
        int kind = -1;
        bool refresh = false;
        bool goOn = true;
        int32_t cursor = 0;
        while (goOn) {
            // The position is taken before every call, so after the loop it holds the start of the
            // record that stopped it, and an equal ReadPos means that record was not consumed.
            cursor = log.FLog.ReadPos();
            goOn = document.ApplyNextEvent(log, brush, nullptr, kind, refresh);
        }
        EXPECT_EQ(document.FLastStatus, TApplyStatus::Refused);
        EXPECT_EQ(log.FLog.ReadPos(), cursor) << "the refused record stays unread";
        // This is an assertion and not an expectation because the next line indexes the first
        // message.
        ASSERT_EQ(sink.FSink.FMessages.size(), 1u);
        EXPECT_EQ(sink.FSink.FMessages[0].kind, MessageKind::Error);
        // In the cases where the first record is the refused one there is no canvas to measure.
        if (document.FLayers) {
            EXPECT_EQ(document.Width(), 10 * c.scale);
        }
    }
}

TEST(DocumentTest, ReplayAtHalfScaleMakesAHalfSizedCanvas) {
    TStroke source;
    penBrush(source, 0, 0, 10);
    TEventLog log;
    log.PutNewCanvas(600, 400);
    writeStroke(log, source, {{100, 100, 1}, {300, 200, 0}});
    log.AppendEndMark();
    // Scaling is a property of the log being replayed and applies to more than the canvas: 600 by
    // 400 becomes 300 by 200, and the recorded brush width 10 becomes 5.
    log.FScale = 0.5f;
    TDocument document;
    TStroke brush;
    applyAll(document, log, brush);
    EXPECT_EQ(document.Width(), 300);
    EXPECT_EQ(document.Height(), 200);
    EXPECT_FLOAT_EQ(brush.FWidth, 5);
    EXPECT_EQ(document.FLastStatus, TApplyStatus::End);
}

TEST(DocumentTest, RecordsBeforeTheFirstCanvasAreConsumedHarmlessly) {
    TDocument document;
    TStroke brush;
    TEventLog log;
    penBrush(brush, 0, 0, 3);
    // None of these records has a layer to work on, yet each must be skipped by its exact length,
    // including the stroke points and the polygon. Reaching the end mark with status End proves
    // that.
    log.PutAddLayer(0);
    writeStroke(log, brush, {{1, 1, 1}, {5, 5, 0}});
    log.PutFillRectangle(0, 0, 0, 5, 5, 0xFF0000);
    const TEventPoint triangle[] = {{0, 0}, {9, 0}, {0, 9}};
    log.PutErasePolygon(0, triangle, 3);
    log.PutUndoLayer(0);
    log.PutCanvasRotateLeft();
    log.AppendEndMark();
    applyAll(document, log, brush);
    EXPECT_EQ(document.FLastStatus, TApplyStatus::End);
    EXPECT_EQ(document.FLayers, nullptr);
}

TEST(DocumentTest, ResizeCanvasPlacesThePictureByTheAnchor) {
    struct TCase {
        int anchor;
        int x, y;  // where the old (0, 0) lands on the 200 x 100 canvas
    };
    // Anchors 0 to 8 run row by row over a 3 by 3 grid. Growing from 100 by 80 to 200 by 100
    // leaves 100 and 20 pixels spare, so a column step is 50 and a row step is 10: anchor 5 is
    // column 2, row 1, giving (100, 10). Anchor 9 lies outside the grid and behaves like 0.
    const std::vector<TCase> cases = {{0, 0, 0},    {1, 50, 0},   {2, 100, 0}, {3, 0, 10},
                                      {4, 50, 10},  {5, 100, 10}, {6, 0, 20},  {7, 50, 20},
                                      {8, 100, 20}, {9, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.anchor);
        TDocument document;
        ASSERT_TRUE(document.InitCanvas("NONAME", 100, 80));
        // One pixel is marked in each of two opposite corners, so the checks catch a wrong offset
        // as well as a picture that was stretched or cut. At anchor 8 the second mark lands on
        // (199, 99), the last pixel.
        document.FLayers->FillRectColor(0, 0, 0, 1, 1, 0x112233);
        document.FLayers->FillRectColor(0, 99, 79, 1, 1, 0x445566);
        // An undo step is made on purpose, so that the count of 0 afterwards shows that resizing
        // drops the undo history.
        document.FLayers->PushUndo(0);
        ASSERT_TRUE(document.ResizeCanvas(200, 100, c.anchor));
        const TColourGrid& grid = *document.FLayers->Grid(0);
        EXPECT_EQ(grid.Width(), 200);
        EXPECT_EQ(grid.Height(), 100);
        EXPECT_EQ(grid.GetPixel(c.x, c.y) & 0xFFFFFF, 0x112233u);
        EXPECT_EQ(grid.GetPixel(c.x + 99, c.y + 79) & 0xFFFFFF, 0x445566u);
        EXPECT_EQ(document.FComposite->Width(), 200);
        EXPECT_EQ(document.FSelection->Width(), 200);
        EXPECT_EQ(document.FLayers->Layer(0)->UndoCount(), 0);
    }
}

TEST(DocumentTest, ShrinkingTheCanvasKeepsOnlyWhatFits) {
    TDocument document;
    ASSERT_TRUE(document.InitCanvas("NONAME", 100, 80));
    document.FLayers->FillRectColor(0, 0, 0, 100, 80, 0x808080);
    // The black square is exactly the part that should survive. Centring gives offsets (10 - 100)
    // / 2 = -45 and (10 - 80) / 2 = -35, so old pixel (45, 35) becomes (0, 0), and any grey in the
    // result means the offset is wrong.
    document.FLayers->FillRectColor(0, 45, 35, 10, 10, 0x000000);
    ASSERT_TRUE(document.ResizeCanvas(10, 10, 4));  // the centre 10 x 10
    const TColourGrid& grid = *document.FLayers->Grid(0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(grid.GetPixel(x, y) & 0xFFFFFF, 0u) << x << "," << y;
    // Nothing of the old picture lies beyond the new canvas in its tiles.
    EXPECT_EQ(grid.GetPixel(20, 20) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(DocumentTest, RotateAndResample) {
    TDocument document;
    ASSERT_TRUE(document.InitCanvas("NONAME", 300, 200));
    document.FLayers->FillRectColor(0, 0, 0, 1, 1, 0x0000FF);
    document.RotateCanvas(true);
    EXPECT_EQ(document.Width(), 200);
    EXPECT_EQ(document.Height(), 300);
    // Clockwise: the top-left corner goes to the top-right.
    EXPECT_EQ(document.FLayers->Grid(0)->GetPixel(199, 0) & 0xFFFFFF, 0x0000FFu);
    // Turning back must restore both the size and the corner pixel, which checks that the two
    // directions are inverse to each other.
    document.RotateCanvas(false);
    EXPECT_EQ(document.Width(), 300);
    EXPECT_EQ(document.FLayers->Grid(0)->GetPixel(0, 0) & 0xFFFFFF, 0x0000FFu);

    // A single flat colour is used because averaging equal pixels gives the same colour, so the
    // check does not depend on how the resampling weighs its source pixels.
    document.FLayers->FillRectColor(0, 0, 0, 300, 200, 0x204060);
    ASSERT_TRUE(document.ResampleCanvas(150, 100));
    EXPECT_EQ(document.Width(), 150);
    EXPECT_EQ(document.FLayers->Grid(0)->GetPixel(75, 50) & 0xFFFFFF, 0x204060u);
    EXPECT_EQ(document.FLayers->Layer(0)->Thumbnail().Width(), 46);
}

TEST(DocumentTest, EndStrokeOnADeletedLayerChangesNothing) {
    TDocument document;
    ASSERT_TRUE(document.InitCanvas("NONAME", 64, 64));
    TStroke brush;
    penBrush(brush, 3, 0, 3);  // no layer 3
    document.BeginStroke(brush, 5, 5, 1);
    document.StrokeTo(brush, nullptr, 20, 20, 1);
    // The dump is taken after the stroke has begun and moved, so only the effect of EndStroke is
    // compared. The empty rectangle it returns tells the caller that nothing needs repainting.
    const std::string before = dump(document);
    EXPECT_TRUE(document.EndStroke(brush, nullptr).Empty());
    EXPECT_EQ(dump(document), before);

    // A layer deleted while its stroke was open.
    document.FLayers->AddLayer(0);
    penBrush(brush, 1, 0, 3);
    document.BeginStroke(brush, 5, 5, 1);
    document.StrokeTo(brush, nullptr, 20, 20, 1);
    // Layer 1 existed when the stroke began, so a check made only at the start would not be
    // enough; EndStroke has to look for the layer again.
    document.FLayers->DeleteLayer(1);
    const std::string after = dump(document);
    EXPECT_TRUE(document.EndStroke(brush, nullptr).Empty());
    EXPECT_EQ(dump(document), after);
}

TEST(DocumentTest, StrokeRecordWithoutFurtherPointsDoesNotSwallowTheNextRecord) {
    TDocument document;
    TStroke brush;
    TEventLog log;
    log.PutNewCanvas(32, 32);
    // With no further points, no later call can close the stroke, so the opening call has to do
    // it. Otherwise the bytes of the add layer record would be taken for a point, and the layer
    // count would stay at 1.
    log.BeginStrokeRecord(brush, 3, 3, 1);
    log.EndStrokeRecord();  // N = 0
    log.PutAddLayer(1);
    log.AppendEndMark();
    applyAll(document, log, brush);
    EXPECT_EQ(document.FLastStatus, TApplyStatus::End);
    EXPECT_EQ(document.FLayers->LayerCount(), 2);
    EXPECT_FALSE(document.FLayers->WorkingCopies().SlotBusy(0));
}

TEST(DocumentTest, RectanglesRepaintTheWindow) {
    TDocument document;
    TStroke brush;
    TViewWindow window(40, 40);
    TEventLog log;
    log.PutNewCanvas(32, 32);
    log.AppendEndMark();
    applyAll(document, log, brush, &window);
    document.Recompose();
    // The log is emptied after its end mark, so the records written next are the first ones the
    // interpreter meets.
    log.Clear();
    log.PutFillRectangle(0, 4, 4, 8, 8, 0x00FF00);
    int kind;
    bool refresh;
    ASSERT_TRUE(document.ApplyNextEvent(log, brush, &window, kind, refresh));
    // Refresh stays false because the call has already updated the composite and the window buffer
    // for the changed area; the caller has no full repaint to do.
    EXPECT_FALSE(refresh);
    EXPECT_EQ(document.FComposite->GetPixel(6, 6) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(window.Buffer().GetPixel(6, 6) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(document.FLayers->Layer(0)->UndoCount(), 1);

    // Undo has to repaint the window as well: the pixel goes from green back to the white of the
    // empty layer without a refresh being asked for.
    log.PutUndoLayer(0);
    ASSERT_TRUE(document.ApplyNextEvent(log, brush, &window, kind, refresh));
    EXPECT_FALSE(refresh);
    EXPECT_EQ(window.Buffer().GetPixel(6, 6) & 0xFFFFFF, 0xFFFFFFu);
}

// Live drawing (the stroke operations called directly while the records are
// written) and a replay of those records give the same picture.
TEST(DocumentTest, ReplayOfTheRecordsGivesThePictureDrawnLive) {
    TDocument live;
    TEventLog log;
    TStroke brush;
    ASSERT_TRUE(live.InitCanvas("NONAME", 96, 80));
    log.PutNewCanvas(96, 80);
    live.FLayers->AddLayer(1);
    log.PutAddLayer(1);
    // Five kinds on two layers make ten strokes, numbered 0 to 9, so the widths run from 3 to 12.
    // The largest colour, 0x204080 + 9 * 0x101010 = 0xB0D110, still fits in 24 bits.
    const int kinds[] = {kBrushPen, kBrushWatercolour, kBrushOldBlur, kBrushEraser, kBrushNewBlur};
    int stroke = 0;
    for (int kind : kinds) {
        for (int layer = 0; layer < 2; ++layer, ++stroke) {
            penBrush(brush, layer, 0x204080 + stroke * 0x101010, 3.0f + stroke);
            brush.SetKind(kind);
            brush.SetEffect(40);
            brush.SetEnv(30);
            brush.SetSpeed(20);
            float x = 5.0f + stroke * 7, y = 8.0f + stroke * 3;
            live.BeginStroke(brush, x, y, 307.0f / 1024.0f);
            log.BeginStrokeRecord(brush, x, y, 307.0f / 1024.0f);
            for (int i = 0; i < 12; ++i) {
                // Steps of 4.5 make every second x fractional, for example 9.5, which the live
                // call truncates to 9 while the log receives the raw value. Later strokes run past
                // the right edge: the last starts at 68 and ends at 122 on a canvas 96 wide, so
                // clipping is compared too.
                x += 4.5f;
                y += (i % 3) * 2.0f;
                // Records hold whole pixels and pressure in 1/1024 steps; live
                // drawing that is to match its replay passes the same values.
                const float raw = i == 11 ? 0.0f : 0.4f + 0.05f * i;
                // Pressure is cut down to the step the record can hold: 0.4 * 1024 is 409.6,
                // truncated to 409, which gives about 0.3994.
                const float p = static_cast<float>(static_cast<int>(raw * 1024.0f)) / 1024.0f;
                live.StrokeTo(brush, nullptr, static_cast<int>(x), static_cast<int>(y), p);
                log.AddStrokePoint(brush, x, y, p);
            }
            live.EndStroke(brush, nullptr);
            log.EndStrokeRecord();
        }
    }
    // The fill record makes its own undo step, but the direct fill call is given one here by hand,
    // before the pixels change. Without it the undo counts in the two dumps would differ.
    live.FLayers->PushUndoRect(0, 10, 10, 20, 20);
    live.FLayers->FillRectColor(0, 10, 10, 20, 20, 0xAA5500);
    log.PutFillRectangle(0, 10, 10, 20, 20, 0xAA5500);
    penBrush(brush, 1, 0x0000FF, 2);
    live.DrawLineStroke(brush, nullptr, 0, 79, 95, 0);
    log.PutLineStroke(brush, 0, 79, 95, 0);
    log.AppendEndMark();

    TDocument replayed;
    TStroke member;
    // The replay starts with a default brush, so matching dumps also show that the records carry
    // all brush settings that affect the picture.
    applyAll(replayed, log, member);
    EXPECT_EQ(replayed.FLastStatus, TApplyStatus::End);
    EXPECT_EQ(dump(replayed), dump(live));
}

// A sequence touching every kind of record, applied in three parts, with the
// dump after each part compared with the one kept in the test data.
TEST(DocumentTest, RecordSequenceMatchesTheKeptDump) {
    TEventLog log;
    TStroke brush;
    TDocument document;
    TStroke member;
    std::string actual;
    // The log, document and brush persist between parts, so each call applies only the records
    // appended since the last one and then adds a titled dump. A mismatch can thus be traced to
    // one part.
    auto applyPart = [&](const char* title) {
        applyAll(document, log, member);
        actual += std::string("== ") + title + "\n" + dump(document);
    };

    log.PutNewCanvas(120, 90);
    log.PutPaperColor(0xF0E0D0);
    log.PutAddLayer(0);
    log.PutAddLayer(1);
    log.PutAddLayer(2);
    penBrush(brush, 1, 0x336699, 6);
    writeStroke(log, brush, {{10, 10, 0.2f}, {40, 30, 0.9f}, {70, 40, 1.0f}, {100, 80, 0.0f}});
    brush.SetKind(kBrushWatercolour);
    brush.SetEffect(65);
    brush.SetEnv(40);
    brush.SetSpeed(30);
    writeStroke(log, brush, {{100, 10, 0.5f}, {80, 30, 0.9f}, {60, 50, 0.7f}, {40, 60, 0.0f}});
    log.PutFillRectangle(2, 20, 20, 40, 30, 0x405060);
    log.PutEraseRectangle(2, 30, 25, 10, 10);
    const TEventPoint polygon[] = {{5, 5}, {60, 15}, {30, 70}};
    log.PutFillPolygonColor(3, 0x202020, polygon, 3);
    // Only two of the three points are passed, so this covers a polygon that encloses no area.
    log.PutErasePolygon(3, polygon, 2);
    log.PutFillSelection(0, 0xCCBBAA);
    log.PutOffsetLayer(0, 7, -3);
    log.PutLayerMirror(1);
    log.PutLayerUpsideDown(2);
    log.PutLayerRotate180(3);
    log.PutLayerNegaPosi(3);
    log.PutUndoLayer(3);
    log.PutSetLayerOpacity(1, 128);
    log.PutSetLayerMode(2, 1);
    log.PutSetLayerVisible(3, false);
    applyPart("layer edits");

    log.PutSoloVisible(3);
    log.PutSoloVisible(3);
    // There are four layers at this point, 0 to 3. The copy makes a fifth, which is what makes
    // index 4 valid in the move that follows; the merge later brings the count back to four, so
    // layer 3 can still be cleared.
    log.PutDuplicateLayer(3);
    log.PutMoveLayer(4, 0);
    log.PutSelectLayer(2);
    log.PutMergeDown(2);
    brush.SetKind(kBrushEraser);
    brush.SetLayer(1);
    log.PutLineStroke(brush, 0, 0, 119, 89);
    log.PutClearLayer(3);
    log.PutForgetLayerUndo(1);
    applyPart("structure");

    // The records build on each other's size: 140 by 100, then 70 by 50, 50 by 70 after the right
    // turn, and 70 by 50 again after the left one. Reordering them changes the kept dump.
    log.PutCanvasSize(140, 100, 4);
    log.PutCanvasResolution(70, 50);
    log.PutCanvasRotateRight();
    log.PutCanvasHFlip();
    log.PutCanvasVFlip();
    log.PutCanvasRotate180();
    log.PutCanvasNegaPosi();
    log.PutCanvasRotateLeft();
    log.PutForgetUndo();
    log.PutDeleteLayer(0);
    log.PutCombineVisible();
    log.AppendEndMark();
    applyPart("whole picture");
    EXPECT_EQ(document.FLastStatus, TApplyStatus::End);

    const std::string expectedPath =
        std::string(QUILLORA_TEST_DATA) + "/document/record_sequence.txt";
    // After an intended change of the pixels, QUILLORA_WRITE_DUMPS=1 writes
    // the dump anew (review the difference before keeping it).
    if (std::getenv("QUILLORA_WRITE_DUMPS") != nullptr) std::ofstream(expectedPath) << actual;
    // When the dump has just been rewritten, the temporary stream is closed by the end of its
    // statement, so this reads the new text and the comparison passes.
    const std::string expected = readText(expectedPath);
    EXPECT_EQ(actual, expected) << "dump of " << expectedPath;
}

// In a shared picture the members' strokes run at the same time on their own
// layers, each with its own brush and working slot; interleaving them gives the
// same layers as drawing them one after the other.
TEST(DocumentTest, InterleavedMemberStrokesMatchStrokesDrawnOneAfterTheOther) {
    auto makeDocument = [](TDocument& document) {
        ASSERT_TRUE(document.InitCanvas("NONAME", 80, 60));
        // Strokes that are open at the same time each need a working slot, so the slots are set up
        // before any record is applied.
        document.FLayers->WorkingCopies().SetSlotCount(4);
        document.FLayers->AddLayer(0);
        document.FLayers->AddLayer(0);
        document.SetNetMode(TNetMode::Networked);
        document.SetMemberCount(3);
    };
    TEventLog logs[2];
    TStroke source;
    penBrush(source, 1, 0xFF0000, 5);
    // In networking mode this record gives the member a working slot without moving the local
    // active layer, so it comes before the stroke in each log.
    logs[0].PutSelectLayer(1);
    writeStroke(logs[0], source, {{5, 5, 0.5f}, {30, 20, 1}, {60, 40, 1}, {70, 50, 0}});
    source.SetKind(kBrushWatercolour);
    source.SetLayer(2);
    source.SetColor(0x0000FF);
    logs[1].PutSelectLayer(2);
    writeStroke(logs[1], source, {{70, 5, 0.5f}, {40, 25, 1}, {20, 45, 0.7f}, {5, 55, 0}});

    TDocument interleaved;
    makeDocument(interleaved);
    TStroke brushes[2];
    int kind;
    bool refresh;
    // Each log needs five calls: one for the selection and four for the four-point stroke. The
    // remaining rounds meet an exhausted log and must change nothing, which is why the result is
    // not looked at.
    for (int step = 0; step < 20; ++step)
        for (int member = 0; member < 2; ++member)
            interleaved.ApplyNextEvent(logs[member], brushes[member], nullptr, kind, refresh);
    EXPECT_EQ(interleaved.FLayers->Active(), 2) << "the local active layer stays";

    TDocument sequential;
    makeDocument(sequential);
    TStroke brush;
    for (auto& log : logs) {
        // The interleaved run has read both logs to the end, so the cursor must go back before
        // they can be applied again.
        log.FLog.RewindRead();
        applyAll(sequential, log, brush);
    }
    EXPECT_EQ(dump(interleaved), dump(sequential));
    // This guards against a hollow match: if neither run had drawn anything, the dumps would be
    // equal too. Layer 0 is left unpainted and serves as the blank reference.
    EXPECT_NE(gridHash(*interleaved.FLayers->Grid(1)), gridHash(*interleaved.FLayers->Grid(0)));
}

TEST(DocumentTest, PreviewAndShiftedComposite) {
    TDocument document;
    ASSERT_TRUE(document.InitCanvas("NONAME", 100, 60));
    // Without a preview window the preview holds nothing and costs nothing.
    EXPECT_FALSE(document.FPreviewClean->HasSurface());
    document.RefreshPreview();
    EXPECT_FALSE(document.FPreviewClean->HasSurface());
    // Giving the preview a size is what creates its surface; the refresh before this had nothing
    // to draw into.
    document.FPreviewClean->SetSize(50, 30);
    // The left half of the canvas turns black. At half size the edge at x = 50 falls on 25 in the
    // preview, so the samples at 5 and 45 lie well clear of it on either side.
    document.FLayers->FillRectColor(0, 0, 0, 50, 60, 0x000000);
    document.Recompose();
    document.RefreshPreview();
    EXPECT_EQ(document.FPreviewClean->GetPixel(5, 10) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(document.FPreviewClean->GetPixel(45, 10) & 0xFFFFFF, 0xFFFFFFu);

    // Layer 0 is composed 30 pixels further right, so black covers x from 30 to 79: pixel 10 shows
    // white and pixel 40 black.
    document.RecomposeOffset(0, 30, 0);
    EXPECT_EQ(document.FComposite->GetPixel(10, 10) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(document.FComposite->GetPixel(40, 10) & 0xFFFFFF, 0x000000u);
    // A plain recompose brings the black back to x = 10, which shows that the shift affected the
    // composite only and left the layer's pixels in place.
    document.Recompose();
    EXPECT_EQ(document.FComposite->GetPixel(10, 10) & 0xFFFFFF, 0x000000u);
}
