// Coverage writers on mask grids: anti-aliased spans and polygon fill.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pixels/MaskGrid.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Trunc toward zero, saturating instead of overflowing for values no grid can
// reach (and 0 for NaN), so that bad arguments stay harmless.
int64_t truncReal(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.0e15) return static_cast<int64_t>(9.0e15);
    if (v <= -9.0e15) return static_cast<int64_t>(-9.0e15);
    return static_cast<int64_t>(v);
}

// A span along one axis of a mask grid: `along` is the axis the span runs on,
// `line` the fixed coordinate of the other axis.
void fillSpan(TMaskGrid& grid, bool alongX, int line, int alpha, bool raiseOnly, double strength,
              double from, double to) {
    const int64_t alongLimit =
        int64_t{(alongX ? grid.LastTileX() : grid.LastTileY()) + 1} * kTileSide;
    const int64_t lineLimit =
        int64_t{(alongX ? grid.LastTileY() : grid.LastTileX()) + 1} * kTileSide;
    if (line < 0 || line >= lineLimit) return;
    // Coverage is a byte: a product beyond 0..255 is held at the ends.
    const int64_t value = std::clamp<int64_t>(truncReal(alpha * strength), 0, 255);
    // In 1/64 pixel units: the span's centre and half-length.
    const int64_t c = truncReal((from + to) / 2 * 64);
    const int64_t m = truncReal((to - from) / 2 * 64);
    // Pixels outside the valid tile range cannot be written; skip them.
    const int64_t p0 = std::max<int64_t>(truncReal(from - 1), 0);
    const int64_t p1 = std::min<int64_t>(truncReal(to + 1), alongLimit - 1);
    for (int64_t p = p0; p <= p1; ++p) {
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
        const int x = alongX ? static_cast<int>(p) : line;
        const int y = alongX ? line : static_cast<int>(p);
        if (raiseOnly && v <= grid.GetValue(x, y)) continue;
        grid.SetValueBlend(x, y, 255, static_cast<uint8_t>(v));
    }
}

// A polygon edge for one pass, while the sweep holds it: its ends across the
// rows (ay <= by) and along them, and its crossing with the current row.
struct TActiveEdge {
    double at;       // averaged crossing coordinate along the current row
    double ax, ay;   // end with the smaller coordinate across the rows
    double by;       // the other end across the rows, pulled back by 0.01
    double dAlong;   // the other end along the rows, minus ax
    double dAcross;  // by - ay
    double slope;    // how far the edge runs along the row per row crossed
    uint32_t index;  // the edge's place in the polygon, for a fixed order of ties
    bool runsAlong;  // the edge runs along the row over more than a pixel
};

// Crossings are ordered by position, ties by the edge's place in the polygon.
// No two edges share a place, so the order is total: any way of sorting gives
// the same sequence.
// Written without branches: equal positions are common (edges on one line)
// and would keep a branch guessing wrong.
bool crossesBefore(const TActiveEdge& a, const TActiveEdge& b) {
    return (a.at < b.at) | ((a.at == b.at) & (a.index < b.index));
}

// The edges of the polygon for one pass (rows = true: `across` is y and
// `along` is x; in the column pass they are exchanged), those whose ends
// differ across the rows, ordered by their first row. The far end moves back
// by 0.01 so that a corner shared by two edges is not counted twice.
std::vector<TActiveEdge> passEdges(const std::vector<TPixelPoint>& pts, bool rows) {
    std::vector<TActiveEdge> edges;
    edges.reserve(pts.size());
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        const double dx = static_cast<double>(pts[i + 1].x) - pts[i].x;
        const double dy = static_cast<double>(pts[i + 1].y) - pts[i].y;
        double pAlong = rows ? pts[i].x : pts[i].y;
        double pAcross = rows ? pts[i].y : pts[i].x;
        double qAlong = rows ? pts[i + 1].x : pts[i + 1].y;
        double qAcross = rows ? pts[i + 1].y : pts[i + 1].x;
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
        edges.push_back({0.0, pAlong, pAcross, qAcross, qAlong - pAlong, qAcross - pAcross, slope,
                         static_cast<uint32_t>(i), rows ? shallow : !shallow});
    }
    std::stable_sort(edges.begin(), edges.end(),
                     [](const TActiveEdge& a, const TActiveEdge& b) { return a.ay < b.ay; });
    return edges;
}

// The edge's crossing with the row: the mean of its crossings at the four
// sub-rows within its range (ends included). Every caller holds an edge
// whose first end lies at or before the row (both are whole numbers) and
// whose far end does not lie before it, so the first sub-row always counts.
void crossRow(TActiveEdge& e, int line) {
#if defined(__SSE2__)
    // Where all four sub-rows lie within the edge (nearly every row of a long
    // edge), the four crossings are worked out two at a time; each lane does
    // the same operations as one step of the loop below, and the sum is still
    // taken in sub-row order, so the result is the same to the last bit.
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
        e.at = sum / 4;
        return;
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
    e.at = sum / count;
}

// Puts the held edges back in crossing order. The order changes little from
// one row to the next (only where edges pass each other), so the previous
// row's order is sorted in place by insertion; should a row reorder far more
// than that, it is sorted afresh, which gives the same sequence.
void reorder(std::vector<TActiveEdge>& active) {
    const size_t n = active.size();
    size_t budget = 4 * n + 64;
    for (size_t k = 1; k < n; ++k) {
        if (!crossesBefore(active[k], active[k - 1])) continue;
        const TActiveEdge moving = active[k];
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

// One pass of the polygon fill over the rows (or columns) first .. last.
void polygonPass(TMaskGrid& grid, const std::vector<TPixelPoint>& pts, bool rows, int first,
                 int last, int alongLimit) {
    // Sweep the rows in order, holding only the edges that reach the current
    // row, in crossing order. Every edge gives one crossing per row it
    // reaches, so no crossing is ever dropped.
    const std::vector<TActiveEdge> edges = passEdges(pts, rows);
    std::vector<TActiveEdge> active;
    std::vector<TActiveEdge> incoming;
    size_t nextEdge = 0;
    for (int line = first; line <= last; ++line) {
        // The edges that end before this row leave; the others cross it.
        size_t kept = 0;
        for (size_t k = 0; k < active.size(); ++k) {
            if (active[k].by < line) continue;
            if (kept != k) active[kept] = active[k];
            crossRow(active[kept], line);
            ++kept;
        }
        active.resize(kept);
        reorder(active);

        // The edges that begin here join in their crossing order.
        incoming.clear();
        while (nextEdge < edges.size() && edges[nextEdge].ay <= line + 0.75) {
            TActiveEdge e = edges[nextEdge++];
            if (e.by < line) continue;  // over before the sweep reached it
            crossRow(e, line);
            incoming.push_back(e);
        }
        if (!incoming.empty()) {
            std::sort(incoming.begin(), incoming.end(), crossesBefore);
            // Merge from the back so that only the entries behind the first
            // newcomer move.
            active.resize(kept + incoming.size());
            size_t a = kept, b = incoming.size(), out = active.size();
            while (b > 0) {
                if (a > 0 && crossesBefore(incoming[b - 1], active[a - 1]))
                    active[--out] = active[--a];
                else
                    active[--out] = incoming[--b];
            }
        }

        for (size_t k = 0; k + 1 < active.size(); k += 2) {
            const TActiveEdge& left = active[k];
            const TActiveEdge& right = active[k + 1];
            double l = std::max(left.at, 0.0);
            double r = std::min(right.at, static_cast<double>(alongLimit));
            // An edge that runs along the row covers that distance of it, so
            // its crossing moves inward by half.
            if (left.runsAlong) l += left.slope / 2;
            if (right.runsAlong) r -= right.slope / 2;
            if (r > l) {
                if (rows)
                    grid.FillSpanX(line, 255, true, 1.0, l, r);
                else
                    grid.FillSpanY(line, 255, true, 1.0, l, r);
            }
        }
    }
}

}  // namespace

void TMaskGrid::FillSpanX(int y, int alpha, bool raiseOnly, double strength, double x1, double x2) {
    fillSpan(*this, true, y, alpha, raiseOnly, strength, x1, x2);
}

void TMaskGrid::FillSpanY(int x, int alpha, bool raiseOnly, double strength, double y1, double y2) {
    fillSpan(*this, false, x, alpha, raiseOnly, strength, y1, y2);
}

void TMaskGrid::FillPolygon(const TPixelPoint* points, int count) {
    if (!points || count <= 0) return;
    // Close the polygon, then merge equal consecutive points: each run of
    // equal points keeps one.
    std::vector<TPixelPoint> pts(points, points + count);
    pts.push_back(points[0]);
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    // Three distinct corners and the closing point at least.
    if (pts.size() < 4) return;

    int minX = pts[0].x, maxX = pts[0].x, minY = pts[0].y, maxY = pts[0].y;
    for (const TPixelPoint& p : pts) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    minX = std::clamp(minX, 0, std::max(FWidth, 0));
    maxX = std::clamp(maxX, 0, std::max(FWidth, 0));
    minY = std::clamp(minY, 0, std::max(FHeight, 0));
    maxY = std::clamp(maxY, 0, std::max(FHeight, 0));

    polygonPass(*this, pts, true, minY, maxY, FWidth);
    polygonPass(*this, pts, false, minX, maxX, FHeight);
}
