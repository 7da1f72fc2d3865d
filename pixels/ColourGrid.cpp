// Colour grids: tile storage, pixel access, fills and copies.
#include "pixels/ColourGrid.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

// ---- Storage -------------------------------------------------------------------

TPixelBuffer* TColourGrid::newTile(int tx, int ty) {
    // Every caller fills or copies the whole tile at once.
    auto tile = std::make_shared<TPixelBuffer>(kTileSide, kTileSide, TPixelBuffer::TUnfilled{});
    TPixelBuffer* raw = tile.get();
    FTiles[slotIndex(tx, ty)] = std::move(tile);
    return raw;
}

TTileGrid::TTileHandle TColourGrid::cloneTile(const TMaskBuffer& tile) const {
    auto copy =
        std::make_shared<TPixelBuffer>(tile.Width(), tile.Height(), TPixelBuffer::TUnfilled{});
    std::memcpy(copy->Bits(), tile.Bits(),
                static_cast<size_t>(tile.Width()) * static_cast<size_t>(tile.Height()) * 4);
    return copy;
}

bool TColourGrid::EnsureTile(int tx, int ty) {
    if (!TileInRange(tx, ty)) return false;
    if (!std::as_const(FTiles)[slotIndex(tx, ty)]) newTile(tx, ty)->Fill(FDefaultColor);
    return true;
}

bool TColourGrid::EnsureTileAt(int x, int y) {
    if (x < 0 || y < 0) return false;
    return EnsureTile(TileIndex(x), TileIndex(y));
}

void TColourGrid::AllocateAll() {
    for (int ty = 0; ty <= FLastTileY; ++ty)
        for (int tx = 0; tx <= FLastTileX; ++tx) EnsureTile(tx, ty);
}

void TColourGrid::Compact() {
    CompactRect(0, 0, INT_MAX, INT_MAX);
}

void TColourGrid::CompactRect(int x, int y, int w, int h) {
    // The range widens by one tile before the rectangle so that edits whose
    // rectangle starts just inside a tile boundary still reach it.
    const int64_t tx0 = std::max<int64_t>(0, int64_t{TileIndex(x)} - 1);
    const int64_t tx1 = std::min<int64_t>(FLastTileX, int64_t{TileIndex(x)} + w / kTileSide);
    const int64_t ty0 = std::max<int64_t>(0, int64_t{TileIndex(y)} - 1);
    const int64_t ty1 = std::min<int64_t>(FLastTileY, int64_t{TileIndex(y)} + h / kTileSide);
    for (int64_t ty = ty0; ty <= ty1; ++ty) {
        for (int64_t tx = tx0; tx <= tx1; ++tx) {
            const int index = slotIndex(static_cast<int>(tx), static_cast<int>(ty));
            // Read through the const table: a shared table is copied only
            // when a tile really goes.
            const auto& slot = std::as_const(FTiles)[index];
            if (slot && static_cast<const TPixelBuffer*>(slot.get())->IsUniform(FDefaultColor))
                FTiles[index].reset();
        }
    }
}

// ---- Pixels --------------------------------------------------------------------

uint32_t TColourGrid::GetPixel(int x, int y) const {
    if (!HasTileAt(x, y)) return FDefaultColor;
    const TPixelBuffer* tile = GetTile(TileIndex(x), TileIndex(y));
    return tile->pixelRow(TileOffset(y))[TileOffset(x)];
}

void TColourGrid::SamplePixel(int x, int y, bool accumulate, uint32_t& b, uint32_t& g, uint32_t& r,
                              uint32_t& a) const {
    if (x > FWidth - 1) x = FWidth - 1;
    if (x < 0) x = 0;
    if (y > FHeight - 1) y = FHeight - 1;
    if (y < 0) y = 0;
    const uint32_t c = GetPixel(x, y);
    if (accumulate) {
        b += c & 0xFF;
        g += (c >> 8) & 0xFF;
        r += (c >> 16) & 0xFF;
        a += c >> 24;
    } else {
        b = c & 0xFF;
        g = (c >> 8) & 0xFF;
        r = (c >> 16) & 0xFF;
        a = c >> 24;
    }
}

void TColourGrid::SetPixel(int x, int y, uint32_t colour) {
    if (!EnsureTileAt(x, y)) return;
    GetTile(TileIndex(x), TileIndex(y))->pixelRow(TileOffset(y))[TileOffset(x)] = colour;
}

void TColourGrid::SetPixelBlend(int x, int y, uint32_t colour, int alpha) {
    if (!EnsureTileAt(x, y)) return;
    GetTile(TileIndex(x), TileIndex(y))->SetPixelBlend(TileOffset(x), TileOffset(y), colour, alpha);
}

void TColourGrid::GetPixelRun(int x, int y, int count, uint32_t* out) const {
    int i = 0;
    // Columns left of the grid repeat column 0.
    if (x < 0) {
        const uint32_t edge = GetPixel(0, y);
        for (; i < count && x + i < 0; ++i) out[i] = edge;
    }
    // Inside the grid, one tile run at a time.
    if (i < count && x + i < FWidth) {
        const int ty = TileIndex(y);
        const int rowInTile = TileOffset(y);
        const int inside = std::min(count - i, FWidth - (x + i));
        tilewalk::forEachTileRun(x + i, inside, [&](int tx, int offset, int k, int run) {
            uint32_t* to = out + i + k;
            if (const TPixelBuffer* tile = GetTile(tx, ty))
                std::memcpy(to, tile->pixelRow(rowInTile) + offset, static_cast<size_t>(run) * 4);
            else
                std::fill(to, to + run, FDefaultColor);
        });
        i += inside;
    }
    // Columns right of the grid repeat the last one.
    if (i < count) {
        const uint32_t edge = GetPixel(FWidth - 1, y);
        for (; i < count; ++i) out[i] = edge;
    }
}

// ---- Fills and copies ------------------------------------------------------------

void TColourGrid::FillRect(int x, int y, int w, int h, uint32_t colour) {
    ForEachTilePiece(x, y, w, h, FLastTileX, FLastTileY, [&](const TTilePiece& p) {
        EnsureTile(p.tx, p.ty);
        GetTile(p.tx, p.ty)->FillRect(p.left, p.top, p.width, p.height, colour);
    });
}

void TColourGrid::Fill(uint32_t colour) {
    FillRect(0, 0, FWidth, FHeight, colour);
}

void TColourGrid::CopyRectTo(TColourGrid& target, int x, int y, int w, int h, int targetX,
                             int targetY) const {
    // Within one grid a shared tile would alias a slot the walk may still
    // read; that copy keeps to pixels.
    const bool shareWhole = &target != this;
    tilewalk::forEachCopyTarget(
        *this, target, x, y, w, h, targetX, targetY,
        [&](const TPixelBuffer* source, const TTilePiece& p, int ttx, int tty, int localX,
            int localY) {
            if (source) {
                // A whole tile landing on a whole tile is shared, not copied.
                if (shareWhole && p.width == kTileSide && p.height == kTileSide && localX == 0 &&
                    localY == 0) {
                    target.FTiles[target.slotIndex(ttx, tty)] = FTiles[slotIndex(p.tx, p.ty)];
                    return;
                }
                target.EnsureTile(ttx, tty);
                source->CopyRectTo(*target.GetTile(ttx, tty), p.left, p.top, p.width, p.height,
                                   localX, localY);
            } else {
                if (!target.HasTile(ttx, tty) && target.FDefaultColor == FDefaultColor) return;
                target.EnsureTile(ttx, tty);
                target.GetTile(ttx, tty)->FillRect(localX, localY, p.width, p.height,
                                                   FDefaultColor);
            }
        });
}

void TColourGrid::CopyTo(TColourGrid& target, int targetX, int targetY) const {
    CopyRectTo(target, 0, 0, FWidth, FHeight, targetX, targetY);
}

void TColourGrid::CopyToGrid(TColourGrid& target) const {
    // Copying a grid onto itself would free the tiles it is about to read.
    if (&target == this) return;
    target.FDefaultColor = FDefaultColor;
    // A target of the same shape simply shares the whole slot table.
    if (target.FLastTileX == FLastTileX && target.FLastTileY == FLastTileY) {
        target.FTiles = FTiles;
        return;
    }
    // Every slot of the target ends up empty or sharing the source tile;
    // the pixels are copied only when one of the grids writes to the tile.
    // Tiles only ever exist within a grid's valid range (SetSize frees them
    // all before the range changes), so the target's range is all there is
    // to walk.
    for (int ty = 0; ty <= target.FLastTileY; ++ty) {
        for (int tx = 0; tx <= target.FLastTileX; ++tx) {
            auto& slot = target.FTiles[target.slotIndex(tx, ty)];
            if (TileInRange(tx, ty))
                slot = FTiles[slotIndex(tx, ty)];
            else
                slot.reset();
        }
    }
}

void TColourGrid::CopyRectToImage(TPixelBuffer& image, int x, int y, int w, int h, int imageX,
                                  int imageY) const {
    ForEachTilePiece(x, y, w, h, FLastTileX, FLastTileY, [&](const TTilePiece& p) {
        const int64_t destX = int64_t{imageX} + p.ox;
        const int64_t destY = int64_t{imageY} + p.oy;
        if (!tilewalk::fitsInt(destX) || !tilewalk::fitsInt(destY)) return;
        if (const TPixelBuffer* tile = GetTile(p.tx, p.ty))
            tile->CopyRectTo(image, p.left, p.top, p.width, p.height, static_cast<int>(destX),
                             static_cast<int>(destY));
        else
            image.FillRect(static_cast<int>(destX), static_cast<int>(destY), p.width, p.height,
                           FDefaultColor);
    });
}

void TColourGrid::CopyToImage(TPixelBuffer& image, int imageX, int imageY) const {
    CopyRectToImage(image, 0, 0, FWidth, FHeight, imageX, imageY);
}

void TColourGrid::AssignFrom(const TPixelBuffer& image) {
    FreeTiles();
    for (int ty = 0; ty <= FLastTileY; ++ty) {
        for (int tx = 0; tx <= FLastTileX; ++tx) {
            TPixelBuffer* tile = newTile(tx, ty);
            tile->Fill(FDefaultColor);
            image.CopyRectTo(*tile, tx * kTileSide, ty * kTileSide, kTileSide, kTileSide, 0, 0);
        }
    }
}

void TColourGrid::PutRect(const TPixelBuffer& image, int x, int y, int w, int h, int gridX,
                          int gridY) {
    // Only grid pixels inside the valid tile range can be written; the loops
    // skip the rest instead of stepping through it.
    const int64_t limitX = int64_t{FLastTileX + 1} * kTileSide;
    const int64_t limitY = int64_t{FLastTileY + 1} * kTileSide;
    const int64_t i0 = std::max<int64_t>(0, -int64_t{gridX});
    const int64_t i1 = std::min<int64_t>(w, limitX - gridX);
    const int64_t j0 = std::max<int64_t>(0, -int64_t{gridY});
    const int64_t j1 = std::min<int64_t>(h, limitY - gridY);
    for (int64_t j = j0; j < j1; ++j) {
        const int sy = tilewalk::saturateInt(int64_t{y} + j);
        for (int64_t i = i0; i < i1; ++i) {
            const int sx = tilewalk::saturateInt(int64_t{x} + i);
            SetPixel(static_cast<int>(gridX + i), static_cast<int>(gridY + j),
                     image.GetPixel(sx, sy));
        }
    }
}
