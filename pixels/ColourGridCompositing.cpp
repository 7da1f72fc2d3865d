// Compositing colour grids into images: every existing tile's piece of a
// rectangle is blended into the image by the row kernels of the mode
// (multiply, add, subtract), which give the bytes of the pixel buffer blends
// of the same name. The walks keep one piece in hand and prefetch the next
// one's rows while it is blended.
#include "pixels/ColourGridCompositing.h"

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

intptr_t rowStride(const TPixelBuffer& buffer) {
    if (buffer.Height() < 2) return 0;
    return reinterpret_cast<const char*>(buffer.pixelRow(1)) -
           reinterpret_cast<const char*>(buffer.pixelRow(0));
}

// Runs each piece handed to it one step late, so that the rows of the piece
// after it can be prefetched while it is blended.
class TPiecePipeline {
public:
    void Push(TCompositeMode mode, int opacity, const TCompositePiece& piece) {
        if (FHeld) CompositePiece(FMode, FOpacity, FPiece, &piece);
        FMode = mode;
        FOpacity = opacity;
        FPiece = piece;
        FHeld = true;
    }
    void Finish() {
        if (FHeld) CompositePiece(FMode, FOpacity, FPiece, nullptr);
        FHeld = false;
    }

private:
    TCompositePiece FPiece;
    TCompositeMode FMode = TCompositeMode::Multiply;
    int FOpacity = 0;
    bool FHeld = false;
};

void compositeRect(const TColourGrid& grid, TCompositeMode mode, TPixelBuffer& image, int x, int y,
                   int w, int h, int imageX, int imageY, int opacity) {
    if (opacity <= 0) return;
    opacity = std::min(opacity, 255);
    TLandingRect r;
    if (!clipToImage(x, y, w, h, imageX, imageY, image.Width(), image.Height(), r)) return;
    TPiecePipeline pipeline;
    ForEachTilePiece(r.x, r.y, r.w, r.h, grid.LastTileX(), grid.LastTileY(),
                     [&](const TTilePiece& p) {
                         const TPixelBuffer* tile = grid.GetTile(p.tx, p.ty);
                         if (!tile) return;
                         pipeline.Push(mode, opacity,
                                       MakeCompositePiece(image, r.imageX + p.ox, r.imageY + p.oy,
                                                          *tile, p.left, p.top, p.width, p.height));
                     });
    pipeline.Finish();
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

TCompositePiece MakeCompositePiece(TPixelBuffer& image, int imageX, int imageY,
                                   const TPixelBuffer& tile, int left, int top, int width,
                                   int height) {
    TCompositePiece piece;
    piece.FDestination = image.pixelRow(imageY) + imageX;
    piece.FSource = tile.pixelRow(top) + left;
    piece.FDestinationStride = rowStride(image);
    piece.FSourceStride = rowStride(tile);
    piece.FWidth = width;
    piece.FHeight = height;
    return piece;
}

void CompositeLayersTo(TPixelBuffer& image, int x, int y, int w, int h, uint32_t paper,
                       const TCompositeLayer* layers, int count) {
    if (w <= 0 || h <= 0) return;
    // The pieces of the rectangle are image tiles; each gets the paper, then
    // every layer's tile in turn while the 16 KB of the piece stay in the
    // first-level cache. Filling the next piece before the last layer of
    // the previous one is blended touches different pixels, so the bytes
    // are those of compositing layer after layer over the whole rectangle.
    TPiecePipeline pipeline;
    ForEachTilePiece(x, y, w, h, TileIndex(int64_t{x} + w - 1), TileIndex(int64_t{y} + h - 1),
                     [&](const TTilePiece& p) {
                         const int px = x + p.ox;
                         const int py = y + p.oy;
                         image.FillRect(px, py, p.width, p.height, paper);
                         for (int i = 0; i < count; ++i) {
                             const TCompositeLayer& layer = layers[i];
                             if (layer.FOpacity <= 0 || !layer.FGrid) continue;
                             const TPixelBuffer* tile = layer.FGrid->GetTile(p.tx, p.ty);
                             if (!tile) continue;
                             pipeline.Push(layer.FMode, std::min(layer.FOpacity, 255),
                                           MakeCompositePiece(image, px, py, *tile, p.left, p.top,
                                                              p.width, p.height));
                         }
                     });
    pipeline.Finish();
}
