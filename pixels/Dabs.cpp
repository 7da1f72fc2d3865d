#include "pixels/Dabs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "pixels/TruncSpanReal.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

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
    int w, r5, R2, cx, cy;
    bool big;
};

// False when the disc covers nothing (radius not above 0, or below a fifth
// of a pixel so that no sample point lies inside).
bool maskDisc(int value, float x, float y, float radius, float alpha, TMaskDisc& disc) {
    if (!(radius > 0 && radius <= kMaxDabRadius)) return false;
    disc.w = static_cast<int>(value * static_cast<double>(alpha));
    disc.r5 = static_cast<int>(5.0 * radius);
    disc.R2 = disc.r5 * disc.r5;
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

// The half-widths of every sample line of a disc of radius r (squared
// radius R2 = r * r, in sample units): At(v) is insideHalfWidth(R2 - v * v),
// the largest s >= 0 with s * s + v * v < R2, or -1 when no sample of line v
// is inside. One entry serves lines v and -v, and the entries come from
// walking s down as |v| grows, one square root for the whole disc. The
// last radius's entries are kept: the dabs of a stroke mostly share it.
class TDiscHalfWidths {
public:
    void Prepare(int r) {
        if (r == FRadius) return;
        FRadius = r;
        FHalf.resize(static_cast<size_t>(r) + 1);
        const int64_t R2 = int64_t{r} * r;
        int64_t s = insideHalfWidth(R2);
        for (int v = 0; v <= r; ++v) {
            const int64_t t = R2 - int64_t{v} * v;
            while (s >= 0 && s * s >= t) --s;
            FHalf[v] = static_cast<int>(s);
        }
    }
    int At(int64_t v) const {
        if (v < 0) v = -v;
        return v < static_cast<int64_t>(FHalf.size()) ? FHalf[v] : -1;
    }

private:
    int FRadius = -1;
    std::vector<int> FHalf;
};

// The sample lines of one pixel row of a disc sampled kSamples x kSamples
// per pixel, with the row's top-left corners on line Y: on line Y + j the
// sample (u, Y + j) is inside exactly when |u| <= FHalf[j]; j = kSamples is
// the line of the lower corners. X (the pixel's left edge, in samples) stays
// within a few samples of the radius wherever these are asked, so int holds
// every sum.
template <int kSamples>
struct TDiscRow {
    int FHalf[kSamples + 1];

    TDiscRow(const TDiscHalfWidths& half, int64_t Y) {
        for (int j = 0; j <= kSamples; ++j) FHalf[j] = half.At(Y + j);
    }

    TCornersInside CornersInside(int X) const {
        const int right = X + kSamples;
        const int h0 = FHalf[0], h1 = FHalf[kSamples];
        const bool in00 = X >= -h0 && X <= h0;
        const bool in10 = right >= -h0 && right <= h0;
        const bool in01 = X >= -h1 && X <= h1;
        const bool in11 = right >= -h1 && right <= h1;
        if (in00 && in10 && in01 && in11) return TCornersInside::All;
        if (!in00 && !in10 && !in01 && !in11) return TCornersInside::None;
        return TCornersInside::Some;
    }

    int SamplesInside(int X) const {
        int count = 0;
        for (int j = 0; j < kSamples; ++j) {
            const int n = std::min(X + kSamples - 1, FHalf[j]) - std::max(X, -FHalf[j]) + 1;
            count += n > 0 ? n : 0;
        }
        return count;
    }
};

// One pixel row of the mask disc (fifths of a pixel, 5 x 5 samples).
struct TMaskRow : TDiscRow<5> {
    int FReach;  // the largest FHalf[0 .. 4]; -1 when no sample is inside

    TMaskRow(const TDiscHalfWidths& half, int64_t Y) : TDiscRow<5>(half, Y) {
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

    // The pixels that can be raised, 5 px - cx in -reach - 4 .. reach (the
    // others have no sample inside), as px in first .. last.
    void Pixels(int cx, int& first, int& last) const {
        first = -floorDiv(-(int64_t{cx} - FReach - 4), 5);
        last = floorDiv(int64_t{cx} + FReach, 5);
    }

    // Without falloff, the pixels of a large disc whose four corners are all
    // inside get the flat value w: X in -a .. a - 5, a the narrower of the
    // two corner lines. First > last when there are none.
    void SolidPixels(int cx, int& first, int& last) const {
        first = 1;
        last = 0;
        const int a = std::min(FHalf[0], FHalf[5]);
        if (a < 5) return;
        first = -floorDiv(-(int64_t{cx} - a), 5);
        last = floorDiv(int64_t{cx} + a - 5, 5);
    }
};

TDiscHalfWidths& maskHalfWidths() {
    static thread_local TDiscHalfWidths half;
    return half;
}

// p[i] = max(p[i], v[i]) for i < n, and the same against one value. Taking
// the maximum twice changes nothing, so a row ends with a block that may
// overlap the one before it.
void raiseToBytes(uint8_t* p, const uint8_t* v, int n) {
#if defined(__SSE2__)
    if (n >= 16) {
        for (int i = 0;; i += 16) {
            if (i + 16 > n) i = n - 16;
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_max_epu8(a, b));
            if (i + 16 == n) return;
        }
    }
    if (n >= 8) {
        for (int i = 0;; i += 8) {
            if (i + 8 > n) i = n - 8;
            const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i));
            const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + i));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p + i), _mm_max_epu8(a, b));
            if (i + 8 == n) return;
        }
    }
#endif
    for (int i = 0; i < n; ++i) p[i] = std::max(p[i], v[i]);
}

void raiseToValue(uint8_t* p, uint8_t value, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i b = _mm_set1_epi8(static_cast<char>(value));
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_max_epu8(a, b));
    }
#endif
    for (; i < n; ++i) p[i] = std::max(p[i], value);
}

// Raises row[px - rowOrigin] to coverage(px) for px in from .. to (one tile
// row, the tile possibly missing): the value is written where it exceeds
// the old one, and a missing tile is created only then.
struct TMaskTileRow {
    TMaskGrid& FMask;
    int FTx, FTy, FRowInTile;
    uint8_t* FRow;

    TMaskTileRow(TMaskGrid& mask, int tx, int ty, int py)
        : FMask(mask), FTx(tx), FTy(ty), FRowInTile(TileOffset(py)) {
        TMaskBuffer* tile = mask.GetTile(tx, ty);
        FRow = tile ? tile->rowStart(FRowInTile) : nullptr;
    }

    void Raise(int px, int h) {
        const int old = FRow ? FRow[TileOffset(px)] : 0;
        if (old >= h) return;
        if (!FRow) {
            FMask.EnsureMaskTile(FTx, FTy);
            FRow = FMask.GetTile(FTx, FTy)->rowStart(FRowInTile);
        }
        FRow[TileOffset(px)] = static_cast<uint8_t>(h);
    }

    // The same as Raise(px, h) for each px of from .. to.
    void RaiseRun(int from, int to, int h) {
        if (from > to || h <= 0) return;
        Raise(from, h);  // creates a missing tile
        uint8_t* p = FRow + TileOffset(from);
        const int n = to - from + 1;
        if (h > 255) {
            std::fill(p, p + n, static_cast<uint8_t>(h));
        } else {
            raiseToValue(p, static_cast<uint8_t>(h), n);
        }
    }
};

// Calls fn(tx, from, to) for the tile pieces of pixels first .. last of a
// row.
template <typename Fn>
void forEachTileRun(int first, int last, Fn&& fn) {
    for (int from = first; from <= last;) {
        const int tx = TileIndex(from);
        const int to = std::min(last, tx * kTileSide + kTileSide - 1);
        fn(tx, from, to);
        from = to + 1;
    }
}

// The mask disc worked out directly, row by row.
void maskDiscRows(TMaskGrid& mask, const TMaskDisc& disc, const TDabBox& box, bool falloff) {
    const TDiscHalfWidths& half = maskHalfWidths();
    for (int py = box.y.lo; py <= box.y.hi; ++py) {
        const int Y = 5 * py - disc.cy;
        const TMaskRow line(half, Y);
        // Pixels none of whose samples is inside get a coverage of 0 (or are
        // skipped) and cannot raise a value.
        if (line.FReach < 0) continue;
        int first, last;
        line.Pixels(disc.cx, first, last);
        first = std::max(first, box.x.lo);
        last = std::min(last, box.x.hi);
        int solidFirst = 1, solidLast = 0;
        if (disc.big && !falloff) line.SolidPixels(disc.cx, solidFirst, solidLast);
        const auto coverage = [&](int px) {
            return line.Coverage(5 * px - disc.cx, Y, disc.R2, disc.w, disc.big, falloff);
        };
        // One tile row at a time, so a pixel costs no tile look-up.
        forEachTileRun(first, last, [&](int tx, int from, int to) {
            TMaskTileRow row(mask, tx, TileIndex(py), py);
            const int runFirst = std::max(solidFirst, from);
            const int runLast = std::min(solidLast, to);
            if (runFirst > runLast) {
                for (int px = from; px <= to; ++px) row.Raise(px, coverage(px));
                return;
            }
            for (int px = from; px < runFirst; ++px) row.Raise(px, coverage(px));
            row.RaiseRun(runFirst, runLast, disc.w);
            for (int px = runLast + 1; px <= to; ++px) row.Raise(px, coverage(px));
        });
    }
}

// The coverage of a mask disc laid out once: for a given squared radius,
// value and switches, a dab's coverage depends only on where its centre
// lies within a pixel (cx mod 5, cy mod 5), and a stroke puts many dabs of
// one radius at the same few positions. A stamp holds the coverage (at
// least 0) of every pixel that can be raised, relative to the pixel
// (cx div 5, cy div 5); a dab is then a maximum of rows.
struct TMaskStamp {
    bool FReady = false;
    int FFirstRow = 0;  // relative row of FRows[0]
    struct TRow {
        int first, last;  // relative pixels; first > last when the row is empty
        size_t offset;    // of its values in FValues
    };
    std::vector<TRow> FRows;
    std::vector<uint8_t> FValues;
};

// Stamps for one squared radius, value and switch set: one per position of
// the centre within a pixel, made on first use.
struct TMaskStampSet {
    int FR2 = -1, FW = 0;
    bool FBig = false, FFalloff = false;
    uint64_t FLastUse = 0;
    TMaskStamp FStamps[25];
};

// Discs up to this radius (in fifths) are stamped; larger ones are worked
// out directly, where the rows' own work is small beside their length.
constexpr int kMaxStampRadius = 5 * 64;

void buildStamp(TMaskStamp& stamp, const TMaskDisc& disc, int remX, int remY, bool falloff) {
    const TDiscHalfWidths& half = maskHalfWidths();
    const int r5 = disc.r5;
    // Rows whose lines Y .. Y + 4 can hold a sample inside: Y = 5 dy - remY
    // in -r5 - 4 .. r5.
    const int firstRow = -floorDiv(int64_t{r5} + 4 - remY, 5);
    const int lastRow = floorDiv(int64_t{r5} + remY, 5);
    stamp.FFirstRow = firstRow;
    stamp.FRows.clear();
    stamp.FValues.clear();
    for (int dy = firstRow; dy <= lastRow; ++dy) {
        const int Y = 5 * dy - remY;
        const TMaskRow line(half, Y);
        TMaskStamp::TRow row{1, 0, stamp.FValues.size()};
        if (line.FReach >= 0) {
            line.Pixels(remX, row.first, row.last);
            for (int dx = row.first; dx <= row.last; ++dx) {
                const int h = line.Coverage(5 * dx - remX, Y, disc.R2, disc.w, disc.big, falloff);
                stamp.FValues.push_back(static_cast<uint8_t>(h > 0 ? h : 0));
            }
        }
        stamp.FRows.push_back(row);
    }
    stamp.FReady = true;
}

const TMaskStamp& maskStamp(const TMaskDisc& disc, int remX, int remY, bool falloff) {
    static thread_local TMaskStampSet sets[2];
    static thread_local uint64_t uses = 0;
    TMaskStampSet* set = nullptr;
    for (TMaskStampSet& s : sets) {
        if (s.FR2 == disc.R2 && s.FW == disc.w && s.FBig == disc.big && s.FFalloff == falloff)
            set = &s;
    }
    if (!set) {
        set = sets[0].FLastUse <= sets[1].FLastUse ? &sets[0] : &sets[1];
        set->FR2 = disc.R2;
        set->FW = disc.w;
        set->FBig = disc.big;
        set->FFalloff = falloff;
        for (TMaskStamp& stamp : set->FStamps) stamp.FReady = false;
    }
    set->FLastUse = ++uses;
    TMaskStamp& stamp = set->FStamps[remY * 5 + remX];
    if (!stamp.FReady) buildStamp(stamp, disc, remX, remY, falloff);
    return stamp;
}

// The tiles of a mask that one dab reaches, each looked up once. Creating
// a tile leaves the others where they are, so the pointers stay good for
// the dab.
class TDabMaskTiles {
public:
    explicit TDabMaskTiles(TMaskGrid& mask) : FMask(mask) {}

    // The tile, or none when it is missing.
    TMaskBuffer* Get(int tx, int ty) {
        for (int i = 0; i < FCount; ++i)
            if (FKeys[i][0] == tx && FKeys[i][1] == ty) return FTiles[i];
        TMaskBuffer* tile = FMask.GetTile(tx, ty);
        if (FCount < kKept) {
            FKeys[FCount][0] = tx;
            FKeys[FCount][1] = ty;
            FTiles[FCount++] = tile;
        }
        return tile;
    }

    TMaskBuffer* Create(int tx, int ty) {
        FMask.EnsureMaskTile(tx, ty);
        TMaskBuffer* tile = FMask.GetTile(tx, ty);
        for (int i = 0; i < FCount; ++i)
            if (FKeys[i][0] == tx && FKeys[i][1] == ty) FTiles[i] = tile;
        return tile;
    }

private:
    static constexpr int kKept = 16;  // a stamped disc spans at most 4 x 4 tiles
    TMaskGrid& FMask;
    int FCount = 0;
    int FKeys[kKept][2];
    TMaskBuffer* FTiles[kKept];
};

void maskDiscStamp(TMaskGrid& mask, const TMaskDisc& disc, const TDabBox& box, bool falloff) {
    const int qx = floorDiv(disc.cx, 5), qy = floorDiv(disc.cy, 5);
    const TMaskStamp& stamp = maskStamp(disc, disc.cx - 5 * qx, disc.cy - 5 * qy, falloff);
    const int rowCount = static_cast<int>(stamp.FRows.size());
    const int firstY = std::max(box.y.lo, qy + stamp.FFirstRow);
    const int lastY = std::min(box.y.hi, qy + stamp.FFirstRow + rowCount - 1);
    TDabMaskTiles tiles(mask);
    for (int py = firstY; py <= lastY; ++py) {
        const TMaskStamp::TRow& row = stamp.FRows[py - qy - stamp.FFirstRow];
        const int first = std::max(box.x.lo, qx + row.first);
        const int last = std::min(box.x.hi, qx + row.last);
        const uint8_t* values = stamp.FValues.data() + row.offset;
        forEachTileRun(first, last, [&](int tx, int from, int to) {
            const uint8_t* v = values + (from - qx - row.first);
            const int n = to - from + 1;
            TMaskBuffer* tile = tiles.Get(tx, TileIndex(py));
            if (!tile) {
                // A missing tile reads 0: only a value above 0 creates it.
                if (std::all_of(v, v + n, [](uint8_t b) { return b == 0; })) return;
                tile = tiles.Create(tx, TileIndex(py));
            }
            raiseToBytes(tile->rowStart(TileOffset(py)) + TileOffset(from), v, n);
        });
    }
}

}  // namespace

void MaskDiscDab(TMaskGrid& mask, int value, float x, float y, float radius, float alpha,
                 bool falloff) {
    TMaskDisc disc;
    if (!maskDisc(value, x, y, radius, alpha, disc)) return;
    const TDabBox box = dabBox(mask, x, y, radius, 0);
    if (box.x.lo > box.x.hi || box.y.lo > box.y.hi) return;
    maskHalfWidths().Prepare(disc.r5);
    // A stamp holds bytes: coverages beyond 0 .. 255 (only a value above 255
    // gives them) are raised directly.
    if (disc.r5 <= kMaxStampRadius && disc.w >= 0 && disc.w <= 255)
        maskDiscStamp(mask, disc, box, falloff);
    else
        maskDiscRows(mask, disc, box, falloff);
}

void MaskSpanDab(TMaskGrid& mask, bool alongX, int line, int alpha, double strength, double from,
                 double to) {
    const int64_t alongLimit =
        int64_t{(alongX ? mask.LastTileX() : mask.LastTileY()) + 1} * kTileSide;
    const int64_t lineLimit =
        int64_t{(alongX ? mask.LastTileY() : mask.LastTileX()) + 1} * kTileSide;
    if (line < 0 || line >= lineLimit) return;
    const int64_t value = std::clamp<int64_t>(TruncSpanReal(alpha * strength), 0, 255);
    // In 1/64 pixel units: the span's centre and half-length.
    const int64_t c = TruncSpanReal((from + to) / 2 * 64);
    const int64_t m = TruncSpanReal((to - from) / 2 * 64);
    const int64_t p0 = std::max<int64_t>(TruncSpanReal(from - 1), 0);
    const int64_t p1 = std::min<int64_t>(TruncSpanReal(to + 1), alongLimit - 1);
    const int lineTile = TileIndex(line);
    // The tile row (or column) of the last pixel, looked up once per tile.
    int cachedTile = -1;
    TMaskBuffer* tile = nullptr;
    for (int64_t p = p0; p <= p1; ++p) {
        const int64_t base = 64 * p;
        int64_t v;
        if (std::llabs(c - base) + 64 < m) {
            v = value;
        } else {
            const int64_t lo = std::max<int64_t>(0, c - m + 1 - base);
            const int64_t hi = std::min<int64_t>(63, c + m - 1 - base);
            v = (hi >= lo ? hi - lo + 1 : 0) * value / 64;
        }
        const int px = alongX ? static_cast<int>(p) : line;
        const int py = alongX ? line : static_cast<int>(p);
        const int alongTile = TileIndex(p);
        if (alongTile != cachedTile) {
            cachedTile = alongTile;
            tile = alongX ? mask.GetTile(alongTile, lineTile) : mask.GetTile(lineTile, alongTile);
        }
        uint8_t* at = tile ? tile->rowStart(TileOffset(py)) + TileOffset(px) : nullptr;
        // Only a value above the old one is written; a missing tile reads 0.
        if (v <= (at ? *at : 0)) continue;
        if (!tile) {
            mask.EnsureMaskTileAt(px, py);
            tile = mask.GetTile(TileIndex(px), TileIndex(py));
            at = tile->rowStart(TileOffset(py)) + TileOffset(px);
        }
        *at = static_cast<uint8_t>(v);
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

// One pixel row of the colour disc (quarters of a pixel, 4 x 4 samples).
struct TColourRow : TDiscRow<4> {
    int FReach;  // the larger of FHalf[0] and FHalf[4]: corners reach that far

    TColourRow(const TDiscHalfWidths& half, int64_t Y) : TDiscRow<4>(half, Y) {
        FReach = std::max(FHalf[0], FHalf[4]);
    }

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

    // A pixel none of whose corners is inside is skipped: only X in -reach -
    // 4 .. reach, that is 4 px - cx in that range, is blended.
    void Pixels(int cx, int& first, int& last) const {
        first = -floorDiv(-(int64_t{cx} - FReach - 4), 4);
        last = floorDiv(int64_t{cx} + FReach, 4);
    }

    // The pixels whose four corners are all inside, X in -a .. a - 4 for the
    // narrower corner line a; first > last when there are none.
    void SolidPixels(int cx, int& first, int& last) const {
        first = 1;
        last = 0;
        const int a = std::min(FHalf[0], FHalf[4]);
        if (a < 4) return;
        first = -floorDiv(-(int64_t{cx} - a), 4);
        last = floorDiv(int64_t{cx} + a - 4, 4);
    }
};

TDiscHalfWidths& colourHalfWidths() {
    static thread_local TDiscHalfWidths half;
    return half;
}

void paintRowThroughMask(uint32_t* dst, const uint32_t* src, const uint8_t* m, int n,
                         uint32_t colour);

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
    if (box.x.lo > box.x.hi || box.y.lo > box.y.hi) return;
    TDiscHalfWidths& half = colourHalfWidths();
    // R2 is the square of Trunc(4 x radius), whatever its sign.
    half.Prepare(static_cast<int>(std::lround(std::sqrt(static_cast<double>(disc.R2)))));
    // The inside of a hard disc takes one alpha; a soft one falls off.
    const int solidAlpha = clampAlpha(disc.w);
    uint8_t solidBytes[kTileSide];
    std::fill(solidBytes, solidBytes + kTileSide, static_cast<uint8_t>(solidAlpha));
    for (int py = box.y.lo; py <= box.y.hi; ++py) {
        const int Y = 4 * py - disc.cy;
        const TColourRow line(half, Y);
        if (line.FReach < 0) continue;
        int first, last;
        line.Pixels(disc.cx, first, last);
        first = std::max(first, box.x.lo);
        last = std::min(last, box.x.hi);
        int solidFirst = 1, solidLast = 0;
        if (!disc.soft) line.SolidPixels(disc.cx, solidFirst, solidLast);
        const int ty = TileIndex(py);
        forEachTileRun(first, last, [&](int tx, int from, int to) {
            uint32_t* row = nullptr;
            // Every blended pixel creates its tile, also at alpha 0.
            const auto tileRow = [&] {
                if (!row) {
                    grid.EnsureTile(tx, ty);
                    row = grid.GetTile(tx, ty)->pixelRow(TileOffset(py));
                }
                return row;
            };
            const auto blendRim = [&](int px0, int px1) {
                for (int px = px0; px <= px1; ++px) {
                    const int a = line.Coverage(4 * px - disc.cx, Y, disc.R2, disc.w, disc.soft);
                    if (a >= 0) blendPixel(tileRow()[TileOffset(px)], paint, a);
                }
            };
            const int runFirst = std::max(solidFirst, from);
            const int runLast = std::min(solidLast, to);
            if (runFirst > runLast) {
                blendRim(from, to);
                return;
            }
            blendRim(from, runFirst - 1);
            // The same as blendPixel(p, paint, solidAlpha) for each pixel.
            uint32_t* p = tileRow() + TileOffset(runFirst);
            const int n = runLast - runFirst + 1;
            if (solidAlpha == 255)
                std::fill(p, p + n, paint);
            else
                paintRowThroughMask(p, p, solidBytes, n, paint);
            blendRim(runLast + 1, to);
        });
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

namespace {

// TPixelBuffer::FillThroughMask's blend of one pixel: each colour channel
// moves toward the colour's by the lerp table's step, A stays.
inline uint32_t blendThroughMask(uint32_t d, uint32_t colour, uint32_t a) {
    if (a == 255) return (d & 0xFF000000u) | (colour & 0x00FFFFFFu);
    const uint8_t* lerpRow = LerpTable[static_cast<int>(a)];
    const auto step = [lerpRow](uint32_t p, uint32_t v) {
        return (p + lerpRow[((v >> 1) - (p >> 1)) & 0xFF]) & 0xFF;
    };
    return (d & 0xFF000000u) | step(d & 0xFF, colour & 0xFF) |
           (step((d >> 8) & 0xFF, (colour >> 8) & 0xFF) << 8) |
           (step((d >> 16) & 0xFF, (colour >> 16) & 0xFF) << 16);
}

#if defined(__SSE2__)
// The blend of four pixels at once in 16-bit lanes. The table's step is
// Trunc(2 a sd / 255) for sd = (v >> 1) - (p >> 1), which lies in -127 ..
// 127, so 2 a |sd| <= 64770 fits a lane, and for every 16-bit x, x div 255
// is (x * 0x8081) >> 23; the sign is put back afterwards, which truncates
// toward zero as the table does. The sum keeps its low byte, as the
// table's wrap-around addition does.
struct TMaskBlend4 {
    __m128i FHalfColour;  // the colour's channels >> 1, two pixels of 16-bit lanes
    __m128i FColour;      // the colour's B, G, R (A 0), four pixels
    __m128i FLowByte = _mm_set1_epi16(0xFF);
    __m128i FDivide = _mm_set1_epi16(static_cast<short>(0x8081));
    __m128i FAlpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));

    explicit TMaskBlend4(uint32_t colour) {
        const __m128i c = _mm_set1_epi32(static_cast<int>(colour & 0x00FFFFFFu));
        FColour = c;
        FHalfColour = _mm_srli_epi16(_mm_unpacklo_epi8(c, _mm_setzero_si128()), 1);
    }

    __m128i Channels(__m128i d, __m128i a) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i sd = _mm_sub_epi16(FHalfColour, _mm_srli_epi16(d, 1));
        const __m128i negative = _mm_cmpgt_epi16(zero, sd);
        const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(sd, negative), negative);
        const __m128i x = _mm_mullo_epi16(_mm_add_epi16(a, a), magnitude);
        const __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(x, FDivide), 7);
        const __m128i step = _mm_sub_epi16(_mm_xor_si128(q, negative), negative);
        return _mm_and_si128(_mm_add_epi16(d, step), FLowByte);
    }

    // Four pixels d with their four mask bytes in the low 32 bits of m.
    __m128i Blend(__m128i d, __m128i m) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i m8 = _mm_unpacklo_epi8(m, m);
        const __m128i perChannel = _mm_unpacklo_epi16(m8, m8);  // each byte 4 times
        const __m128i low =
            Channels(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(perChannel, zero));
        const __m128i high =
            Channels(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(perChannel, zero));
        __m128i out = _mm_packus_epi16(low, high);
        // Alpha 255 stores the colour itself.
        const __m128i full = _mm_cmpeq_epi8(perChannel, _mm_set1_epi8(-1));
        out = _mm_or_si128(_mm_andnot_si128(full, out), _mm_and_si128(full, FColour));
        return _mm_or_si128(_mm_andnot_si128(FAlpha, out), _mm_and_si128(FAlpha, d));
    }
};
#endif

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define QUILLORA_DABS_AVX2 1
// The same blend eight pixels at a time, for processors with AVX2 (checked
// at run time): the same integer steps in wider registers, so the same bytes.
__attribute__((target("avx2"))) inline __m256i channelsAvx2(__m256i d, __m256i a,
                                                            __m256i halfColour, __m256i divide,
                                                            __m256i lowByte) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i sd = _mm256_sub_epi16(halfColour, _mm256_srli_epi16(d, 1));
    const __m256i negative = _mm256_cmpgt_epi16(zero, sd);
    const __m256i magnitude = _mm256_sub_epi16(_mm256_xor_si256(sd, negative), negative);
    const __m256i x = _mm256_mullo_epi16(_mm256_add_epi16(a, a), magnitude);
    const __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(x, divide), 7);
    const __m256i step = _mm256_sub_epi16(_mm256_xor_si256(q, negative), negative);
    return _mm256_and_si256(_mm256_add_epi16(d, step), lowByte);
}

__attribute__((target("avx2"))) inline int paintRowThroughMaskAvx2(uint32_t* dst,
                                                                   const uint32_t* src,
                                                                   const uint8_t* m, int n,
                                                                   uint32_t colour) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i c = _mm256_set1_epi32(static_cast<int>(colour & 0x00FFFFFFu));
    const __m256i halfColour = _mm256_srli_epi16(_mm256_unpacklo_epi8(c, zero), 1);
    const __m256i lowByte = _mm256_set1_epi16(0xFF);
    const __m256i divide = _mm256_set1_epi16(static_cast<short>(0x8081));
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4,
                                            4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
    int i = 0;
    for (;; i += 8) {
        if (i + 8 > n) {
            // A copy may finish with the last eight pixels, some of them
            // worked out twice from the same source; in place it may not.
            if (dst == src || n < 8 || i == n) break;
            i = n - 8;
        }
        int64_t m8;
        std::memcpy(&m8, m + i, 8);
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        if (m8 == 0 || m8 == -1) {
            // Beyond the stroke's reach a plain copy, inside it the colour.
            const __m256i out = m8 == 0 ? d : _mm256_or_si256(_mm256_and_si256(d, alpha), c);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), out);
            if (i + 8 == n) return n;
            continue;
        }
        // Each mask byte over its pixel's four bytes; shuffles stay within
        // 128-bit halves, so both halves hold all eight bytes.
        const __m256i perChannel = _mm256_shuffle_epi8(_mm256_set1_epi64x(m8), spread);
        const __m256i low =
            channelsAvx2(_mm256_unpacklo_epi8(d, zero), _mm256_unpacklo_epi8(perChannel, zero),
                         halfColour, divide, lowByte);
        const __m256i high =
            channelsAvx2(_mm256_unpackhi_epi8(d, zero), _mm256_unpackhi_epi8(perChannel, zero),
                         halfColour, divide, lowByte);
        __m256i out = _mm256_packus_epi16(low, high);
        const __m256i full = _mm256_cmpeq_epi8(perChannel, _mm256_set1_epi8(-1));
        out = _mm256_blendv_epi8(out, c, full);
        out = _mm256_blendv_epi8(out, d, alpha);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), out);
        if (i + 8 == n) return n;
    }
    return i;
}

std::atomic<bool> wideRowsAllowed{true};

bool dabsAvx2() {
    // The check covers the operating system's saving of the wide registers
    // too, not only the instruction set.
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported && wideRowsAllowed.load(std::memory_order_relaxed);
}
#endif

#if defined(__SSE2__)
// dst[i] := src[i] blended toward the colour with alpha m[i], for i < n
// (dst is src or lies apart from it), with the baseline's instructions.
void paintRowWith(const TMaskBlend4& blend, uint32_t* dst, const uint32_t* src, const uint8_t* m,
                  int n, uint32_t colour) {
    int i = 0;
    // Sixteen pixels under one mask value 0 or 255 (the outside and the
    // inside of a disc) are a copy or a fill.
    for (; i + 16 <= n; i += 16) {
        const __m128i m16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i));
        const int zero = _mm_movemask_epi8(_mm_cmpeq_epi8(m16, _mm_setzero_si128()));
        const int full = _mm_movemask_epi8(_mm_cmpeq_epi8(m16, _mm_set1_epi8(-1)));
        for (int k = 0; k < 16; k += 4) {
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + k));
            __m128i out;
            if (zero == 0xFFFF) {
                out = d;
            } else if (full == 0xFFFF) {
                out = _mm_or_si128(_mm_and_si128(d, blend.FAlpha), blend.FColour);
            } else {
                uint32_t m4;
                std::memcpy(&m4, m + i + k, 4);
                out = blend.Blend(d, _mm_cvtsi32_si128(static_cast<int>(m4)));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + k), out);
        }
    }
    for (; i + 4 <= n; i += 4) {
        uint32_t m4;
        std::memcpy(&m4, m + i, 4);
        // Alpha 0 leaves a pixel and 255 stores the colour in Blend too; no
        // branch on the mask bytes, whose pattern along a rim is irregular.
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         blend.Blend(d, _mm_cvtsi32_si128(static_cast<int>(m4))));
    }
    if (i < n && n >= 4 && dst != src) {
        // A copy ends with the last four pixels, some worked out twice from
        // the same source.
        i = n - 4;
        uint32_t m4;
        std::memcpy(&m4, m + i, 4);
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         blend.Blend(d, _mm_cvtsi32_si128(static_cast<int>(m4))));
        return;
    }
    for (; i < n; ++i) dst[i] = m[i] != 0 ? blendThroughMask(src[i], colour, m[i]) : src[i];
}
#endif

void paintRowBaseline(uint32_t* dst, const uint32_t* src, const uint8_t* m, int n,
                      uint32_t colour) {
#if defined(__SSE2__)
    paintRowWith(TMaskBlend4(colour), dst, src, m, n, colour);
#else
    for (int i = 0; i < n; ++i)
        dst[i] = m[i] != 0 ? blendThroughMask(src[i], colour, m[i]) : src[i];
#endif
}

void paintRowThroughMask(uint32_t* dst, const uint32_t* src, const uint8_t* m, int n,
                         uint32_t colour) {
    int i = 0;
#if defined(QUILLORA_DABS_AVX2)
    if (dabsAvx2()) {
        i = paintRowThroughMaskAvx2(dst, src, m, n, colour);
        if (i == n) return;
    }
#endif
    paintRowBaseline(dst + i, src + i, m + i, n - i, colour);
}

// One piece of a tile, (left, top, width, height): the target's pixels
// become the source's (the target's own when source is the target) blended
// through the mask tile.
struct TPaintPiece {
    TPixelBuffer* target;
    const TPixelBuffer* source;
    const TMaskBuffer* mask;
    int left, top, width, height;
};

#if defined(QUILLORA_DABS_AVX2)
__attribute__((target("avx2"))) void paintPieceAvx2(const TPaintPiece& p, uint32_t colour) {
    for (int j = 0; j < p.height; ++j) {
        uint32_t* dst = p.target->pixelRow(p.top + j) + p.left;
        const uint32_t* src = p.source->pixelRow(p.top + j) + p.left;
        const uint8_t* m = p.mask->rowStart(p.top + j) + p.left;
        const int i = paintRowThroughMaskAvx2(dst, src, m, p.width, colour);
        if (i < p.width) paintRowBaseline(dst + i, src + i, m + i, p.width - i, colour);
    }
}
#endif

void paintPiece(const TPaintPiece& p, uint32_t colour) {
#if defined(QUILLORA_DABS_AVX2)
    if (dabsAvx2()) {
        paintPieceAvx2(p, colour);
        return;
    }
#endif
    for (int j = 0; j < p.height; ++j) {
        paintRowBaseline(p.target->pixelRow(p.top + j) + p.left,
                         p.source->pixelRow(p.top + j) + p.left,
                         p.mask->rowStart(p.top + j) + p.left, p.width, colour);
    }
}

}  // namespace

void PaintThroughMask(TColourGrid& grid, const TMaskGrid& mask, int x, int y, int w, int h,
                      uint32_t colour) {
    ForEachTilePiece(x, y, w, h, grid.LastTileX(), grid.LastTileY(), [&](const TTilePiece& p) {
        const TMaskBuffer* maskTile = mask.GetTile(p.tx, p.ty);
        if (!maskTile) return;
        grid.EnsureTile(p.tx, p.ty);
        TPixelBuffer* tile = grid.GetTile(p.tx, p.ty);
        paintPiece({tile, tile, maskTile, p.left, p.top, p.width, p.height}, colour);
    });
}

void CopyPaintedThroughMask(TColourGrid& target, const TColourGrid& source, const TMaskGrid& mask,
                            int x, int y, int w, int h, uint32_t colour) {
    const bool sameShape = &target != &source && target.LastTileX() == source.LastTileX() &&
                           target.LastTileY() == source.LastTileY();
    if (!sameShape) {
        source.CopyRectTo(target, x, y, w, h, x, y);
        PaintThroughMask(target, mask, x, y, w, h, colour);
        return;
    }
    ForEachTilePiece(x, y, w, h, source.LastTileX(), source.LastTileY(), [&](const TTilePiece& p) {
        const TPixelBuffer* sourceTile = source.GetTile(p.tx, p.ty);
        const TMaskBuffer* maskTile = mask.GetTile(p.tx, p.ty);
        if (!sourceTile || !maskTile) {
            // Empty source slots and pieces without coverage: the two steps
            // one after the other, for this piece (a whole tile without
            // coverage is then shared, not copied). A whole tile with
            // coverage would be shared only to be copied again for the
            // blend; it is written once below.
            const int px = p.tx * kTileSide + p.left, py = p.ty * kTileSide + p.top;
            source.CopyRectTo(target, px, py, p.width, p.height, px, py);
            PaintThroughMask(target, mask, px, py, p.width, p.height, colour);
            return;
        }
        // The copy and the blend in one pass over the piece.
        target.EnsureTile(p.tx, p.ty);
        TPixelBuffer* tile = target.GetTile(p.tx, p.ty);
        paintPiece({tile, sourceTile, maskTile, p.left, p.top, p.width, p.height}, colour);
    });
}

void SetDabRowCode(TDabRowCode code) {
#if defined(QUILLORA_DABS_AVX2)
    wideRowsAllowed.store(code == TDabRowCode::Widest, std::memory_order_relaxed);
#else
    (void)code;
#endif
}
