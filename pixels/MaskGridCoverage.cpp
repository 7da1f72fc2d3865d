// Coverage writers on mask grids: anti-aliased spans and polygon fill.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pixels/MaskGrid.h"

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

// One crossing of a polygon edge with a row (or column).
struct TCrossing {
    double at;       // averaged crossing coordinate along the row
    bool runsAlong;  // the edge runs along the row over more than a pixel
    double slope;    // how far the edge runs along the row per row crossed
    size_t edge;     // the edge's place in the polygon, for a fixed order of ties
};

struct TEdge {
    double ax, ay;   // end with the smaller coordinate across the rows
    double bx, by;   // the other end, pulled back by 0.01
    bool runsAlong;  // see TCrossing
    double slope;
    size_t index;
};

// The edges of the polygon for one pass (rows = true: `across` is y and
// `along` is x; in the column pass they are exchanged), those whose ends
// differ across the rows. The far end moves back by 0.01 so that a corner
// shared by two edges is not counted twice.
std::vector<TEdge> passEdges(const std::vector<TPixelPoint>& pts, bool rows) {
    std::vector<TEdge> edges;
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
        edges.push_back({pAlong, pAcross, qAlong, qAcross, rows ? shallow : !shallow, slope, i});
    }
    return edges;
}

// One pass of the polygon fill over the rows (or columns) first .. last.
void polygonPass(TMaskGrid& grid, const std::vector<TPixelPoint>& pts, bool rows, int first,
                 int last, int alongLimit) {
    std::vector<TEdge> edges = passEdges(pts, rows);
    // Sweep the rows in order, holding only the edges that reach the current
    // row, so that long polygons of short edges cost little per row.
    std::stable_sort(edges.begin(), edges.end(),
                     [](const TEdge& a, const TEdge& b) { return a.ay < b.ay; });
    std::vector<const TEdge*> active;
    size_t nextEdge = 0;
    // Every edge gives at most one crossing per row, so the list never needs
    // more room than there are edges: no crossing is ever dropped.
    std::vector<TCrossing> crossings;
    crossings.reserve(edges.size());
    for (int line = first; line <= last; ++line) {
        while (nextEdge < edges.size() && edges[nextEdge].ay <= line + 0.75)
            active.push_back(&edges[nextEdge++]);
        std::erase_if(active, [line](const TEdge* e) { return e->by < line; });
        crossings.clear();
        for (const TEdge* e : active) {
            double sum = 0;
            int count = 0;
            for (int s = 0; s < 4; ++s) {
                const double sub = line + s * 0.25;
                if (sub < e->ay || sub > e->by) continue;
                sum += e->ax + (sub - e->ay) * (e->bx - e->ax) / (e->by - e->ay);
                ++count;
            }
            if (count == 0) continue;
            crossings.push_back({sum / count, e->runsAlong, e->slope, e->index});
        }
        std::sort(crossings.begin(), crossings.end(), [](const TCrossing& a, const TCrossing& b) {
            return a.at != b.at ? a.at < b.at : a.edge < b.edge;
        });
        for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
            const TCrossing& left = crossings[k];
            const TCrossing& right = crossings[k + 1];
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
