// Coverage writers on mask grids: anti-aliased spans and polygon fill, at
// once or a band of rows at a time.
#include "pixels/MaskGridCoverage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "pixels/TruncSpanReal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A span along one axis of a mask grid: `along` is the axis the span runs on,
// `line` the fixed coordinate of the other axis.
// Returns the number of pixels it looked at, the measure of its work.
int64_t fillSpan(TMaskGrid& grid, bool alongX, int line, int alpha, bool raiseOnly, double strength,
                 double from, double to) {
    const int64_t alongLimit =
        int64_t{(alongX ? grid.LastTileX() : grid.LastTileY()) + 1} * kTileSide;
    const int64_t lineLimit =
        int64_t{(alongX ? grid.LastTileY() : grid.LastTileX()) + 1} * kTileSide;
    if (line < 0 || line >= lineLimit) return 0;
    // Coverage is a byte: a product beyond 0..255 is held at the ends.
    const int64_t value = std::clamp<int64_t>(TruncSpanReal(alpha * strength), 0, 255);
    // In 1/64 pixel units: the span's centre and half-length.
    const int64_t c = TruncSpanReal((from + to) / 2 * 64);
    const int64_t m = TruncSpanReal((to - from) / 2 * 64);
    // Pixels outside the valid tile range cannot be written; skip them.
    const int64_t p0 = std::max<int64_t>(TruncSpanReal(from - 1), 0);
    const int64_t p1 = std::min<int64_t>(TruncSpanReal(to + 1), alongLimit - 1);
    const int lineTile = TileIndex(line);
    const int lineOffset = TileOffset(line);
    // One tile at a time: the tile is looked up once, and made (or made
    // this grid's own) only where a pixel really changes.
    for (int64_t p = p0; p <= p1;) {
        const int t = TileIndex(p);
        const int64_t runEnd = std::min<int64_t>(p1, int64_t{t} * kTileSide + (kTileSide - 1));
        const int tx = alongX ? t : lineTile;
        const int ty = alongX ? lineTile : t;
        const TMaskBuffer* tile = std::as_const(grid).GetTile(tx, ty);
        TMaskBuffer* writable = nullptr;
        for (; p <= runEnd; ++p) {
            const int64_t base = 64 * p;
            int64_t v;
            if (std::llabs(c - base) + 64 < m) {
                v = value;
            } else {
                // Sub-positions i in 0..63 with |base + i - c| < m.
                const int64_t lo = std::max<int64_t>(0, c - m + 1 - base);
                const int64_t hi = std::min<int64_t>(63, c + m - 1 - base);
                const int64_t n = hi >= lo ? hi - lo + 1 : 0;
                v = n * value / 64;
            }
            const int offset = TileOffset(p);
            const int x = alongX ? offset : lineOffset;
            const int y = alongX ? lineOffset : offset;
            if (raiseOnly && v <= (tile ? tile->rowStart(y)[x] : 0)) continue;
            if (writable == nullptr) {
                grid.EnsureMaskTile(tx, ty);
                writable = grid.GetTile(tx, ty);
                tile = writable;
            }
            writable->rowStart(y)[x] = static_cast<uint8_t>(v);
        }
    }
    return std::max<int64_t>(p1 - p0 + 1, 0);
}

}  // namespace

// The scan-line fill of one polygon into a mask grid: a pass over the rows,
// then one over the columns, each sweeping its lines in order while holding
// only the edges that reach the current line, in crossing order. Every edge
// gives one crossing per line it reaches, so no crossing is ever dropped.
// The state between two lines is all it needs to go on, so the sweep can
// stop after any line and resume later with the same result.
class TPolygonSweep {
public:
    // Nothing to draw (fewer than three distinct corners) leaves it done.
    TPolygonSweep(TMaskGrid& grid, const TPixelPoint* points, int count);
    // Sweeps lines until about `work` units are spent, at least one line.
    // True once both passes are over.
    bool Advance(int64_t work);
    bool Done() const { return FPass == TPass::Done; }

private:
    // A polygon edge for one pass: its ends across the lines (ay <= by) and
    // along them. One cache line each: the held edges are read in no
    // particular order of memory.
    struct alignas(64) TEdge {
        double ax, ay;   // end with the smaller coordinate across the lines
        double by;       // the other end across the lines, pulled back by 0.01
        double dAlong;   // the other end along the lines, minus ax
        double dAcross;  // by - ay
        double slope;    // how far the edge runs along the line per line crossed
        uint32_t index;  // the edge's place in the polygon, for a fixed order of ties
        bool runsAlong;  // the edge runs along the line over more than a pixel
    };
    // An edge the sweep holds, with its crossing of the current line. Kept
    // small, since the held edges are walked, sorted and moved every line;
    // an edge straight across the lines (most of a dense zigzag's) needs
    // nothing more of its edge record.
    struct TCrossing {
        double at;         // averaged crossing coordinate along the current line
        double by;         // the edge's far end across the lines
        double halfSlope;  // half the edge's slope, for one that runs along the line
        uint32_t index;    // the edge's place in the polygon
        uint32_t edge;     // the edge in FEdges, with the flags below
    };
    // An edge straight across the lines crosses every line at the same place
    // and never runs along a line. (Edge numbers stay below these bits: a
    // polygon read from a record has at most 65535 corners, and one of more
    // than 2^30 would not fit in memory anyway.)
    static constexpr uint32_t straightEdge = 0x80000000u;
    // The edge runs along the line over more than a pixel.
    static constexpr uint32_t edgeRunsAlong = 0x40000000u;
    static constexpr uint32_t edgeNumber = edgeRunsAlong - 1;
    enum class TPass { Corners, Rows, Columns, Done };

    static bool crossesBefore(const TCrossing& a, const TCrossing& b);
    static double crossLine(const TEdge& e, int line);
    static void reorder(std::vector<TCrossing>& active);
    // Sets up the pass over the rows (or the columns): its lines and edges.
    void beginPass(bool rows);
    // Sweeps the current line and moves to the next.
    // The work it took: one unit for the line, one for every edge held and
    // every pixel a span looked at.
    int64_t sweepLine();
    // Merges runs of equal corners and finds the extent: the first step.
    void prepareCorners();

    TMaskGrid& FGrid;
    std::vector<TPixelPoint> FPoints;  // closed, runs of equal corners merged
    TPass FPass = TPass::Done;
    int FMinX = 0, FMaxX = 0, FMinY = 0, FMaxY = 0;
    bool FRows = true;
    int FLine = 0;              // the next line of the pass
    int FLastLine = -1;         // the pass's last line
    int FAlongLimit = 0;        // where a span along the line is cut off
    std::vector<TEdge> FEdges;  // the pass's edges, by their first line
    size_t FNextEdge = 0;       // the first edge not yet met
    std::vector<TCrossing> FActive;
    std::vector<TCrossing> FIncoming;
};

TPolygonSweep::TPolygonSweep(TMaskGrid& grid, const TPixelPoint* points, int count) : FGrid(grid) {
    if (!points || count <= 0) return;
    // Close the polygon; the first step merges equal consecutive points.
    FPoints.reserve(static_cast<size_t>(count) + 1);
    FPoints.assign(points, points + count);
    FPoints.push_back(points[0]);
    // The rest is left to the first step, so that making a sweep costs no
    // more than copying its corners.
    FPass = TPass::Corners;
}

void TPolygonSweep::prepareCorners() {
    // Each run of equal points keeps one.
    FPoints.erase(std::unique(FPoints.begin(), FPoints.end()), FPoints.end());
    // Three distinct corners and the closing point at least.
    if (FPoints.size() < 4) {
        FPoints = {};
        FPass = TPass::Done;
        return;
    }
    int minX = FPoints[0].x, maxX = FPoints[0].x, minY = FPoints[0].y, maxY = FPoints[0].y;
    for (const TPixelPoint& p : FPoints) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    const int width = std::max(FGrid.Width(), 0);
    const int height = std::max(FGrid.Height(), 0);
    FMinX = std::clamp(minX, 0, width);
    FMaxX = std::clamp(maxX, 0, width);
    FMinY = std::clamp(minY, 0, height);
    FMaxY = std::clamp(maxY, 0, height);
    FPass = TPass::Rows;
    beginPass(true);
}

// Crossings are ordered by position, ties by the edge's place in the polygon.
// No two edges share a place, so the order is total: any way of sorting gives
// the same sequence.
// Written without branches: equal positions are common (edges on one line)
// and would keep a branch guessing wrong.
bool TPolygonSweep::crossesBefore(const TCrossing& a, const TCrossing& b) {
    return (a.at < b.at) | ((a.at == b.at) & (a.index < b.index));
}

// The edges of the polygon for one pass (rows = true: `across` is y and
// `along` is x; in the column pass they are exchanged), those whose ends
// differ across the lines, ordered by their first line (ties in polygon
// order). The far end moves back by 0.01 so that a corner shared by two
// edges is not counted twice.
void TPolygonSweep::beginPass(bool rows) {
    FRows = rows;
    FLine = rows ? FMinY : FMinX;
    FLastLine = rows ? FMaxY : FMaxX;
    FAlongLimit = rows ? FGrid.Width() : FGrid.Height();
    FNextEdge = 0;
    FActive.clear();
    FIncoming.clear();
    FEdges.clear();
    const std::vector<TPixelPoint>& pts = FPoints;
    const size_t edgeCount = pts.size() - 1;
    // The pass's coordinates of corner i.
    const auto across = [&](size_t i) { return rows ? pts[i].y : pts[i].x; };
    const auto along = [&](size_t i) { return rows ? pts[i].x : pts[i].y; };
    // The edges are ordered by first line, ties in polygon order (a stable
    // sort). The first lines are whole numbers, so where their range is not
    // much wider than the number of edges, each edge is counted into its
    // place: one pass finds the range, one counts, one writes the edges.
    int64_t lowest = INT64_MAX, highest = INT64_MIN;
    for (size_t i = 0; i < edgeCount; ++i) {
        if (across(i) == across(i + 1)) continue;
        const int64_t first = std::min(across(i), across(i + 1));
        lowest = std::min(lowest, first);
        highest = std::max(highest, first);
    }
    if (lowest > highest) return;  // no edge crosses the lines
    const double range = static_cast<double>(highest - lowest) + 1;
    const bool counted = range <= 4.0 * static_cast<double>(edgeCount) + 65536;
    std::vector<uint32_t> starts;
    if (counted) {
        starts.assign(static_cast<size_t>(range) + 1, 0);
        size_t included = 0;
        for (size_t i = 0; i < edgeCount; ++i) {
            if (across(i) == across(i + 1)) continue;
            ++starts[static_cast<size_t>(std::min(across(i), across(i + 1)) - lowest) + 1];
            ++included;
        }
        for (size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
        FEdges.resize(included);
    }
    for (size_t i = 0; i < edgeCount; ++i) {
        const double dx = static_cast<double>(pts[i + 1].x) - pts[i].x;
        const double dy = static_cast<double>(pts[i + 1].y) - pts[i].y;
        double pAlong = along(i);
        double pAcross = across(i);
        double qAlong = along(i + 1);
        double qAcross = across(i + 1);
        if (pAcross == qAcross) continue;
        if (pAcross > qAcross) {
            std::swap(pAlong, qAlong);
            std::swap(pAcross, qAcross);
        }
        qAcross -= 0.01;
        // A shallow edge (|dx| >= |dy|) runs along a row; in the column pass
        // the edges that are not shallow run along a column.
        const bool shallow = std::fabs(dx) >= std::fabs(dy);
        const double slope = rows ? std::fabs(dx / dy) : std::fabs(dy / dx);
        const TEdge edge{pAlong,
                         pAcross,
                         qAcross,
                         qAlong - pAlong,
                         qAcross - pAcross,
                         slope,
                         static_cast<uint32_t>(i),
                         rows ? shallow : !shallow};
        if (counted)
            FEdges[starts[static_cast<size_t>(static_cast<int64_t>(pAcross) - lowest)]++] = edge;
        else
            FEdges.push_back(edge);
    }
    if (!counted)
        std::stable_sort(FEdges.begin(), FEdges.end(),
                         [](const TEdge& a, const TEdge& b) { return a.ay < b.ay; });
}

// The edge's crossing with the line: the mean of its crossings at the four
// sub-lines within its range (ends included). Every caller holds an edge
// whose first end lies at or before the line (both are whole numbers) and
// whose far end does not lie before it, so the first sub-line always counts.
double TPolygonSweep::crossLine(const TEdge& e, int line) {
    // An edge straight across the lines crosses each sub-line at ax + 0, and
    // the mean of equal whole numbers is that number: no division needed.
    if (e.dAlong == 0) return e.ax;
#if defined(__SSE2__)
    // Where all four sub-lines lie within the edge (nearly every line of a
    // long edge), the four crossings are worked out two at a time; each lane
    // does the same operations as one step of the loop below, and the sum is
    // still taken in sub-line order, so the result is the same to the last bit.
    if (line >= e.ay && line + 0.75 <= e.by) {
        const double row = line;
        const __m128d ay = _mm_set1_pd(e.ay);
        const __m128d ax = _mm_set1_pd(e.ax);
        const __m128d dAlong = _mm_set1_pd(e.dAlong);
        const __m128d dAcross = _mm_set1_pd(e.dAcross);
        const __m128d sub01 = _mm_set_pd(row + 0.25, row);
        const __m128d sub23 = _mm_set_pd(row + 0.75, row + 0.5);
        const __m128d t01 =
            _mm_add_pd(ax, _mm_div_pd(_mm_mul_pd(_mm_sub_pd(sub01, ay), dAlong), dAcross));
        const __m128d t23 =
            _mm_add_pd(ax, _mm_div_pd(_mm_mul_pd(_mm_sub_pd(sub23, ay), dAlong), dAcross));
        double sum = 0;
        sum += _mm_cvtsd_f64(t01);
        sum += _mm_cvtsd_f64(_mm_unpackhi_pd(t01, t01));
        sum += _mm_cvtsd_f64(t23);
        sum += _mm_cvtsd_f64(_mm_unpackhi_pd(t23, t23));
        return sum / 4;
    }
#endif
    double sum = 0;
    int count = 0;
    for (int s = 0; s < 4; ++s) {
        const double sub = line + s * 0.25;
        if (sub < e.ay || sub > e.by) continue;
        sum += e.ax + (sub - e.ay) * e.dAlong / e.dAcross;
        ++count;
    }
    return sum / count;
}

// Puts the held edges back in crossing order. The order changes little from
// one line to the next (only where edges pass each other), so the previous
// line's order is sorted in place by insertion; should a line reorder far
// more than that, it is sorted afresh, which gives the same sequence.
void TPolygonSweep::reorder(std::vector<TCrossing>& active) {
    const size_t n = active.size();
    size_t budget = 4 * n + 64;
    for (size_t k = 1; k < n; ++k) {
        if (!crossesBefore(active[k], active[k - 1])) continue;
        const TCrossing moving = active[k];
        size_t j = k;
        do {
            active[j] = active[j - 1];
            --j;
        } while (j > 0 && crossesBefore(moving, active[j - 1]));
        active[j] = moving;
        const size_t moved = k - j;
        if (moved > budget) {
            std::sort(active.begin(), active.end(), crossesBefore);
            return;
        }
        budget -= moved;
    }
}

int64_t TPolygonSweep::sweepLine() {
    const int line = FLine++;
    std::vector<TCrossing>& active = FActive;
    // The edges that end before this line leave; the others cross it.
    size_t kept = 0;
    for (size_t k = 0; k < active.size(); ++k) {
        TCrossing c = active[k];
        if (c.by < line) continue;
        if ((c.edge & straightEdge) == 0) c.at = crossLine(FEdges[c.edge & edgeNumber], line);
        active[kept++] = c;
    }
    active.resize(kept);
    reorder(active);

    // The edges that begin here join in their crossing order.
    FIncoming.clear();
    while (FNextEdge < FEdges.size() && FEdges[FNextEdge].ay <= line + 0.75) {
        const TEdge& e = FEdges[FNextEdge];
        const uint32_t edge = static_cast<uint32_t>(FNextEdge++);
        if (e.by < line) continue;  // over before the sweep reached it
        const uint32_t flags =
            (e.dAlong == 0 ? straightEdge : 0u) | (e.runsAlong ? edgeRunsAlong : 0u);
        FIncoming.push_back({crossLine(e, line), e.by, e.slope / 2, e.index, edge | flags});
    }
    if (!FIncoming.empty()) {
        // Edges that join together are mostly in order already (they come
        // in polygon order): sorted as the held ones are.
        reorder(FIncoming);
        // Merge from the back so that only the entries behind the first
        // newcomer move.
        active.resize(kept + FIncoming.size());
        size_t a = kept, b = FIncoming.size(), out = active.size();
        while (b > 0) {
            if (a > 0 && crossesBefore(FIncoming[b - 1], active[a - 1]))
                active[--out] = active[--a];
            else
                active[--out] = FIncoming[--b];
        }
    }

    int64_t work = 1 + static_cast<int64_t>(active.size());
    for (size_t k = 0; k + 1 < active.size(); k += 2) {
        double l = std::max(active[k].at, 0.0);
        double r = std::min(active[k + 1].at, static_cast<double>(FAlongLimit));
        // An edge that runs along the line covers that distance of it, so
        // its crossing moves inward by half.
        if (active[k].edge & edgeRunsAlong) l += active[k].halfSlope;
        if (active[k + 1].edge & edgeRunsAlong) r -= active[k + 1].halfSlope;
        if (r > l) work += fillSpan(FGrid, FRows, line, 255, true, 1.0, l, r);
    }
    return work;
}

bool TPolygonSweep::Advance(int64_t work) {
    int64_t spent = 0;
    while (FPass != TPass::Done) {
        if (FPass == TPass::Corners) {
            prepareCorners();
            spent += static_cast<int64_t>(FPoints.size());
            continue;
        }
        if (FLine > FLastLine) {
            if (FPass == TPass::Rows) {
                FPass = TPass::Columns;
                beginPass(false);
                spent += static_cast<int64_t>(FEdges.size());
            } else {
                FPass = TPass::Done;
                FEdges = {};
                FActive = {};
                FIncoming = {};
            }
            continue;
        }
        if (spent >= work) break;
        spent += sweepLine();
    }
    return FPass == TPass::Done;
}

void TMaskGrid::FillSpanX(int y, int alpha, bool raiseOnly, double strength, double x1, double x2) {
    fillSpan(*this, true, y, alpha, raiseOnly, strength, x1, x2);
}

void TMaskGrid::FillSpanY(int x, int alpha, bool raiseOnly, double strength, double y1, double y2) {
    fillSpan(*this, false, x, alpha, raiseOnly, strength, y1, y2);
}

void TMaskGrid::FillPolygon(const TPixelPoint* points, int count) {
    TPolygonSweep sweep(*this, points, count);
    while (!sweep.Advance(INT64_MAX)) {
    }
}

// ---- Coverage rasterised in steps ----------------------------------------------------

TMaskGridCoverage::TMaskGridCoverage(const TPixelPoint* points, int count, int width, int height) {
    if (points && count > 0) FCorners.assign(points, points + count);
    FSwept.SetSize(width, height);
    FMask.SetSize(width, height);
    FSweep =
        std::make_unique<TPolygonSweep>(FSwept, FCorners.data(), static_cast<int>(FCorners.size()));
    if (FSweep->Done()) FSweep.reset();
    FDone = FSweep == nullptr;
}

TMaskGridCoverage::~TMaskGridCoverage() = default;

bool TMaskGridCoverage::Advance(int64_t work) {
    work = std::max<int64_t>(work, 1);
    int64_t spent = 0;
    while (!FDone && spent < work) {
        if (FSweep) {
            if (FSweep->Advance(work - spent)) FSweep.reset();
            spent = work;
            continue;
        }
        // The swept coverage is copied into the canvas-sized mask a band of
        // tile rows at a time, as copying it whole into an empty mask would.
        const int64_t rowsLeft = int64_t{FMask.Height()} - FCopiedRows;
        if (rowsLeft <= 0) {
            TMaskGrid released;
            FSwept.Swap(released);
            FDone = true;
            break;
        }
        const int rows = static_cast<int>(std::min<int64_t>(rowsLeft, kTileSide));
        FSwept.CopyMaskTo(FMask, 0, FCopiedRows, FMask.Width(), rows, 0, FCopiedRows);
        FCopiedRows += rows;
        // A pixel copied costs far less than one swept.
        spent += int64_t{rows} * FMask.Width() / 16 + 1;
    }
    return FDone;
}

void TMaskGridCoverage::Finish() {
    while (!Advance(INT64_MAX)) {
    }
}

bool TMaskGridCoverage::Covers(const TPixelPoint* points, int count, int width, int height) const {
    if (FMask.Width() != width || FMask.Height() != height) return false;
    if (!points || count < 0) count = 0;
    return static_cast<size_t>(count) == FCorners.size() &&
           std::equal(FCorners.begin(), FCorners.end(), points);
}
