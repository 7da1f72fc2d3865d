// Mask grids: tile storage, values, clearing and copies.
#include "pixels/MaskGrid.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---- Storage and values ------------------------------------------------------------

TMaskBuffer* TMaskGrid::newMaskTile(int tx, int ty) {
    // The new pixels are undefined, so the caller has to fill them. The slot's shared handle owns
    // the tile; raw is only borrowed from it.
    auto tile = std::make_shared<TMaskBuffer>(kTileSide, kTileSide);
    TMaskBuffer* raw = tile.get();
    FTiles[slotIndex(tx, ty)] = std::move(tile);
    return raw;
}

TTileGrid::TTileHandle TMaskGrid::cloneTile(const TMaskBuffer& tile) const {
    auto copy = std::make_shared<TMaskBuffer>(tile.Width(), tile.Height());
    // One block copy is enough, because equal sizes give equal row offsets and the rows have no
    // gaps.
    std::memcpy(copy->Bits(), tile.Bits(),
                static_cast<size_t>(tile.Width()) * static_cast<size_t>(tile.Height()));
    return copy;
}

void TMaskGrid::ShareFrom(const TMaskGrid& other) {
    if (&other == this) return;
    // The flags must come along: shared tiles may hold values, and with flags of 0 ClearValues
    // would skip them. They are copied first because that can throw, while the swap at the end
    // cannot.
    std::vector<uint8_t> handed(other.FHandedOut);
    shareAllFrom(other);
    FHandedOut.swap(handed);
}

bool TMaskGrid::EnsureMaskTile(int tx, int ty) {
    if (!TileInRange(tx, ty)) return false;
    if (!std::as_const(FTiles)[slotIndex(tx, ty)]) {
        newMaskTile(tx, ty)->FillValue(0);
        // The tile was just filled with 0, so ClearValues may pass over it until GetTile hands it
        // out.
        handedOut(slotIndex(tx, ty)) = 0;
    }
    return true;
}

bool TMaskGrid::EnsureMaskTileAt(int x, int y) {
    if (x < 0 || y < 0) return false;
    return EnsureMaskTile(TileIndex(x), TileIndex(y));
}

uint8_t TMaskGrid::GetValue(int x, int y) const {
    // A position without a tile reads 0, unlike TMaskBuffer::GetValue, which repeats the nearest
    // edge pixel.
    if (!HasTileAt(x, y)) return 0;
    return GetTile(TileIndex(x), TileIndex(y))->rowStart(TileOffset(y))[TileOffset(x)];
}

void TMaskGrid::GetValueRun(int x, int y, int count, uint8_t* out) const {
    const int ty = TileIndex(y);
    const int rowInTile = TileOffset(y);
    // With tiles 64 wide, pixels 60..69 are 4 bytes from one tile and 6 from the next; out must
    // have room for count bytes.
    tilewalk::forEachTileRun(x, count, [&](int tx, int offset, int i, int run) {
        if (const TMaskBuffer* tile = GetTile(tx, ty))
            std::memcpy(out + i, tile->rowStart(rowInTile) + offset, static_cast<size_t>(run));
        else
            std::memset(out + i, 0, static_cast<size_t>(run));
    });
}

void TMaskGrid::SetValueBlend(int x, int y, int alpha, uint8_t value) {
    // The tile exists once this succeeds, even for alpha 0. A new one starts at 0, so alpha 128
    // toward 200 stores 2 * 128 * 100 / 255 = 100.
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
        // A byte of the OR is 0 only where all four blocks have 0. Each such byte sets one mask
        // bit, so 0xFFFF means 64 zero bytes.
        const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) != 0xFFFF) return false;
    }
#endif
    // Takes the bytes left over, 36 of 100, or the whole run without SSE2. An empty run counts as
    // zero.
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
    // A tile cut by the grid's right edge comes here: in a grid 100 wide, the second tile's piece
    // is 36 pixels, and the bytes beyond it are not looked at.
    for (int row = y0; row < y1; ++row)
        if (!bytesAllZero(tile.rowStart(row) + x0, span)) return false;
    return true;
}
}  // namespace

void TMaskGrid::ClearValues() {
    // Only existing tiles are visited: an empty slot reads 0 already, and
    // creating it would cost a whole canvas of tiles for a mask that a
    // stroke then touches in a few places.
    ForEachTilePiece(0, 0, FWidth, FHeight, FLastTileX, FLastTileY, [&](const TTilePiece& p) {
        // GetTile would not do here: it would make a shared tile unique and set the very flag
        // tested below.
        const TMaskBuffer* tile = tileAt(p.tx, p.ty);
        if (tile == nullptr) return;
        uint8_t& handed = handedOut(slotIndex(p.tx, p.ty));
        if (!handed) return;  // its piece still reads 0
        // Looking before writing lets a shared tile that already reads 0 stay shared, since
        // writableTileAt would first give this grid its own copy.
        if (!pieceAllZero(*tile, p.left, p.top, p.width, p.height))
            writableTileAt(p.tx, p.ty)->FillValueRect(p.left, p.top, p.width, p.height, 0);
        handed = 0;
    });
}

void TMaskGrid::CopyMaskTo(TMaskGrid& target, int x, int y, int w, int h, int targetX,
                           int targetY) const {
    tilewalk::forEachCopyTarget(
        *this, target, x, y, w, h, targetX, targetY,
        [&](const TMaskBuffer* source, const TTilePiece& p, int ttx, int tty, int localX,
            int localY) {
            if (source) {
                target.EnsureMaskTile(ttx, tty);
                source->CopyValuesTo(*target.GetTile(ttx, tty), p.left, p.top, p.width, p.height,
                                     localX, localY);
            } else if (TMaskBuffer* existing = target.GetTile(ttx, tty)) {
                // Without this the target would keep its old values where the source reads 0.
                existing->FillValueRect(localX, localY, p.width, p.height, 0);
            }
        });
}

void TMaskGrid::CopyMaskTo(TMaskGrid& target) const {
    // The rectangle is this grid's size; the target's own size is left as it is.
    CopyMaskTo(target, 0, 0, FWidth, FHeight, 0, 0);
}
