// Compositing colour grids into images: every existing tile's piece of a
// rectangle is blended into the image by the pixel buffer blend of the same
// mode (multiply, add, subtract).
#include <algorithm>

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
