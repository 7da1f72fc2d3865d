// A member's polygon record of many corners costs far more than one update
// cycle may spend, so a shared picture rasterises its coverage over several
// slices and applies the record whole once it is complete. Whatever the
// slices (the clock and the budget), every copy must end with the picture
// that applying each record at once gives, bit for bit; the member's later
// records wait behind the polygon, the other members' records do not.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "document/CanvasState.h"
#include "document/EventLog.h"
#include "tests/document/FakePeers.h"
#include "tests/document/LogBytes.h"
#include "tests/document/PixelHash.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 300;
constexpr int kHeight = 200;
constexpr int kMembers = 4;

// Received bytes per member, every member connected.
struct TQueuedPeers : TFakePeers {
    TQueuedPeers() { FConnected = kMembers; }
};

// A clock that moves `FStep` milliseconds every time it is read.
class TTickingClock : public TClock {
public:
    explicit TTickingClock(uint32_t step) : FStep(step) {}
    uint32_t FNow = 1000;
    uint32_t FStep;
    uint32_t Now() override { return FNow += FStep; }
};

std::vector<TEventPoint> zigzag(int count) {
    std::vector<TEventPoint> pts;
    for (int i = 0; i < count; ++i)
        pts.push_back(
            {static_cast<int>(int64_t{i} * (kWidth - 1) / count), i % 2 ? kHeight - 1 : 0});
    return pts;
}

std::vector<TEventPoint> star(int count, int cx, int cy, int outer, int inner) {
    std::vector<TEventPoint> pts;
    for (int i = 0; i < count; ++i) {
        const double angle = 2 * M_PI * i / count;
        const double radius = i % 2 ? inner : outer;
        pts.push_back({static_cast<int>(cx + radius * std::cos(angle)),
                       static_cast<int>(cy + radius * std::sin(angle))});
    }
    return pts;
}

template <typename Put>
Bytes record(Put&& put) {
    TEventLog log;
    put(log);
    return logBytes(log);
}

// What each member sent, record by record; member k draws on layer k.
std::array<std::vector<Bytes>, kMembers> sentRecords() {
    std::array<std::vector<Bytes>, kMembers> sent;
    const std::vector<TEventPoint> bigZigzag = zigzag(3000);
    const std::vector<TEventPoint> bigStar = star(2001, 150, 100, 98, 30);
    const std::vector<TEventPoint> smallStar = star(41, 90, 60, 50, 20);
    sent[1] = {
        record([](TEventLog& l) { l.PutFillRectangle(1, 10, 10, 200, 150, 0x336699); }),
        record([&](TEventLog& l) {
            l.PutFillPolygonColor(1, 0xC02040, bigZigzag.data(), int(bigZigzag.size()));
        }),
        record([](TEventLog& l) { l.PutSetLayerOpacity(1, 180); }),
        record(
            [&](TEventLog& l) { l.PutErasePolygon(1, smallStar.data(), int(smallStar.size())); }),
        record([&](TEventLog& l) {
            l.PutFillPolygonColor(1, 0x10E010, bigStar.data(), int(bigStar.size()));
        }),
    };
    for (int i = 0; i < 6; ++i)
        sent[2].push_back(record([&](TEventLog& l) {
            l.PutFillRectangle(2, 5 * i, 7 * i, 40, 30, 0x101010u * static_cast<uint32_t>(i + 1));
        }));
    sent[2].push_back(record([&](TEventLog& l) {
        l.PutFillPolygonColor(2, 0x402000, bigStar.data(), int(bigStar.size()));
    }));
    sent[3] = {
        record([&](TEventLog& l) {
            l.PutFillPolygonColor(3, 0x0000FF, smallStar.data(), int(smallStar.size()));
        }),
        // A polygon on a layer the picture does not have draws nothing.
        record([&](TEventLog& l) { l.PutErasePolygon(20, bigStar.data(), int(bigStar.size())); }),
        record([](TEventLog& l) { l.PutFillRectangle(3, 100, 50, 60, 60, 0xFFFF00); }),
    };
    return sent;
}

Bytes joined(const std::vector<Bytes>& records) {
    Bytes all;
    for (const Bytes& r : records) all.insert(all.end(), r.begin(), r.end());
    return all;
}

// The picture every record gives applied at once, through the interpreter
// alone: a picture of its own with the same four layers, each record
// applied as a command.
struct TOneShot {
    TCanvasState FState;
    TOneShot() {
        EXPECT_TRUE(FState.NewPicture(kWidth, kHeight));
        for (int i = 1; i < kMembers; ++i) EXPECT_TRUE(FState.AddLayer(0));
        for (const std::vector<Bytes>& records : sentRecords())
            for (const Bytes& r : records) FState.ApplyLocalRecord(r.data(), r.size());
    }
};

const TOneShot& oneShot() {
    static const TOneShot shot;
    return shot;
}

void expectOneShotPicture(const TCanvasState& state, const std::string& what) {
    const TDocument& want = oneShot().FState.Document();
    for (int layer = 1; layer < kMembers; ++layer)
        EXPECT_EQ(layerHash(state.Document(), layer), layerHash(want, layer))
            << what << ", layer " << layer;
    EXPECT_EQ(state.Document().FLayers->Opacity(1), 180) << what;
    // Each polygon emptied slot 0 after its fill.
    EXPECT_TRUE(state.Selections()->IsEmpty(0)) << what;
    for (int member = 1; member < kMembers; ++member)
        EXPECT_EQ(state.MemberLog(member).FLog.ReadPos(),
                  static_cast<int32_t>(joined(sentRecords()[member]).size()))
            << what << ", member " << member;
}

void receiveAll(TQueuedPeers& peers) {
    const auto sent = sentRecords();
    for (int member = 1; member < kMembers; ++member) peers.Receive(member, joined(sent[member]));
}

TEST(PolygonCatchUpTest, TheOneShotPictureReallyHoldsThePolygons) {
    // A guard: equal hashes of blank layers would prove nothing.
    TCanvasState blank;
    ASSERT_TRUE(blank.NewPicture(kWidth, kHeight));
    for (int i = 1; i < kMembers; ++i) ASSERT_TRUE(blank.AddLayer(0));
    for (int layer = 1; layer < kMembers; ++layer)
        EXPECT_NE(layerHash(oneShot().FState.Document(), layer),
                  layerHash(blank.Document(), layer));
}

// Catching up in slices of any budget on clocks of any pace ends with the
// one-shot picture; small budgets really cut the polygons into many slices.
TEST(PolygonCatchUpTest, SlicesOfAnyBudgetGiveTheOneShotPicture) {
    struct TCase {
        uint32_t budgetMs, msPerRead;
    };
    for (const TCase c : {TCase{1, 1}, TCase{4, 1}, TCase{4, 3}, TCase{40, 1}, TCase{100000, 1}}) {
        const std::string what = "budget " + std::to_string(c.budgetMs) + ", " +
                                 std::to_string(c.msPerRead) + " ms a read";
        TCanvasState state;
        ASSERT_TRUE(state.SetUpSharedPicture(0, kWidth, kHeight, kMembers, 1, 0));
        TQueuedPeers peers;
        receiveAll(peers);
        for (int member = 1; member < kMembers; ++member) state.MarkReceived(member, peers);
        TTickingClock clock(c.msPerRead);
        int slices = 0;
        while (!state.CatchUp(clock, c.budgetMs)) ASSERT_LT(++slices, 100000) << what;
        EXPECT_FALSE(state.CatchingUp());
        // The polygons alone need far more than one slice of a few steps.
        if (c.budgetMs <= 4) {
            EXPECT_GT(slices, 10) << what;
        }
        if (c.budgetMs >= 100000) {
            EXPECT_EQ(slices, 0) << what;
        }
        expectOneShotPicture(state, what);
    }

    // Applying everything at once on a shared picture gives it too.
    TCanvasState state;
    ASSERT_TRUE(state.SetUpSharedPicture(0, kWidth, kHeight, kMembers, 1, 0));
    TQueuedPeers peers;
    receiveAll(peers);
    for (int member = 1; member < kMembers; ++member) state.ApplyAllReceived(member, peers);
    expectOneShotPicture(state, "all at once");
}

// The network step: while member 1's polygon is rasterised its read cursor
// stays before the record (its later records wait), member 2's records are
// applied in between, and the polygon's bytes may arrive in pieces. A
// polygon caught half way by the picture closing is finished at once.
TEST(PolygonCatchUpTest, TheNetworkStepLetsTheOthersGoOnWhileAPolygonIsRasterised) {
    const auto sent = sentRecords();
    const int32_t polygonStart = static_cast<int32_t>(sent[1][0].size());
    const int32_t polygonEnd = polygonStart + static_cast<int32_t>(sent[1][1].size());
    for (const bool closeEarly : {false, true}) {
        SCOPED_TRACE(closeEarly ? "closed half way" : "stepped to the end");
        TCanvasState state;
        ASSERT_TRUE(state.SetUpSharedPicture(0, kWidth, kHeight, kMembers, 1, 0));
        TTickingClock clock(1);
        state.SetApplyClock(clock);
        TQueuedPeers peers;
        const Bytes member1 = joined(sent[1]);
        // The first record and half the polygon first.
        const size_t firstPart = static_cast<size_t>(polygonStart) + sent[1][1].size() / 2;
        peers.Receive(1, Bytes(member1.begin(), member1.begin() + firstPart));
        peers.Receive(2, joined(sent[2]));
        peers.Receive(3, joined(sent[3]));
        bool othersWentOn = false;
        int waitingTurns = 0;
        uint32_t now = 100;
        for (int step = 0; step < 20000; ++step) {
            if (step == 40) peers.Receive(1, Bytes(member1.begin() + firstPart, member1.end()));
            state.NetworkStep(peers, kMembers, now += 50);
            const int32_t read1 = state.MemberLog(1).FLog.ReadPos();
            ASSERT_TRUE(read1 <= polygonStart || read1 >= polygonEnd) << "never inside the record";
            if (step > 40 && read1 == polygonStart) {
                ++waitingTurns;
                if (state.MemberLog(2).FLog.ReadPos() > 0) othersWentOn = true;
            }
            if (closeEarly && waitingTurns == 5) break;
            bool done = true;
            for (int member = 1; member < kMembers; ++member)
                done = done && state.MemberLog(member).FLog.Remaining() == 0 &&
                       peers.PendingBytes(member) == 0;
            if (done) break;
        }
        EXPECT_GT(waitingTurns, 3) << "the polygon took several turns";
        if (closeEarly) {
            for (int member = 1; member < kMembers; ++member) state.ApplyAllReceived(member, peers);
        } else {
            EXPECT_TRUE(othersWentOn);
        }
        expectOneShotPicture(state, closeEarly ? "closed half way" : "stepped");
    }
}

// The fill of a waiting polygon is worked out ahead in a grid of its own:
// until the record is applied whole the layer shows nothing of it, and a
// layer written in between (here by another member's record) gets the fill
// of the layer as it is then, as if the record had been applied at once
// after that write. Stopped after every slice in turn, through the
// rasterising, the bands of the fill and the application.
TEST(PolygonCatchUpTest, ALayerWrittenWhileTheFillIsPreparedGetsTheFillOfItsNewPixels) {
    const std::vector<TEventPoint> bigZigzag = zigzag(3000);
    const std::vector<TEventPoint> bigStar = star(2001, 150, 100, 98, 30);
    const Bytes first =
        record([](TEventLog& l) { l.PutFillRectangle(1, 10, 10, 200, 150, 0x336699); });
    const Bytes polygons[] = {
        record([&](TEventLog& l) {
            l.PutFillPolygonColor(1, 0xC02040, bigZigzag.data(), int(bigZigzag.size()));
        }),
        record([&](TEventLog& l) { l.PutErasePolygon(1, bigStar.data(), int(bigStar.size())); }),
    };
    const Bytes otherWrite =
        record([](TEventLog& l) { l.PutFillRectangle(1, 0, 90, 300, 40, 0x00FF80); });
    const int32_t polygonStart = static_cast<int32_t>(first.size());
    for (const Bytes& polygon : polygons) {
        const int32_t polygonEnd = polygonStart + static_cast<int32_t>(polygon.size());
        bool sawWaiting = false, sawApplied = false;
        for (int stopAfter = 0; !sawApplied || stopAfter < 3; ++stopAfter) {
            ASSERT_LT(stopAfter, 5000);
            const std::string what = "stopped after " + std::to_string(stopAfter) + " slices";
            TCanvasState state;
            ASSERT_TRUE(state.SetUpSharedPicture(0, kWidth, kHeight, kMembers, 1, 0));
            TQueuedPeers peers;
            peers.Receive(1, first);
            state.ApplyAllReceived(1, peers);
            const uint64_t before = layerHash(state.Document(), 1);
            peers.Receive(1, polygon);
            state.MarkReceived(1, peers);
            TTickingClock clock(1);
            for (int i = 0; i < stopAfter && state.CatchingUp(); ++i) {
                state.CatchUp(clock, 1);
                if (state.MemberLog(1).FLog.ReadPos() == polygonStart) {
                    ASSERT_EQ(layerHash(state.Document(), 1), before) << what;
                }
            }
            const bool polygonFirst = state.MemberLog(1).FLog.ReadPos() >= polygonEnd;
            (polygonFirst ? sawApplied : sawWaiting) = true;
            peers.Receive(2, otherWrite);
            state.ApplyAllReceived(2, peers);
            while (!state.CatchUp(clock, 1)) {
            }
            // The same records applied at once, in the order they were.
            TCanvasState want;
            ASSERT_TRUE(want.SetUpSharedPicture(0, kWidth, kHeight, kMembers, 1, 0));
            TQueuedPeers wantPeers;
            wantPeers.Receive(1, first);
            want.ApplyAllReceived(1, wantPeers);
            if (polygonFirst) {
                wantPeers.Receive(1, polygon);
                want.ApplyAllReceived(1, wantPeers);
            }
            wantPeers.Receive(2, otherWrite);
            want.ApplyAllReceived(2, wantPeers);
            if (!polygonFirst) {
                wantPeers.Receive(1, polygon);
                want.ApplyAllReceived(1, wantPeers);
            }
            ASSERT_NE(layerHash(want.Document(), 1), before);
            ASSERT_EQ(layerHash(state.Document(), 1), layerHash(want.Document(), 1)) << what;
            EXPECT_TRUE(state.Selections()->IsEmpty(0)) << what;
        }
        EXPECT_TRUE(sawWaiting);
    }
}

// A late joiner applies the history in slices too, its polygons rasterised
// and filled over several of them, and ends with the host's picture
// whatever the slices.
TEST(PolygonCatchUpTest, ALateJoinersHistorySlicesItsPolygonsAndGivesTheHostsPicture) {
    TCanvasState host;
    ASSERT_TRUE(host.SetUpSharedPicture(0, kWidth, kHeight, kMembers, 1, 0));
    TQueuedPeers peers;
    receiveAll(peers);
    std::vector<uint8_t> history;
    ASSERT_TRUE(host.CollectSharedHistory(peers, history));
    // The history holds what the host had not applied yet; it applies it
    // afterwards.
    for (int member = 1; member < kMembers; ++member) host.ApplyAllReceived(member, peers);
    expectOneShotPicture(host, "host");
    struct TCase {
        uint32_t budgetMs, msPerRead;
    };
    int slicesAtOnce = 0;
    for (const TCase c : {TCase{100000, 1}, TCase{1, 1}, TCase{4, 3}, TCase{40, 1}}) {
        const std::string what = "budget " + std::to_string(c.budgetMs) + ", " +
                                 std::to_string(c.msPerRead) + " ms a read";
        TCanvasState guest;
        ASSERT_TRUE(guest.SetUpSharedPicture(2, kWidth, kHeight, kMembers, 1, 0, true));
        guest.AddHistory(history.data(), history.size());
        TTickingClock clock(c.msPerRead);
        int slices = 0;
        while (!guest.ApplyHistory(clock, c.budgetMs, true)) ASSERT_LT(++slices, 100000) << what;
        if (c.budgetMs >= 100000) slicesAtOnce = slices;
        // The three big polygons alone take many slices of 1 ms.
        if (c.budgetMs == 1) {
            EXPECT_GT(slices, 40) << what;
        }
        // The guest's own layer is reset after the history; the others are
        // the host's.
        for (int layer : {1, 3})
            EXPECT_EQ(layerHash(guest.Document(), layer), layerHash(host.Document(), layer))
                << what << ", layer " << layer;
        EXPECT_TRUE(guest.Selections()->IsEmpty(0)) << what;
    }
    EXPECT_EQ(slicesAtOnce, 0);
}

// Canvas sides that are multiples of 64 have a tile row and column wholly
// beyond the canvas; the fill worked out in bands leaves them as the fill
// at once does.
TEST(PolygonCatchUpTest, ACanvasOfWholeTilesGetsTheSameFillInBands) {
    constexpr int kSide = 128;
    const std::vector<TEventPoint> shape = star(801, 64, 64, 90, 20);
    const Bytes polygons[] = {
        record([&](TEventLog& l) {
            l.PutFillPolygonColor(1, 0x204080, shape.data(), int(shape.size()));
        }),
        record([&](TEventLog& l) { l.PutErasePolygon(1, shape.data(), int(shape.size())); }),
    };
    const Bytes first =
        record([](TEventLog& l) { l.PutFillRectangle(1, 0, 0, kSide, kSide, 0x336699); });
    for (const Bytes& polygon : polygons) {
        uint64_t hashes[2] = {};
        for (const bool sliced : {false, true}) {
            TCanvasState state;
            ASSERT_TRUE(state.SetUpSharedPicture(0, kSide, kSide, kMembers, 1, 0));
            TQueuedPeers peers;
            peers.Receive(1, first);
            peers.Receive(1, polygon);
            if (sliced) {
                state.MarkReceived(1, peers);
                TTickingClock clock(1);
                int slices = 0;
                while (!state.CatchUp(clock, 1)) ++slices;
                EXPECT_GT(slices, 2);
            } else {
                state.ApplyAllReceived(1, peers);
            }
            hashes[sliced] = layerHash(state.Document(), 1);
        }
        EXPECT_EQ(hashes[1], hashes[0]);
    }
}

}  // namespace
