/*
 * Runs event records through a TPaper and checks the picture that results, along with how a paper
 * reacts to refused sizes, strokes on missing layers and shared pictures. A typical test writes
 * records into a log, lets ApplyNextEvent take them one step at a time, often through applyAll,
 * and then compares dump texts or single pixels. The read cursor and the open-stroke state live in
 * the log, so one paper can serve several logs in turn, each with a brush of its own. FLastStatus
 * tells why the interpreter stopped or has to wait.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "brush/Stroke.h"
#include "document/EventPacket.h"
#include "document/Paper.h"
#include "platform/MessageSink.h"
#include "view/Display.h"

namespace {

// FNV-1a over B, G, R of every canvas pixel of a grid: what the layer shows.
uint64_t gridHash(const TBlockImage& grid) {
    uint64_t hash = 1469598103934665603ull;
    // Goes by the canvas size, so whatever the tiles hold beyond the canvas edge stays out of the
    // hash. The mask inside drops the top byte of each pixel for the same reason: it isn't part of
    // what is shown.
    for (int y = 0; y < grid.Height(); ++y) {
        for (int x = 0; x < grid.Width(); ++x) {
            const uint32_t pixel = grid.GetPixel(x, y) & 0xFFFFFF;
            for (int shift = 0; shift < 24; shift += 8) {
                hash ^= (pixel >> shift) & 0xFF;
                hash *= 1099511628211ull;
            }
        }
    }
    return hash;
}

// Mixes a whole 24-bit pixel in one step where gridHash takes three, so the two hashes can't be
// compared with each other. Neither one includes the size; dump prints that separately.
uint64_t imageHash(const TTC& image) {
    uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            const uint32_t pixel = image.GetPixel(x, y) & 0xFFFFFF;
            hash ^= pixel;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

// A short text picture of a document: size, paper, layers with their
// attributes and a hash of their pixels, and the composite's hash.
std::string dump(TPaper& paper) {
    std::ostringstream out;
    // FLayers is null until a canvas exists, so this has to come before anything is read through
    // it.
    if (!paper.FLayers) return "no canvas\n";
    TLayerMng& layers = *paper.FLayers;
    char line[160];
    std::snprintf(line, sizeof line, "canvas %dx%d paper %06X layers %d active %d\n", paper.Width(),
                  paper.Height(), layers.PaperColor() & 0xFFFFFF, layers.LayerCount(),
                  layers.Active());
    out << line;
    for (int i = 0; i <= layers.Top(); ++i) {
        std::snprintf(line, sizeof line,
                      "layer %d mode %d opacity %d visible %d undo %d pixels %016llx\n", i,
                      layers.Mode(i), layers.Opacity(i), layers.Visible(i) ? 1 : 0,
                      layers.Layer(i)->UndoCount(),
                      static_cast<unsigned long long>(gridHash(*layers.Block(i))));
        out << line;
    }
    // The composite is rebuilt here so that its hash reflects the layers as they are now. This
    // means that dump isn't a pure read of the paper.
    paper.Recompose();
    std::snprintf(line, sizeof line, "composite %016llx\n",
                  static_cast<unsigned long long>(imageHash(*paper.FComposite)));
    out << line;
    return out.str();
}

// Applies records until the interpreter stops; returns the number of calls.
int applyAll(TPaper& paper, TEventPacket& log, TStroke& brush, TViewWindow* window = nullptr) {
    int kind = -1;
    bool refresh = false;
    int calls = 0;
    while (calls < 1000000) {
        ++calls;
        const int32_t before = log.FLog.ReadPos();
        if (!paper.ApplyNextEvent(log, brush, window, kind, refresh)) break;
        // ApplyNextEvent returns true for an incomplete record, as its rest may still arrive.
        // Nothing more is written during this loop, so an unmoved cursor has to end it; otherwise
        // it would run to the call limit.
        if (paper.FLastStatus == TApplyStatus::Incomplete && log.FLog.ReadPos() == before) break;
    }
    return calls;
}

// A file that can't be opened gives an empty string, so a missing file of expected text shows up
// as a failed comparison.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Leaves effect, env and speed as they were. Tests that want another kind of brush call SetKind
// afterwards, because this sets it back to the pen.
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

void writeStroke(TEventPacket& log, const TStroke& brush,
                 std::vector<std::array<float, 3>> points) {
    // The first point goes into the header, so a list of five points makes a record with N = 4.
    // The list must not be empty, since its first entry is read without a check. Each entry is x,
    // y and pressure, and the callers here end with pressure 0 for the pen-up.
    log.BeginStrokeRecord(brush, points[0][0], points[0][1], points[0][2]);
    for (size_t i = 1; i < points.size(); ++i)
        log.AddStrokePoint(brush, points[i][0], points[i][1], points[i][2]);
    log.EndStrokeRecord();
}

// A message sink installed for one test.
class TSinkScope {
public:
    // The sink is set for as long as the scope lives and reset to null afterwards, so the program
    // doesn't keep a pointer to FSink beyond its life. Scopes aren't meant to nest, because the
    // inner one would leave null behind.
    TSinkScope() { SetMessageSink(&FSink); }
    ~TSinkScope() { SetMessageSink(nullptr); }
    TMemoryMessageSink FSink;
};

}  // namespace

TEST(PaperTest, NewPaperHasNoCanvasUntilInitCanvas) {
    TPaper paper;
    EXPECT_FALSE(paper.FInitialised);
    EXPECT_EQ(paper.FLayers, nullptr);
    EXPECT_EQ(paper.FSelection, nullptr);
    EXPECT_EQ(paper.FNetMode, 0);
    ASSERT_TRUE(paper.InitCanvas("NONAME", 40, 30));
    EXPECT_TRUE(paper.FInitialised);
    EXPECT_EQ(paper.FName, "NONAME");
    EXPECT_EQ(paper.FComposite->Width(), 40);
    EXPECT_EQ(paper.FComposite->GetPixel(5, 5), 0xFFFFFFFFu);
    EXPECT_EQ(paper.FLayers->LayerCount(), 1);
    // One 32-bit image of the canvas alone takes 4 x 40 x 30 = 4800 bytes, which serves as a lower
    // bound.
    EXPECT_GE(paper.MemoryUsage(), 4 * 40 * 30);
}

// A side may be 1 to 5000 pixels. The pairs probe just outside that range on each side, and the
// refused calls must leave the paper as it was: not initialised at first, and still 5000 wide
// after the failed resize and resample.
TEST(PaperTest, CanvasSizesOutsideTheLimitsAreRefused) {
    TPaper paper;
    for (auto [w, h] :
         std::vector<std::pair<int, int>>{{0, 10}, {10, 0}, {5001, 10}, {10, 5001}, {-1, 5}}) {
        EXPECT_FALSE(paper.InitCanvas("x", w, h)) << w << "x" << h;
    }
    EXPECT_FALSE(paper.FInitialised);
    EXPECT_TRUE(paper.InitCanvas("x", 5000, 1));
    EXPECT_FALSE(paper.ResizeCanvas(5001, 1, 0));
    EXPECT_FALSE(paper.ResampleCanvas(0, 1));
    EXPECT_EQ(paper.Width(), 5000);
}

TEST(PaperTest, IncompleteRecordIsLeftUntilItsRestArrives) {
    TPaper paper;
    TStroke brush;
    TEventPacket source;
    penBrush(brush, 0, 0x000000, 3);
    writeStroke(source, brush, {{10, 10, 0.5f}, {20, 12, 0.8f}, {30, 14, 0.0f}});
    const uint8_t* bytes = source.FLog.Memory();

    TEventPacket log;
    log.PutNewCanvas(64, 64);
    int kind = -1;
    bool refresh = false;
    ASSERT_TRUE(paper.ApplyNextEvent(log, brush, nullptr, kind, refresh));
    EXPECT_EQ(kind, 512);
    EXPECT_TRUE(refresh);

    // The whole record has 27 + 2 x 6 = 39 bytes. These 20 cover the kind, the 17-byte brush block
    // and one byte of the first x, so the header itself is cut.
    log.FLog.WriteBytes(bytes, 20);
    const int32_t before = log.FLog.ReadPos();
    // 77 is no assigned kind, so it shows that an incomplete record leaves the caller's variable
    // alone. refresh, by contrast, is set to false.
    kind = 77;
    EXPECT_TRUE(paper.ApplyNextEvent(log, brush, nullptr, kind, refresh));
    EXPECT_EQ(paper.FLastStatus, TApplyStatus::Incomplete);
    EXPECT_EQ(log.FLog.ReadPos(), before);
    EXPECT_EQ(kind, 77);
    EXPECT_FALSE(refresh);

    // With the other 19 bytes the same call succeeds. It applies the header alone; the points take
    // further calls, so FInStroke is set.
    log.FLog.WriteBytes(bytes + 20, source.FLog.WritePos() - 20);
    EXPECT_TRUE(paper.ApplyNextEvent(log, brush, nullptr, kind, refresh));
    EXPECT_EQ(kind, 0);
    EXPECT_FALSE(refresh);
    EXPECT_TRUE(log.FInStroke);
}

TEST(PaperTest, StrokeOfNPointsTakesNPlusOneCalls) {
    TPaper paper;
    ASSERT_TRUE(paper.InitCanvas("NONAME", 64, 64));
    const uint64_t blank = gridHash(*paper.FLayers->Block(0));
    TStroke source;
    penBrush(source, 0, 0x102030, 4);
    TEventPacket log;
    writeStroke(log, source,
                {{5, 5, 0.2f}, {15, 10, 0.9f}, {25, 20, 1.0f}, {40, 30, 1.0f}, {45, 35, 0.0f}});

    TStroke brush;
    int kind = -1;
    bool refresh = true;
    // The record has N = 4. The first call reads the header and the next three take a point each,
    // so the stroke is still open after four calls. The fifth takes the last point and closes it.
    for (int call = 1; call <= 4; ++call) {
        ASSERT_TRUE(paper.ApplyNextEvent(log, brush, nullptr, kind, refresh));
        EXPECT_EQ(kind, 0);
        EXPECT_FALSE(refresh);
        EXPECT_TRUE(log.FInStroke) << call;
        EXPECT_EQ(gridHash(*paper.FLayers->Block(0)), blank)
            << "layer untouched while the stroke runs";
    }
    ASSERT_TRUE(paper.ApplyNextEvent(log, brush, nullptr, kind, refresh));
    EXPECT_FALSE(log.FInStroke);
    // The stroke reaches the layer when it ends, as one undo step, and its flow slot is free
    // again.
    EXPECT_NE(gridHash(*paper.FLayers->Block(0)), blank);
    EXPECT_EQ(paper.FLayers->Layer(0)->UndoCount(), 1);
    EXPECT_FALSE(paper.FLayers->Flow().SlotBusy(0));
    EXPECT_EQ(brush.FColor, 0x102030u);
    EXPECT_EQ(log.FLog.Remaining(), 0);
}

TEST(PaperTest, SelectLayerAtTheVeryEndIsApplied) {
    TPaper paper;
    TStroke brush;
    TEventPacket log;
    log.PutNewCanvas(32, 32);
    log.PutAddLayer(0);
    log.PutAddLayer(1);
    // Adding a layer makes it active, so layer 2 would stay active if this last record were
    // skipped. No end record follows it.
    log.PutSelectLayer(1);
    applyAll(paper, log, brush);
    EXPECT_EQ(paper.FLayers->Active(), 1);
    EXPECT_EQ(log.FLog.Remaining(), 0);
}

TEST(PaperTest, NetworkingConsumesStructureRecordsWithoutApplyingThem) {
    TPaper paper;
    ASSERT_TRUE(paper.InitCanvas("NONAME", 32, 32));
    paper.FLayers->AddLayer(0);
    paper.SetNetMode(1);
    // Taken after the mode switch, so that the records alone can make a difference. The text
    // includes canvas size, paper colour, layer count and active layer, which these records would
    // change offline.
    const std::string before = dump(paper);
    TStroke brush;
    TEventPacket log;
    log.PutNewCanvas(100, 100);
    log.PutAddLayer(1);
    log.PutDeleteLayer(0);
    log.PutCanvasRotateRight();
    log.PutCanvasNegaPosi();
    log.PutPaperColor(0x123456);
    log.PutSelectLayer(0);  // networking: only the flow slot, active layer stays
    applyAll(paper, log, brush);
    EXPECT_EQ(log.FLog.Remaining(), 0);
    EXPECT_EQ(dump(paper), before);
    EXPECT_EQ(paper.FLayers->Active(), 1);

    // Layer attribute records still apply.
    log.PutSetLayerOpacity(0, 100);
    log.PutSetLayerVisible(1, false);
    applyAll(paper, log, brush);
    EXPECT_EQ(paper.FLayers->Opacity(0), 100);
    EXPECT_FALSE(paper.FLayers->Visible(1));
}

// Every record kind offline and in networking mode: offline each one changes
// the picture; networked, the layer-structure and whole-picture records are
// consumed and change nothing, the others still apply.
TEST(PaperTest, NetworkingModeColumnOfEveryRecordKind) {
    TStroke lineBrush;
    penBrush(lineBrush, 1, 0x804020, 3);
    const TEventPoint triangle[] = {{2, 2}, {30, 4}, {10, 25}};
    struct TCase {
        const char* name;
        bool appliedWhenNetworked;
        std::function<void(TEventPacket&)> write;
    };
    const std::vector<TCase> cases = {
        {"BrushStroke", true,
         [&](TEventPacket& l) {
             writeStroke(l, lineBrush, {{3, 3, 1}, {20, 15, 1}, {35, 25, 0}});
         }},
        {"AddLayer", false, [](TEventPacket& l) { l.PutAddLayer(1); }},
        {"DeleteLayer", false, [](TEventPacket& l) { l.PutDeleteLayer(0); }},
        {"CombineVisible", false, [](TEventPacket& l) { l.PutCombineVisible(); }},
        {"DuplicateLayer", false, [](TEventPacket& l) { l.PutDuplicateLayer(1); }},
        {"MoveLayer", false, [](TEventPacket& l) { l.PutMoveLayer(1, 0); }},
        {"MergeDown", false, [](TEventPacket& l) { l.PutMergeDown(1); }},
        {"UndoLayer", true, [](TEventPacket& l) { l.PutUndoLayer(1); }},
        // Networked it only finds the member a flow slot.
        {"SelectLayer", false, [](TEventPacket& l) { l.PutSelectLayer(1); }},
        {"SetLayerVisible", true, [](TEventPacket& l) { l.PutSetLayerVisible(1, false); }},
        {"SetLayerOpacity", true, [](TEventPacket& l) { l.PutSetLayerOpacity(1, 90); }},
        {"SetLayerMode", true, [](TEventPacket& l) { l.PutSetLayerMode(1, 1); }},
        {"SoloVisible", true, [](TEventPacket& l) { l.PutSoloVisible(1); }},
        {"LayerUpsideDown", true, [](TEventPacket& l) { l.PutLayerUpsideDown(1); }},
        {"LayerMirror", true, [](TEventPacket& l) { l.PutLayerMirror(1); }},
        {"LayerRotate180", true, [](TEventPacket& l) { l.PutLayerRotate180(1); }},
        {"LayerNegaPosi", true, [](TEventPacket& l) { l.PutLayerNegaPosi(1); }},
        {"ClearLayer", true, [](TEventPacket& l) { l.PutClearLayer(1); }},
        {"FillSelection", true, [](TEventPacket& l) { l.PutFillSelection(1, 0x00FF00); }},
        {"OffsetLayer", true, [](TEventPacket& l) { l.PutOffsetLayer(1, 3, -2); }},
        {"EraseRectangle", true, [](TEventPacket& l) { l.PutEraseRectangle(1, 5, 5, 8, 8); }},
        {"FillRectangle", true,
         [](TEventPacket& l) { l.PutFillRectangle(1, 1, 1, 6, 6, 0x0000FF); }},
        {"ErasePolygon", true, [&](TEventPacket& l) { l.PutErasePolygon(1, triangle, 3); }},
        {"FillPolygonColor", true,
         [&](TEventPacket& l) { l.PutFillPolygonColor(1, 0x00FFFF, triangle, 3); }},
        {"LineStroke", true, [&](TEventPacket& l) { l.PutLineStroke(lineBrush, 2, 2, 35, 25); }},
        {"NewCanvas", false, [](TEventPacket& l) { l.PutNewCanvas(20, 20); }},
        {"PaperColor", false, [](TEventPacket& l) { l.PutPaperColor(0x123456); }},
        {"CanvasSize", false, [](TEventPacket& l) { l.PutCanvasSize(50, 40, 4); }},
        {"CanvasResolution", false, [](TEventPacket& l) { l.PutCanvasResolution(20, 15); }},
        {"CanvasRotateRight", false, [](TEventPacket& l) { l.PutCanvasRotateRight(); }},
        {"CanvasRotateLeft", false, [](TEventPacket& l) { l.PutCanvasRotateLeft(); }},
        {"ForgetUndo", false, [](TEventPacket& l) { l.PutForgetUndo(); }},
        {"ForgetLayerUndo", true, [](TEventPacket& l) { l.PutForgetLayerUndo(1); }},
        {"CanvasVFlip", false, [](TEventPacket& l) { l.PutCanvasVFlip(); }},
        {"CanvasHFlip", false, [](TEventPacket& l) { l.PutCanvasHFlip(); }},
        {"CanvasRotate180", false, [](TEventPacket& l) { l.PutCanvasRotate180(); }},
        {"CanvasNegaPosi", false, [](TEventPacket& l) { l.PutCanvasNegaPosi(); }},
    };
    // Two visible multiply layers with off-centre content and an undo step
    // each; the bottom layer is active.
    auto makePaper = [](TPaper& paper, uint8_t netMode) {
        ASSERT_TRUE(paper.InitCanvas("NONAME", 40, 30));
        TLayerMng& layers = *paper.FLayers;
        layers.AddLayer(0);
        // The undo step is taken before each fill, so UndoLayer has a blank layer to go back to
        // and the records that forget undo have steps to drop. The rectangles sit off centre
        // because a centred one would look the same after a flip or a half turn. Layer 0 is made
        // active so that SelectLayer, which names layer 1, has something to change.
        layers.PushUndo(0);
        layers.FillRectColor(0, 2, 3, 9, 5, 0x336699);
        layers.PushUndo(1);
        layers.FillRectColor(1, 20, 1, 12, 20, 0x996633);
        layers.SetActive(0);
        if (netMode == 1) layers.Flow().SetSlotCount(4);
        paper.SetNetMode(netMode);
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each mode gets a fresh paper and log, as a record applied in one run would change the
        // starting picture of the next.
        for (uint8_t netMode : {0, 1}) {
            SCOPED_TRACE(netMode == 1 ? "networking" : "offline");
            TPaper paper;
            makePaper(paper, netMode);
            const std::string before = dump(paper);
            TEventPacket log;
            c.write(log);
            TStroke brush;
            applyAll(paper, log, brush);
            EXPECT_EQ(log.FLog.Remaining(), 0) << "the record is consumed";
            // Offline each record must change the dump; networked the table's flag decides. The
            // record has to be consumed either way, or the cursor would stay in front of it and
            // block the records behind.
            const bool changes = netMode == 0 || c.appliedWhenNetworked;
            EXPECT_EQ(dump(paper) != before, changes);
        }
    }
}

TEST(PaperTest, EndRecordAndUnassignedKindsStopTheInterpreter) {
    TPaper paper;
    TStroke brush;
    TEventPacket log;
    log.PutNewCanvas(16, 16);
    log.AppendEndMark();
    int kind = -1;
    bool refresh = false;
    EXPECT_TRUE(paper.ApplyNextEvent(log, brush, nullptr, kind, refresh));
    // An end record returns false just as a refused record does, and FLastStatus tells the two
    // apart. The cursor moves past it, since the next call reads the bytes written behind it.
    EXPECT_FALSE(paper.ApplyNextEvent(log, brush, nullptr, kind, refresh));
    EXPECT_EQ(kind, 0xFFFF);
    EXPECT_EQ(paper.FLastStatus, TApplyStatus::End);

    const uint8_t stray[] = {0x06, 0x01, 0x00};  // kind 262
    log.FLog.WriteBytes(stray, 3);
    EXPECT_FALSE(paper.ApplyNextEvent(log, brush, nullptr, kind, refresh));
    EXPECT_EQ(kind, 262);
    EXPECT_EQ(paper.FLastStatus, TApplyStatus::Unassigned);
}

TEST(PaperTest, OversizedCanvasRecordsAreRefusedWithAMessage) {
    struct TCase {
        const char* name;
        std::function<void(TEventPacket&)> write;
        float scale;
    };
    // Sizes are judged after scaling. 1 at half scale is cut to 0, and 1200 at scale 5 becomes
    // 6000, though both stored numbers would pass at scale 1. The last two cases first make a
    // canvas, so there the record that changes its size is the one refused.
    const std::vector<TCase> cases = {
        {"NewCanvas 6000", [](TEventPacket& l) { l.PutNewCanvas(6000, 10); }, 1.0f},
        {"NewCanvas 0", [](TEventPacket& l) { l.PutNewCanvas(0, 10); }, 1.0f},
        {"NewCanvas 1 at half scale", [](TEventPacket& l) { l.PutNewCanvas(1, 10); }, 0.5f},
        {"NewCanvas 1200 at scale 5", [](TEventPacket& l) { l.PutNewCanvas(1200, 1200); }, 5.0f},
        {"CanvasSize 5001",
         [](TEventPacket& l) {
             l.PutNewCanvas(10, 10);
             l.PutCanvasSize(5001, 10, 0);
         },
         1.0f},
        {"CanvasResolution 65535",
         [](TEventPacket& l) {
             l.PutNewCanvas(10, 10);
             l.PutCanvasResolution(10, 65535);
         },
         1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSinkScope sink;
        TPaper paper;
        TStroke brush;
        TEventPacket log;
        c.write(log);
        log.FScale = c.scale;
        int kind = -1;
        bool refresh = false;
        bool goOn = true;
        int32_t cursor = 0;
        while (goOn) {
            // Noted before each call, so after the loop it is the position where the refused
            // record starts.
            cursor = log.FLog.ReadPos();
            goOn = paper.ApplyNextEvent(log, brush, nullptr, kind, refresh);
        }
        EXPECT_EQ(paper.FLastStatus, TApplyStatus::Refused);
        EXPECT_EQ(log.FLog.ReadPos(), cursor) << "the refused record stays unread";
        ASSERT_EQ(sink.FSink.FMessages.size(), 1u);
        EXPECT_EQ(sink.FSink.FMessages[0].kind, MessageKind::Error);
        if (paper.FLayers) {
            EXPECT_EQ(paper.Width(), 10 * c.scale);
        }
    }
}

TEST(PaperTest, ReplayAtHalfScaleMakesAHalfSizedCanvas) {
    TStroke source;
    penBrush(source, 0, 0, 10);
    TEventPacket log;
    log.PutNewCanvas(600, 400);
    writeStroke(log, source, {{100, 100, 1}, {300, 200, 0}});
    log.AppendEndMark();
    log.FScale = 0.5f;
    TPaper paper;
    TStroke brush;
    applyAll(paper, log, brush);
    EXPECT_EQ(paper.Width(), 300);
    EXPECT_EQ(paper.Height(), 200);
    // The brush is filled from the stroke header, where the width of 10 is scaled along with the
    // coordinates.
    EXPECT_FLOAT_EQ(brush.FWidth, 5);
    EXPECT_EQ(paper.FLastStatus, TApplyStatus::End);
}

TEST(PaperTest, RecordsBeforeTheFirstCanvasAreConsumedHarmlessly) {
    TPaper paper;
    TStroke brush;
    TEventPacket log;
    penBrush(brush, 0, 0, 3);
    // No NewCanvas comes first, so FLayers is still null while these records are applied. They
    // have to be read to their full length all the same, because leftover bytes would be taken for
    // the kind of the next record and the end record would be missed.
    log.PutAddLayer(0);
    writeStroke(log, brush, {{1, 1, 1}, {5, 5, 0}});
    log.PutFillRectangle(0, 0, 0, 5, 5, 0xFF0000);
    const TEventPoint triangle[] = {{0, 0}, {9, 0}, {0, 9}};
    log.PutErasePolygon(0, triangle, 3);
    log.PutUndoLayer(0);
    log.PutCanvasRotateLeft();
    log.AppendEndMark();
    applyAll(paper, log, brush);
    EXPECT_EQ(paper.FLastStatus, TApplyStatus::End);
    EXPECT_EQ(paper.FLayers, nullptr);
}

TEST(PaperTest, ResizeCanvasPlacesThePictureByTheAnchor) {
    struct TCase {
        int anchor;
        int x, y;  // where the old (0, 0) lands on the 200 x 100 canvas
    };
    // The new canvas is 100 wider and 20 higher. The anchor counts through a 3 x 3 grid row by
    // row: anchor 5 is column 2, row 1, so the picture moves by all of the 100 and half of the 20,
    // to (100, 10). 9 lies outside the grid and acts like 0.
    const std::vector<TCase> cases = {{0, 0, 0},    {1, 50, 0},   {2, 100, 0}, {3, 0, 10},
                                      {4, 50, 10},  {5, 100, 10}, {6, 0, 20},  {7, 50, 20},
                                      {8, 100, 20}, {9, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.anchor);
        TPaper paper;
        ASSERT_TRUE(paper.InitCanvas("NONAME", 100, 80));
        // Opposite corners get marks, so a picture that starts at the right place but is cut at
        // the far edge is noticed too.
        paper.FLayers->FillRectColor(0, 0, 0, 1, 1, 0x112233);
        paper.FLayers->FillRectColor(0, 99, 79, 1, 1, 0x445566);
        // Gives the resize an undo step to drop; the count is expected to be 0 afterwards.
        paper.FLayers->PushUndo(0);
        ASSERT_TRUE(paper.ResizeCanvas(200, 100, c.anchor));
        const TBlockImage& grid = *paper.FLayers->Block(0);
        EXPECT_EQ(grid.Width(), 200);
        EXPECT_EQ(grid.Height(), 100);
        EXPECT_EQ(grid.GetPixel(c.x, c.y) & 0xFFFFFF, 0x112233u);
        EXPECT_EQ(grid.GetPixel(c.x + 99, c.y + 79) & 0xFFFFFF, 0x445566u);
        EXPECT_EQ(paper.FComposite->Width(), 200);
        EXPECT_EQ(paper.FSelection->Width(), 200);
        EXPECT_EQ(paper.FLayers->Layer(0)->UndoCount(), 0);
    }
}

TEST(PaperTest, ShrinkingTheCanvasKeepsOnlyWhatFits) {
    TPaper paper;
    ASSERT_TRUE(paper.InitCanvas("NONAME", 100, 80));
    paper.FLayers->FillRectColor(0, 0, 0, 100, 80, 0x808080);
    // Anchor 4 takes the centre, which starts at (100 - 10) / 2 = 45 and (80 - 10) / 2 = 35. That
    // is where this black square lies, so the new canvas must be black throughout, and a shift by
    // one pixel would bring in grey.
    paper.FLayers->FillRectColor(0, 45, 35, 10, 10, 0x000000);
    ASSERT_TRUE(paper.ResizeCanvas(10, 10, 4));  // the centre 10 x 10
    const TBlockImage& grid = *paper.FLayers->Block(0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(grid.GetPixel(x, y) & 0xFFFFFF, 0u) << x << "," << y;
    // Nothing of the old picture lies beyond the new canvas in its tiles.
    EXPECT_EQ(grid.GetPixel(20, 20) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(PaperTest, RotateAndResample) {
    TPaper paper;
    ASSERT_TRUE(paper.InitCanvas("NONAME", 300, 200));
    // One marked corner is enough to tell a right turn from a left one, as a left turn would put
    // it at the bottom.
    paper.FLayers->FillRectColor(0, 0, 0, 1, 1, 0x0000FF);
    paper.RotateCanvas(true);
    EXPECT_EQ(paper.Width(), 200);
    EXPECT_EQ(paper.Height(), 300);
    // Clockwise: the top-left corner goes to the top-right.
    EXPECT_EQ(paper.FLayers->Block(0)->GetPixel(199, 0) & 0xFFFFFF, 0x0000FFu);
    paper.RotateCanvas(false);
    EXPECT_EQ(paper.Width(), 300);
    EXPECT_EQ(paper.FLayers->Block(0)->GetPixel(0, 0) & 0xFFFFFF, 0x0000FFu);

    // An even colour over the whole layer makes the result independent of how resampling weighs
    // neighbouring pixels.
    paper.FLayers->FillRectColor(0, 0, 0, 300, 200, 0x204060);
    ASSERT_TRUE(paper.ResampleCanvas(150, 100));
    EXPECT_EQ(paper.Width(), 150);
    EXPECT_EQ(paper.FLayers->Block(0)->GetPixel(75, 50) & 0xFFFFFF, 0x204060u);
    EXPECT_EQ(paper.FLayers->Layer(0)->Thumbnail().Width(), 46);
}

TEST(PaperTest, EndStrokeOnADeletedLayerChangesNothing) {
    TPaper paper;
    ASSERT_TRUE(paper.InitCanvas("NONAME", 64, 64));
    TStroke brush;
    penBrush(brush, 3, 0, 3);  // no layer 3
    // Beginning and continuing a stroke on a missing layer is allowed. The missing layer matters
    // at the end, where EndStroke returns an empty area and leaves the picture alone.
    paper.BeginStroke(brush, 5, 5, 1);
    paper.StrokeTo(brush, nullptr, 20, 20, 1);
    const std::string before = dump(paper);
    EXPECT_TRUE(paper.EndStroke(brush, nullptr).Empty());
    EXPECT_EQ(dump(paper), before);

    // A layer deleted while its stroke was open.
    paper.FLayers->AddLayer(0);
    penBrush(brush, 1, 0, 3);
    paper.BeginStroke(brush, 5, 5, 1);
    paper.StrokeTo(brush, nullptr, 20, 20, 1);
    paper.FLayers->DeleteLayer(1);
    // Taken after the deletion, so what is compared is the effect of EndStroke alone.
    const std::string after = dump(paper);
    EXPECT_TRUE(paper.EndStroke(brush, nullptr).Empty());
    EXPECT_EQ(dump(paper), after);
}

TEST(PaperTest, StrokeRecordWithoutFurtherPointsDoesNotSwallowTheNextRecord) {
    TPaper paper;
    TStroke brush;
    TEventPacket log;
    log.PutNewCanvas(32, 32);
    // No point will come to close this stroke, so the header call has to do it: free flow slot 0
    // and leave the log ready for a new kind. Otherwise the AddLayer bytes would be read as a
    // point and the layer count would stay 1.
    log.BeginStrokeRecord(brush, 3, 3, 1);
    log.EndStrokeRecord();  // N = 0
    log.PutAddLayer(1);
    log.AppendEndMark();
    applyAll(paper, log, brush);
    EXPECT_EQ(paper.FLastStatus, TApplyStatus::End);
    EXPECT_EQ(paper.FLayers->LayerCount(), 2);
    EXPECT_FALSE(paper.FLayers->Flow().SlotBusy(0));
}

TEST(PaperTest, RectanglesRepaintTheWindow) {
    TPaper paper;
    TStroke brush;
    TViewWindow window(40, 40);
    TEventPacket log;
    log.PutNewCanvas(32, 32);
    log.AppendEndMark();
    applyAll(paper, log, brush, &window);
    paper.Recompose();
    // Empties the log and puts the read cursor back to the start, so the fill is the next record
    // to be read.
    log.Clear();
    log.PutFillRectangle(0, 4, 4, 8, 8, 0x00FF00);
    int kind;
    bool refresh;
    ASSERT_TRUE(paper.ApplyNextEvent(log, brush, &window, kind, refresh));
    // refresh is false because the record has already repainted its own area in the composite and
    // the window. NewCanvas, by contrast, sets it to true.
    EXPECT_FALSE(refresh);
    EXPECT_EQ(paper.FComposite->GetPixel(6, 6) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(window.Buffer().GetPixel(6, 6) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(paper.FLayers->Layer(0)->UndoCount(), 1);

    log.PutUndoLayer(0);
    ASSERT_TRUE(paper.ApplyNextEvent(log, brush, &window, kind, refresh));
    EXPECT_FALSE(refresh);
    EXPECT_EQ(window.Buffer().GetPixel(6, 6) & 0xFFFFFF, 0xFFFFFFu);
}

// Live drawing (the stroke operations called directly while the records are
// written) and a replay of those records give the same picture.
TEST(PaperTest, ReplayOfTheRecordsGivesThePictureDrawnLive) {
    TPaper live;
    TEventPacket log;
    TStroke brush;
    ASSERT_TRUE(live.InitCanvas("NONAME", 96, 80));
    log.PutNewCanvas(96, 80);
    live.FLayers->AddLayer(1);
    log.PutAddLayer(1);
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
            // 307/1024 is a whole number of pressure steps and the start position is in whole
            // pixels, so both survive storing unchanged.
            live.BeginStroke(brush, x, y, 307.0f / 1024.0f);
            log.BeginStrokeRecord(brush, x, y, 307.0f / 1024.0f);
            for (int i = 0; i < 12; ++i) {
                x += 4.5f;
                y += (i % 3) * 2.0f;
                // Records hold whole pixels and pressure in 1/1024 steps; live
                // drawing that is to match its replay passes the same values.
                const float raw = i == 11 ? 0.0f : 0.4f + 0.05f * i;
                // For i = 0 the raw 0.4 gives 409.6 steps, cut to 409. Without this cut the live
                // stroke would use a slightly higher pressure than its replay, and the pixels
                // could differ.
                const float p = static_cast<float>(static_cast<int>(raw * 1024.0f)) / 1024.0f;
                // x moves by 4.5 at a time, so every second position has half a pixel, which the
                // record drops. The casts drop it for the live stroke as well.
                live.StrokeTo(brush, nullptr, static_cast<int>(x), static_cast<int>(y), p);
                log.AddStrokePoint(brush, x, y, p);
            }
            live.EndStroke(brush, nullptr);
            log.EndStrokeRecord();
        }
    }
    // The FillRectangle record pushes an undo step by itself, so the live side has to do this by
    // hand; dump compares the undo counts.
    live.FLayers->PushUndoRect(0, 10, 10, 20, 20);
    live.FLayers->FillRectColor(0, 10, 10, 20, 20, 0xAA5500);
    log.PutFillRectangle(0, 10, 10, 20, 20, 0xAA5500);
    penBrush(brush, 1, 0x0000FF, 2);
    live.DrawLineStroke(brush, nullptr, 0, 79, 95, 0);
    log.PutLineStroke(brush, 0, 79, 95, 0);
    log.AppendEndMark();

    TPaper replayed;
    TStroke member;
    applyAll(replayed, log, member);
    EXPECT_EQ(replayed.FLastStatus, TApplyStatus::End);
    EXPECT_EQ(dump(replayed), dump(live));
}

// A sequence touching every kind of record, applied in three parts, with the
// dump after each part compared with the one kept in the test data.
TEST(PaperTest, RecordSequenceMatchesTheKeptDump) {
    TEventPacket log;
    TStroke brush;
    TPaper paper;
    TStroke member;
    std::string actual;
    auto applyPart = [&](const char* title) {
        // The parts share one paper and one log, so each dump builds on the state the part before
        // it left. A difference in an early part can carry on into later ones, which makes the
        // first part that differs the place to look.
        applyAll(paper, log, member);
        actual += std::string("== ") + title + "\n" + dump(paper);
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
    // Two vertices enclose no area; the kept dump fixes what such a record leaves on the layer.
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
    // The copy makes five layers, so index 4 exists for MoveLayer. MergeDown brings them back to
    // four, and ClearLayer(3) then addresses the top one.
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

    // The canvas goes from 120 x 90 to 140 x 100 and then to 70 x 50. The right turn makes it 50 x
    // 70 and the left turn brings back 70 x 50, with the flips and the half turn applied in
    // between.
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
    EXPECT_EQ(paper.FLastStatus, TApplyStatus::End);

    const std::string expectedPath =
        std::string(QUILLORA_TEST_DATA) + "/document/record_sequence.txt";
    // After an intended change of the pixels, QUILLORA_WRITE_DUMPS=1 writes
    // the dump anew (review the difference before keeping it).
    if (std::getenv("QUILLORA_WRITE_DUMPS") != nullptr) std::ofstream(expectedPath) << actual;
    // Read after the optional write, so a run with QUILLORA_WRITE_DUMPS set compares the dump with
    // the file it has just written. A run without it does the real check.
    const std::string expected = readText(expectedPath);
    EXPECT_EQ(actual, expected) << "dump of " << expectedPath;
}

// In a shared picture the members' strokes run at the same time on their own
// layers, each with its own brush and flow slot; interleaving them gives the
// same layers as drawing them one after the other.
TEST(PaperTest, InterleavedMemberStrokesMatchStrokesDrawnOneAfterTheOther) {
    auto makePaper = [](TPaper& paper) {
        ASSERT_TRUE(paper.InitCanvas("NONAME", 80, 60));
        paper.FLayers->Flow().SetSlotCount(4);
        paper.FLayers->AddLayer(0);
        paper.FLayers->AddLayer(0);
        paper.SetNetMode(1);
        paper.SetMemberCount(3);
    };
    TEventPacket logs[2];
    TStroke source;
    penBrush(source, 1, 0xFF0000, 5);
    logs[0].PutSelectLayer(1);
    writeStroke(logs[0], source, {{5, 5, 0.5f}, {30, 20, 1}, {60, 40, 1}, {70, 50, 0}});
    source.SetKind(kBrushWatercolour);
    source.SetLayer(2);
    source.SetColor(0x0000FF);
    logs[1].PutSelectLayer(2);
    writeStroke(logs[1], source, {{70, 5, 0.5f}, {40, 25, 1}, {20, 45, 0.7f}, {5, 55, 0}});

    TPaper interleaved;
    makePaper(interleaved);
    TStroke brushes[2];
    int kind;
    bool refresh;
    // Each log takes 5 calls: SelectLayer, the stroke header and three points. The logs advance by
    // one call in turn, so both strokes are open together, and the remaining steps find no record
    // to read.
    for (int step = 0; step < 20; ++step)
        for (int member = 0; member < 2; ++member)
            interleaved.ApplyNextEvent(logs[member], brushes[member], nullptr, kind, refresh);
    EXPECT_EQ(interleaved.FLayers->Active(), 2) << "the local active layer stays";

    TPaper sequential;
    makePaper(sequential);
    TStroke brush;
    for (auto& log : logs) {
        // The interleaved run has read the logs to their ends, and the same records are needed
        // again from the start.
        log.FLog.RewindRead();
        applyAll(sequential, log, brush);
    }
    EXPECT_EQ(dump(interleaved), dump(sequential));
    // Guards against a match of two untouched pictures: layer 1 has to show its stroke.
    EXPECT_NE(gridHash(*interleaved.FLayers->Block(1)), gridHash(*interleaved.FLayers->Block(0)));
}

TEST(PaperTest, PreviewAndShiftedComposite) {
    TPaper paper;
    ASSERT_TRUE(paper.InitCanvas("NONAME", 100, 60));
    // Without a preview window the preview holds nothing and costs nothing.
    EXPECT_FALSE(paper.FPreviewClean->HasSurface());
    paper.RefreshPreview();
    EXPECT_FALSE(paper.FPreviewClean->HasSurface());
    // Once the preview has a size, RefreshPreview fills it. At 50 x 30 it shows the canvas at half
    // scale, so preview column 45 stands for canvas column 90, in the white half.
    paper.FPreviewClean->SetSize(50, 30);
    paper.FLayers->FillRectColor(0, 0, 0, 50, 60, 0x000000);
    paper.Recompose();
    paper.RefreshPreview();
    EXPECT_EQ(paper.FPreviewClean->GetPixel(5, 10) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(paper.FPreviewClean->GetPixel(45, 10) & 0xFFFFFF, 0xFFFFFFu);

    // Shows layer 0 moved 30 pixels to the right: black covers columns 30 to 79 of the composite
    // instead of 0 to 49. The layer itself isn't moved, as the plain Recompose afterwards puts
    // black back at column 10.
    paper.RecomposeOffset(0, 30, 0);
    EXPECT_EQ(paper.FComposite->GetPixel(10, 10) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(paper.FComposite->GetPixel(40, 10) & 0xFFFFFF, 0x000000u);
    paper.Recompose();
    EXPECT_EQ(paper.FComposite->GetPixel(10, 10) & 0xFFFFFF, 0x000000u);
}
