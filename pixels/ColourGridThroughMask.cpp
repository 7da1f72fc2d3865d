// The operations of colour grids through a mask grid that show a stroke in
// progress: filling a colour and blurring, with the mask values as strength.
#include <algorithm>
#include <cstring>

#include "pixels/ColourGrid.h"
#include "pixels/Dabs.h"

namespace {

// What a piece of a mask tile holds: nothing (0 throughout), full coverage
// (255 throughout) or anything else.
enum class TPieceCoverage { Empty, Full, Partial };

TPieceCoverage pieceCoverage(const TMaskBuffer& mask, const TTilePiece& p) {
    bool anySet = false;    // a value above 0
    bool anyShort = false;  // a value below 255
    for (int j = 0; j < p.height; ++j) {
        const uint8_t* row = mask.rowStart(p.top + j) + p.left;
        int i = 0;
        for (; i + 8 <= p.width; i += 8) {
            uint64_t word;
            std::memcpy(&word, row + i, 8);
            anySet = anySet || word != 0;
            anyShort = anyShort || word != ~uint64_t{0};
        }
        for (; i < p.width; ++i) {
            anySet = anySet || row[i] != 0;
            anyShort = anyShort || row[i] != 255;
        }
        if (anySet && anyShort) return TPieceCoverage::Partial;
    }
    return anySet ? TPieceCoverage::Full : TPieceCoverage::Empty;
}

}  // namespace

void TColourGrid::FillThroughMask(const TMaskGrid& mask, int x, int y, int w, int h,
                                  uint32_t colour) {
    // A polygon's mask is mostly 0 or 255 away from its edges: those pieces
    // are skipped or coloured without the blend, which only the partial
    // pieces need.
    const uint32_t rgb = colour & 0x00FFFFFFu;
    ForEachTilePiece(x, y, w, h, FLastTileX, FLastTileY, [&](const TTilePiece& p) {
        const TMaskBuffer* maskTile = mask.GetTile(p.tx, p.ty);
        if (!maskTile) return;
        switch (pieceCoverage(*maskTile, p)) {
            case TPieceCoverage::Empty:
                return;
            case TPieceCoverage::Full: {
                const bool whole = p.width == kTileSide && p.height == kTileSide;
                if (whole && !HasTile(p.tx, p.ty)) {
                    // The default colour's A under the colour, made at once.
                    newTile(p.tx, p.ty)->Fill((FDefaultColor & 0xFF000000u) | rgb);
                    return;
                }
                EnsureTile(p.tx, p.ty);
                TPixelBuffer* tile = GetTile(p.tx, p.ty);
                for (int j = 0; j < p.height; ++j) {
                    uint32_t* row = tile->pixelRow(p.top + j) + p.left;
                    for (int i = 0; i < p.width; ++i) row[i] = (row[i] & 0xFF000000u) | rgb;
                }
                return;
            }
            case TPieceCoverage::Partial:
                PaintThroughMask(*this, mask, p.tx * kTileSide + p.left, p.ty * kTileSide + p.top,
                                 p.width, p.height, colour);
                return;
        }
    });
}

void referenceFillThroughMask(TColourGrid& grid, const TMaskGrid& mask, int x, int y, int w, int h,
                              uint32_t colour) {
    ForEachTilePiece(x, y, w, h, grid.LastTileX(), grid.LastTileY(), [&](const TTilePiece& p) {
        const TMaskBuffer* maskTile = mask.GetTile(p.tx, p.ty);
        if (!maskTile) return;
        grid.EnsureTile(p.tx, p.ty);
        referenceFillThroughMask(*grid.GetTile(p.tx, p.ty), *maskTile, p.left, p.top, p.width,
                                 p.height, p.left, p.top, colour);
    });
}

namespace {

// Writes pixels x .. x + count - 1 of target row y as SetPixel would, one
// tile run at a time (every tile of the run lies in the target's range).
void setPixelRun(TColourGrid& target, int x, int y, int count, const uint32_t* in) {
    const int ty = TileIndex(y);
    const int rowInTile = TileOffset(y);
    tilewalk::forEachTileRun(x, count, [&](int tx, int offset, int i, int run) {
        target.EnsureTile(tx, ty);
        std::memcpy(target.GetTile(tx, ty)->pixelRow(rowInTile) + offset, in + i,
                    static_cast<size_t>(run) * 4);
    });
}

// One pixel of the blur, read through the grid's own accessors.
void blurOnePixel(const TColourGrid& source, TColourGrid& target, const TMaskGrid& mask,
                  const TMaskGrid* secondMask, int cx, int cy) {
    int m = mask.GetValue(cx, cy);
    if (secondMask) {
        const int m2 = secondMask->GetValue(cx, cy);
        if (m2 != 255) m = (m * m2) >> 8;
    }
    if (m <= 1) {
        target.SetPixel(cx, cy, source.GetPixel(cx, cy));
        return;
    }
    const uint32_t centreWeight = 32 - static_cast<uint32_t>(std::min(m, 31));
    uint32_t sb = 0, sg = 0, sr = 0, sa = 0;
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            if (i == 0 && j == 0) continue;
            source.SamplePixel(cx + i, cy + j, true, sb, sg, sr, sa);
        }
    }
    uint32_t b, g, r, a;
    source.SamplePixel(cx, cy, false, b, g, r, a);
    const uint32_t total = 8 + centreWeight;
    sb = (sb + b * centreWeight) / total;
    sg = (sg + g * centreWeight) / total;
    sr = (sr + r * centreWeight) / total;
    target.SetPixel(cx, cy, 0xFF000000u | sr << 16 | sg << 8 | sb);
}

// The rectangle of a blur limited to the target pixels that can be written.
struct TBlurArea {
    int64_t x0, x1, y0, y1;  // half-open
};

TBlurArea blurArea(const TColourGrid& target, int x, int y, int w, int h) {
    const int64_t limitX = int64_t{target.LastTileX() + 1} * kTileSide;
    const int64_t limitY = int64_t{target.LastTileY() + 1} * kTileSide;
    return {std::max<int64_t>(x, 0), std::min<int64_t>(int64_t{x} + w, limitX),
            std::max<int64_t>(y, 0), std::min<int64_t>(int64_t{y} + h, limitY)};
}

}  // namespace

void referenceBlurThroughMask(const TColourGrid& source, TColourGrid& target, const TMaskGrid& mask,
                              const TMaskGrid* secondMask, int x, int y, int w, int h) {
    const TBlurArea area = blurArea(target, x, y, w, h);
    for (int64_t py = area.y0; py < area.y1; ++py)
        for (int64_t px = area.x0; px < area.x1; ++px)
            blurOnePixel(source, target, mask, secondMask, static_cast<int>(px),
                         static_cast<int>(py));
}

namespace {

// The pixels of the area outside inside, one by one. They lie beyond the
// source's right or bottom edge (still inside the target's tile range), and
// their copy reads the unclamped tile content there, which only the pixel
// reads give.
void blurOutside(const TColourGrid& source, TColourGrid& target, const TMaskGrid& mask,
                 const TMaskGrid* secondMask, const TBlurArea& area, const TBlurArea& inside) {
    for (int64_t py = area.y0; py < area.y1; ++py) {
        for (int64_t px = area.x0; px < area.x1; ++px) {
            if (px < inside.x1 && py < inside.y1) {
                px = inside.x1 - 1;  // skip the part of the row inside
                continue;
            }
            blurOnePixel(source, target, mask, secondMask, static_cast<int>(px),
                         static_cast<int>(py));
        }
    }
}

// The blur of the (not empty) area inside the source grid, row by row.
void blurInside(const TColourGrid& source, TColourGrid& target, const TMaskGrid& mask,
                const TMaskGrid* secondMask, const TBlurArea& inside) {
    const int fx0 = static_cast<int>(inside.x0);
    const int fx1 = static_cast<int>(inside.x1);
    const int fy0 = static_cast<int>(inside.y0);
    const int fy1 = static_cast<int>(inside.y1);
    // Strips of up to kStrip columns: three source rows with one column of
    // margin on each side, the mask values and the output row.
    constexpr int kStrip = 256;
    uint32_t rows[3][kStrip + 2];
    uint32_t sumsBR[kStrip + 2], sumsGA[kStrip + 2];
    uint8_t maskRow[kStrip], secondRow[kStrip];
    uint32_t out[kStrip];
    for (int stripX = fx0; stripX < fx1; stripX += kStrip) {
        const int n = std::min(kStrip, fx1 - stripX);
        for (int py = fy0; py < fy1; ++py) {
            for (int k = 0; k < 3; ++k) {
                const int sy = std::clamp(py - 1 + k, 0, source.Height() - 1);
                source.GetPixelRun(stripX - 1, sy, n + 2, rows[k]);
            }
            mask.GetValueRun(stripX, py, n, maskRow);
            if (secondMask) secondMask->GetValueRun(stripX, py, n, secondRow);
            // Column sums of the three rows, B and R (and G and A) in 16-bit
            // lanes: at most 9 x 255 each, so the lanes never carry.
            for (int i = 0; i < n + 2; ++i) {
                sumsBR[i] = (rows[0][i] & 0x00FF00FF) + (rows[1][i] & 0x00FF00FF) +
                            (rows[2][i] & 0x00FF00FF);
                sumsGA[i] = ((rows[0][i] >> 8) & 0x00FF00FF) + ((rows[1][i] >> 8) & 0x00FF00FF) +
                            ((rows[2][i] >> 8) & 0x00FF00FF);
            }
            for (int i = 0; i < n; ++i) {
                int m = maskRow[i];
                if (secondMask && secondRow[i] != 255) m = (m * secondRow[i]) >> 8;
                const uint32_t centre = rows[1][i + 1];
                if (m <= 1) {
                    out[i] = centre;
                    continue;
                }
                const uint32_t centreWeight = 32 - static_cast<uint32_t>(std::min(m, 31));
                const uint32_t total = 8 + centreWeight;
                // Box of nine minus the centre: the eight neighbours.
                const uint32_t br =
                    sumsBR[i] + sumsBR[i + 1] + sumsBR[i + 2] - (centre & 0x00FF00FF);
                const uint32_t ga =
                    sumsGA[i] + sumsGA[i + 1] + sumsGA[i + 2] - ((centre >> 8) & 0x00FF00FF);
                const uint32_t b = ((br & 0xFFFF) + (centre & 0xFF) * centreWeight) / total;
                const uint32_t r = ((br >> 16) + ((centre >> 16) & 0xFF) * centreWeight) / total;
                const uint32_t g = ((ga & 0xFFFF) + ((centre >> 8) & 0xFF) * centreWeight) / total;
                out[i] = 0xFF000000u | r << 16 | g << 8 | b;
            }
            setPixelRun(target, stripX, py, n, out);
        }
    }
}

}  // namespace

void TColourGrid::BlurThroughMask(TColourGrid& target, const TMaskGrid& mask,
                                  const TMaskGrid* secondMask, int x, int y, int w, int h) const {
    // Blurring a grid into itself reads pixels already written; only the
    // pixel-by-pixel form gives that its defined result.
    if (&target == this) {
        referenceBlurThroughMask(*this, target, mask, secondMask, x, y, w, h);
        return;
    }
    const TBlurArea area = blurArea(target, x, y, w, h);
    if (area.x0 >= area.x1 || area.y0 >= area.y1) return;
    // The row loops cover the part of the area inside this grid.
    const TBlurArea inside{area.x0, std::min<int64_t>(area.x1, FWidth), area.y0,
                           std::min<int64_t>(area.y1, FHeight)};
    blurOutside(*this, target, mask, secondMask, area, inside);
    if (inside.x0 < inside.x1 && inside.y0 < inside.y1)
        blurInside(*this, target, mask, secondMask, inside);
}
