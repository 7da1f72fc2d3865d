// The polygon fill must give the same coverage, bit for bit, on every
// machine and in every replay: members of a shared picture each apply the
// same polygon records and must end with identical masks. The fill is tuned
// for speed (kept sort orders, incremental edge lists), so it is held here
// against a plain rasteriser that follows the defining steps one by one:
// every edge tested at every row, the crossings sorted afresh per row.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pixels/MaskGrid.h"
#include "tests/pixels/PolygonShapes.h"

namespace {

// ---- Plain rasteriser ---------------------------------------------------------------

int64_t plainTrunc(double v) {
    // Casting a NaN or an out-of-range double to an integer is undefined, so both are settled
    // before the cast. The bound of 9.0e15 lies below 2^53, where doubles still hold whole numbers
    // exactly, and leaves room for the later int64_t sums.
    if (std::isnan(v)) return 0;
    if (v >= 9.0e15) return static_cast<int64_t>(9.0e15);
    if (v <= -9.0e15) return static_cast<int64_t>(-9.0e15);
    return static_cast<int64_t>(v);
}

// Covers one row or column between two fractional positions by testing 64 sample points per pixel.
// For from = 2 and to = 3.5 the centre c is 176 and the half width m is 48, in 64ths of a pixel.
// Pixel 2 has 63 samples nearer than m and gets 63 * 255 / 64 = 251; pixel 3 has 32 and gets 127.
void plainSpan(TMaskGrid& grid, bool alongX, int line, double from, double to) {
    // The limits are those of whole tiles, not of the width and height, so a span may write into
    // the rest of a border tile.
    const int64_t alongLimit =
        int64_t{(alongX ? grid.LastTileX() : grid.LastTileY()) + 1} * kTileSide;
    const int64_t lineLimit =
        int64_t{(alongX ? grid.LastTileY() : grid.LastTileX()) + 1} * kTileSide;
    if (line < 0 || line >= lineLimit) return;
    const int64_t value = 255;
    const int64_t c = plainTrunc((from + to) / 2 * 64);
    const int64_t m = plainTrunc((to - from) / 2 * 64);
    // One pixel of margin on each side catches partly covered ends. Margin pixels that no sample
    // reaches come out as 0 and are skipped below.
    const int64_t p0 = std::max<int64_t>(plainTrunc(from - 1), 0);
    const int64_t p1 = std::min<int64_t>(plainTrunc(to + 1), alongLimit - 1);
    for (int64_t p = p0; p <= p1; ++p) {
        const int64_t base = 64 * p;
        int64_t n = 0;
        for (int64_t i = 0; i < 64; ++i)
            if (std::llabs(base + i - c) < m) ++n;
        // When the first test holds, all 64 samples lie inside the span, so both branches would
        // give 255.
        const int64_t v = std::llabs(c - base) + 64 < m ? value : n * value / 64;
        const int x = alongX ? static_cast<int>(p) : line;
        const int y = alongX ? line : static_cast<int>(p);
        // Coverage only grows: the row pass, the column pass and earlier polygons combine as the
        // greatest value, never as a sum.
        if (v <= grid.GetValue(x, y)) continue;
        grid.SetValueBlend(x, y, 255, static_cast<uint8_t>(v));
    }
}

// Where one edge meets one row or column. The slope is the distance the edge moves along the line
// per step to the next line, and runsAlong marks edges whose span end is pulled in by half of it.
struct TPlainCrossing {
    double at;
    bool runsAlong;
    double slope;
    size_t edge;
};

// Scans the lines first to last, both included. With rows set, "along" means x and "across" means
// y; otherwise the two swap, so the same steps serve both directions.
void plainPass(TMaskGrid& grid, const std::vector<TPixelPoint>& pts, bool rows, int first, int last,
               int alongLimit) {
    for (int line = first; line <= last; ++line) {
        std::vector<TPlainCrossing> crossings;
        for (size_t i = 0; i + 1 < pts.size(); ++i) {
            // Widening comes before the subtraction because corners may lie at INT_MIN and
            // INT_MAX, whose difference does not fit an int.
            const double dx = static_cast<double>(pts[i + 1].x) - pts[i].x;
            const double dy = static_cast<double>(pts[i + 1].y) - pts[i].y;
            double pAlong = rows ? pts[i].x : pts[i].y;
            double pAcross = rows ? pts[i].y : pts[i].x;
            double qAlong = rows ? pts[i + 1].x : pts[i + 1].y;
            double qAcross = rows ? pts[i + 1].y : pts[i + 1].x;
            // An edge parallel to the scan line has no single crossing, and its slope would divide
            // by zero. The pass in the other direction takes it up.
            if (pAcross == qAcross) continue;
            if (pAcross > qAcross) {
                std::swap(pAlong, qAlong);
                std::swap(pAcross, qAcross);
            }
            // Makes the far end exclusive, so a corner shared by two edges is not counted twice:
            // an edge from 3 to 5 has its last sample at 4.75, and the one starting at 5 takes
            // over from there. The interpolation below divides by the shortened length too, which
            // is part of the exact result.
            qAcross -= 0.01;
            // An exact diagonal counts as shallow, so each slanted edge is pulled in by just one
            // of the two passes.
            const bool shallow = std::fabs(dx) >= std::fabs(dy);
            const double slope = rows ? std::fabs(dx / dy) : std::fabs(dy / dx);
            double sum = 0;
            int count = 0;
            // The crossing is the mean over four quarter steps. For an edge from (0,0) to (8,2),
            // row 0 gives 0.375 * 8 / 1.99, about 1.51. As corners are whole numbers, a line gets
            // either all four samples or none.
            for (int s = 0; s < 4; ++s) {
                const double sub = line + s * 0.25;
                if (sub < pAcross || sub > qAcross) continue;
                sum += pAlong + (sub - pAcross) * (qAlong - pAlong) / (qAcross - pAcross);
                ++count;
            }
            if (count == 0) continue;
            crossings.push_back({sum / count, rows ? shallow : !shallow, slope, i});
        }
        // Ties need the edge index: std::sort is not stable, and crossings at one position can
        // differ in slope, so their order decides which inset applies to which span.
        std::sort(crossings.begin(), crossings.end(),
                  [](const TPlainCrossing& a, const TPlainCrossing& b) {
                      return a.at != b.at ? a.at < b.at : a.edge < b.edge;
                  });
        // Even-odd rule: the inside lies between crossings 0 and 1, 2 and 3, and so on, so
        // overlapping parts of a polygon can cancel out.
        for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
            // Clamping precedes the inset and the order changes the result: a left crossing at -10
            // with slope 6 starts the span at 3, not at 0.
            double l = std::max(crossings[k].at, 0.0);
            double r = std::min(crossings[k + 1].at, static_cast<double>(alongLimit));
            if (crossings[k].runsAlong) l += crossings[k].slope / 2;
            if (crossings[k + 1].runsAlong) r -= crossings[k + 1].slope / 2;
            // The two insets can meet or pass each other on narrow shapes; this pass then draws
            // nothing on the line.
            if (r > l) plainSpan(grid, rows, line, l, r);
        }
    }
}

// Closes the outline, drops corners repeated in a row, then runs the row pass and the column pass
// over the same grid.
void plainFillPolygon(TMaskGrid& grid, const std::vector<TPixelPoint>& corners) {
    if (corners.empty()) return;
    std::vector<TPixelPoint> pts = corners;
    pts.push_back(corners[0]);
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    // The closing corner is counted, so a triangle has 4 points. Two distinct corners give A, B, A
    // and are dropped as having no area.
    if (pts.size() < 4) return;
    int minX = pts[0].x, maxX = pts[0].x, minY = pts[0].y, maxY = pts[0].y;
    for (const TPixelPoint& p : pts) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // std::clamp needs an upper bound no lower than the lower one, hence the guard against
    // negative sizes.
    const int w = std::max(grid.Width(), 0);
    const int h = std::max(grid.Height(), 0);
    // The last line may equal the height, one past the final row. An outline reaching further down
    // still has crossings there, and plainSpan decides whether a tile holds that line.
    plainPass(grid, pts, true, std::clamp(minY, 0, h), std::clamp(maxY, 0, h), grid.Width());
    plainPass(grid, pts, false, std::clamp(minX, 0, w), std::clamp(maxX, 0, w), grid.Height());
}

// ---- Polygons -----------------------------------------------------------------------

// A fixed generator whose output is the same with every standard library.
class TShapes {
public:
    explicit TShapes(uint32_t seed) : FRandom(seed) {}
    int Between(int lo, int hi) {
        // Both ends are included. The span is built in 64 bits because INT_MIN to INT_MAX gives
        // 2^32, which would wrap to 0 in 32 bits.
        const uint64_t span = static_cast<uint64_t>(int64_t{hi} - lo) + 1;
        return static_cast<int>(lo + static_cast<int64_t>(FRandom() % span));
    }

    std::vector<TPixelPoint> Scatter(int count, int lo, int hiX, int hiY) {
        std::vector<TPixelPoint> pts;
        // Braces evaluate left to right, so x is always drawn before y; function arguments would
        // leave that order to the compiler.
        for (int i = 0; i < count; ++i) pts.push_back({Between(lo, hiX), Between(lo, hiY)});
        return pts;
    }
    // Corners on a coarse lattice: many crossings of equal position, shared
    // corners, edges on the same lines.
    std::vector<TPixelPoint> Lattice(int count, int step, int cells) {
        std::vector<TPixelPoint> pts;
        for (int i = 0; i < count; ++i)
            pts.push_back({Between(0, cells) * step, Between(0, cells) * step});
        return pts;
    }
    // Only horizontal and vertical edges, crossing themselves.
    std::vector<TPixelPoint> Staircase(int count, int w, int h) {
        std::vector<TPixelPoint> pts{{Between(0, w), Between(0, h)}};
        for (int i = 1; i < count; ++i) {
            TPixelPoint p = pts.back();
            (i % 2 ? p.x : p.y) = i % 2 ? Between(-5, w + 5) : Between(-5, h + 5);
            pts.push_back(p);
        }
        return pts;
    }
    // Corners inside, and corners far away, some at the ends of the range.
    std::vector<TPixelPoint> FarOut(int count, int w, int h) {
        std::vector<TPixelPoint> pts;
        for (int i = 0; i < count; ++i) {
            switch (Between(0, 3)) {
                case 0:
                    pts.push_back({Between(0, w), Between(0, h)});
                    break;
                case 1:
                    pts.push_back({Between(-100000, 100000), Between(-100000, 100000)});
                    break;
                case 2:
                    pts.push_back({Between(INT_MIN, INT_MAX), Between(0, h)});
                    break;
                default:
                    pts.push_back(
                        {Between(0, 1) ? INT_MAX : INT_MIN, Between(0, 1) ? INT_MAX : INT_MIN});
            }
        }
        return pts;
    }
    // Repeats some corners in place, as a recorded drag does.
    std::vector<TPixelPoint> WithRepeats(std::vector<TPixelPoint> pts) {
        std::vector<TPixelPoint> out;
        for (const TPixelPoint& p : pts) {
            out.push_back(p);
            if (Between(0, 3) == 0) out.push_back(p);
        }
        return out;
    }

private:
    std::mt19937 FRandom;
};

struct TPolygonCase {
    std::string name;
    int width, height;
    std::vector<std::vector<TPixelPoint>> polygons;  // filled one after the other
};

std::vector<TPolygonCase> polygonCases() {
    // All cases draw from this one generator in turn, so adding a case or changing a count alters
    // each random shape after it.
    TShapes r(20240611);
    std::vector<TPolygonCase> cases;
    cases.push_back(
        {"scatter", 300, 200, {r.Scatter(1500, 0, 300, 200), r.Scatter(7, 0, 300, 200)}});
    cases.push_back({"scatter beyond the edges", 190, 130, {r.Scatter(600, -60, 250, 190)}});
    cases.push_back({"lattice", 256, 256, {r.Lattice(400, 16, 16), r.Lattice(60, 32, 8)}});
    cases.push_back({"fine lattice", 100, 70, {r.Lattice(900, 1, 100)}});
    cases.push_back({"staircase", 200, 150, {r.Staircase(300, 200, 150)}});
    // The unit square at (10,10) shows how small shapes round: its row span has c = 672 and m =
    // 32, 63 samples fall inside, and the value is 251 rather than 255.
    cases.push_back({"tiny",
                     20,
                     20,
                     {{{0, 0}, {1, 0}, {0, 1}},
                      {{5, 5}, {6, 7}, {7, 5}, {5, 6}},
                      {{10, 10}, {11, 10}, {11, 11}, {10, 11}},
                      {{19, 19}, {20, 20}, {20, 18}},
                      r.Scatter(40, 12, 16, 16)}});
    cases.push_back({"far out", 160, 120, {r.FarOut(200, 160, 120), r.FarOut(5, 160, 120)}});
    cases.push_back(
        {"huge",
         100,
         100,
         {{{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}},
          {{INT_MIN, 50}, {INT_MAX, 40}, {50, INT_MAX}},
          {{-1000000, -3}, {1000000, 57}, {5, 1000000}, {3, -1000000}}}});
    cases.push_back({"repeated corners", 120, 90, {r.WithRepeats(r.Scatter(300, -10, 130, 100))}});
    // Each of the 6000 edges, the closing one included, crosses rows 0 to 478, so every one of
    // those rows sorts 6000 crossings.
    cases.push_back({"zigzag", 640, 480, {zigzag(6000, 640, 480)}});
    cases.push_back({"star", 500, 500, {star(8001, 500, 500)}});
    cases.push_back(
        {"over existing coverage",
         128,
         128,
         {r.Scatter(50, 0, 128, 128), r.Staircase(40, 128, 128), r.Scatter(80, 0, 128, 128)}});
    return cases;
}

// Every value of the grid's tile range (also past the width and height,
// where spans may still write) and which tiles exist.
void expectSameGrid(const TMaskGrid& got, const TMaskGrid& want, const std::string& what) {
    // Counts all mismatches but prints only the first five, so one wrong span does not flood the
    // log.
    int differing = 0;
    for (int ty = 0; ty <= want.LastTileY(); ++ty)
        for (int tx = 0; tx <= want.LastTileX(); ++tx)
            if ((got.GetTile(tx, ty) != nullptr) != (want.GetTile(tx, ty) != nullptr))
                ADD_FAILURE() << what << ": tile " << tx << "," << ty << " differs in existence";
    for (int y = 0; y < (want.LastTileY() + 1) * kTileSide; ++y)
        for (int x = 0; x < (want.LastTileX() + 1) * kTileSide; ++x)
            if (got.GetValue(x, y) != want.GetValue(x, y) && ++differing <= 5)
                ADD_FAILURE() << what << ": (" << x << ", " << y << ") is "
                              << int{got.GetValue(x, y)} << ", must be "
                              << int{want.GetValue(x, y)};
    EXPECT_EQ(differing, 0) << what;
}

TEST(PolygonCoverage, MatchesThePlainRasteriserBitForBit) {
    for (const TPolygonCase& c : polygonCases()) {
        // Both grids live through the whole case and are compared after each polygon, so the first
        // failure names the polygon where they parted; "#0" is the first.
        TMaskGrid fast, plain;
        fast.SetSize(c.width, c.height);
        plain.SetSize(c.width, c.height);
        for (size_t i = 0; i < c.polygons.size(); ++i) {
            const std::vector<TPixelPoint>& pts = c.polygons[i];
            fast.FillPolygon(pts.data(), static_cast<int>(pts.size()));
            plainFillPolygon(plain, pts);
            expectSameGrid(fast, plain, c.name + " #" + std::to_string(i));
        }
    }
}

// The cases must really draw: a guard over empty masks would prove nothing.
TEST(PolygonCoverage, CasesDrawSomething) {
    for (const TPolygonCase& c : polygonCases()) {
        TMaskGrid plain;
        plain.SetSize(c.width, c.height);
        for (const std::vector<TPixelPoint>& pts : c.polygons) plainFillPolygon(plain, pts);
        // Looks only inside the width and height, after all polygons of the case: one covered
        // pixel is enough.
        int covered = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) covered += plain.GetValue(x, y) != 0;
        EXPECT_GT(covered, 0) << c.name;
    }
}

}  // namespace
