// A record whose application runs out of memory is refused with a message
// and leaves the picture as it was; the program goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "brush/Stroke.h"
#include "document/Document.h"
#include "document/Texts.h"
#include "platform/MessageSink.h"

namespace {

// Failure injection for this test program: once armed, the given number of
// allocations of a mask tile or more succeed and the next one fails (once:
// a large request that does not fit, after which memory is there again).
std::atomic<int> gBigAllocationsLeft{-1};
// The limit itself counts: a request of 4096 bytes is numbered and can fail, one of 4095 bytes
// passes whatever the counter holds.
constexpr std::size_t kBigAllocation = 4096;

// The destructor disarms even when the failure has not struck, so the checks after the scope can
// allocate freely. Scopes do not nest: the end of an inner one would disarm the outer one too.
struct TFailScope {
    explicit TFailScope(int allowed) { gBigAllocationsLeft = allowed; }
    ~TFailScope() { gBigAllocationsLeft = -1; }
};

}  // namespace

// Replaces the allocator of the whole program, the test library included, so it has to stand
// outside the unnamed namespace.
void* operator new(std::size_t size) {
    if (size >= kBigAllocation) {
        // Armed with 1, the first large request takes the counter from 1 to 0 and goes on; the
        // second takes it from 0 to -1 and throws. From then on the counter is negative and the
        // loop is not entered.
        int left = gBigAllocationsLeft.load();
        while (left >= 0) {
            // A failed exchange loads the current value into left, so the loop tests that value
            // again and no two threads use up the same count.
            if (gBigAllocationsLeft.compare_exchange_weak(left, left - 1)) {
                if (left == 0) throw std::bad_alloc();
                break;
            }
        }
    }
    // malloc(0) may return null, which would look like exhausted memory here, so an empty request
    // asks for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Must stay paired with the malloc above; free accepts null, as delete requires.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

class TSinkScope {
public:
    // FSink is built before this body runs and destroyed after the destructor body, so the
    // registered pointer is valid for as long as it is set.
    TSinkScope() { SetMessageSink(&FSink); }
    ~TSinkScope() { SetMessageSink(nullptr); }
    TMemoryMessageSink FSink;
};

// Everything of the picture a record can change.
std::string pictureState(const TDocument& document) {
    std::string out = std::to_string(document.Width()) + "x" + std::to_string(document.Height());
    const TLayerStack& layers = *document.FLayers;
    out += " paper " + std::to_string(layers.PaperColor()) + " active " +
           std::to_string(layers.Active());
    // The exclusive or followed by a multiplication makes the hash depend on the order of the
    // pixels, so two swapped pixels show as well. One hash runs through all layers, wrapping at 64
    // bits.
    uint64_t hash = 1469598103934665603ull;
    for (int i = 0; i <= layers.Top(); ++i) {
        const TLayer& layer = *layers.Layer(i);
        // The undo count is part of the state, so a refused record that left an undo step behind
        // would be noticed even with equal pixels.
        out += " [" + std::to_string(layer.Mode()) + " " + std::to_string(layer.Opacity()) + " " +
               std::to_string(layer.UndoCount()) + "]";
        for (int y = 0; y < document.Height(); ++y)
            for (int x = 0; x < document.Width(); ++x)
                hash = (hash ^ layer.Grid().GetPixel(x, y)) * 1099511628211ull;
    }
    return out + " " + std::to_string(hash);
}

// Applies its own records to the end, so the read position then stands where the next record will
// be written.
void startPicture(TDocument& document, TEventLog& log, TStroke& brush) {
    log.PutNewCanvas(300, 200);
    log.PutFillRectangle(0, 0, 0, 300, 200, 0x204060);
    log.PutAddLayer(1);
    log.PutFillRectangle(1, 50, 50, 100, 100, 0x102030);
    int kind = 0;
    bool refresh = false;
    while (log.FLog.Remaining() > 0) document.ApplyNextEvent(log, brush, nullptr, kind, refresh);
}

struct TCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*write)(TEventLog& log, TStroke& brush);
};

const TCase kCases[] = {
    {"fill whole layer", [](TEventLog& l, TStroke&) { l.PutFillRectangle(0, 0, 0, 300, 200, 7); }},
    {"negate", [](TEventLog& l, TStroke&) { l.PutLayerNegaPosi(0); }},
    {"canvas size", [](TEventLog& l, TStroke&) { l.PutCanvasSize(600, 400, AnchorCentre); }},
    {"resample", [](TEventLog& l, TStroke&) { l.PutCanvasResolution(150, 100); }},
    {"merge down", [](TEventLog& l, TStroke&) { l.PutMergeDown(1); }},
    {"whole picture flip", [](TEventLog& l, TStroke&) { l.PutCanvasHFlip(); }},
    {"stroke",
     [](TEventLog& l, TStroke& brush) {
         brush.SetKind(kBrushPen);
         brush.SetLayer(0);
         brush.SetWidth(20);
         brush.SetColor(0xFF0000);
         l.BeginStrokeRecord(brush, 10, 10, 1);
         l.AddStrokePoint(brush, 250, 150, 1);
         l.AddStrokePoint(brush, 30, 180, 1);
         l.EndStrokeRecord();
     }},
};

TEST(RecordMemoryTest, ARecordThatRunsOutOfMemoryIsRefusedAndChangesNothing) {
    for (const TCase& c : kCases) {
        int refusals = 0;
        // With 0 the first large allocation fails, with 40 the forty-first; the steps between
        // strike at different stages of a record.
        for (int allowed : {0, 1, 3, 10, 40}) {
            SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(allowed));
            TSinkScope sink;
            TDocument document;
            TEventLog log;
            TStroke brush;
            startPicture(document, log, brush);
            const std::string before = pictureState(document);
            const int32_t recordStart = log.FLog.ReadPos();
            c.write(log, brush);
            int kind = 0;
            bool refresh = false;
            bool refused = false;
            {
                TFailScope fail(allowed);
                // Stops at the first refusal. The failure strikes once, so another call could
                // apply the same record and overwrite the refused status.
                while (log.FLog.Remaining() > 0 && !refused) {
                    document.ApplyNextEvent(log, brush, nullptr, kind, refresh);
                    refused = document.FLastStatus == TApplyStatus::Refused;
                }
            }
            if (!refused) continue;  // it fitted in that many allocations
            ++refusals;
            EXPECT_EQ(pictureState(document), before);
            // Asserted, because the next line reads element 0.
            ASSERT_EQ(sink.FSink.FMessages.size(), 1u);
            EXPECT_EQ(sink.FSink.FMessages[0].text, Text(TTextId::MsgOutOfMemory));
            // A change of size that was refused halfway must not leave a composite of the new
            // width.
            EXPECT_EQ(document.FComposite->Width(), document.Width());
            // Offline, nothing of a refused record is consumed (a stroke is
            // read past whole, and its layer was never touched).
            if (std::string(c.name) != "stroke") {
                EXPECT_EQ(log.FLog.ReadPos(), recordStart);
            }
            EXPECT_FALSE(log.FInStroke);
        }
        // Without this, a case that fitted into every allowance would pass with none of its checks
        // run.
        EXPECT_GT(refusals, 0) << c.name;
    }
}

TEST(RecordMemoryTest, ARefusedRecordAppliesLaterLikeOneThatNeverFailed) {
    TSinkScope sink;
    TDocument failing, clean;
    TEventLog failingLog, cleanLog;
    TStroke brush;
    startPicture(failing, failingLog, brush);
    startPicture(clean, cleanLog, brush);
    failingLog.PutLayerNegaPosi(0);
    cleanLog.PutLayerNegaPosi(0);
    int kind = 0;
    bool refresh = false;
    {
        // Two large allocations succeed and the third fails, in the middle of the record.
        TFailScope fail(2);
        EXPECT_FALSE(failing.ApplyNextEvent(failingLog, brush, nullptr, kind, refresh));
    }
    EXPECT_EQ(failing.FLastStatus, TApplyStatus::Refused);
    // The refused record is still unread, so this call outside the scope takes the same one again.
    EXPECT_TRUE(failing.ApplyNextEvent(failingLog, brush, nullptr, kind, refresh));
    EXPECT_TRUE(clean.ApplyNextEvent(cleanLog, brush, nullptr, kind, refresh));
    EXPECT_EQ(pictureState(failing), pictureState(clean));
    // The undo step of the applied record undoes it on both.
    failingLog.PutUndoLayer(0);
    cleanLog.PutUndoLayer(0);
    failing.ApplyNextEvent(failingLog, brush, nullptr, kind, refresh);
    clean.ApplyNextEvent(cleanLog, brush, nullptr, kind, refresh);
    EXPECT_EQ(pictureState(failing), pictureState(clean));
}

}  // namespace
