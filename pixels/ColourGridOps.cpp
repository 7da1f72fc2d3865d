// Whole-grid and masked operations on colour grids: compositing into an
// image, the layer transforms, box reduction, and the two masked operations
// that show a stroke in progress.
#include <algorithm>
#include <cstring>
#include <vector>

#include "pixels/ColourGrid.h"

namespace {

// The part of the grid rectangle (x, y, w, h) whose pixels land inside an
// image of imageWidth x imageHeight when the corner goes to (imageX, imageY).
// Compositing walks only that part: pieces that would land outside the image
// would be clipped away entirely by the tile blend anyway.
struct TLandingRect {
    int x, y, w, h, imageX, imageY;
};

bool clipToImage(int x, int y, int w, int h, int imageX, int imageY, int imageWidth,
                 int imageHeight, TLandingRect& out) {
    if (w <= 0 || h <= 0) return false;
    int64_t sx = x, sy = y, dx = imageX, dy = imageY, cw = w, ch = h;
    if (dx < 0) {
        sx -= dx;
        cw += dx;
        dx = 0;
    }
    if (dy < 0) {
        sy -= dy;
        ch += dy;
        dy = 0;
    }
    cw = std::min<int64_t>(cw, imageWidth - dx);
    ch = std::min<int64_t>(ch, imageHeight - dy);
    if (cw <= 0 || ch <= 0) return false;
    if (!tilewalk::fitsInt(sx) || !tilewalk::fitsInt(sy) || !tilewalk::fitsInt(sx + cw) ||
        !tilewalk::fitsInt(sy + ch))
        return false;
    out = {static_cast<int>(sx), static_cast<int>(sy), static_cast<int>(cw),
           static_cast<int>(ch), static_cast<int>(dx), static_cast<int>(dy)};
    return true;
}

enum class TCompositeMode { Multiply, Add, Subtract };

void compositeRect(const TColourGrid& grid, TCompositeMode mode, TPixelBuffer& image, int x, int y,
                   int w, int h, int imageX, int imageY, int opacity) {
    if (opacity <= 0) return;
    TLandingRect r;
    if (!clipToImage(x, y, w, h, imageX, imageY, image.Width(), image.Height(), r)) return;
    ForEachTilePiece(
        r.x, r.y, r.w, r.h, grid.LastTileX(), grid.LastTileY(), [&](const TTilePiece& p) {
            const TPixelBuffer* tile = grid.GetTile(p.tx, p.ty);
            if (!tile) return;
            const int dx = r.imageX + p.ox;
            const int dy = r.imageY + p.oy;
            switch (mode) {
                case TCompositeMode::Multiply:
                    tile->MultiplyRectTo(image, p.left, p.top, p.width, p.height, dx, dy, opacity);
                    break;
                case TCompositeMode::Add:
                    tile->AddRectTo(image, p.left, p.top, p.width, p.height, dx, dy, opacity);
                    break;
                case TCompositeMode::Subtract:
                    tile->SubtractRectTo(image, p.left, p.top, p.width, p.height, dx, dy, opacity);
                    break;
            }
        });
}

}  // namespace

// ---- Compositing -------------------------------------------------------------

void TColourGrid::MultiplyRectTo(TPixelBuffer& image, int x, int y, int w, int h, int imageX,
                                 int imageY, int opacity) const {
    compositeRect(*this, TCompositeMode::Multiply, image, x, y, w, h, imageX, imageY, opacity);
}

void TColourGrid::AddRectTo(TPixelBuffer& image, int x, int y, int w, int h, int imageX, int imageY,
                            int opacity) const {
    compositeRect(*this, TCompositeMode::Add, image, x, y, w, h, imageX, imageY, opacity);
}

void TColourGrid::SubtractRectTo(TPixelBuffer& image, int x, int y, int w, int h, int imageX,
                                 int imageY, int opacity) const {
    compositeRect(*this, TCompositeMode::Subtract, image, x, y, w, h, imageX, imageY, opacity);
}

void TColourGrid::MultiplyOnto(TPixelBuffer& image, int imageX, int imageY, int opacity) const {
    MultiplyRectTo(image, 0, 0, FWidth, FHeight, imageX, imageY, opacity);
}

void TColourGrid::AddOnto(TPixelBuffer& image, int imageX, int imageY, int opacity) const {
    AddRectTo(image, 0, 0, FWidth, FHeight, imageX, imageY, opacity);
}

void TColourGrid::SubtractOnto(TPixelBuffer& image, int imageX, int imageY, int opacity) const {
    SubtractRectTo(image, 0, 0, FWidth, FHeight, imageX, imageY, opacity);
}

// ---- Transforms ----------------------------------------------------------------

void TColourGrid::FlipVertical() {
    if (FWidth <= 0 || FHeight <= 0) return;
    std::vector<uint32_t> column(static_cast<size_t>(FHeight));
    for (int x = 0; x < FWidth; ++x) {
        for (int y = FHeight - 1; y >= 0; --y) column[FHeight - 1 - y] = GetPixel(x, y);
        for (int y = 0; y < FHeight; ++y) SetPixel(x, y, column[y]);
    }
}

void TColourGrid::FlipHorizontal() {
    if (FWidth <= 0 || FHeight <= 0) return;
    std::vector<uint32_t> row(static_cast<size_t>(FWidth));
    for (int y = 0; y < FHeight; ++y) {
        for (int x = FWidth - 1; x >= 0; --x) row[FWidth - 1 - x] = GetPixel(x, y);
        for (int x = 0; x < FWidth; ++x) SetPixel(x, y, row[x]);
    }
}

void TColourGrid::Negate() {
    for (int y = 0; y < FHeight; ++y)
        for (int x = 0; x < FWidth; ++x) SetPixel(x, y, ~GetPixel(x, y));
}

void TColourGrid::Rotate180To(TColourGrid& target) const {
    if (&target == this) {
        // Turning a grid into itself would read pixels already written.
        TColourGrid scratch;
        scratch.SetSize(FWidth, FHeight);
        CopyToGrid(scratch);
        scratch.Rotate180To(target);
        return;
    }
    const int tw = target.Width();
    const int th = target.Height();
    for (int y = 0; y < FHeight; ++y)
        for (int x = 0; x < FWidth; ++x) target.SetPixel(x, y, GetPixel(tw - 1 - x, th - 1 - y));
}

// ---- Row access for the row loops ---------------------------------------------

namespace {

// Pixels x .. x + count - 1 of grid row y, the column clamped into the grid
// as SamplePixel clamps it; y must lie inside the grid.
void fetchClampedRow(const TColourGrid& grid, int y, int x, int count, uint32_t* out) {
    const int width = grid.Width();
    int i = 0;
    // Columns left of the grid repeat column 0.
    if (x < 0) {
        const uint32_t edge = grid.GetPixel(0, y);
        for (; i < count && x + i < 0; ++i) out[i] = edge;
    }
    const int ty = TileIndex(y);
    const int rowInTile = TileOffset(y);
    while (i < count && x + i < width) {
        const int px = x + i;
        const int run = std::min({count - i, width - px, kTileSide - TileOffset(px)});
        if (const TPixelBuffer* tile = grid.GetTile(TileIndex(px), ty)) {
            std::memcpy(out + i, tile->pixelRow(rowInTile) + TileOffset(px),
                        static_cast<size_t>(run) * 4);
        } else {
            std::fill(out + i, out + i + run, grid.DefaultColor());
        }
        i += run;
    }
    // Columns right of the grid repeat the last one.
    if (i < count) {
        const uint32_t edge = grid.GetPixel(width - 1, y);
        for (; i < count; ++i) out[i] = edge;
    }
}

// Mask values x .. x + count - 1 of row y (x >= 0, y >= 0): 0 without a tile.
void fetchMaskRow(const TMaskGrid& mask, int y, int x, int count, uint8_t* out) {
    const int ty = TileIndex(y);
    const int rowInTile = TileOffset(y);
    int i = 0;
    while (i < count) {
        const int px = x + i;
        const int run = std::min(count - i, kTileSide - TileOffset(px));
        if (const TMaskBuffer* tile = mask.GetTile(TileIndex(px), ty))
            std::memcpy(out + i, tile->rowStart(rowInTile) + TileOffset(px),
                        static_cast<size_t>(run));
        else
            std::memset(out + i, 0, static_cast<size_t>(run));
        i += run;
    }
}

// Writes pixels x .. x + count - 1 of target row y as SetPixel would, tile
// run by tile run (every tile of the run lies in the target's range).
void storeRow(TColourGrid& target, int y, int x, int count, const uint32_t* in) {
    const int ty = TileIndex(y);
    const int rowInTile = TileOffset(y);
    int i = 0;
    while (i < count) {
        const int px = x + i;
        const int run = std::min(count - i, kTileSide - TileOffset(px));
        target.EnsureTile(TileIndex(px), ty);
        std::memcpy(target.GetTile(TileIndex(px), ty)->pixelRow(rowInTile) + TileOffset(px), in + i,
                    static_cast<size_t>(run) * 4);
        i += run;
    }
}

}  // namespace

// ---- Reduction -------------------------------------------------------------------

namespace {
// The box of grid pixels that one reduced image pixel averages.
struct TShrinkBoxes {
    int64_t rx, ry;  // 10-bit fixed-point step between box corners
    int bx, by;      // box size minus one
};

bool shrinkBoxes(int gridWidth, int gridHeight, int imageWidth, int imageHeight,
                 TShrinkBoxes& out) {
    if (imageWidth <= 0 || imageHeight <= 0) return false;
    const double sx = static_cast<double>(gridWidth) / imageWidth;
    const double sy = static_cast<double>(gridHeight) / imageHeight;
    out.rx = static_cast<int64_t>(sx * 1024);
    out.ry = static_cast<int64_t>(sy * 1024);
    out.bx = static_cast<int>(sx);
    out.by = static_cast<int>(sy);
    return true;
}

// The image pixels a reduction recomputes: x .. x + w and y .. y + h, both
// ends included, limited to the image.
struct TImageSpan {
    int ix0, ix1, iy0, iy1;  // inclusive
    bool empty() const { return ix0 > ix1 || iy0 > iy1; }
};

TImageSpan imageSpan(const TPixelBuffer& image, int x, int y, int w, int h) {
    return {static_cast<int>(std::max<int64_t>(x, 0)),
            static_cast<int>(std::min<int64_t>(int64_t{x} + w, image.Width() - 1)),
            static_cast<int>(std::max<int64_t>(y, 0)),
            static_cast<int>(std::min<int64_t>(int64_t{y} + h, image.Height() - 1))};
}

int boxStart(int64_t step, int index) {
    return static_cast<int>((step * index) >> 10);
}

}  // namespace

void referenceShrinkRectTo(const TColourGrid& grid, TPixelBuffer& image, int x, int y, int w,
                           int h) {
    TShrinkBoxes boxes;
    if (!shrinkBoxes(grid.Width(), grid.Height(), image.Width(), image.Height(), boxes)) return;
    const TImageSpan span = imageSpan(image, x, y, w, h);
    const uint64_t samples = static_cast<uint64_t>(boxes.bx + 1) * (boxes.by + 1);
    for (int iy = span.iy0; iy <= span.iy1; ++iy) {
        const int top = boxStart(boxes.ry, iy);
        for (int ix = span.ix0; ix <= span.ix1; ++ix) {
            const int left = boxStart(boxes.rx, ix);
            // 64-bit sums: a box over a large grid holds more than 2^24
            // pixels, which would overflow 32-bit counters.
            uint64_t sb = 0, sg = 0, sr = 0, sa = 0;
            for (int j = 0; j <= boxes.by; ++j) {
                for (int i = 0; i <= boxes.bx; ++i) {
                    uint32_t b, g, r, a;
                    grid.SamplePixel(left + i, top + j, false, b, g, r, a);
                    sb += b;
                    sg += g;
                    sr += r;
                    sa += a;
                }
            }
            const uint32_t colour = static_cast<uint32_t>(sa / samples) << 24 |
                                    static_cast<uint32_t>(sr / samples) << 16 |
                                    static_cast<uint32_t>(sg / samples) << 8 |
                                    static_cast<uint32_t>(sb / samples);
            image.SetPixel(ix, iy, colour);
        }
    }
}

void referenceRenderMaskTo(const TMaskGrid& mask, TPixelBuffer& image, int x, int y, int w, int h) {
    TShrinkBoxes boxes;
    if (!shrinkBoxes(mask.Width(), mask.Height(), image.Width(), image.Height(), boxes)) return;
    const TImageSpan span = imageSpan(image, x, y, w, h);
    const uint64_t samples = static_cast<uint64_t>(boxes.bx + 1) * (boxes.by + 1);
    const auto clampX = [&](int v) { return std::max(0, std::min(v, mask.Width() - 1)); };
    const auto clampY = [&](int v) { return std::max(0, std::min(v, mask.Height() - 1)); };
    for (int iy = span.iy0; iy <= span.iy1; ++iy) {
        const int top = boxStart(boxes.ry, iy);
        for (int ix = span.ix0; ix <= span.ix1; ++ix) {
            const int left = boxStart(boxes.rx, ix);
            uint64_t sum = 0;
            // The same samples as the colour reduction: coordinates clamped
            // to the grid, so boxes over the edge repeat edge values.
            for (int j = 0; j <= boxes.by; ++j)
                for (int i = 0; i <= boxes.bx; ++i)
                    sum += mask.GetValue(clampX(left + i), clampY(top + j));
            const uint32_t grey = static_cast<uint32_t>(sum / samples);
            image.SetPixel(ix, iy, 0xFF000000u | grey << 16 | grey << 8 | grey);
        }
    }
}

namespace {

// Mask values x .. x + count - 1 of row y (inside the grid), the columns
// clamped into the grid; 0 where there is no tile.
void fetchClampedMaskRow(const TMaskGrid& mask, int y, int x, int count, uint8_t* out) {
    const int width = mask.Width();
    int i = 0;
    if (x < 0) {
        const uint8_t edge = mask.GetValue(0, y);
        for (; i < count && x + i < 0; ++i) out[i] = edge;
    }
    if (i < count && x + i < width) {
        const int run = std::min(count - i, width - (x + i));
        fetchMaskRow(mask, y, x + i, run, out + i);
        i += run;
    }
    if (i < count) {
        const uint8_t edge = mask.GetValue(width - 1, y);
        for (; i < count; ++i) out[i] = edge;
    }
}

// The grid row span that the boxes of image columns ix0..ix1 read.
struct TBoxRow {
    int first;  // grid column of the first box's left edge
    int count;  // pixels from there to the last box's right edge
};

TBoxRow boxRow(const TShrinkBoxes& boxes, const TImageSpan& span) {
    const int first = boxStart(boxes.rx, span.ix0);
    const int last = boxStart(boxes.rx, span.ix1) + boxes.bx;
    return {first, last - first + 1};
}

}  // namespace

void TColourGrid::ShrinkRectTo(TPixelBuffer& image, int x, int y, int w, int h) const {
    TShrinkBoxes boxes;
    if (FWidth <= 0 || FHeight <= 0 ||
        !shrinkBoxes(FWidth, FHeight, image.Width(), image.Height(), boxes)) {
        referenceShrinkRectTo(*this, image, x, y, w, h);
        return;
    }
    const TImageSpan span = imageSpan(image, x, y, w, h);
    if (span.empty()) return;
    const uint64_t samples = static_cast<uint64_t>(boxes.bx + 1) * (boxes.by + 1);
    const TBoxRow row = boxRow(boxes, span);
    const int columns = span.ix1 - span.ix0 + 1;
    // Scratch for one reduction: a grid row and the per-box sums.
    std::vector<uint32_t> pixels(static_cast<size_t>(row.count));
    std::vector<uint64_t> sums(static_cast<size_t>(columns) * 4);
    for (int iy = span.iy0; iy <= span.iy1; ++iy) {
        const int top = boxStart(boxes.ry, iy);
        std::fill(sums.begin(), sums.end(), 0);
        for (int j = 0; j <= boxes.by; ++j) {
            const int sy = std::clamp(top + j, 0, FHeight - 1);
            fetchClampedRow(*this, sy, row.first, row.count, pixels.data());
            for (int c = 0; c < columns; ++c) {
                const uint32_t* box =
                    pixels.data() + (boxStart(boxes.rx, span.ix0 + c) - row.first);
                // B and R, G and A summed in 16-bit lanes over runs of at
                // most 256 pixels (256 x 255 fits a lane), then unpacked.
                uint32_t sb = 0, sg = 0, sr = 0, sa = 0;
                for (int i = 0; i <= boxes.bx;) {
                    const int run = std::min(256, boxes.bx + 1 - i);
                    uint32_t br = 0, ga = 0;
                    for (int k = 0; k < run; ++k) {
                        const uint32_t p = box[i + k];
                        br += p & 0x00FF00FF;
                        ga += (p >> 8) & 0x00FF00FF;
                    }
                    sb += br & 0xFFFF;
                    sr += br >> 16;
                    sg += ga & 0xFFFF;
                    sa += ga >> 16;
                    i += run;
                }
                uint64_t* s = &sums[static_cast<size_t>(c) * 4];
                s[0] += sb;
                s[1] += sg;
                s[2] += sr;
                s[3] += sa;
            }
        }
        for (int c = 0; c < columns; ++c) {
            const uint64_t* s = &sums[static_cast<size_t>(c) * 4];
            const uint32_t colour = static_cast<uint32_t>(s[3] / samples) << 24 |
                                    static_cast<uint32_t>(s[2] / samples) << 16 |
                                    static_cast<uint32_t>(s[1] / samples) << 8 |
                                    static_cast<uint32_t>(s[0] / samples);
            image.SetPixel(span.ix0 + c, iy, colour);
        }
    }
}

void TColourGrid::ShrinkTo(TPixelBuffer& image) const {
    ShrinkRectTo(image, 0, 0, image.Width(), image.Height());
}

void TMaskGrid::RenderMaskTo(TPixelBuffer& image, int x, int y, int w, int h) const {
    TShrinkBoxes boxes;
    if (FWidth <= 0 || FHeight <= 0 ||
        !shrinkBoxes(FWidth, FHeight, image.Width(), image.Height(), boxes)) {
        referenceRenderMaskTo(*this, image, x, y, w, h);
        return;
    }
    const TImageSpan span = imageSpan(image, x, y, w, h);
    if (span.empty()) return;
    const uint64_t samples = static_cast<uint64_t>(boxes.bx + 1) * (boxes.by + 1);
    const TBoxRow row = boxRow(boxes, span);
    const int columns = span.ix1 - span.ix0 + 1;
    std::vector<uint8_t> values(static_cast<size_t>(row.count));
    std::vector<uint64_t> sums(static_cast<size_t>(columns));
    for (int iy = span.iy0; iy <= span.iy1; ++iy) {
        const int top = boxStart(boxes.ry, iy);
        std::fill(sums.begin(), sums.end(), 0);
        for (int j = 0; j <= boxes.by; ++j) {
            const int sy = std::clamp(top + j, 0, FHeight - 1);
            fetchClampedMaskRow(*this, sy, row.first, row.count, values.data());
            for (int c = 0; c < columns; ++c) {
                const uint8_t* box = values.data() + (boxStart(boxes.rx, span.ix0 + c) - row.first);
                uint32_t sum = 0;
                for (int i = 0; i <= boxes.bx; ++i) sum += box[i];
                sums[static_cast<size_t>(c)] += sum;
            }
        }
        for (int c = 0; c < columns; ++c) {
            const uint32_t grey = static_cast<uint32_t>(sums[static_cast<size_t>(c)] / samples);
            image.SetPixel(span.ix0 + c, iy, 0xFF000000u | grey << 16 | grey << 8 | grey);
        }
    }
}

// ---- Masked operations ----------------------------------------------------------

void TColourGrid::FillThroughMask(const TMaskGrid& mask, int x, int y, int w, int h,
                                  uint32_t colour) {
    ForEachTilePiece(x, y, w, h, FLastTileX, FLastTileY, [&](const TTilePiece& p) {
        const TMaskBuffer* maskTile = mask.GetTile(p.tx, p.ty);
        if (!maskTile) return;
        EnsureTile(p.tx, p.ty);
        GetTile(p.tx, p.ty)
            ->FillThroughMask(*maskTile, p.left, p.top, p.width, p.height, p.left, p.top, colour);
    });
}

namespace {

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
    // The row-buffer path covers the part inside this grid; pixels of the
    // rectangle beyond its edge (still inside the target's tile range) read
    // the unclamped tile content for their copy, so they go pixel by pixel.
    const int fx0 = static_cast<int>(area.x0);
    const int fx1 = static_cast<int>(std::min<int64_t>(area.x1, FWidth));
    const int fy0 = static_cast<int>(area.y0);
    const int fy1 = static_cast<int>(std::min<int64_t>(area.y1, FHeight));
    for (int64_t py = area.y0; py < area.y1; ++py) {
        for (int64_t px = area.x0; px < area.x1; ++px) {
            if (px < fx1 && py < fy1) {
                px = fx1 - 1;  // skip the fast part of the row
                continue;
            }
            blurOnePixel(*this, target, mask, secondMask, static_cast<int>(px),
                         static_cast<int>(py));
        }
    }
    if (fx0 >= fx1 || fy0 >= fy1) return;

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
                const int sy = std::clamp(py - 1 + k, 0, FHeight - 1);
                fetchClampedRow(*this, sy, stripX - 1, n + 2, rows[k]);
            }
            fetchMaskRow(mask, py, stripX, n, maskRow);
            if (secondMask) fetchMaskRow(*secondMask, py, stripX, n, secondRow);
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
            storeRow(target, py, stripX, n, out);
        }
    }
}
