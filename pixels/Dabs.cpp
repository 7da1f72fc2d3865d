#include "pixels/Dabs.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The pixel columns (or rows) lo..hi of a dab box, trimmed to the pixels that
// lie in the grid's tile range. Writes outside that range are ignored by the
// grid, so trimming only saves the walk.
struct TSpan {
    int lo;
    int hi;
};

TSpan trimToTiles(int lo, int hi, int lastTile) {
    const int limit = (lastTile + 1) * kTileSide - 1;
    if (lo < 0) lo = 0;
    if (hi > limit) hi = limit;
    return {lo, hi};
}

int clampAlpha(int a) {
    return a < 0 ? 0 : (a > 255 ? 255 : a);
}

int clampCoord(int v, int size) {
    if (v > size - 1) v = size - 1;
    if (v < 0) v = 0;
    return v;
}

// The dab box of a disc, Trunc(c - r) .. Trunc(c + r + extra) on each axis.
struct TDabBox {
    TSpan x;
    TSpan y;
};

// The dab arithmetic on positions and radii (sums, and products with 4, 5
// or 255) runs in double: every such value of float arguments is exact
// there, so Trunc sees the true value. In float, 5 x 3.39999986 rounds up to
// 17 and would give the disc a larger radius than it has.
TDabBox dabBox(const TTileGrid& grid, double x, double y, double r, double extra) {
    TDabBox box;
    box.x = trimToTiles(static_cast<int>(x - r), static_cast<int>(x + r + extra), grid.LastTileX());
    box.y = trimToTiles(static_cast<int>(y - r), static_cast<int>(y + r + extra), grid.LastTileY());
    return box;
}

// Coverage of the mask disc for the pixel whose top-left corner is (X, Y)
// fifths of a pixel from the centre; -1 when the pixel is skipped.
inline int maskCoverage(int X, int Y, int R2, int w, bool big, bool falloff) {
    const int d00 = X * X + Y * Y;
    int g = 0;
    if (falloff) {
        g = 255 - static_cast<int>(int64_t{d00} * 255 / R2);
        if (g < 0) g = 0;
    }
    const bool in00 = d00 < R2;
    const bool in10 = (X + 5) * (X + 5) + Y * Y < R2;
    const bool in01 = X * X + (Y + 5) * (Y + 5) < R2;
    const bool in11 = (X + 5) * (X + 5) + (Y + 5) * (Y + 5) < R2;
    if (big && in00 && in10 && in01 && in11) return falloff ? (w * g) >> 8 : w;
    if (big && !in00 && !in10 && !in01 && !in11) return -1;
    int c = 0;
    for (int j = 0; j < 5; ++j) {
        const int yy = (Y + j) * (Y + j);
        for (int i = 0; i < 5; ++i) {
            if ((X + i) * (X + i) + yy < R2) ++c;
        }
    }
    return falloff ? ((c * w * g) >> 8) / 25 : c * w / 25;
}

// Alpha of the colour disc for the pixel whose top-left corner is (X, Y)
// quarters of a pixel from the centre; -1 when the pixel is skipped.
inline int colourCoverage(int X, int Y, int R2, int w, bool soft) {
    const int d00 = X * X + Y * Y;
    // Only a soft rim divides by R2, and it needs a radius of 3 or more, so
    // R2 is at least 144 there.
    int n = 0;
    if (soft) {
        n = 255 - static_cast<int>(int64_t{d00} * 255 / R2);
        if (n < 0) n = 0;
    }
    const bool in00 = d00 < R2;
    const bool in10 = (X + 4) * (X + 4) + Y * Y < R2;
    const bool in01 = X * X + (Y + 4) * (Y + 4) < R2;
    const bool in11 = (X + 4) * (X + 4) + (Y + 4) * (Y + 4) < R2;
    int a;
    if (in00 && in10 && in01 && in11) {
        a = soft ? (w * n) >> 8 : w;
    } else if (!in00 && !in10 && !in01 && !in11) {
        return -1;
    } else {
        int k = 0;
        for (int j = 0; j < 4; ++j) {
            const int yy = (Y + j) * (Y + j);
            for (int i = 0; i < 4; ++i) {
                if ((X + i) * (X + i) + yy < R2) ++k;
            }
        }
        a = soft ? ((w * k * n) >> 8) / 16 : w * k / 16;
    }
    return clampAlpha(a);
}

struct TMaskDisc {
    int w, R2, cx, cy;
    bool big;
};

// False when the disc covers nothing (radius not above 0, or below a fifth
// of a pixel so that no sample point lies inside).
bool maskDisc(int value, float x, float y, float radius, float alpha, TMaskDisc& disc) {
    if (!(radius > 0 && radius <= kMaxDabRadius)) return false;
    disc.w = static_cast<int>(value * static_cast<double>(alpha));
    const int r5 = static_cast<int>(5.0 * radius);
    disc.R2 = r5 * r5;
    disc.cx = static_cast<int>(5.0 * x);
    disc.cy = static_cast<int>(5.0 * y);
    disc.big = radius > 3;
    return disc.R2 != 0;
}

struct TColourDisc {
    int w, R2, cx, cy;
    bool soft;
};

TColourDisc colourDisc(bool edge, float x, float y, float radius, float alpha) {
    const int r4 = static_cast<int>(4.0 * radius);
    return {static_cast<int>(alpha * 255.0), r4 * r4, static_cast<int>(4.0 * x),
            static_cast<int>(4.0 * y), radius >= 3 && edge};
}

// floor(a / b) for b > 0.
int floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return static_cast<int>(q * b > a ? q - 1 : q);
}

// The largest s >= 0 with s * s < t, or -1 when t <= 0 (no integer u has
// u * u < t then).
int64_t insideHalfWidth(int64_t t) {
    if (t <= 0) return -1;
    int64_t s = static_cast<int64_t>(std::sqrt(static_cast<double>(t - 1)));
    while (s > 0 && s * s >= t) --s;
    while ((s + 1) * (s + 1) < t) ++s;
    return s;
}

// The falloff of the discs: 255 for a pixel whose corner is at the centre
// (d00 = X * X + Y * Y = 0), falling linearly with the squared distance to 0
// at the rim and beyond it.
inline int falloffWeight(int d00, int R2) {
    const int weight = 255 - static_cast<int>(int64_t{d00} * 255 / R2);
    return weight < 0 ? 0 : weight;
}

enum class TCornersInside { All, None, Some };

// The sample lines of one pixel row of a disc sampled kSamples x kSamples
// per pixel, with the row's top-left corners on line Y (units of a
// 1 / kSamples pixel from the centre). On line Y + j the sample (u, Y + j)
// lies inside the disc exactly when |u| <= FHalf[j]: j = 0 .. kSamples - 1
// are the sample lines, kSamples the line of the lower corners. So the
// corner tests and the sample count of a pixel become interval overlaps
// instead of kSamples^2 squares.
template <int kSamples>
struct TDiscLines {
    int64_t FHalf[kSamples + 1];

    TDiscLines(int Y, int R2) {
        for (int j = 0; j <= kSamples; ++j) {
            const int64_t v = int64_t{Y} + j;
            FHalf[j] = insideHalfWidth(int64_t{R2} - v * v);
        }
    }

    // Which of the four corners of the pixel whose top-left corner is X lie
    // inside the disc.
    TCornersInside CornersInside(int X) const {
        const int64_t left = X;
        const int64_t right = int64_t{X} + kSamples;
        const bool in00 = left >= -FHalf[0] && left <= FHalf[0];
        const bool in10 = right >= -FHalf[0] && right <= FHalf[0];
        const bool in01 = left >= -FHalf[kSamples] && left <= FHalf[kSamples];
        const bool in11 = right >= -FHalf[kSamples] && right <= FHalf[kSamples];
        if (in00 && in10 && in01 && in11) return TCornersInside::All;
        if (!in00 && !in10 && !in01 && !in11) return TCornersInside::None;
        return TCornersInside::Some;
    }

    // How many of the pixel's kSamples x kSamples samples lie inside.
    int SamplesInside(int X) const {
        const int64_t left = X;
        int64_t count = 0;
        for (int j = 0; j < kSamples; ++j) {
            const int64_t n =
                std::min(left + kSamples - 1, FHalf[j]) - std::max(left, -FHalf[j]) + 1;
            if (n > 0) count += n;
        }
        return static_cast<int>(count);
    }
};

// One pixel row of the mask disc: maskCoverage worked out from the row's
// sample lines (fifths of a pixel, 5 x 5 samples).
struct TMaskDiscRow : TDiscLines<5> {
    int64_t FReach;  // the largest FHalf[0 .. 4]; -1 when no sample is inside

    TMaskDiscRow(int Y, int R2) : TDiscLines<5>(Y, R2) {
        FReach = *std::max_element(FHalf, FHalf + 5);
    }

    // maskCoverage(X, Y, R2, w, big, falloff) for this row's Y.
    int Coverage(int X, int Y, int R2, int w, bool big, bool falloff) const {
        const int g = falloff ? falloffWeight(X * X + Y * Y, R2) : 0;
        if (big) {
            const TCornersInside corners = CornersInside(X);
            if (corners == TCornersInside::All) return falloff ? (w * g) >> 8 : w;
            if (corners == TCornersInside::None) return -1;
        }
        const int count = SamplesInside(X);
        return falloff ? ((count * w * g) >> 8) / 25 : count * w / 25;
    }
};

}  // namespace

void MaskDiscDab(TMaskGrid& mask, int value, float x, float y, float radius, float alpha,
                 bool falloff) {
    TMaskDisc disc;
    if (!maskDisc(value, x, y, radius, alpha, disc)) return;
    const TDabBox box = dabBox(mask, x, y, radius, 0);
    for (int py = box.y.lo; py <= box.y.hi; ++py) {
        const int Y = 5 * py - disc.cy;
        const TMaskDiscRow line(Y, disc.R2);
        // Pixels none of whose samples is inside get a coverage of 0 (or are
        // skipped) and cannot raise a value: only X in -reach - 4 .. reach
        // can, that is 5 px - cx in that range.
        if (line.FReach < 0) continue;
        const int first =
            std::max<int64_t>(box.x.lo, -floorDiv(-(int64_t{disc.cx} - line.FReach - 4), 5));
        const int last = std::min<int64_t>(box.x.hi, floorDiv(int64_t{disc.cx} + line.FReach, 5));
        // Without falloff, the pixels of a large disc whose four corners are
        // all inside get the flat value w: X in -a .. a - 5, a the narrower
        // of the two corner lines. They are raised as one run.
        int solidFirst = 1, solidLast = 0;
        if (disc.big && !falloff) {
            const int64_t a = std::min(line.FHalf[0], line.FHalf[5]);
            if (a >= 5) {
                solidFirst = -floorDiv(-(int64_t{disc.cx} - a), 5);
                solidLast = floorDiv(int64_t{disc.cx} + a - 5, 5);
            }
        }
        const int ty = TileIndex(py);
        // One tile row at a time, so a pixel costs no tile look-up. A missing
        // tile reads 0 and is created only when a value above 0 lands in it.
        for (int tileStart = first; tileStart <= last;) {
            const int tx = TileIndex(tileStart);
            const int tileEnd = std::min(last, tx * kTileSide + kTileSide - 1);
            TMaskBuffer* tile = mask.GetTile(tx, ty);
            uint8_t* row = tile ? tile->rowStart(TileOffset(py)) : nullptr;
            const auto raise = [&](int px, int h) {
                const int old = row ? row[TileOffset(px)] : 0;
                if (old < h) {
                    if (!row) {
                        mask.EnsureMaskTile(tx, ty);
                        tile = mask.GetTile(tx, ty);
                        row = tile->rowStart(TileOffset(py));
                    }
                    row[TileOffset(px)] = static_cast<uint8_t>(h);
                }
            };
            const int runFirst = std::max(solidFirst, tileStart);
            const int runLast = std::min(solidLast, tileEnd);
            if (runFirst > runLast) {
                for (int px = tileStart; px <= tileEnd; ++px)
                    raise(px,
                          line.Coverage(5 * px - disc.cx, Y, disc.R2, disc.w, disc.big, falloff));
            } else {
                for (int px = tileStart; px < runFirst; ++px)
                    raise(px,
                          line.Coverage(5 * px - disc.cx, Y, disc.R2, disc.w, disc.big, falloff));
                // The same as raise(px, w) for each pixel of the run.
                const int w = disc.w;
                if (w > 0) {
                    raise(runFirst, w);  // creates a missing tile
                    uint8_t* p = row + TileOffset(runFirst);
                    const int n = runLast - runFirst + 1;
                    if (w > 255) {
                        std::fill(p, p + n, static_cast<uint8_t>(w));
                    } else {
                        const uint8_t flat = static_cast<uint8_t>(w);
                        for (int i = 0; i < n; ++i) p[i] = std::max(p[i], flat);
                    }
                }
                for (int px = runLast + 1; px <= tileEnd; ++px)
                    raise(px,
                          line.Coverage(5 * px - disc.cx, Y, disc.R2, disc.w, disc.big, falloff));
            }
            tileStart = tileEnd + 1;
        }
    }
}

void referenceMaskDiscDab(TMaskGrid& mask, int value, float x, float y, float radius, float alpha,
                          bool falloff) {
    TMaskDisc disc;
    if (!maskDisc(value, x, y, radius, alpha, disc)) return;
    const double dx = x, dy = y, dr = radius;
    for (int py = static_cast<int>(dy - dr); py <= static_cast<int>(dy + dr); ++py) {
        for (int px = static_cast<int>(dx - dr); px <= static_cast<int>(dx + dr); ++px) {
            const int h = maskCoverage(5 * px - disc.cx, 5 * py - disc.cy, disc.R2, disc.w,
                                       disc.big, falloff);
            if (mask.GetValue(px, py) < h) mask.SetValueBlend(px, py, 255, static_cast<uint8_t>(h));
        }
    }
}

namespace {

// One pixel row of the colour disc: colourCoverage worked out from the
// row's sample lines (quarters of a pixel, 4 x 4 samples).
struct TColourDiscRow : TDiscLines<4> {
    int64_t FReach;  // the larger of FHalf[0] and FHalf[4]: corners reach that far

    TColourDiscRow(int Y, int R2) : TDiscLines<4>(Y, R2) { FReach = std::max(FHalf[0], FHalf[4]); }

    // colourCoverage(X, Y, R2, w, soft) for this row's Y.
    int Coverage(int X, int Y, int R2, int w, bool soft) const {
        const int n = soft ? falloffWeight(X * X + Y * Y, R2) : 0;
        int a;
        switch (CornersInside(X)) {
            case TCornersInside::All:
                a = soft ? (w * n) >> 8 : w;
                break;
            case TCornersInside::None:
                return -1;
            default: {
                const int k = SamplesInside(X);
                a = soft ? ((w * k * n) >> 8) / 16 : w * k / 16;
                break;
            }
        }
        return clampAlpha(a);
    }
};

// TPixelBuffer::SetPixelBlend on a pixel known to be inside its tile, alpha in
// 0 .. 255.
inline void blendPixel(uint32_t& p, uint32_t colour, int alpha) {
    if (alpha == 255) {
        p = colour;
        return;
    }
    const uint8_t* lerpRow = LerpTable[alpha];
    const auto step = [lerpRow](uint32_t d, uint32_t v) {
        return (d + lerpRow[((v >> 1) - (d >> 1)) & 0xFF]) & 0xFF;
    };
    p = (p & 0xFF000000u) | step(p & 0xFF, colour & 0xFF) |
        (step((p >> 8) & 0xFF, (colour >> 8) & 0xFF) << 8) |
        (step((p >> 16) & 0xFF, (colour >> 16) & 0xFF) << 16);
}

}  // namespace

void ColorDiscDab(TColourGrid& grid, uint32_t colour, bool edge, float x, float y, float radius,
                  float alpha) {
    if (!(radius <= kMaxDabRadius)) return;
    const TColourDisc disc = colourDisc(edge, x, y, radius, alpha);
    const uint32_t paint = colour | 0xFF000000u;
    const TDabBox box = dabBox(grid, x, y, radius, 0);
    for (int py = box.y.lo; py <= box.y.hi; ++py) {
        const int Y = 4 * py - disc.cy;
        const TColourDiscRow line(Y, disc.R2);
        // A pixel none of whose corners is inside is skipped: only X in
        // -reach - 4 .. reach, that is 4 px - cx in that range, is blended.
        if (line.FReach < 0) continue;
        const int first =
            std::max<int64_t>(box.x.lo, -floorDiv(-(int64_t{disc.cx} - line.FReach - 4), 4));
        const int last = std::min<int64_t>(box.x.hi, floorDiv(int64_t{disc.cx} + line.FReach, 4));
        const int ty = TileIndex(py);
        for (int tileStart = first; tileStart <= last;) {
            const int tx = TileIndex(tileStart);
            const int tileEnd = std::min(last, tx * kTileSide + kTileSide - 1);
            uint32_t* row = nullptr;
            for (int px = tileStart; px <= tileEnd; ++px) {
                const int a = line.Coverage(4 * px - disc.cx, Y, disc.R2, disc.w, disc.soft);
                if (a < 0) continue;
                // Every blended pixel creates its tile, also at alpha 0.
                if (!row) {
                    grid.EnsureTile(tx, ty);
                    row = grid.GetTile(tx, ty)->pixelRow(TileOffset(py));
                }
                blendPixel(row[TileOffset(px)], paint, a);
            }
            tileStart = tileEnd + 1;
        }
    }
}

void referenceColorDiscDab(TColourGrid& grid, uint32_t colour, bool edge, float x, float y,
                           float radius, float alpha) {
    if (!(radius <= kMaxDabRadius)) return;
    const TColourDisc disc = colourDisc(edge, x, y, radius, alpha);
    const double dx = x, dy = y, dr = radius;
    for (int py = static_cast<int>(dy - dr); py <= static_cast<int>(dy + dr); ++py) {
        for (int px = static_cast<int>(dx - dr); px <= static_cast<int>(dx + dr); ++px) {
            const int a =
                colourCoverage(4 * px - disc.cx, 4 * py - disc.cy, disc.R2, disc.w, disc.soft);
            if (a >= 0) grid.SetPixelBlend(px, py, colour | 0xFF000000u, a);
        }
    }
}

namespace {

// Which pixels of the old blur's dab change, and by how much: only pixels
// whose four corners lie inside the disc; alpha falls from 255 at the centre.
// Returns -1 for a pixel that is left alone.
struct TBlurDisc {
    int R2;
    int cx;
    int cy;
    int alphaAt(int px, int py) const {
        const int X = 4 * px - cx;
        const int Y = 4 * py - cy;
        const int d00 = X * X + Y * Y;
        if (!(d00 < R2 && (X + 4) * (X + 4) + Y * Y < R2 && X * X + (Y + 4) * (Y + 4) < R2 &&
              (X + 4) * (X + 4) + (Y + 4) * (Y + 4) < R2))
            return -1;
        return falloffWeight(d00, R2);
    }
};

TBlurDisc blurDisc(float x, float y, float radius) {
    const int r4 = static_cast<int>(4.0 * radius);
    return {r4 * r4, static_cast<int>(4.0 * x), static_cast<int>(4.0 * y)};
}

uint32_t averageColour(uint64_t b, uint64_t g, uint64_t r, uint64_t count) {
    return 0xFF000000u | static_cast<uint32_t>((r / count) << 16) |
           static_cast<uint32_t>((g / count) << 8) | static_cast<uint32_t>(b / count);
}

}  // namespace

void referenceBoxBlurDab(TColourGrid& target, const TColourGrid& source, int boxRadius, float x,
                         float y, float radius) {
    if (!(radius <= kMaxDabRadius)) return;
    const int k = boxRadius < 1 ? 1 : (boxRadius > kMaxBoxRadius ? kMaxBoxRadius : boxRadius);
    const TBlurDisc disc = blurDisc(x, y, radius);
    const uint64_t count = static_cast<uint64_t>(2 * k + 1) * static_cast<uint64_t>(2 * k + 1);
    const double dx = x, dy = y, dr = radius;
    const int pyLo = static_cast<int>(dy - dr), pyHi = static_cast<int>(dy + dr + 1);
    const int pxLo = static_cast<int>(dx - dr), pxHi = static_cast<int>(dx + dr + 1);
    for (int py = pyLo; py <= pyHi; ++py) {
        for (int px = pxLo; px <= pxHi; ++px) {
            const int a = disc.alphaAt(px, py);
            if (a < 0) continue;
            uint64_t b = 0, g = 0, r = 0;
            for (int j = -k; j <= k; ++j) {
                for (int i = -k; i <= k; ++i) {
                    uint32_t sb, sg, sr, sa;
                    source.SamplePixel(px + i, py + j, false, sb, sg, sr, sa);
                    b += sb;
                    g += sg;
                    r += sr;
                }
            }
            target.SetPixelBlend(px, py, averageColour(b, g, r, count), a);
        }
    }
}

namespace {

// The horizontal box sums of the old blur: for each of sourceRows source
// rows from the box's top row - k on (reads clamped to the source), the sums
// of B, G and R over the 2k + 1 source pixels around each of the box's cols
// columns, three channels a column, one row after another.
void sumBoxRows(const TColourGrid& source, const TDabBox& box, int k, int cols, int sourceRows,
                std::vector<uint32_t>& rowSums) {
    const int srcCols = cols + 2 * k;
    const int sw = source.Width();
    const int sh = source.Height();
    static thread_local std::vector<uint32_t> line;
    line.assign(static_cast<size_t>(srcCols) * 3, 0);
    rowSums.assign(static_cast<size_t>(sourceRows) * cols * 3, 0);
    for (int j = 0; j < sourceRows; ++j) {
        const int sy = clampCoord(box.y.lo - k + j, sh);
        for (int i = 0; i < srcCols; ++i) {
            const uint32_t p = source.GetPixel(clampCoord(box.x.lo - k + i, sw), sy);
            line[3 * i] = p & 0xFF;
            line[3 * i + 1] = (p >> 8) & 0xFF;
            line[3 * i + 2] = (p >> 16) & 0xFF;
        }
        uint32_t b = 0, g = 0, r = 0;
        for (int i = 0; i < 2 * k + 1; ++i) {
            b += line[3 * i];
            g += line[3 * i + 1];
            r += line[3 * i + 2];
        }
        uint32_t* out = &rowSums[static_cast<size_t>(j) * cols * 3];
        for (int c = 0; c < cols; ++c) {
            out[3 * c] = b;
            out[3 * c + 1] = g;
            out[3 * c + 2] = r;
            if (c + 1 < cols) {
                const int add = c + 2 * k + 1;
                b += line[3 * add] - line[3 * c];
                g += line[3 * add + 1] - line[3 * c + 1];
                r += line[3 * add + 2] - line[3 * c + 2];
            }
        }
    }
}

}  // namespace

void BoxBlurDab(TColourGrid& target, const TColourGrid& source, int boxRadius, float x, float y,
                float radius) {
    // The box sums are built separably (rows, then columns of row sums), so
    // a dab costs the same whatever the box radius; the integer sums are the
    // same as adding the (2k + 1)^2 reads one by one.
    if (!(radius <= kMaxDabRadius)) return;
    const int k = boxRadius < 1 ? 1 : (boxRadius > kMaxBoxRadius ? kMaxBoxRadius : boxRadius);
    const TBlurDisc disc = blurDisc(x, y, radius);
    if (disc.R2 == 0) return;
    const TDabBox box = dabBox(target, x, y, radius, 1);
    if (box.x.lo > box.x.hi || box.y.lo > box.y.hi) return;
    const int cols = box.x.hi - box.x.lo + 1;
    const int rows = box.y.hi - box.y.lo + 1;
    static thread_local std::vector<uint32_t> rowSums;
    sumBoxRows(source, box, k, cols, rows + 2 * k, rowSums);

    // Down each column, the box sum slides from row to row.
    const uint64_t count = static_cast<uint64_t>(2 * k + 1) * static_cast<uint64_t>(2 * k + 1);
    for (int c = 0; c < cols; ++c) {
        const int px = box.x.lo + c;
        uint64_t b = 0, g = 0, r = 0;
        for (int j = 0; j < 2 * k + 1; ++j) {
            const uint32_t* s = &rowSums[(static_cast<size_t>(j) * cols + c) * 3];
            b += s[0];
            g += s[1];
            r += s[2];
        }
        for (int rr = 0; rr < rows; ++rr) {
            const int py = box.y.lo + rr;
            const int a = disc.alphaAt(px, py);
            if (a >= 0) target.SetPixelBlend(px, py, averageColour(b, g, r, count), a);
            if (rr + 1 < rows) {
                const uint32_t* s1 = &rowSums[(static_cast<size_t>(rr + 2 * k + 1) * cols + c) * 3];
                const uint32_t* s0 = &rowSums[(static_cast<size_t>(rr) * cols + c) * 3];
                b += s1[0];
                b -= s0[0];
                g += s1[1];
                g -= s0[1];
                r += s1[2];
                r -= s0[2];
            }
        }
    }
}
