#pragma once
// Sparse tile grids, the part that colour grids (ColourGrid.h) and mask
// grids (MaskGrid.h) share: the image store of every layer, undo snapshot,
// stroke working copy and selection mask.
//
// A grid is a fixed table of 100 x 100 slots; each slot is empty or holds one
// 64 x 64 pixel buffer. An empty slot stands for a tile whose every pixel has
// the grid's default colour (colour grids) or 0 (mask grids), so blank areas
// cost no memory and painting allocates tiles only where it touches.
//
// Tile (tx, ty) covers pixels 64*tx .. 64*tx + 63 and 64*ty .. 64*ty + 63.
// The valid tile range is tx in 0..floor(width / 64) and ty in
// 0..floor(height / 64), both bounds inclusive: when a side is an exact
// multiple of 64 the range holds one tile column (or row) wholly beyond the
// edge, and that tile is allocated, copied and freed like any other. The range
// never reaches past the slot table, so sides of 6400 and more simply lose
// the tiles that would lie outside it.
//
// TColourGrid holds TPixelBuffer tiles (32-bit colour), TMaskGrid holds TMaskBuffer
// tiles (8-bit coverage). Colour operations live on TColourGrid and value
// operations on TMaskGrid, so using one kind of operation on the other
// kind of grid does not compile.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "pixels/MaskBuffer.h"
#include "pixels/PixelBuffer.h"

// An integer rectangle in grid pixels.
struct TPixelRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    bool operator==(const TPixelRect&) const = default;
};

// An integer point (polygon corners).
struct TPixelPoint {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const TPixelPoint&) const = default;
};

constexpr int kTileSide = 64;
constexpr int kTileSlotsPerSide = 100;
constexpr int kTileSlotCount = kTileSlotsPerSide * kTileSlotsPerSide;
constexpr int64_t kTileMemoryBytes = int64_t{kTileSide} * kTileSide * 4;

// ---- Tile arithmetic ------------------------------------------------------

// floor(v / 64), also for negative v: -1 -> -1, -64 -> -1, -65 -> -2.
constexpr int TileIndex(int64_t v) {
    return static_cast<int>(v >> 6);
}
// v mod 64 in 0..63 (floor modulo: -1 -> 63).
constexpr int TileOffset(int64_t v) {
    return static_cast<int>(v & 63);
}
// Number of tile columns (or rows) that the span v .. v + length - 1 touches.
constexpr int TileSpan(int64_t v, int64_t length) {
    return static_cast<int>((v + length - 1) >> 6) - static_cast<int>(v >> 6) + 1;
}

// One piece of the rectangle walk: the part of the rectangle that lies in one
// tile.
struct TTilePiece {
    int32_t tx = 0;    // tile column
    int32_t ty = 0;    // tile row
    int32_t left = 0;  // piece rectangle inside the tile
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t ox = 0;  // offset of the piece from the rectangle's corner
    int32_t oy = 0;
    bool operator==(const TTilePiece&) const = default;
};

// Number of pieces of the rectangle walk, TileSpan(x, w) * TileSpan(y, h);
// 0 for an empty rectangle.
int64_t TilePieceCount(int x, int y, int w, int h);

// The k-th piece of the rectangle walk over (x, y, w, h), 0 <= k <
// TilePieceCount: row by row, left to right (column k mod cols, row k div
// cols).
TTilePiece TilePiece(int64_t k, int x, int y, int w, int h);

namespace tilewalk {
// One axis of the walk: the piece in column (or row) c of the span v, length.
struct TAxisPiece {
    int32_t tile;
    int32_t start;
    int32_t length;
    int32_t offset;
};
inline TAxisPiece axisPiece(int64_t c, int64_t count, int64_t v, int64_t length) {
    TAxisPiece piece;
    piece.tile = static_cast<int32_t>((v >> 6) + c);
    piece.start = c == 0 ? static_cast<int32_t>(v & 63) : 0;
    piece.length = kTileSide - piece.start;
    if (c == count - 1) {
        int e = static_cast<int>((v + length) & 63);
        if (e == 0) e = kTileSide;
        piece.length -= kTileSide - e;
    }
    piece.offset = c > 0 ? static_cast<int32_t>(c * kTileSide - (v & 63)) : 0;
    return piece;
}

inline bool fitsInt(int64_t v) {
    return v >= INT32_MIN && v <= INT32_MAX;
}
inline int saturateInt(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The target tiles (within 0..lastTileX, 0..lastTileY) that the area (x, y,
// w, h) of target pixels covers: fn(tx, ty, localX, localY) with the area's
// corner relative to the tile.
template <typename Fn>
void forEachCoveredTile(int64_t x, int64_t y, int w, int h, int lastTileX, int lastTileY, Fn&& fn) {
    if (w <= 0 || h <= 0) return;
    const int64_t tx0 = std::max<int64_t>(0, x >> 6);
    const int64_t tx1 = std::min<int64_t>(lastTileX, (x + w - 1) >> 6);
    const int64_t ty0 = std::max<int64_t>(0, y >> 6);
    const int64_t ty1 = std::min<int64_t>(lastTileY, (y + h - 1) >> 6);
    for (int64_t ty = ty0; ty <= ty1; ++ty)
        for (int64_t tx = tx0; tx <= tx1; ++tx)
            fn(static_cast<int>(tx), static_cast<int>(ty), static_cast<int>(x - tx * kTileSide),
               static_cast<int>(y - ty * kTileSide));
}
// The pixels x .. x + count - 1 of a row in runs that each stay inside one
// tile column: fn(tx, offset, i, run) for the run of pixels x + i .. x + i
// + run - 1, which lie in tile column tx from column offset on.
template <typename Fn>
void forEachTileRun(int x, int count, Fn&& fn) {
    for (int i = 0; i < count;) {
        const int px = x + i;
        const int run = std::min(count - i, kTileSide - TileOffset(px));
        fn(TileIndex(px), TileOffset(px), i, run);
        i += run;
    }
}
// The piece of tile (col.tile, row.tile) that the column and row pieces make.
inline TTilePiece makePiece(const TAxisPiece& col, const TAxisPiece& row) {
    TTilePiece piece;
    piece.tx = col.tile;
    piece.ty = row.tile;
    piece.left = col.start;
    piece.top = row.start;
    piece.width = col.length;
    piece.height = row.length;
    piece.ox = col.offset;
    piece.oy = row.offset;
    return piece;
}
}  // namespace tilewalk

// The rectangle walk, limited to the tiles tx in 0..lastTileX and ty in
// 0..lastTileY: visits the same pieces, in the same order, as TilePiece for
// k = 0 .. TilePieceCount - 1, skipping those whose tile lies outside the
// range, without stepping through them. fn(const TTilePiece&) is called for
// each piece.
template <typename Fn>
void ForEachTilePiece(int x, int y, int w, int h, int lastTileX, int lastTileY, Fn&& fn) {
    if (w <= 0 || h <= 0 || lastTileX < 0 || lastTileY < 0) return;
    const int64_t cols = TileSpan(x, w);
    const int64_t rows = TileSpan(y, h);
    const int64_t firstTx = TileIndex(x);
    const int64_t firstTy = TileIndex(y);
    // Columns and rows whose tile is in range.
    const int64_t c0 = std::max<int64_t>(0, -firstTx);
    const int64_t c1 = std::min<int64_t>(cols - 1, lastTileX - firstTx);
    const int64_t r0 = std::max<int64_t>(0, -firstTy);
    const int64_t r1 = std::min<int64_t>(rows - 1, lastTileY - firstTy);
    for (int64_t r = r0; r <= r1; ++r) {
        const tilewalk::TAxisPiece row = tilewalk::axisPiece(r, rows, y, h);
        for (int64_t c = c0; c <= c1; ++c) {
            fn(tilewalk::makePiece(tilewalk::axisPiece(c, cols, x, w), row));
        }
    }
}

namespace tilewalk {
// The walk of a copy from one grid into another of the same kind: the
// rectangle (x, y, w, h) of the source lands with its corner at (targetX,
// targetY). For each source piece, sourceTile is the source's GetTile (none
// for an empty slot), fetched once; the piece lands on at most 2 x 2 target
// tiles, and fn(sourceTile, piece, ttx, tty, localX, localY) is called only
// for those it really covers within the target's range, with the piece's
// corner relative to that tile, so that no target tile is created for
// nothing.
template <typename TGrid, typename Fn>
void forEachCopyTarget(const TGrid& source, const TGrid& target, int x, int y, int w, int h,
                       int targetX, int targetY, Fn&& fn) {
    ForEachTilePiece(x, y, w, h, source.LastTileX(), source.LastTileY(), [&](const TTilePiece& p) {
        const auto* sourceTile = source.GetTile(p.tx, p.ty);
        forEachCoveredTile(int64_t{targetX} + p.ox, int64_t{targetY} + p.oy, p.width, p.height,
                           target.LastTileX(), target.LastTileY(),
                           [&](int ttx, int tty, int localX, int localY) {
                               fn(sourceTile, p, ttx, tty, localX, localY);
                           });
    });
}
}  // namespace tilewalk

// ---- The grid ---------------------------------------------------------------

class TTileGrid {
public:
    // Default colour 0xFFFFFF, all slots empty, size 0 x 0.
    TTileGrid();
    virtual ~TTileGrid();
    TTileGrid(const TTileGrid&) = delete;
    TTileGrid& operator=(const TTileGrid&) = delete;

    // Stores the size and frees every tile; the default colour stays.
    void SetSize(int width, int height);
    // Changes the colour of empty slots; existing tiles are not touched.
    void SetDefaultColor(uint32_t colour) { FDefaultColor = colour; }
    // Frees every tile of the table.
    void FreeTiles();

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    uint32_t DefaultColor() const { return FDefaultColor; }

    // The last valid tile column and row (-1 when there is none).
    int LastTileX() const { return FLastTileX; }
    int LastTileY() const { return FLastTileY; }
    // tx >= 0, ty >= 0 and within the valid range.
    bool TileInRange(int tx, int ty) const {
        return tx >= 0 && ty >= 0 && tx <= FLastTileX && ty <= FLastTileY;
    }
    // x >= 0, y >= 0, the tile under the pixel in range and not empty.
    bool HasTileAt(int x, int y) const {
        return x >= 0 && y >= 0 && TileInRange(TileIndex(x), TileIndex(y)) &&
               FTiles[slotIndex(TileIndex(x), TileIndex(y))] != nullptr;
    }
    bool HasTile(int tx, int ty) const {
        return TileInRange(tx, ty) && FTiles[slotIndex(tx, ty)] != nullptr;
    }
    // Frees one tile (nothing when out of range or empty).
    void FreeTile(int tx, int ty);

    // Bounding box of the existing tiles in pixels, whole tiles; (0, 0, 64,
    // 64) when there is no tile.
    TPixelRect OccupiedBounds() const;
    // 16384 bytes for every existing tile.
    int64_t TileMemory() const;
    // Number of existing tiles.
    int TileCount() const;

    // ---- Shared tiles ----------------------------------------------------------
    // Tiles are reference-counted: a copy of a whole tile into the same place
    // of another grid of the same kind (undo snapshots, working copies, the
    // stroke that restores a snapshot) shares the tile instead of copying its
    // pixels, and every write path copies a shared tile first (copy on
    // write), so a grid never sees another's writes.

    //
    // The slot table itself is shared the same way: a whole-grid copy of the
    // same shape (a checkpoint of the layer stack, a working copy taken from
    // its layer) shares the table, and a change to either grid's slots
    // copies only the part of the table it lands in, which then holds its
    // tiles shared. A copy of a grid costs no pass over its slots.

    // True when the tile exists and another grid (or a checkpoint) holds it
    // too.
    bool TileShared(int tx, int ty) const {
        return TileInRange(tx, ty) && FTiles[slotIndex(tx, ty)] &&
               (FTiles.SlotShared(slotIndex(tx, ty)) || FTiles[slotIndex(tx, ty)].use_count() > 1);
    }
    // Appends the identity of every existing tile, so that callers can count
    // the distinct tiles, the real memory, of several grids together.
    void AppendTileIdentities(std::vector<const void*>& out) const;

protected:
    using TTileHandle = std::shared_ptr<TMaskBuffer>;

    // The slot table, in chunks of 64 slots, shared between grids until one
    // of them changes a slot: reading goes through the const operator, and a
    // non-const access first makes the table's chunk list and the slot's
    // chunk this grid's own (a copied chunk holds its tiles shared with the
    // other grids). A change to a grid that shares its table with a
    // checkpoint thus copies a few handles, not the whole table. Chunks
    // whose slots are all empty, and the list of a table without tiles, hold
    // no memory.
    class TTileTable {
    public:
        explicit TTileTable(size_t count = 1) : FCount(count) {}
        size_t size() const { return FCount; }
        const TTileHandle& operator[](size_t i) const {
            if (!FChunks) return noTile();
            const TChunkHandle& chunk = (*FChunks)[i >> kChunkShift];
            return chunk ? (*chunk)[i & (kChunkSlots - 1)] : noTile();
        }
        TTileHandle& operator[](size_t i) {
            if (!FChunks)
                FChunks = std::make_shared<TChunkList>((FCount + kChunkSlots - 1) >> kChunkShift);
            else if (FChunks.use_count() > 1)
                FChunks = std::make_shared<TChunkList>(*FChunks);
            TChunkHandle& chunk = (*FChunks)[i >> kChunkShift];
            if (!chunk)
                chunk = std::make_shared<TChunk>();
            else if (chunk.use_count() > 1)
                chunk = std::make_shared<TChunk>(*chunk);
            return (*chunk)[i & (kChunkSlots - 1)];
        }
        // True while another grid holds the slot's chunk too.
        bool SlotShared(size_t i) const {
            if (!FChunks) return false;
            const TChunkHandle& chunk = (*FChunks)[i >> kChunkShift];
            return FChunks.use_count() > 1 || (chunk && chunk.use_count() > 1);
        }
        // fn(handle) for every slot that holds a tile.
        template <typename Fn>
        void ForEachTile(Fn&& fn) const {
            if (!FChunks) return;
            for (const TChunkHandle& chunk : *FChunks) {
                if (!chunk) continue;
                for (const TTileHandle& tile : *chunk)
                    if (tile) fn(tile);
            }
        }
        // Every slot empty; shared chunks are left to their other holders.
        void Clear() { FChunks.reset(); }
        void swap(TTileTable& other) noexcept {
            FChunks.swap(other.FChunks);
            std::swap(FCount, other.FCount);
        }

    private:
        static constexpr size_t kChunkShift = 6;
        static constexpr size_t kChunkSlots = size_t{1} << kChunkShift;
        using TChunk = std::array<TTileHandle, kChunkSlots>;
        using TChunkHandle = std::shared_ptr<TChunk>;
        using TChunkList = std::vector<TChunkHandle>;
        static const TTileHandle& noTile() {
            static const TTileHandle none;
            return none;
        }
        // None while every slot is empty.
        std::shared_ptr<TChunkList> FChunks;
        size_t FCount;
    };

    // The slot table holds exactly the valid tile range, row by row, so an
    // empty or small grid costs a few pointers rather than the whole
    // 100 x 100 table.
    int slotIndex(int tx, int ty) const { return ty * (FLastTileX + 1) + tx; }
    // Read access: the tile as it is, shared or not.
    const TMaskBuffer* tileAt(int tx, int ty) const {
        return TileInRange(tx, ty) ? FTiles[slotIndex(tx, ty)].get() : nullptr;
    }
    // Write access: the tile made unique first (a shared tile is replaced by
    // a private copy of its pixels); none when the slot is empty or out of
    // range. Every write to a tile's pixels goes through here.
    TMaskBuffer* writableTileAt(int tx, int ty) {
        if (!TileInRange(tx, ty)) return nullptr;
        const int index = slotIndex(tx, ty);
        // An empty slot leaves a shared table shared.
        if (!std::as_const(FTiles)[index]) return nullptr;
        TTileHandle& slot = FTiles[index];
        if (slot && slot.use_count() > 1) slot = cloneTile(*slot);
        return slot.get();
    }
    // A private copy of a tile of this grid's kind.
    virtual TTileHandle cloneTile(const TMaskBuffer& tile) const = 0;
    // Makes this grid a sharing copy of the other: size, default colour and
    // every tile (shared).
    void shareAllFrom(const TTileGrid& other);
    // Exchanges size, default colour and tiles with the other grid; never
    // allocates.
    void swapAll(TTileGrid& other) noexcept;

    uint32_t FDefaultColor = 0xFFFFFF;
    // Slot [ty][tx] at index ty * (FLastTileX + 1) + tx; resized with the
    // valid range by SetSize. Kept on the heap so that grids can live on the
    // stack as scratch objects.
    TTileTable FTiles;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    // floor(size / 64), limited to the slot table.
    int32_t FLastTileX = 0;
    int32_t FLastTileY = 0;
};
