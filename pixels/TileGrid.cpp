// Tile arithmetic and the slot table that colour and mask grids share.
#include "pixels/TileGrid.h"

#include <climits>
#include <utility>

// ---- Tile arithmetic ------------------------------------------------------

int64_t TilePieceCount(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return 0;
    // Spans count the tiles touched, not the size: x = 60, w = 10 covers pixels 60 to 69 and so
    // two columns. The cast makes the product 64-bit.
    return static_cast<int64_t>(TileSpan(x, w)) * TileSpan(y, h);
}

TTilePiece TilePiece(int64_t k, int x, int y, int w, int h) {
    TTilePiece piece;
    // Returning here also keeps a zero divisor out of the lines below: x = 0, w = 0 would give
    // cols = 0. The caller gets an all-zero piece.
    if (w <= 0 || h <= 0) return piece;
    const int64_t cols = TileSpan(x, w);
    const int64_t rows = TileSpan(y, h);
    // With cols = 3, k = 5 gives column 2 of row 1.
    return tilewalk::makePiece(tilewalk::axisPiece(k % cols, cols, x, w),
                               tilewalk::axisPiece(k / cols, rows, y, h));
}

// ---- TTileGrid ------------------------------------------------------------------

namespace {
// floor(size / 64), kept inside the slot table.
int32_t lastTileFor(int size) {
    const int last = TileIndex(size);
    // A negative size gives -1, so the table has no slots and TileInRange is false throughout;
    // 6400 gives 100, cut to 99.
    return std::clamp(last, -1, kTileSlotsPerSide - 1);
}
}  // namespace

TTileGrid::TTileGrid() : FTiles(1) {}

TTileGrid::~TTileGrid() = default;

void TTileGrid::SetSize(int width, int height) {
    const int32_t lastX = lastTileFor(width);
    const int32_t lastY = lastTileFor(height);
    // The new table is made first (it takes memory only once a tile is
    // set), so the grid keeps its old size and tiles until it is in place.
    TTileTable tiles(static_cast<size_t>(lastX + 1) * static_cast<size_t>(lastY + 1));
    // slotIndex takes its row length from FLastTileX, so table and range must change together. The
    // old tiles are let go when the local table goes out of scope.
    FTiles.swap(tiles);
    FWidth = width;
    FHeight = height;
    FLastTileX = lastX;
    FLastTileY = lastY;
}

void TTileGrid::FreeTiles() {
    FTiles.Clear();
}

void TTileGrid::FreeTile(int tx, int ty) {
    // The check is needed for empty slots too: non-const access to one would allocate a chunk, or
    // copy a shared one, with nothing to free.
    if (HasTile(tx, ty)) FTiles[slotIndex(tx, ty)].reset();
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
    FTiles.ForEachTile([&](const TTileHandle&) { ++count; });
    return count;
}

int64_t TTileGrid::TileMemory() const {
    return TileCount() * kTileMemoryBytes;
}

void TTileGrid::AppendTileIdentities(std::vector<const void*>& out) const {
    // The pointers hold no reference, so they identify tiles only while some grid keeps those
    // tiles alive.
    FTiles.ForEachTile([&](const TTileHandle& tile) { out.push_back(tile.get()); });
}

void TTileGrid::shareAllFrom(const TTileGrid& other) {
    if (&other == this) return;
    // The table is shared, not copied: nothing is allocated.
    TTileTable tiles(other.FTiles);
    FTiles.swap(tiles);
    FDefaultColor = other.FDefaultColor;
    FWidth = other.FWidth;
    FHeight = other.FHeight;
    FLastTileX = other.FLastTileX;
    FLastTileY = other.FLastTileY;
}

void TTileGrid::swapAll(TTileGrid& other) noexcept {
    // Only handles change hands, so use counts stay the same.
    FTiles.swap(other.FTiles);
    std::swap(FDefaultColor, other.FDefaultColor);
    std::swap(FWidth, other.FWidth);
    std::swap(FHeight, other.FHeight);
    std::swap(FLastTileX, other.FLastTileX);
    std::swap(FLastTileY, other.FLastTileY);
}
