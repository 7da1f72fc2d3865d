// The change notices the interpreter gathers for one record: what a window
// showing the picture is told to redraw or reread, each thing once.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "brush/Stroke.h"
#include "document/CanvasObserver.h"
#include "document/Document.h"
#include "document/EventLog.h"
#include "layers/LayerStack.h"
#include "tests/document/TwoLayerDocument.h"

namespace {

// Writes each notice as a short word, in the order the changes report them.
class TRecordingObserver : public TCanvasObserver {
public:
    // Kept in the order Flush reports them, because the expected texts compare that order as well
    // as the words. The list only grows here, so the reader has to empty it between flushes.
    std::vector<std::string> FNotices;

    // The rectangle is dropped, so a case can show that some area was reported but not which one.
    void CanvasRectChanged(const TCanvasRect&) override { FNotices.push_back("rect"); }
    void PictureChanged() override { FNotices.push_back("picture"); }
    // Both sides go into the word, so a rotation that fails to swap them shows up in the text:
    // width 20 and height 10 give "size 20x10".
    void CanvasSizeChanged(int width, int height) override {
        FNotices.push_back("size " + std::to_string(width) + "x" + std::to_string(height));
    }
    void LayerListChanged() override { FNotices.push_back("layers"); }
    void LayerAttributesChanged(int layer) override {
        FNotices.push_back("attributes " + std::to_string(layer));
    }
    void LayerThumbnailChanged(int layer) override {
        FNotices.push_back("thumbnail " + std::to_string(layer));
    }
    void ActiveLayerChanged(int layer) override {
        FNotices.push_back("active " + std::to_string(layer));
    }
    // The member is dropped as well, so changes of two different brush members in one flush would
    // both read "brush" and trip the duplicate check in noticesOf.
    void BrushChanged(int member) override { FNotices.push_back("brush"); }
    void SelectionChanged() override { FNotices.push_back("selection"); }
    void ReplayProgressChanged(float) override { FNotices.push_back("progress"); }
    void CaptionChanged() override { FNotices.push_back("caption"); }
};

// The separator goes before each word but the first, so an empty list gives an empty text and a
// single word stands bare. With ", " the words "layers" and "active 2" become "layers, active 2".
std::string joined(const std::vector<std::string>& words, const char* separator) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) text += (i == 0 ? "" : separator) + words[i];
    return text;
}

void lineBrush(TStroke& brush) {
    brush.SetKind(kBrushPen);
    // The stroke cases expect "thumbnail 1" because of this layer; changing it means changing
    // their texts.
    brush.SetLayer(1);
    brush.SetColor(0x804020);
    brush.SetWidth(3);
    brush.SetMin(50);
    brush.SetGamma(1);
    brush.SetIfSize(true);
}

// Applies the log call by call (a stroke takes one call per point), flushing
// the changes after each: the notices of one call ("-" for none), then " | "
// and the next.
std::string noticesOf(TDocument& document, TEventLog& log) {
    TRecordingObserver observer;
    // The brush, the kind and the refresh flag live outside the loop because ApplyNextEvent takes
    // them by reference and a stroke is spread over several calls, which must all see the same
    // objects.
    TStroke brush;
    std::vector<std::string> steps;
    int kind = -1;
    bool refresh = false;
    // An open stroke keeps the loop going even when no bytes remain to be read.
    while (log.FLog.Remaining() > 0 || log.FInStroke) {
        const int32_t before = log.FLog.ReadPos();
        if (!document.ApplyNextEvent(log, brush, nullptr, kind, refresh)) break;
        // A call that succeeds without moving the read position would otherwise repeat for ever.
        // Both breaks come before the flush, so such a call adds no step to the text.
        if (log.FLog.ReadPos() == before) break;
        observer.FNotices.clear();
        document.FChanges.Flush(&observer);
        // adjacent_find sees only equal neighbours, so the check needs sorted words: "rect,
        // thumbnail 1, rect" has its two "rect" side by side only after sorting. Sorting a copy
        // leaves the reported order intact for the returned text.
        std::vector<std::string> sorted = observer.FNotices;
        std::sort(sorted.begin(), sorted.end());
        // This has to be an EXPECT: the fatal ASSERT forms return without a value and do not
        // compile in a function that returns a string.
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
            << "reported twice in one step: " << joined(observer.FNotices, ", ");
        // The "-" holds the place of a silent call, so the text also shows how many calls were
        // made and which of them reported something.
        steps.push_back(observer.FNotices.empty() ? "-" : joined(observer.FNotices, ", "));
    }
    return joined(steps, " | ");
}

}  // namespace

// Every record reports what it changed, in a picture of its own and in a
// shared one (where the records of the layer structure and the whole picture
// are read past and report nothing). The whole-picture repaint that follows
// the refresh flag belongs to the caller and is not part of these notices.
TEST(ChangeNoticesTest, EachRecordReportsWhatItChanged) {
    // The brush and the triangle are captured by reference in the cases below, so they must stay
    // alive until the last case has been written to a log.
    TStroke brush;
    lineBrush(brush);
    const TEventPoint triangle[] = {{2, 2}, {30, 4}, {10, 25}};
    struct TCase {
        // A record that is read past in a shared picture still takes one call, so its expected
        // text is "-" and not an empty string, which would mean that no step completed.
        const char* name;
        std::function<void(TEventLog&)> write;
        const char* offline;
        const char* shared;
    };
    const std::vector<TCase> cases = {
        {"BrushStroke",
         [&](TEventLog& l) {
             // Three points make three steps: nothing for the first at (3, 3), "rect" for the
             // second, and the thumbnail with the last rectangle for the third. EndStrokeRecord
             // adds no step of its own.
             l.BeginStrokeRecord(brush, 3, 3, 1);
             l.AddStrokePoint(brush, 20, 15, 1);
             l.AddStrokePoint(brush, 35, 25, 0);
             l.EndStrokeRecord();
         },
         "- | rect | thumbnail 1, rect", "- | rect | thumbnail 1, rect"},
        {"LineStroke", [&](TEventLog& l) { l.PutLineStroke(brush, 2, 2, 35, 25); },
         "thumbnail 1, rect", "thumbnail 1, rect"},
        {"AddLayer", [](TEventLog& l) { l.PutAddLayer(1); }, "layers, active 2", "-"},
        {"DeleteLayer", [](TEventLog& l) { l.PutDeleteLayer(0); }, "layers", "-"},
        {"CombineVisible", [](TEventLog& l) { l.PutCombineVisible(); }, "layers", "-"},
        {"DuplicateLayer", [](TEventLog& l) { l.PutDuplicateLayer(0); }, "layers, active 2", "-"},
        {"MoveLayer", [](TEventLog& l) { l.PutMoveLayer(0, 1); }, "layers, active 1", "-"},
        {"MergeDown", [](TEventLog& l) { l.PutMergeDown(1); }, "layers", "-"},
        {"MergeDown of the bottom layer", [](TEventLog& l) { l.PutMergeDown(0); }, "-", "-"},
        {"SelectLayer", [](TEventLog& l) { l.PutSelectLayer(1); }, "active 1", "-"},
        {"SetLayerVisible", [](TEventLog& l) { l.PutSetLayerVisible(1, false); }, "attributes 1",
         "attributes 1"},
        {"SetLayerVisible as it is", [](TEventLog& l) { l.PutSetLayerVisible(1, true); }, "-", "-"},
        {"SetLayerOpacity", [](TEventLog& l) { l.PutSetLayerOpacity(1, 90); }, "attributes 1",
         "attributes 1"},
        {"SetLayerMode", [](TEventLog& l) { l.PutSetLayerMode(1, LayerModeAdd); }, "attributes 1",
         "attributes 1"},
        {"SoloVisible of a hidden layer",
         [](TEventLog& l) {
             // With layer 1 hidden first, the solo has to change both layers, so the second step
             // names 0 and 1.
             l.PutSetLayerVisible(1, false);
             l.PutSoloVisible(1);
         },
         "attributes 1 | attributes 0, attributes 1", "attributes 1 | attributes 0, attributes 1"},
        {"UndoLayer", [](TEventLog& l) { l.PutUndoLayer(1); }, "thumbnail 1, rect",
         "thumbnail 1, rect"},
        {"LayerUpsideDown", [](TEventLog& l) { l.PutLayerUpsideDown(1); }, "thumbnail 1",
         "thumbnail 1"},
        {"LayerMirror", [](TEventLog& l) { l.PutLayerMirror(1); }, "thumbnail 1", "thumbnail 1"},
        {"LayerRotate180", [](TEventLog& l) { l.PutLayerRotate180(1); }, "thumbnail 1",
         "thumbnail 1"},
        {"LayerNegaPosi", [](TEventLog& l) { l.PutLayerNegaPosi(1); }, "thumbnail 1",
         "thumbnail 1"},
        {"ClearLayer", [](TEventLog& l) { l.PutClearLayer(1); }, "thumbnail 1", "thumbnail 1"},
        {"ClearLayer of no layer", [](TEventLog& l) { l.PutClearLayer(7); }, "-", "-"},
        {"OffsetLayer", [](TEventLog& l) { l.PutOffsetLayer(1, 3, -2); }, "thumbnail 1",
         "thumbnail 1"},
        {"EraseRectangle", [](TEventLog& l) { l.PutEraseRectangle(1, 5, 5, 8, 8); },
         "thumbnail 1, rect", "thumbnail 1, rect"},
        {"FillRectangle", [](TEventLog& l) { l.PutFillRectangle(1, 1, 1, 6, 6, 0x0000FF); },
         "thumbnail 1, rect", "thumbnail 1, rect"},
        {"ForgetLayerUndo", [](TEventLog& l) { l.PutForgetLayerUndo(1); }, "-", "-"},
        {"FillSelection", [](TEventLog& l) { l.PutFillSelection(1, 0x00FF00); }, "thumbnail 1",
         "thumbnail 1"},
        {"ErasePolygon", [&](TEventLog& l) { l.PutErasePolygon(1, triangle, 3); },
         "thumbnail 1, rect, selection", "thumbnail 1, rect, selection"},
        {"FillPolygonColor", [&](TEventLog& l) { l.PutFillPolygonColor(1, 0x00FFFF, triangle, 3); },
         "thumbnail 1, rect, selection", "thumbnail 1, rect, selection"},
        // A new canvas keeps layer 0 active.
        {"NewCanvas", [](TEventLog& l) { l.PutNewCanvas(20, 10); },
         "size 20x10, layers, picture, selection, caption", "-"},
        {"PaperColor", [](TEventLog& l) { l.PutPaperColor(0x123456); }, "-", "-"},
        {"CanvasSize", [](TEventLog& l) { l.PutCanvasSize(50, 40, AnchorCentre); },
         "size 50x40, thumbnail 0, thumbnail 1, picture, selection", "-"},
        {"CanvasResolution", [](TEventLog& l) { l.PutCanvasResolution(20, 15); },
         "size 20x15, thumbnail 0, thumbnail 1, picture, selection", "-"},
        {"CanvasRotateRight", [](TEventLog& l) { l.PutCanvasRotateRight(); },
         "size 30x40, thumbnail 0, thumbnail 1, picture, selection", "-"},
        {"CanvasRotateLeft", [](TEventLog& l) { l.PutCanvasRotateLeft(); },
         "size 30x40, thumbnail 0, thumbnail 1, picture, selection", "-"},
        {"ForgetUndo", [](TEventLog& l) { l.PutForgetUndo(); }, "-", "-"},
        // The whole-picture edits leave hidden layers as they are.
        {"CanvasVFlip with a hidden layer",
         [](TEventLog& l) {
             // Hiding layer 0 leaves "thumbnail 1" as the only notice of the flip, while
             // CanvasHFlip below, with both layers shown, reports both. In a shared picture the
             // hiding still applies and only the flip is read past.
             l.PutSetLayerVisible(0, false);
             l.PutCanvasVFlip();
         },
         "attributes 0 | thumbnail 1", "attributes 0 | -"},
        {"CanvasHFlip", [](TEventLog& l) { l.PutCanvasHFlip(); }, "thumbnail 0, thumbnail 1", "-"},
        {"CanvasRotate180", [](TEventLog& l) { l.PutCanvasRotate180(); },
         "thumbnail 0, thumbnail 1", "-"},
        {"CanvasNegaPosi", [](TEventLog& l) { l.PutCanvasNegaPosi(); }, "thumbnail 0, thumbnail 1",
         "-"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (TNetMode netMode : {TNetMode::Offline, TNetMode::Networked}) {
            const bool shared = netMode == TNetMode::Networked;
            SCOPED_TRACE(shared ? "shared" : "offline");
            // A new document and log for each mode keep one run from changing the next; after
            // NewCanvas, for example, the picture would no longer be the two-layer one.
            TDocument document;
            makeTwoLayerDocument(document, netMode);
            // Changes left over from building the document would otherwise come out with the first
            // step's flush.
            document.FChanges.Clear();
            TEventLog log;
            c.write(log);
            EXPECT_EQ(noticesOf(document, log), shared ? c.shared : c.offline);
            // noticesOf stops early when a record is refused or does not advance, so matching text
            // alone does not prove that the log was read to its end. This must follow the call
            // above, which does the reading.
            EXPECT_EQ(log.FLog.Remaining(), 0) << "the records are consumed";
        }
    }
}

// The first record of a replay makes the canvas: it reports the new size,
// the layer list, the active layer, the selection and the untitled caption.
TEST(ChangeNoticesTest, TheFirstCanvasReportsEverythingAWindowShows) {
    // The document starts without a canvas, so "active 0" is reported here, unlike in the
    // NewCanvas case above, where layer 0 was already active.
    TDocument document;
    TEventLog log;
    log.PutNewCanvas(64, 48);
    EXPECT_EQ(noticesOf(document, log),
              "size 64x48, layers, active 0, picture, selection, caption");
    EXPECT_EQ(document.FName, TDocument::UntitledName);
}

// A refused canvas size and the records before the first canvas change
// nothing and report nothing.
TEST(ChangeNoticesTest, RecordsThatChangeNothingReportNothing) {
    TDocument document;
    TEventLog log;
    log.PutAddLayer(LayerModeMultiply);
    log.PutFillRectangle(0, 0, 0, 5, 5, 0xFF0000);
    log.PutCanvasRotateRight();
    // Three dashes mean that each record was accepted and read past, not refused: a refusal would
    // have ended the text early.
    EXPECT_EQ(noticesOf(document, log), "- | - | -");

    TEventLog refused;
    refused.PutNewCanvas(TDocument::MaxCanvasSide + 1, 10);
    TRecordingObserver observer;
    TStroke brush;
    int kind = -1;
    bool refresh = false;
    // Called directly because noticesOf breaks off at a false return without flushing, and would
    // hide any change gathered before the refusal.
    EXPECT_FALSE(document.ApplyNextEvent(refused, brush, nullptr, kind, refresh));
    document.FChanges.Flush(&observer);
    EXPECT_TRUE(observer.FNotices.empty()) << joined(observer.FNotices, ", ");
}
