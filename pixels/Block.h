#pragma once
// Sparse tile grids: the image store of every layer, undo snapshot, stroke
// working copy and selection mask.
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
// TBlockImage holds TTC tiles (32-bit colour), TBlockChannel holds TChannel
// tiles (8-bit coverage). Colour operations live on TBlockImage and value
// operations on TBlockChannel, so using one kind of operation on the other
// kind of grid does not compile.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "pixels/Channel.h"
#include "pixels/TrueCnvs.h"

class TBlockChannel;

// An integer rectangle in grid pixels.
struct TBlockRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    bool operator==(const TBlockRect&) const = default;
};

// An integer point (polygon corners).
struct TBlockPoint {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const TBlockPoint&) const = default;
};

constexpr int kTileSide = 64;
constexpr int kTileSlotsPerSide = 100;
constexpr int kTileSlotCount = kTileSlotsPerSide * kTileSlotsPerSide;
constexpr int64_t kTileMemoryBytes = int64_t{kTileSide} * kTileSide * 4;

// ---- Tile arithmetic ------------------------------------------------------

// floor(v / 64), also for negative v: -1 -> -1, -64 -> -1, -65 -> -2.
constexpr int TileIndex(int64_t v) { return static_cast<int>(v >> 6); }
// v mod 64 in 0..63 (floor modulo: -1 -> 63).
constexpr int TileOffset(int64_t v) { return static_cast<int>(v & 63); }
// Number of tile columns (or rows) that the span v .. v + length - 1 touches.
constexpr int TileSpan(int64_t v, int64_t length) {
    return static_cast<int>((v + length - 1) >> 6) - static_cast<int>(v >> 6) + 1;
}

// One piece of the rectangle walk: the part of the rectangle that lies in one
// tile.
struct TTilePiece {
    int32_t tx = 0;      // tile column
    int32_t ty = 0;      // tile row
    int32_t left = 0;    // piece rectangle inside the tile
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t ox = 0;      // offset of the piece from the rectangle's corner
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

namespace blockdetail {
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

inline bool fitsInt(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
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
}  // namespace blockdetail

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
        const blockdetail::TAxisPiece row = blockdetail::axisPiece(r, rows, y, h);
        for (int64_t c = c0; c <= c1; ++c) {
            fn(blockdetail::makePiece(blockdetail::axisPiece(c, cols, x, w), row));
        }
    }
}

// ---- The grid ---------------------------------------------------------------

class TBlock {
public:
    // Default colour 0xFFFFFF, all slots empty, size 0 x 0.
    TBlock();
    virtual ~TBlock();
    TBlock(const TBlock&) = delete;
    TBlock& operator=(const TBlock&) = delete;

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
    TBlockRect OccupiedBounds() const;
    // 16384 bytes for every existing tile.
    int64_t TileMemory() const;
    // Number of existing tiles.
    int TileCount() const;

protected:
    // The slot table holds exactly the valid tile range, row by row, so an
    // empty or small grid costs a few pointers rather than the whole
    // 100 x 100 table.
    int slotIndex(int tx, int ty) const { return ty * (FLastTileX + 1) + tx; }
    TChannel* tileAt(int tx, int ty) const {
        return TileInRange(tx, ty) ? FTiles[slotIndex(tx, ty)].get() : nullptr;
    }

    uint32_t FDefaultColor = 0xFFFFFF;
    // Slot [ty][tx] at index ty * (FLastTileX + 1) + tx; resized with the
    // valid range by SetSize. Kept on the heap so that grids can live on the
    // stack as scratch objects.
    std::vector<std::unique_ptr<TChannel>> FTiles;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    // floor(size / 64), limited to the slot table.
    int32_t FLastTileX = 0;
    int32_t FLastTileY = 0;
};

// A colour grid: TTC tiles.
class TBlockImage : public TBlock {
public:
    TBlockImage() = default;
    ~TBlockImage() override = default;

    // The tile, or none when the slot is empty or out of range.
    TTC* GetTile(int tx, int ty) const { return static_cast<TTC*>(tileAt(tx, ty)); }
    // False outside the range; otherwise creates a missing tile, 64 x 64,
    // filled with the whole 32-bit default colour.
    bool EnsureTile(int tx, int ty);
    // The same for the tile under a pixel (false for negative coordinates).
    bool EnsureTileAt(int x, int y);
    // EnsureTile for every tile of the valid range (rows outer).
    void AllocateAll();
    // Frees every tile whose pixels all equal the default colour in B, G, R.
    void Compact();
    // The same for tile columns TileIndex(x) - 1 .. TileIndex(x) + w div 64
    // and rows TileIndex(y) - 1 .. TileIndex(y) + h div 64.
    void CompactRect(int x, int y, int w, int h);

    // The tile's pixel where a tile exists, else the default colour.
    uint32_t GetPixel(int x, int y) const;
    // (x, y) clamped into the grid, read with GetPixel, split into bytes and
    // set or accumulated.
    void SamplePixel(int x, int y, bool accumulate, uint32_t& b, uint32_t& g, uint32_t& r,
                     uint32_t& a) const;
    // Creates the tile when needed; nothing when the tile is out of range.
    void SetPixel(int x, int y, uint32_t colour);
    void SetPixelBlend(int x, int y, uint32_t colour, int alpha);

    // Fills with the whole 32-bit colour; creates every tile touched, also
    // when the colour equals the default.
    void FillRect(int x, int y, int w, int h, uint32_t colour);
    void Fill(uint32_t colour);

    // Copies the rectangle (x, y, w, h) into the target grid with its corner
    // at (targetX, targetY). Empty source slots write the source default
    // colour, except where the target is empty too and both defaults agree.
    void CopyRectTo(TBlockImage& target, int x, int y, int w, int h, int targetX,
                    int targetY) const;
    void CopyTo(TBlockImage& target, int targetX, int targetY) const;
    // Frees the target's tiles, gives it this default colour, and copies every
    // existing tile whose coordinates are in the target's range. The target
    // keeps its size.
    void CopyToGrid(TBlockImage& target) const;
    // Copies the rectangle into an image with its corner at (imageX, imageY);
    // empty slots give the default colour.
    void CopyRectToImage(TTC& image, int x, int y, int w, int h, int imageX, int imageY) const;
    void CopyToImage(TTC& image, int imageX, int imageY) const;
    // Frees all tiles and takes every tile of the valid range from the image
    // (the 64 x 64 block at (64 tx, 64 ty), clipped to the image). The grid
    // keeps its size.
    void AssignFrom(const TTC& image);
    // Copies the image rectangle pixel by pixel with SetPixel, reading the
    // image with its clamped GetPixel.
    void PutRect(const TTC& image, int x, int y, int w, int h, int gridX, int gridY);

    // Compositing into an image: every existing tile's piece of the rectangle
    // is blended into the image at (imageX + ox, imageY + oy) by the tile
    // operation of the same name. Empty slots are skipped: the default colour
    // is neutral for the mode (white for multiply, black for add/subtract).
    void MultiplyRectTo(TTC& image, int x, int y, int w, int h, int imageX, int imageY,
                        int opacity) const;
    void AddRectTo(TTC& image, int x, int y, int w, int h, int imageX, int imageY,
                   int opacity) const;
    void SubtractRectTo(TTC& image, int x, int y, int w, int h, int imageX, int imageY,
                        int opacity) const;
    void MultiplyOnto(TTC& image, int imageX, int imageY, int opacity) const;
    void AddOnto(TTC& image, int imageX, int imageY, int opacity) const;
    void SubtractOnto(TTC& image, int imageX, int imageY, int opacity) const;

    // Transforms over the pixels 0 <= x < width, 0 <= y < height. They create
    // every tile of that area; callers Compact afterwards.
    void FlipVertical();    // (x, y) := old (x, height - 1 - y)
    void FlipHorizontal();  // (x, y) := old (width - 1 - x, y)
    void Negate();          // bitwise NOT of the whole 32-bit value
    // For every (x, y) of this grid: target (x, y) := this (target width - 1
    // - x, target height - 1 - y).
    void Rotate180To(TBlockImage& target) const;

    // Box reduction into the image pixels x .. x + w, y .. y + h (both ends
    // included); pixels outside the image are ignored.
    void ShrinkRectTo(TTC& image, int x, int y, int w, int h) const;
    void ShrinkTo(TTC& image) const;

    // Blends the colour into the rectangle with the mask values as alphas.
    // Pieces whose mask tile is missing are untouched (no tile is created);
    // A is never written.
    void FillThroughMask(const TBlockChannel& mask, int x, int y, int w, int h, uint32_t colour);
    // Writes every pixel of the rectangle into the target: a copy where the
    // mask is at most 1, else a 3 x 3 average whose centre weight falls as the
    // mask rises. With a second mask whose value is not 255, the mask value is
    // scaled by it.
    void BlurThroughMask(TBlockImage& target, const TBlockChannel& mask,
                         const TBlockChannel* secondMask, int x, int y, int w, int h) const;

private:
    // Creates the tile of an in-range slot with its pixels undefined; the
    // caller fills or copies all of them.
    TTC* newTile(int tx, int ty);
};

// A mask grid: TChannel tiles, reading 0 wherever a slot is empty.
class TBlockChannel : public TBlock {
public:
    TBlockChannel() = default;
    ~TBlockChannel() override = default;

    // Whoever gets a tile may change it, so the tile counts as handed out
    // from then on (see ClearValues).
    TChannel* GetTile(int tx, int ty) const {
        TChannel* tile = tileAt(tx, ty);
        if (tile) handedOut(slotIndex(tx, ty)) = 1;
        return tile;
    }
    // False outside the range; otherwise creates a missing tile, 64 x 64,
    // filled with 0.
    bool EnsureMaskTile(int tx, int ty);
    bool EnsureMaskTileAt(int x, int y);

    // The tile's value where a tile exists, else 0.
    uint8_t GetValue(int x, int y) const;
    // Creates the tile when needed, then lerps toward value (alpha 255
    // stores it).
    void SetValueBlend(int x, int y, int alpha, uint8_t value);
    // Create every tile touched (also for 0) and fill the piece.
    void FillValue(uint8_t value);
    void FillValueRect(int x, int y, int w, int h, uint8_t value);
    // The same result as FillValue(0), tiles created included, but only
    // tiles handed out by GetTile since they were created or last cleared
    // here are looked at, and of those only pieces not reading 0 already are
    // written: a stroke touches a small part of its canvas-sized mask, which
    // the next stroke clears again.
    void ClearValues();

    // Copies the rectangle into the target mask grid with its corner at
    // (targetX, targetY). Empty source slots clear the target where it has a
    // tile and create nothing.
    void CopyMaskTo(TBlockChannel& target, int x, int y, int w, int h, int targetX,
                    int targetY) const;
    void CopyMaskTo(TBlockChannel& target) const;

    // Anti-aliased coverage along row y from x1 to x2 (x1 <= x2), value
    // Trunc(alpha * strength); with raiseOnly a pixel is written only where
    // the new value exceeds the old one.
    void FillSpanX(int y, int alpha, bool raiseOnly, double strength, double x1, double x2);
    // The same along column x from y1 to y2.
    void FillSpanY(int x, int alpha, bool raiseOnly, double strength, double y1, double y2);
    // Rasterises the closed polygon with anti-aliased edges (only raising
    // values). Fewer than 3 distinct consecutive corners draw nothing.
    void FillPolygon(const TBlockPoint* points, int count);
    // Draws the mask reduced into the image as opaque grey, for the image
    // pixels x .. x + w, y .. y + h (both ends included).
    void RenderMaskTo(TTC& image, int x, int y, int w, int h) const;

private:
    TChannel* newMaskTile(int tx, int ty);

    // Per slot, 0 when the tile's piece of the grid (the tile clipped to
    // the grid's width and height) is known to read 0 and no one has been
    // given the tile since: a tile just created with 0 by EnsureMaskTile, or
    // one ClearValues has cleared. Every other path to a tile's pixels goes
    // through GetTile, which sets the slot to 1.
    // Sized to the slot table on first use after SetSize, all 0: SetSize
    // frees every tile, so nothing is handed out then.
    mutable std::vector<uint8_t> FHandedOut;
    uint8_t& handedOut(int slot) const {
        if (FHandedOut.size() != FTiles.size()) FHandedOut.assign(FTiles.size(), 0);
        return FHandedOut[slot];
    }
};

// The blur through a mask pixel by pixel through GetValue, SamplePixel and
// SetPixel. It defines the result BlurThroughMask's row loops must give; the
// tests compare the two on random grids.
void referenceBlurThroughMask(const TBlockImage& source, TBlockImage& target,
                              const TBlockChannel& mask, const TBlockChannel* secondMask, int x,
                              int y, int w, int h);
// The box reductions sample by sample through SamplePixel / GetValue: the
// results ShrinkRectTo and RenderMaskTo's row loops must give.
void referenceShrinkRectTo(const TBlockImage& grid, TTC& image, int x, int y, int w, int h);
void referenceRenderMaskTo(const TBlockChannel& mask, TTC& image, int x, int y, int w, int h);
