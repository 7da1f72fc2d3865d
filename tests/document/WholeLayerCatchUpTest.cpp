// A member's whole-layer record (an inversion, a flip, the half turn, an
// offset, a fill of the layer, a clear, an undo) costs far more than an
// update cycle may spend on a large canvas, so a shared picture works the
// new layer out a few rows per slice into a private copy and swaps it in
// whole, and composites what changed a band per slice. Whatever the slices
// (the clock and the budget), every copy must end with the layers, the undo
// steps and the composite that applying each record at once gives, tile for
// tile; while a record is being worked out the layer shows nothing of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "document/CanvasState.h"
#include "document/EventLog.h"
#include "layers/Layer.h"
#include "tests/document/FakePeers.h"
#include "tests/document/LogBytes.h"
#include "tests/document/PixelHash.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kMembers = 3;

// A clock that moves `FStep` milliseconds every time it is read.
class TTickingClock : public TClock {
public:
    explicit TTickingClock(uint32_t step) : FStep(step) {}
    uint32_t FNow = 1000;
    uint32_t FStep;
    uint32_t Now() override { return FNow += FStep; }
};

struct TPeers : TFakePeers {
    TPeers() { FConnected = kMembers; }
};

template <typename Put>
Bytes record(Put&& put) {
    TEventLog log;
    put(log);
    return logBytes(log);
}

// Every tile of a grid as it is stored: which slots hold a tile and all of
// its 32-bit pixels, those beyond the canvas's edge included, so that a
// tile kept where the edit frees it (or the other way round) shows too.
uint64_t tileHash(const TColourGrid& grid) {
    uint64_t hash = 1469598103934665603ull;
    const auto mix = [&](uint64_t value) {
        hash ^= value;
        hash *= 1099511628211ull;
    };
    mix(grid.DefaultColor());
    for (int ty = 0; ty <= grid.LastTileY(); ++ty)
        for (int tx = 0; tx <= grid.LastTileX(); ++tx) {
            const TPixelBuffer* tile = grid.GetTile(tx, ty);
            mix(tile != nullptr);
            if (tile == nullptr) continue;
            for (int y = 0; y < kTileSide; ++y)
                for (int x = 0; x < kTileSide; ++x) mix(tile->GetPixel(x, y));
        }
    return hash;
}

// A layer with all its undo steps, and the composite.
std::vector<std::string> pictureTiles(const TDocument& document) {
    std::vector<std::string> lines;
    const TLayerStack& layers = *document.FLayers;
    for (int k = 0; k < layers.LayerCount(); ++k) {
        const TLayer& layer = *layers.Layer(k);
        std::string line =
            "layer " + std::to_string(k) + " " + std::to_string(tileHash(layer.Grid()));
        line += " undo " + std::to_string(layer.UndoCount());
        for (int step = 0; step < layer.UndoCount(); ++step) {
            const int ring = layer.UndoTop() - step;
            const TPixelRect rect = layer.UndoRect(ring);
            line += " [" + std::to_string(rect.x) + "," + std::to_string(rect.y) + " " +
                    std::to_string(rect.w) + "x" + std::to_string(rect.h) + " " +
                    std::to_string(tileHash(layer.UndoSnapshot(ring))) + "]";
        }
        lines.push_back(line);
    }
    lines.push_back("composite " + std::to_string(pixelHash(*document.FComposite)));
    return lines;
}

struct TSize {
    int width, height;
};
// Sides that end inside a tile, and sides that are whole tiles, so that the
// last tile row and column lie wholly beyond the canvas.
constexpr TSize kSizes[] = {{300, 200}, {256, 192}};

// Member 1 paints its layer first: a polygon of stripes (every tile crossed
// by edges), a rectangle, blank tiles left at the bottom right; member 2
// paints its own.
std::vector<Bytes> painting(const TSize& size) {
    std::vector<TEventPoint> stripes;
    for (int i = 0; i < 40; ++i)
        stripes.push_back({i * (size.width - 1) / 40, i % 2 == 0 ? 0 : size.height * 2 / 3});
    return {
        record([&](TEventLog& l) {
            l.PutFillPolygonColor(1, 0x4080C0, stripes.data(), static_cast<int>(stripes.size()));
        }),
        record([](TEventLog& l) { l.PutFillRectangle(1, 30, 40, 70, 50, 0x20A020); }),
    };
}

struct TKindCase {
    const char* name;
    std::vector<Bytes> records;  // member 1's, after the painting
    bool stepped;                // the layer is worked out over several slices
};

std::vector<TKindCase> kindCases(const TSize& size) {
    const int w = size.width, h = size.height;
    return {
        {"invert", {record([](TEventLog& l) { l.PutLayerNegaPosi(1); })}, true},
        {"mirror", {record([](TEventLog& l) { l.PutLayerMirror(1); })}, true},
        {"upside down", {record([](TEventLog& l) { l.PutLayerUpsideDown(1); })}, true},
        {"half turn", {record([](TEventLog& l) { l.PutLayerRotate180(1); })}, true},
        {"offset", {record([](TEventLog& l) { l.PutOffsetLayer(1, 37, -23); })}, true},
        {"offset by whole tiles",
         {record([](TEventLog& l) { l.PutOffsetLayer(1, -64, 128); })},
         true},
        {"offset off the canvas",
         {record([&](TEventLog& l) { l.PutOffsetLayer(1, w, 0); })},
         false},
        {"fill of the layer",
         {record([](TEventLog& l) { l.PutFillSelection(1, 0x123456); })},
         true},
        {"fill rectangle",
         {record([&](TEventLog& l) { l.PutFillRectangle(1, -10, 5, w + 20, h - 20, 0x654321); })},
         true},
        {"fill rectangle in white",
         {record([&](TEventLog& l) { l.PutFillRectangle(1, 0, 0, w, h, 0xFFFFFF); })},
         true},
        {"erase rectangle",
         {record([&](TEventLog& l) { l.PutEraseRectangle(1, 0, 0, w, h); })},
         true},
        {"clear", {record([](TEventLog& l) { l.PutClearLayer(1); })}, false},
        {"inversions undone",
         {record([](TEventLog& l) { l.PutLayerNegaPosi(1); }),
          record([](TEventLog& l) { l.PutLayerMirror(1); }),
          record([](TEventLog& l) { l.PutUndoLayer(1); }),
          record([](TEventLog& l) { l.PutUndoLayer(1); }),
          record([](TEventLog& l) { l.PutUndoLayer(1); })},
         true},
        {"undo steps forgotten",
         {record([](TEventLog& l) { l.PutLayerRotate180(1); }),
          record([](TEventLog& l) { l.PutForgetLayerUndo(1); }),
          record([](TEventLog& l) { l.PutLayerNegaPosi(1); })},
         true},
    };
}

Bytes joined(const std::vector<Bytes>& records) {
    Bytes all;
    for (const Bytes& r : records) all.insert(all.end(), r.begin(), r.end());
    return all;
}

// Member 2's records, on its own layer, interleaved with member 1's.
Bytes otherMember() {
    return joined({record([](TEventLog& l) { l.PutFillRectangle(2, 5, 5, 100, 60, 0x808000); }),
                   record([](TEventLog& l) { l.PutLayerNegaPosi(2); }),
                   record([](TEventLog& l) { l.PutLayerRotate180(2); })});
}

// The picture the records give applied at once: the same shared picture,
// every member's records applied in one call each.
std::vector<std::string> atOnce(const TSize& size, const TKindCase& c) {
    TCanvasState state;
    EXPECT_TRUE(state.SetUpSharedPicture(0, size.width, size.height, kMembers, 1, 0));
    TPeers peers;
    peers.Receive(1, joined(painting(size)));
    state.ApplyAllReceived(1, peers);
    peers.Receive(1, joined(c.records));
    state.ApplyAllReceived(1, peers);
    peers.Receive(2, otherMember());
    state.ApplyAllReceived(2, peers);
    return pictureTiles(state.Document());
}

TEST(WholeLayerCatchUpTest, SlicesOfAnyBudgetGiveThePictureOfEachRecordAppliedAtOnce) {
    struct TClockCase {
        uint32_t budgetMs, msPerRead;
    };
    for (const TSize& size : kSizes) {
        for (const TKindCase& c : kindCases(size)) {
            const std::vector<std::string> want = atOnce(size, c);
            for (const TClockCase clockCase :
                 {TClockCase{1, 1}, TClockCase{4, 1}, TClockCase{4, 3}, TClockCase{100000, 1}}) {
                const std::string what = std::string(c.name) + ", " + std::to_string(size.width) +
                                         " x " + std::to_string(size.height) + ", budget " +
                                         std::to_string(clockCase.budgetMs) + ", " +
                                         std::to_string(clockCase.msPerRead) + " ms a read";
                TCanvasState state;
                ASSERT_TRUE(state.SetUpSharedPicture(0, size.width, size.height, kMembers, 1, 0));
                TPeers peers;
                peers.Receive(1, joined(painting(size)));
                state.ApplyAllReceived(1, peers);
                const int32_t recordsStart = state.MemberLog(1).FLog.ReadPos();
                const uint64_t painted = tileHash(*state.Document().FLayers->Grid(1));
                peers.Receive(1, joined(c.records));
                peers.Receive(2, otherMember());
                state.MarkReceived(1, peers);
                state.MarkReceived(2, peers);
                TTickingClock clock(clockCase.msPerRead);
                int slices = 0, waitingSlices = 0;
                while (!state.CatchUp(clock, clockCase.budgetMs)) {
                    ASSERT_LT(++slices, 100000) << what;
                    if (state.MemberLog(1).FLog.ReadPos() == recordsStart) {
                        ++waitingSlices;
                        // Nothing of a record is shown before it is applied whole.
                        ASSERT_EQ(tileHash(*state.Document().FLayers->Grid(1)), painted) << what;
                    }
                }
                // The picture is shown in bands after the last record.
                for (int guard = 0; guard < 1000 && state.Document().HasStaleRows(); ++guard)
                    state.CatchUp(clock, clockCase.budgetMs);
                EXPECT_FALSE(state.CatchingUp()) << what;
                EXPECT_EQ(pictureTiles(state.Document()), want) << what;
                if (clockCase.budgetMs == 1 && c.stepped) {
                    EXPECT_GE(waitingSlices, 3) << what << ": worked out over several slices";
                }
            }
        }
    }
}

// The network step works the same way: while member 1's inversion is worked
// out, member 2's records go on; the composite catches up in bands after
// the swap; a clear and an undo, cheap to make, are shown in bands too.
TEST(WholeLayerCatchUpTest, TheNetworkStepShowsAWholeLayerEditInBandsAndLetsTheOthersGoOn) {
    const TSize size{300, 200};
    for (const TKindCase& c : kindCases(size)) {
        SCOPED_TRACE(c.name);
        TCanvasState state;
        ASSERT_TRUE(state.SetUpSharedPicture(0, size.width, size.height, kMembers, 1, 0));
        TTickingClock clock(1);
        state.SetApplyClock(clock);
        TPeers peers;
        peers.Receive(1, joined(painting(size)));
        state.ApplyAllReceived(1, peers);
        const uint64_t shownBefore = pixelHash(*state.Document().FComposite);
        const int32_t recordsStart = state.MemberLog(1).FLog.ReadPos();
        const int32_t firstEnd = recordsStart + static_cast<int32_t>(c.records.front().size());
        peers.Receive(1, joined(c.records));
        peers.Receive(2, otherMember());
        bool othersWentOn = false, shownInPart = false;
        uint32_t now = 100;
        for (int step = 0; step < 20000; ++step) {
            state.NetworkStep(peers, kMembers, now += 50);
            const int32_t read1 = state.MemberLog(1).FLog.ReadPos();
            if (read1 == recordsStart && state.MemberLog(2).FLog.ReadPos() > 0) othersWentOn = true;
            // Once member 1's first record is in, the composite shows part
            // of it and is not up to date yet.
            if (read1 >= firstEnd && state.Document().HasStaleRows() &&
                pixelHash(*state.Document().FComposite) != shownBefore)
                shownInPart = true;
            if (state.MemberLog(1).FLog.Remaining() == 0 &&
                state.MemberLog(2).FLog.Remaining() == 0 && peers.PendingBytes(1) == 0 &&
                peers.PendingBytes(2) == 0 && !state.Document().HasStaleRows())
                break;
        }
        EXPECT_EQ(pictureTiles(state.Document()), atOnce(size, c));
        if (c.stepped) {
            EXPECT_TRUE(othersWentOn);
        }
        EXPECT_TRUE(shownInPart);
    }
}

// A layer written by another member while the edit is worked out is edited
// as it is then, as if the record had been applied at once after that
// write. Stopped after every slice in turn.
TEST(WholeLayerCatchUpTest, ALayerWrittenWhileTheEditIsWorkedOutGetsTheEditOfItsNewPixels) {
    const TSize size{300, 200};
    const Bytes otherWrite =
        record([](TEventLog& l) { l.PutFillRectangle(1, 0, 90, 300, 40, 0x00FF80); });
    for (const Bytes& edit : {record([](TEventLog& l) { l.PutLayerRotate180(1); }),
                              record([](TEventLog& l) { l.PutOffsetLayer(1, 9, 70); })}) {
        const int32_t editStart = static_cast<int32_t>(joined(painting(size)).size());
        bool sawWaiting = false, sawApplied = false;
        for (int stopAfter = 0; !sawApplied || stopAfter < 3; ++stopAfter) {
            ASSERT_LT(stopAfter, 5000);
            const std::string what = "stopped after " + std::to_string(stopAfter) + " slices";
            TCanvasState state;
            ASSERT_TRUE(state.SetUpSharedPicture(0, size.width, size.height, kMembers, 1, 0));
            TPeers peers;
            peers.Receive(1, joined(painting(size)));
            state.ApplyAllReceived(1, peers);
            peers.Receive(1, edit);
            state.MarkReceived(1, peers);
            TTickingClock clock(1);
            for (int i = 0; i < stopAfter && state.CatchingUp(); ++i) state.CatchUp(clock, 1);
            const bool editFirst = state.MemberLog(1).FLog.ReadPos() > editStart;
            (editFirst ? sawApplied : sawWaiting) = true;
            peers.Receive(2, otherWrite);
            state.ApplyAllReceived(2, peers);
            while (!state.CatchUp(clock, 1) || state.Document().HasStaleRows()) {
            }
            TCanvasState want;
            ASSERT_TRUE(want.SetUpSharedPicture(0, size.width, size.height, kMembers, 1, 0));
            TPeers wantPeers;
            wantPeers.Receive(1, joined(painting(size)));
            want.ApplyAllReceived(1, wantPeers);
            if (editFirst) {
                wantPeers.Receive(1, edit);
                want.ApplyAllReceived(1, wantPeers);
            }
            wantPeers.Receive(2, otherWrite);
            want.ApplyAllReceived(2, wantPeers);
            if (!editFirst) {
                wantPeers.Receive(1, edit);
                want.ApplyAllReceived(1, wantPeers);
            }
            ASSERT_EQ(pictureTiles(state.Document()), pictureTiles(want.Document())) << what;
        }
        EXPECT_TRUE(sawWaiting);
    }
}

}  // namespace
