#include <climits>
#include <cstring>

#include "pixels/ColourGrid.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---- Tile arithmetic ------------------------------------------------------

int64_t TilePieceCount(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return 0;
    return static_cast<int64_t>(TileSpan(x, w)) * TileSpan(y, h);
}

TTilePiece TilePiece(int64_t k, int x, int y, int w, int h) {
    TTilePiece piece;
    if (w <= 0 || h <= 0) return piece;
    const int64_t cols = TileSpan(x, w);
    const int64_t rows = TileSpan(y, h);
    return tilewalk::makePiece(tilewalk::axisPiece(k % cols, cols, x, w),
                               tilewalk::axisPiece(k / cols, rows, y, h));
}

// ---- TTileGrid ------------------------------------------------------------------

namespace {
// floor(size / 64), kept inside the slot table.
int32_t lastTileFor(int size) {
    const int last = TileIndex(size);
    return std::clamp(last, -1, kTileSlotsPerSide - 1);
}
}  // namespace

TTileGrid::TTileGrid() : FTiles(1) {}

TTileGrid::~TTileGrid() = default;

void TTileGrid::SetSize(int width, int height) {
    FWidth = width;
    FHeight = height;
    FLastTileX = lastTileFor(width);
    FLastTileY = lastTileFor(height);
    FTiles.clear();
    FTiles.resize(static_cast<size_t>(FLastTileX + 1) * static_cast<size_t>(FLastTileY + 1));
}

void TTileGrid::FreeTiles() {
    for (auto& tile : FTiles) tile.reset();
}

void TTileGrid::FreeTile(int tx, int ty) {
    if (TileInRange(tx, ty)) FTiles[slotIndex(tx, ty)].reset();
}

TPixelRect TTileGrid::OccupiedBounds() const {
    int minTx = INT_MAX, minTy = INT_MAX, maxTx = -1, maxTy = -1;
    for (int ty = 0; ty <= FLastTileY; ++ty) {
        for (int tx = 0; tx <= FLastTileX; ++tx) {
            if (!FTiles[slotIndex(tx, ty)]) continue;
            minTx = std::min(minTx, tx);
            minTy = std::min(minTy, ty);
            maxTx = std::max(maxTx, tx);
            maxTy = std::max(maxTy, ty);
        }
    }
    if (maxTx < 0) return {0, 0, kTileSide, kTileSide};
    return {minTx * kTileSide, minTy * kTileSide, (maxTx - minTx + 1) * kTileSide,
            (maxTy - minTy + 1) * kTileSide};
}

int TTileGrid::TileCount() const {
    int count = 0;
    for (const auto& tile : FTiles)
        if (tile) ++count;
    return count;
}

int64_t TTileGrid::TileMemory() const {
    return TileCount() * kTileMemoryBytes;
}

// ---- TColourGrid: storage ----------------------------------------------------

TPixelBuffer* TColourGrid::newTile(int tx, int ty) {
    // Every caller fills or copies the whole tile at once.
    auto tile = std::make_unique<TPixelBuffer>(kTileSide, kTileSide, TPixelBuffer::TUnfilled{});
    TPixelBuffer* raw = tile.get();
    FTiles[slotIndex(tx, ty)] = std::move(tile);
    return raw;
}

bool TColourGrid::EnsureTile(int tx, int ty) {
    if (!TileInRange(tx, ty)) return false;
    if (!FTiles[slotIndex(tx, ty)]) newTile(tx, ty)->Fill(FDefaultColor);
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
            auto& slot = FTiles[slotIndex(static_cast<int>(tx), static_cast<int>(ty))];
            if (slot && static_cast<TPixelBuffer*>(slot.get())->IsUniform(FDefaultColor))
                slot.reset();
        }
    }
}

// ---- TColourGrid: pixels -----------------------------------------------------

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

// ---- TColourGrid: fills and copies ---------------------------------------------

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
    ForEachTilePiece(x, y, w, h, FLastTileX, FLastTileY, [&](const TTilePiece& p) {
        const TPixelBuffer* source = GetTile(p.tx, p.ty);
        const int64_t destX = int64_t{targetX} + p.ox;
        const int64_t destY = int64_t{targetY} + p.oy;
        // The piece lands on at most 2 x 2 target tiles; only those it really
        // covers are touched, so no target tile is created for nothing.
        tilewalk::forEachCoveredTile(
            destX, destY, p.width, p.height, target.LastTileX(), target.LastTileY(),
            [&](int ttx, int tty, int localX, int localY) {
                if (source) {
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
    });
}

void TColourGrid::CopyTo(TColourGrid& target, int targetX, int targetY) const {
    CopyRectTo(target, 0, 0, FWidth, FHeight, targetX, targetY);
}

void TColourGrid::CopyToGrid(TColourGrid& target) const {
    // Copying a grid onto itself would free the tiles it is about to read.
    if (&target == this) return;
    target.FDefaultColor = FDefaultColor;
    // Every slot of the target ends up empty or holding a copy of the source
    // tile. A target tile that is about to receive a copy is overwritten in
    // place rather than freed and allocated again: working copies and undo
    // grids are refilled stroke after stroke, mostly over the same tiles.
    // Tiles only ever exist within a grid's valid range (SetSize frees them
    // all before the range changes), so the target's range is all there is
    // to walk.
    for (int ty = 0; ty <= target.FLastTileY; ++ty) {
        for (int tx = 0; tx <= target.FLastTileX; ++tx) {
            auto& slot = target.FTiles[target.slotIndex(tx, ty)];
            const TPixelBuffer* source = GetTile(tx, ty);
            if (!source) {
                slot.reset();
                continue;
            }
            TPixelBuffer* copy = static_cast<TPixelBuffer*>(slot.get());
            if (!copy || copy->Width() != kTileSide || copy->Height() != kTileSide)
                copy = target.newTile(tx, ty);
            std::memcpy(copy->Bits(), source->Bits(), static_cast<size_t>(kTileMemoryBytes));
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

// ---- TMaskGrid: storage and values -------------------------------------

TMaskBuffer* TMaskGrid::newMaskTile(int tx, int ty) {
    auto tile = std::make_unique<TMaskBuffer>(kTileSide, kTileSide);
    TMaskBuffer* raw = tile.get();
    FTiles[slotIndex(tx, ty)] = std::move(tile);
    return raw;
}

bool TMaskGrid::EnsureMaskTile(int tx, int ty) {
    if (!TileInRange(tx, ty)) return false;
    if (!FTiles[slotIndex(tx, ty)]) {
        newMaskTile(tx, ty)->FillValue(0);
        handedOut(slotIndex(tx, ty)) = 0;
    }
    return true;
}

bool TMaskGrid::EnsureMaskTileAt(int x, int y) {
    if (x < 0 || y < 0) return false;
    return EnsureMaskTile(TileIndex(x), TileIndex(y));
}

uint8_t TMaskGrid::GetValue(int x, int y) const {
    if (!HasTileAt(x, y)) return 0;
    return GetTile(TileIndex(x), TileIndex(y))->rowStart(TileOffset(y))[TileOffset(x)];
}

void TMaskGrid::SetValueBlend(int x, int y, int alpha, uint8_t value) {
    if (!EnsureMaskTileAt(x, y)) return;
    GetTile(TileIndex(x), TileIndex(y))->SetValueBlend(TileOffset(x), TileOffset(y), alpha, value);
}

void TMaskGrid::FillValue(uint8_t value) {
    FillValueRect(0, 0, FWidth, FHeight, value);
}

void TMaskGrid::FillValueRect(int x, int y, int w, int h, uint8_t value) {
    ForEachTilePiece(x, y, w, h, FLastTileX, FLastTileY, [&](const TTilePiece& p) {
        EnsureMaskTile(p.tx, p.ty);
        GetTile(p.tx, p.ty)->FillValueRect(p.left, p.top, p.width, p.height, value);
    });
}

namespace {
// True when every byte of the n bytes at p is 0.
bool bytesAllZero(const uint8_t* p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 64 <= n; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48));
        const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) != 0xFFFF) return false;
    }
#endif
    uint8_t any = 0;
    for (; i < n; ++i) any |= p[i];
    return any == 0;
}

// True when the tile's part (left, top, width, height), clipped to the tile,
// holds only 0.
bool pieceAllZero(const TMaskBuffer& tile, int left, int top, int width, int height) {
    const int x0 = std::max(left, 0);
    const int y0 = std::max(top, 0);
    const int x1 = std::min(left + width, tile.Width());
    const int y1 = std::min(top + height, tile.Height());
    if (x0 >= x1 || y0 >= y1) return true;
    const size_t span = static_cast<size_t>(x1 - x0);
    // Whole rows lie next to each other in memory (bottom row first), so a
    // piece as wide as the tile is one run of bytes.
    if (x0 == 0 && x1 == tile.Width() &&
        tile.rowStart(y0) == tile.rowStart(y1 - 1) + static_cast<size_t>(y1 - 1 - y0) * span)
        return bytesAllZero(tile.rowStart(y1 - 1), span * static_cast<size_t>(y1 - y0));
    for (int row = y0; row < y1; ++row)
        if (!bytesAllZero(tile.rowStart(row) + x0, span)) return false;
    return true;
}
}  // namespace

void TMaskGrid::ClearValues() {
    ForEachTilePiece(0, 0, FWidth, FHeight, FLastTileX, FLastTileY, [&](const TTilePiece& p) {
        TMaskBuffer* tile = tileAt(p.tx, p.ty);
        if (tile == nullptr) {
            EnsureMaskTile(p.tx, p.ty);
            return;  // a new tile is all 0 already
        }
        uint8_t& handed = handedOut(slotIndex(p.tx, p.ty));
        if (!handed) return;  // its piece still reads 0
        if (!pieceAllZero(*tile, p.left, p.top, p.width, p.height))
            tile->FillValueRect(p.left, p.top, p.width, p.height, 0);
        handed = 0;
    });
}

void TMaskGrid::CopyMaskTo(TMaskGrid& target, int x, int y, int w, int h, int targetX,
                           int targetY) const {
    ForEachTilePiece(x, y, w, h, FLastTileX, FLastTileY, [&](const TTilePiece& p) {
        const TMaskBuffer* source = GetTile(p.tx, p.ty);
        const int64_t destX = int64_t{targetX} + p.ox;
        const int64_t destY = int64_t{targetY} + p.oy;
        tilewalk::forEachCoveredTile(
            destX, destY, p.width, p.height, target.LastTileX(), target.LastTileY(),
            [&](int ttx, int tty, int localX, int localY) {
                if (source) {
                    target.EnsureMaskTile(ttx, tty);
                    source->CopyValuesTo(*target.GetTile(ttx, tty), p.left, p.top, p.width,
                                         p.height, localX, localY);
                } else if (TMaskBuffer* existing = target.GetTile(ttx, tty)) {
                    existing->FillValueRect(localX, localY, p.width, p.height, 0);
                }
            });
    });
}

void TMaskGrid::CopyMaskTo(TMaskGrid& target) const {
    CopyMaskTo(target, 0, 0, FWidth, FHeight, 0, 0);
}
