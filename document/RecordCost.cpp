/*
 * Prices a single record straight from its bytes, decoding only the fields that affect the work.
 * RecordPixelCost finds the record's row in the kind table, makes sure the fixed part is present,
 * then picks a pricing function by layout, by kind or, for the rest, by group. The pricing
 * functions read fixed offsets without checking them, so they count on that test having run first.
 * Strokes and lines share the brush figures and the segment price, and no state is kept between
 * calls.
 */
#include "document/RecordCost.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "brush/Stroke.h"
#include "document/EventLog.h"
#include "document/RecordKinds.h"

namespace {

// The stored scales of brush numbers and pressures (EventLog.cpp).
constexpr float brushValueScale = 256.0f;
constexpr float pressureScale = 1024.0f;
constexpr uint8_t flagIfSize = 1;
constexpr size_t kindSize = 2;
// Offsets inside a brush block: layer, colour (3), flags, then the words
// MIN, WIDTH, GAMMA, EFFECT, ENV, SPEED.
constexpr size_t flagsOffset = 4;
constexpr size_t minOffset = 5;
constexpr size_t widthOffset = 7;
// A radius past this draws no dab at all (the renderer's own bound).
constexpr float maxRadius = 1024.0f;

// Built byte by byte because records have no padding, so a word can start at an odd address. Two
// bytes must be readable.
uint16_t wordAt(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// Coordinates can lie left of or above the canvas: the bytes FF FF read as -1, not 65535.
int16_t smallIntAt(const uint8_t* bytes) {
    return static_cast<int16_t>(wordAt(bytes));
}

// Right and bottom are exclusive. A box from -10 to 20 across and 0 to 5 down on a 100 by 100
// canvas counts 20 x 5 = 100; one that is inverted or wholly outside counts 0.
int64_t clippedArea(int64_t left, int64_t top, int64_t right, int64_t bottom, int width,
                    int height) {
    left = std::clamp<int64_t>(left, 0, width);
    right = std::clamp<int64_t>(right, 0, width);
    top = std::clamp<int64_t>(top, 0, height);
    bottom = std::clamp<int64_t>(bottom, 0, height);
    return right > left && bottom > top ? (right - left) * (bottom - top) : 0;
}

// The brush numbers a stroke's walk depends on, as the record stores them.
struct TBrushFigures {
    int kind = kBrushPen;
    bool ifSize = false;
    float min = 0;
    float width = 0;

    // The minimum is a percentage of the width, reached at pressure 0, and full pressure gives the
    // whole width. With width 20, minimum 25 and pressure 0.5 the result is 5 + 0.5 x 15 = 12.5.
    // Other kinds, or a clear flag, ignore pressure.
    float radiusAt(float pressure) const {
        pressure = std::clamp(pressure, 0.0f, 1.0f);
        if ((kind == kBrushPen || kind == kBrushWatercolour) && ifSize) {
            const float m = width * min / 100.0f;
            return m + pressure * (width - m);
        }
        return width;
    }
};

// The kind is passed in because it lies outside the block: a stroke has it in front, a line record
// behind.
TBrushFigures brushFigures(int kind, const uint8_t* block) {
    TBrushFigures brush;
    brush.kind = kind;
    brush.ifSize = (block[flagsOffset] & flagIfSize) != 0;
    brush.min = static_cast<float>(wordAt(block + minOffset)) / brushValueScale;
    brush.width = std::clamp(static_cast<float>(wordAt(block + widthOffset)) / brushValueScale,
                             TStroke::MinWidth, TStroke::MaxWidth);
    return brush;
}

// One segment of a walk, as TStroke::WalkSegment draws it: its steps, and
// the dabs it draws in the stroke's one count of steps (a dab every
// `interval` steps, counted on across segments), as a share of a dab each.
double segmentCost(const TBrushFigures& brush, float x1, float y1, float p1, float x2, float y2,
                   float p2, int64_t canvasArea) {
    const float r1 = std::min(std::fabs(brush.radiusAt(p1)), maxRadius);
    const float r2 = std::min(std::fabs(brush.radiusAt(p2)), maxRadius);
    const float smaller = std::min(r1, r2);
    const float larger = std::max(r1, r2);
    int interval = 1;
    switch (brush.kind) {
        case kBrushPen:
            // The thinner end sets the spacing while the thicker end sets the dab area below, so a
            // tapering segment is priced towards the high side.
            interval = static_cast<int>(smaller / 8) + 1;
            break;
        case kBrushEraser:
            interval = static_cast<int>(brush.width / 4) + 1;
            break;
        case kBrushWatercolour:
            interval = static_cast<int>(brush.width / 12) + 1;
            break;
        default:
            interval = static_cast<int>(brush.width / 4) + 1;
            break;
    }
    interval = std::max(interval, 1);
    const bool fine =
        (brush.kind == kBrushPen && smaller < 2) || (brush.kind == kBrushEraser && brush.width < 3);
    // Length is the longer axis distance, not the diagonal, and a segment that goes nowhere still
    // counts one step. From (0,0) to (30,40) gives 41.
    const int64_t major =
        static_cast<int64_t>(std::max(std::fabs(x1 - x2), std::fabs(y1 - y2))) + 1;
    const int64_t steps = fine ? 2 * major : major;
    const double dabs = static_cast<double>(steps) / interval;
    // A dab is priced as a square around it, at most the whole canvas. For a pen of radius 20 at
    // both ends and 41 steps, the side is 43, the area 1849 and the interval 3, so the segment
    // costs 41 + 41 / 3 x 1849, about 25311.
    const int64_t side = 2 * static_cast<int64_t>(larger) + 3;
    const int64_t dabArea = std::min(side * side, canvasArea);
    return static_cast<double>(steps) + dabs * static_cast<double>(dabArea);
}

// The first dab of a walk, of the radius at its first point.
double firstDab(const TBrushFigures& brush, float pressure, int64_t canvasArea) {
    const int64_t side =
        2 * static_cast<int64_t>(std::min(std::fabs(brush.radiusAt(pressure)), maxRadius)) + 3;
    return static_cast<double>(std::min(side * side, canvasArea));
}

// The record's own kind is the brush kind here. A stroke without further points costs 1 plus its
// first dab.
int64_t strokeCost(const uint8_t* record, size_t length, int64_t canvasArea) {
    const int kind = wordAt(record);
    const uint8_t* block = record + kindSize;
    const TBrushFigures brush = brushFigures(kind, block);
    const uint8_t* point = block + TEventLog::BrushBlockSize;
    const uint8_t* end = record + length;
    float x = smallIntAt(point);
    float y = smallIntAt(point + 2);
    float p = static_cast<float>(smallIntAt(point + 4)) / pressureScale;
    // The first point is followed by the count, then the further points.
    point += TEventLog::PointSize + 2;
    double cost = 1 + firstDab(brush, p, canvasArea);
    // The record length ends the walk, not the stored count, so no read passes the end.
    for (; point + TEventLog::PointSize <= end; point += TEventLog::PointSize) {
        const float nx = smallIntAt(point);
        const float ny = smallIntAt(point + 2);
        const float np = static_cast<float>(smallIntAt(point + 4)) / pressureScale;
        cost += segmentCost(brush, x, y, p, nx, ny, np, canvasArea);
        x = nx;
        y = ny;
        p = np;
    }
    // Rounded up once for the whole stroke, so fractional dabs of short segments add up instead of
    // each becoming a full one.
    return static_cast<int64_t>(std::ceil(cost));
}

// The record's kind only says that it is a line, so the brush kind comes from the word after the
// block. At pressure 1 the radius is the full width, whatever the minimum.
int64_t lineCost(const uint8_t* record, int64_t canvasArea) {
    const uint8_t* block = record + kindSize;
    const uint8_t* after = block + TEventLog::BrushBlockSize;
    const TBrushFigures brush = brushFigures(wordAt(after), block);
    const float x1 = smallIntAt(after + 2);
    const float y1 = smallIntAt(after + 4);
    const float x2 = smallIntAt(after + 6);
    const float y2 = smallIntAt(after + 8);
    return static_cast<int64_t>(
        std::ceil(1 + firstDab(brush, 1.0f, canvasArea) +
                  segmentCost(brush, x1, y1, 1.0f, x2, y2, 1.0f, canvasArea)));
}

int64_t polygonCost(const TRecordInfo& info, const uint8_t* record, size_t length, int width,
                    int height) {
    // The fixed part differs between the two polygon kinds, since one also carries a colour, so
    // the table gives the start of the points.
    const uint8_t* point = record + kindSize + info.FFixedSize;
    const uint8_t* end = record + length;
    int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
    int64_t points = 0;
    for (; point + info.FPointSize <= end; point += info.FPointSize, ++points) {
        const int64_t x = smallIntAt(point);
        const int64_t y = smallIntAt(point + 2);
        left = std::min(left, x);
        // One is added to make the edge exclusive. Points (0,0), (9,0) and (0,4) span 10 x 5
        // pixels and cost 1 + 3 + 50 = 54.
        right = std::max(right, x + 1);
        top = std::min(top, y);
        bottom = std::max(bottom, y + 1);
    }
    if (points == 0) return 1;
    return 1 + points + clippedArea(left, top, right, bottom, width, height);
}

// Both rectangle kinds begin with the same fields; the fill colour comes after them and is not
// needed. A negative width or height leaves a cost of 1.
int64_t rectangleCost(const uint8_t* record, int width, int height) {
    const uint8_t* fields = record + kindSize + 1;  // after the layer
    const int64_t x = smallIntAt(fields);
    const int64_t y = smallIntAt(fields + 2);
    const int64_t w = smallIntAt(fields + 4);
    const int64_t h = smallIntAt(fields + 6);
    return 1 + clippedArea(x, y, x + w, y + h, width, height);
}

}  // namespace

int64_t RecordPixelCost(const uint8_t* record, size_t length, int canvasWidth, int canvasHeight) {
    if (record == nullptr || length < kindSize) return 1;
    const uint16_t kind = wordAt(record);
    const TRecordInfo* info = RecordInfo(kind);
    // An unassigned kind or a cut-off fixed part costs 1, and the fixed offsets read further on
    // are then known to be present.
    if (info == nullptr || length < kindSize + info->FFixedSize) return 1;
    // A size below 1 is raised to 1, because std::clamp needs its upper bound not to be below its
    // lower bound of 0.
    const int width = std::max(canvasWidth, 1);
    const int height = std::max(canvasHeight, 1);
    const int64_t canvasArea = static_cast<int64_t>(width) * height;
    if (info->FLayout == TRecordLayout::Stroke) return strokeCost(record, length, canvasArea);
    if (info->FLayout == TRecordLayout::Points)
        return polygonCost(*info, record, length, width, height);
    // These kinds must be picked out before the group switch. By group a rectangle, SelectLayer or
    // ForgetLayerUndo would cost the whole canvas, and a line only 1.
    switch (static_cast<TEventKind>(kind)) {
        case TEventKind::LineStroke:
            return lineCost(record, canvasArea);
        case TEventKind::FillRectangle:
        case TEventKind::EraseRectangle:
            return rectangleCost(record, width, height);
        case TEventKind::SelectLayer:
        case TEventKind::ForgetLayerUndo:
            return 1;
        default:
            break;
    }
    switch (info->FGroup) {
        case TRecordGroup::LayerPixels:
        case TRecordGroup::Selection:
        case TRecordGroup::LayerAttributes:
            return 1 + canvasArea;
        default:
            return 1;
    }
}
