// Whole-grid and masked operations on colour grids: compositing into an
// image, the layer transforms, box reduction, and the two masked operations
// that show a stroke in progress.
#include <vector>

#include "pixels/Block.h"

namespace {

// The part of the grid rectangle (x, y, w, h) whose pixels land inside an
// image of imageWidth x imageHeight when the corner goes to (imageX, imageY).
// Compositing walks only that part: pieces that would land outside the image
// would be clipped away entirely by the tile blend anyway.
struct TLandingRect {
    // The first four are in grid pixels, the last two in image pixels. Once clipToImage has
    // returned true, w and h are at least 1 and the image corner is not negative.
    int x, y, w, h, imageX, imageY;
};

// Returns false when nothing would land, and then leaves out unwritten. Only the image's edges are
// applied here; the grid's own edges are left to ForEachTilePiece.
bool clipToImage(int x, int y, int w, int h, int imageX, int imageY, int imageWidth,
                 int imageHeight, TLandingRect& out) {
    if (w <= 0 || h <= 0) return false;
    // 64-bit copies, because moving the corner or adding a size to it can leave the int range.
    int64_t sx = x, sy = y, dx = imageX, dy = imageY, cw = w, ch = h;
    // A corner left of the image moves the grid corner right by the same amount and shortens the
    // width. With x = 10, w = 100 and imageX = -30 this gives sx = 40, cw = 70 and dx = 0. The
    // size may turn negative here, which the test after both axes catches.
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
    // The tile walk takes int coordinates, so a rectangle whose corner or end does not fit is
    // dropped before the narrowing casts.
    if (!blockdetail::fitsInt(sx) || !blockdetail::fitsInt(sy) || !blockdetail::fitsInt(sx + cw) ||
        !blockdetail::fitsInt(sy + ch))
        return false;
    out = {static_cast<int>(sx), static_cast<int>(sy), static_cast<int>(cw),
           static_cast<int>(ch), static_cast<int>(dx), static_cast<int>(dy)};
    return true;
}

enum class TCompositeMode { Multiply, Add, Subtract };

// The shared path of the three compositing modes: clip to the image, walk the tiles under what is
// left, and hand each piece to the tile's own blend. The grid is only read, so no tile is created.
void compositeRect(const TBlockImage& grid, TCompositeMode mode, TTC& image, int x, int y, int w,
                   int h, int imageX, int imageY, int opacity) {
    if (opacity <= 0) return;
    TLandingRect r;
    if (!clipToImage(x, y, w, h, imageX, imageY, image.Width(), image.Height(), r)) return;
    // Pieces outside the valid tile range are skipped, but p.ox and p.oy still count from the
    // corner of r, so the others land where they belong. With r.x = 60 and r.w = 10, tile 0 gives
    // left 60, width 4, ox 0 and tile 1 gives left 0, width 6, ox 4.
    ForEachTilePiece(r.x, r.y, r.w, r.h, grid.LastTileX(), grid.LastTileY(),
                     [&](const TTilePiece& p) {
                         const TTC* tile = grid.GetTile(p.tx, p.ty);
                         if (!tile) return;
                         const int dx = r.imageX + p.ox;
                         const int dy = r.imageY + p.oy;
                         switch (mode) {
                             case TCompositeMode::Multiply:
                                 tile->MultiplyRectTo(image, p.left, p.top, p.width, p.height, dx,
                                                      dy, opacity);
                                 break;
                             case TCompositeMode::Add:
                                 tile->AddRectTo(image, p.left, p.top, p.width, p.height, dx, dy,
                                                 opacity);
                                 break;
                             case TCompositeMode::Subtract:
                                 tile->SubtractRectTo(image, p.left, p.top, p.width, p.height, dx,
                                                      dy, opacity);
                                 break;
                         }
                     });
}

}  // namespace

// ---- Compositing -------------------------------------------------------------

void TBlockImage::MultiplyRectTo(TTC& image, int x, int y, int w, int h, int imageX, int imageY,
                                 int opacity) const {
    compositeRect(*this, TCompositeMode::Multiply, image, x, y, w, h, imageX, imageY, opacity);
}

void TBlockImage::AddRectTo(TTC& image, int x, int y, int w, int h, int imageX, int imageY,
                            int opacity) const {
    compositeRect(*this, TCompositeMode::Add, image, x, y, w, h, imageX, imageY, opacity);
}

void TBlockImage::SubtractRectTo(TTC& image, int x, int y, int w, int h, int imageX, int imageY,
                                 int opacity) const {
    compositeRect(*this, TCompositeMode::Subtract, image, x, y, w, h, imageX, imageY, opacity);
}

// The whole-grid forms pass the stored size, so pixels of an edge tile that lie beyond the width
// or height are not composited.
void TBlockImage::MultiplyOnto(TTC& image, int imageX, int imageY, int opacity) const {
    MultiplyRectTo(image, 0, 0, FWidth, FHeight, imageX, imageY, opacity);
}

void TBlockImage::AddOnto(TTC& image, int imageX, int imageY, int opacity) const {
    AddRectTo(image, 0, 0, FWidth, FHeight, imageX, imageY, opacity);
}

void TBlockImage::SubtractOnto(TTC& image, int imageX, int imageY, int opacity) const {
    SubtractRectTo(image, 0, 0, FWidth, FHeight, imageX, imageY, opacity);
}

// ---- Transforms ----------------------------------------------------------------

void TBlockImage::FlipVertical() {
    if (FWidth <= 0 || FHeight <= 0) return;
    // Each column is read completely, in reverse, before any of it is written. Swapping this for
    // direct writes would make the second half read pixels already replaced. Writing through
    // SetPixel also turns empty slots into tiles holding the default colour.
    std::vector<uint32_t> column(static_cast<size_t>(FHeight));
    for (int x = 0; x < FWidth; ++x) {
        for (int y = FHeight - 1; y >= 0; --y) column[FHeight - 1 - y] = GetPixel(x, y);
        for (int y = 0; y < FHeight; ++y) SetPixel(x, y, column[y]);
    }
}

void TBlockImage::FlipHorizontal() {
    if (FWidth <= 0 || FHeight <= 0) return;
    // Buffers one row for the same reason as the column in FlipVertical.
    std::vector<uint32_t> row(static_cast<size_t>(FWidth));
    for (int y = 0; y < FHeight; ++y) {
        for (int x = FWidth - 1; x >= 0; --x) row[FWidth - 1 - x] = GetPixel(x, y);
        for (int x = 0; x < FWidth; ++x) SetPixel(x, y, row[x]);
    }
}

// Each pixel depends only on itself, so no buffer is needed. The default colour stays as it is: an
// empty slot with default 0x00FFFFFF becomes a tile of 0xFF000000.
void TBlockImage::Negate() {
    for (int y = 0; y < FHeight; ++y)
        for (int x = 0; x < FWidth; ++x) SetPixel(x, y, ~GetPixel(x, y));
}

void TBlockImage::Rotate180To(TBlockImage& target) const {
    if (&target == this) {
        // Turning a grid into itself would read pixels already written.
        TBlockImage scratch;
        // The size must be set first, since CopyToGrid keeps the target's size and copies only
        // tiles within its range. It also hands over the default colour, so empty slots read the
        // same from the scratch grid.
        scratch.SetSize(FWidth, FHeight);
        CopyToGrid(scratch);
        // Recurses only once, because the scratch grid and the target are different objects.
        scratch.Rotate180To(target);
        return;
    }
    // The mirror point comes from the target's size, while the loops run over this grid's size.
    // With both 100 wide, x = 0 reads column 99 and x = 99 reads column 0.
    const int tw = target.Width();
    const int th = target.Height();
    for (int y = 0; y < FHeight; ++y)
        for (int x = 0; x < FWidth; ++x) target.SetPixel(x, y, GetPixel(tw - 1 - x, th - 1 - y));
}

// ---- Reduction -------------------------------------------------------------------

namespace {
// The box of grid pixels that one reduced image pixel averages.
struct TShrinkBoxes {
    // A grid 1000 wide shown 300 wide has a ratio of 3.33, so rx is 3413. Image pixel 299 then
    // starts at 3413 * 299 >> 10 = 996.
    int64_t rx, ry;  // 10-bit fixed-point step between box corners
    // Used as the last offset inside the box, so a box is bx + 1 pixels wide. In the example for
    // rx, bx is 3 and the last box covers 996 to 999. Neighbouring boxes can share a column: pixel
    // 0 covers 0 to 3 and pixel 1 covers 3 to 6. A grid smaller than the image gives 0, a single
    // pixel.
    int bx, by;      // box size minus one
};

bool shrinkBoxes(int gridWidth, int gridHeight, int imageWidth, int imageHeight,
                 TShrinkBoxes& out) {
    // Keeps the divisions below from dividing by zero; the callers then draw nothing.
    if (imageWidth <= 0 || imageHeight <= 0) return false;
    const double sx = static_cast<double>(gridWidth) / imageWidth;
    const double sy = static_cast<double>(gridHeight) / imageHeight;
    out.rx = static_cast<int64_t>(sx * 1024);
    out.ry = static_cast<int64_t>(sy * 1024);
    out.bx = static_cast<int>(sx);
    out.by = static_cast<int>(sy);
    return true;
}
}  // namespace

void TBlockImage::ShrinkRectTo(TTC& image, int x, int y, int w, int h) const {
    TShrinkBoxes boxes;
    if (!shrinkBoxes(FWidth, FHeight, image.Width(), image.Height(), boxes)) return;
    const int64_t ix0 = std::max<int64_t>(x, 0);
    // x + w itself is included, hence the limit of width - 1 and the 64-bit sum. ShrinkTo relies
    // on this cut, as it passes the full image size.
    const int64_t ix1 = std::min<int64_t>(int64_t{x} + w, image.Width() - 1);
    const int64_t iy0 = std::max<int64_t>(y, 0);
    const int64_t iy1 = std::min<int64_t>(int64_t{y} + h, image.Height() - 1);
    // At least 1, since bx and by are never negative here, so the averages can divide by it.
    const uint64_t samples = static_cast<uint64_t>(boxes.bx + 1) * (boxes.by + 1);
    for (int64_t iy = iy0; iy <= iy1; ++iy) {
        const int top = static_cast<int>((boxes.ry * iy) >> 10);
        for (int64_t ix = ix0; ix <= ix1; ++ix) {
            const int left = static_cast<int>((boxes.rx * ix) >> 10);
            // 64-bit sums: a box over a large grid holds more than 2^24
            // pixels, which would overflow 32-bit counters.
            uint64_t sb = 0, sg = 0, sr = 0, sa = 0;
            for (int j = 0; j <= boxes.by; ++j) {
                for (int i = 0; i <= boxes.bx; ++i) {
                    uint32_t b, g, r, a;
                    // With accumulate false the four values are set rather than added to, so they
                    // need no initial value. Coordinates past the grid's edge are clamped and
                    // repeat the edge pixel.
                    SamplePixel(left + i, top + j, false, b, g, r, a);
                    sb += b;
                    sg += g;
                    sr += r;
                    sa += a;
                }
            }
            // Each average is at most 255, so the shifted bytes cannot run into each other. A is
            // averaged too, unlike in RenderMaskTo, which writes opaque pixels.
            const uint32_t colour = static_cast<uint32_t>(sa / samples) << 24 |
                                    static_cast<uint32_t>(sr / samples) << 16 |
                                    static_cast<uint32_t>(sg / samples) << 8 |
                                    static_cast<uint32_t>(sb / samples);
            image.SetPixel(static_cast<int>(ix), static_cast<int>(iy), colour);
        }
    }
}

void TBlockImage::ShrinkTo(TTC& image) const {
    ShrinkRectTo(image, 0, 0, image.Width(), image.Height());
}

void TBlockChannel::RenderMaskTo(TTC& image, int x, int y, int w, int h) const {
    TShrinkBoxes boxes;
    if (!shrinkBoxes(FWidth, FHeight, image.Width(), image.Height(), boxes)) return;
    const int64_t ix0 = std::max<int64_t>(x, 0);
    const int64_t ix1 = std::min<int64_t>(int64_t{x} + w, image.Width() - 1);
    const int64_t iy0 = std::max<int64_t>(y, 0);
    const int64_t iy1 = std::min<int64_t>(int64_t{y} + h, image.Height() - 1);
    const uint64_t samples = static_cast<uint64_t>(boxes.bx + 1) * (boxes.by + 1);
    // GetValue reads 0 outside the tiles instead of clamping, so the clamp is done here. Taking
    // the maximum last gives 0, not -1, for a grid of width 0.
    const auto clampX = [&](int v) { return std::max(0, std::min(v, FWidth - 1)); };
    const auto clampY = [&](int v) { return std::max(0, std::min(v, FHeight - 1)); };
    for (int64_t iy = iy0; iy <= iy1; ++iy) {
        const int top = static_cast<int>((boxes.ry * iy) >> 10);
        for (int64_t ix = ix0; ix <= ix1; ++ix) {
            const int left = static_cast<int>((boxes.rx * ix) >> 10);
            uint64_t sum = 0;
            // The same samples as the colour reduction: box corners clamped
            // to the grid, so boxes over the edge repeat edge values.
            for (int j = 0; j <= boxes.by; ++j)
                for (int i = 0; i <= boxes.bx; ++i) sum += GetValue(clampX(left + i), clampY(top + j));
            const uint32_t grey = static_cast<uint32_t>(sum / samples);
            image.SetPixel(static_cast<int>(ix), static_cast<int>(iy),
                           0xFF000000u | grey << 16 | grey << 8 | grey);
        }
    }
}

// ---- Masked operations ----------------------------------------------------------

void TBlockImage::FillThroughMask(const TBlockChannel& mask, int x, int y, int w, int h,
                                  uint32_t colour) {
    ForEachTilePiece(x, y, w, h, FLastTileX, FLastTileY, [&](const TTilePiece& p) {
        // GetTile marks the mask tile as handed out even though it is only read here, so the next
        // ClearValues will look at it.
        const TChannel* maskTile = mask.GetTile(p.tx, p.ty);
        if (!maskTile) return;
        // The walk stays within this grid's valid range, so the tile exists after this call and
        // the pointer below is not null.
        EnsureTile(p.tx, p.ty);
        // Both grids cut tiles at the same coordinates, so the piece has the same corner in the
        // mask tile as in the colour tile.
        GetTile(p.tx, p.ty)->FillThroughMask(*maskTile, p.left, p.top, p.width, p.height, p.left,
                                             p.top, colour);
    });
}

void TBlockImage::BlurThroughMask(TBlockImage& target, const TBlockChannel& mask,
                                  const TBlockChannel* secondMask, int x, int y, int w,
                                  int h) const {
    // Only target pixels inside its valid tile range can be written.
    const int64_t limitX = int64_t{target.LastTileX() + 1} * kTileSide;
    const int64_t limitY = int64_t{target.LastTileY() + 1} * kTileSide;
    const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(int64_t{x} + w, limitX);
    const int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min<int64_t>(int64_t{y} + h, limitY);
    // The target must be another grid than this one: each average reads neighbours above and to
    // the left, which would already be blurred.
    for (int64_t py = y0; py < y1; ++py) {
        const int cy = static_cast<int>(py);
        for (int64_t px = x0; px < x1; ++px) {
            const int cx = static_cast<int>(px);
            int m = mask.GetValue(cx, cy);
            if (secondMask) {
                const int m2 = secondMask->GetValue(cx, cy);
                // The shift divides by 256, so 255 is left out to keep the full mask value: 255 *
                // 255 >> 8 would give 254. A mask of 200 with a second value of 128 becomes 100.
                if (m2 != 255) m = (m * m2) >> 8;
            }
            // Also taken where the mask has no tile, since that reads 0. The copy keeps the
            // source's A, while blurred pixels get A = 255.
            if (m <= 1) {
                target.SetPixel(cx, cy, GetPixel(cx, cy));
                continue;
            }
            // Falls from 30 at m = 2 to 1 at m = 31 and above, where all nine pixels count
            // equally.
            const uint32_t centreWeight = 32 - static_cast<uint32_t>(std::min(m, 31));
            uint32_t sb = 0, sg = 0, sr = 0, sa = 0;
            for (int j = -1; j <= 1; ++j) {
                for (int i = -1; i <= 1; ++i) {
                    if (i == 0 && j == 0) continue;
                    SamplePixel(cx + i, cy + j, true, sb, sg, sr, sa);
                }
            }
            uint32_t b, g, r, a;
            SamplePixel(cx, cy, false, b, g, r, a);
            // The eight neighbours weigh 1 each. With m = 12 the centre weighs 20 and the total is
            // 28, so a 255 centre among zeros becomes 5100 / 28 = 182.
            const uint32_t total = 8 + centreWeight;
            sb = (sb + b * centreWeight) / total;
            sg = (sg + g * centreWeight) / total;
            sr = (sr + r * centreWeight) / total;
            target.SetPixel(cx, cy, 0xFF000000u | sr << 16 | sg << 8 | sb);
        }
    }
}
