// The pixel cost of records: what a shared picture charges a member for,
// worked out from the record alone. Each kind is charged by what applying it
// touches, clipped to the canvas, and a stroke by its dabs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "brush/Stroke.h"
#include "document/EventLog.h"
#include "document/RecordCost.h"

namespace {

constexpr int kWidth = 300;
constexpr int kHeight = 200;
constexpr int64_t kCanvas = int64_t{kWidth} * kHeight;

int64_t CostOf(const std::function<void(TEventLog&)>& put) {
    TEventLog log;
    put(log);
    return RecordPixelCost(log.FLog.Memory(), static_cast<size_t>(log.FLog.WritePos()), kWidth,
                           kHeight);
}

// A stroke along a straight path of `length` pixels, a point every `step`.
int64_t StrokeCost(int kind, float width, int length, int step = 4) {
    return CostOf([&](TEventLog& log) {
        TStroke brush;
        brush.ApplyDefaults(kind);
        brush.SetKind(kind);
        brush.SetWidth(width);
        log.BeginStrokeRecord(brush, 10, 100, 0.8f);
        for (int x = 10 + step; x <= 10 + length; x += step)
            log.AddStrokePoint(brush, static_cast<float>(x), 100, 0.8f);
        log.EndStrokeRecord();
    });
}

struct TCostCase {
    std::string name;
    std::function<void(TEventLog&)> put;
    int64_t expected;
};

class RecordCostTest : public ::testing::TestWithParam<TCostCase> {};

TEST_P(RecordCostTest, ChargesWhatTheRecordTouchesOnTheCanvas) {
    EXPECT_EQ(CostOf(GetParam().put), GetParam().expected);
}

const std::vector<TEventPoint> kSquare = {{10, 10}, {50, 10}, {50, 30}, {10, 30}};
const std::vector<TEventPoint> kOnePixel(16000, TEventPoint{5, 5});
const std::vector<TEventPoint> kPastTheCanvas = {{-1000, -1000}, {20000, -1000}, {20000, 20000}};

INSTANTIATE_TEST_SUITE_P(
    Kinds, RecordCostTest,
    ::testing::Values(
        TCostCase{"Invert", [](TEventLog& l) { l.PutLayerNegaPosi(1); }, 1 + kCanvas},
        TCostCase{"Clear", [](TEventLog& l) { l.PutClearLayer(1); }, 1 + kCanvas},
        TCostCase{"Undo", [](TEventLog& l) { l.PutUndoLayer(1); }, 1 + kCanvas},
        TCostCase{"Offset", [](TEventLog& l) { l.PutOffsetLayer(1, 3, 4); }, 1 + kCanvas},
        TCostCase{"Mirror", [](TEventLog& l) { l.PutLayerMirror(1); }, 1 + kCanvas},
        TCostCase{"FillSelection", [](TEventLog& l) { l.PutFillSelection(1, 0x123456u); },
                  1 + kCanvas},
        // Attributes make the whole picture composite anew.
        TCostCase{"Opacity", [](TEventLog& l) { l.PutSetLayerOpacity(1, 100); }, 1 + kCanvas},
        TCostCase{"Visible", [](TEventLog& l) { l.PutSetLayerVisible(1, false); }, 1 + kCanvas},
        TCostCase{"SelectLayer", [](TEventLog& l) { l.PutSelectLayer(1); }, 1},
        TCostCase{"ForgetLayerUndo", [](TEventLog& l) { l.PutForgetLayerUndo(1); }, 1},
        TCostCase{"Rectangle", [](TEventLog& l) { l.PutFillRectangle(1, 10, 20, 30, 40, 0); },
                  1 + 30 * 40},
        TCostCase{"RectangleClipped",
                  [](TEventLog& l) { l.PutEraseRectangle(1, 280, 190, 100, 100); }, 1 + 20 * 10},
        TCostCase{"RectangleOutside",
                  [](TEventLog& l) { l.PutEraseRectangle(1, -500, -500, 100, 100); }, 1},
        TCostCase{"RectangleNegative",
                  [](TEventLog& l) { l.PutFillRectangle(1, 50, 50, -20, -20, 0); }, 1},
        TCostCase{"Polygon", [](TEventLog& l) { l.PutFillPolygonColor(1, 0, kSquare.data(), 4); },
                  1 + 4 + 41 * 21},
        // Cheap however many bytes it has: its bytes are charged apart.
        TCostCase{"PolygonOnOnePixel",
                  [](TEventLog& l) { l.PutErasePolygon(1, kOnePixel.data(), 16000); },
                  1 + 16000 + 1},
        TCostCase{"PolygonPastTheCanvas",
                  [](TEventLog& l) { l.PutErasePolygon(1, kPastTheCanvas.data(), 3); },
                  1 + 3 + kCanvas},
        // Records a shared picture reads past do nothing there.
        TCostCase{"CanvasRecord", [](TEventLog& l) { l.PutCanvasNegaPosi(); }, 1}),
    [](const ::testing::TestParamInfo<TCostCase>& info) { return info.param.name; });

TEST(StrokeCostTest, GrowsWithThePathAndTheDabArea) {
    // Longer paths cost more, about in proportion.
    const int64_t shortPath = StrokeCost(kBrushPen, 20, 100);
    const int64_t longPath = StrokeCost(kBrushPen, 20, 1000);
    EXPECT_GT(longPath, 8 * shortPath);
    EXPECT_LT(longPath, 12 * shortPath);
    // A wider brush dabs less often but each dab covers the square of its
    // size: the cost grows with the radius.
    EXPECT_GT(StrokeCost(kBrushPen, 200, 1000), 5 * StrokeCost(kBrushPen, 20, 1000));
    // A dab is never charged more than the canvas.
    EXPECT_LE(StrokeCost(kBrushPen, 200, 0), 1 + kCanvas + 1);
    // Points spaced more closely draw the same dabs: the cost follows the
    // path, not the number of points.
    const int64_t sparse = StrokeCost(kBrushPen, 40, 1000, 20);
    const int64_t dense = StrokeCost(kBrushPen, 40, 1000, 2);
    EXPECT_LT(dense, 2 * sparse);
}

TEST(StrokeCostTest, ALineIsChargedAsAStrokeOfOneSegment) {
    TStroke brush;
    brush.ApplyDefaults(kBrushPen);
    brush.SetWidth(30);
    const int64_t line = CostOf([&](TEventLog& l) { l.PutLineStroke(brush, 0, 0, 299, 0); });
    const int64_t stroke = StrokeCost(kBrushPen, 30, 299, 299);
    EXPECT_GT(line, 299);
    EXPECT_GT(stroke, 299);
    EXPECT_LT(line, 2 * stroke);
    EXPECT_GT(2 * line, stroke);
}

}  // namespace
