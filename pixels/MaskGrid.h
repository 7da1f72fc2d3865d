#pragma once
// Sparse grids of 8-bit coverage: the selection mask and the coverage mask
// of a stroke in progress. See TileGrid.h for the slot table and the walk.
#include <cstdint>
#include <vector>

#include "pixels/MaskBuffer.h"
#include "pixels/PixelBuffer.h"
#include "pixels/TileGrid.h"

// A mask grid: TMaskBuffer tiles, reading 0 wherever a slot is empty.
class TMaskGrid : public TTileGrid {
public:
    TMaskGrid() = default;
    ~TMaskGrid() override = default;

    // The tile, or none. Reading through a const grid leaves the tile as it
    // is. Whoever gets the tile of a grid that can be changed may write to
    // it: the tile is made unique first (copy on write) and counts as handed
    // out from then on (see ClearValues).
    const TMaskBuffer* GetTile(int tx, int ty) const { return tileAt(tx, ty); }
    TMaskBuffer* GetTile(int tx, int ty) {
        TMaskBuffer* tile = writableTileAt(tx, ty);
        if (tile) handedOut(slotIndex(tx, ty)) = 1;
        return tile;
    }
    // False outside the range; otherwise creates a missing tile, 64 x 64,
    // filled with 0.
    bool EnsureMaskTile(int tx, int ty);
    bool EnsureMaskTileAt(int x, int y);

    // The tile's value where a tile exists, else 0.
    uint8_t GetValue(int x, int y) const;
    // GetValue of the pixels x .. x + count - 1 of row y, one tile run at a
    // time, for the row loops of reductions and blurs.
    void GetValueRun(int x, int y, int count, uint8_t* out) const;
    // Creates the tile when needed, then lerps toward value (alpha 255
    // stores it).
    void SetValueBlend(int x, int y, int alpha, uint8_t value);
    // Create every tile touched (also for 0) and fill the piece.
    void FillValue(uint8_t value);
    void FillValueRect(int x, int y, int w, int h, uint8_t value);
    // Every value of the grid reads 0 afterwards, as after FillValue(0), but
    // no tile is created (an empty slot reads 0) and only tiles handed out
    // by GetTile since they were created or last cleared here are looked at,
    // and of those only pieces not reading 0 already are written: a stroke
    // touches a small part of its canvas-sized mask, which the next stroke
    // clears again.
    void ClearValues();

    // Copies the rectangle into the target mask grid with its corner at
    // (targetX, targetY). Empty source slots clear the target where it has a
    // tile and create nothing.
    void CopyMaskTo(TMaskGrid& target, int x, int y, int w, int h, int targetX, int targetY) const;
    void CopyMaskTo(TMaskGrid& target) const;
    // This grid becomes a sharing copy of the other, size included.
    void ShareFrom(const TMaskGrid& other);
    // Exchanges everything with the other grid; never allocates.
    void Swap(TMaskGrid& other) noexcept {
        swapAll(other);
        FHandedOut.swap(other.FHandedOut);
    }

    // Anti-aliased coverage along row y from x1 to x2 (x1 <= x2), value
    // Trunc(alpha * strength); with raiseOnly a pixel is written only where
    // the new value exceeds the old one.
    void FillSpanX(int y, int alpha, bool raiseOnly, double strength, double x1, double x2);
    // The same along column x from y1 to y2.
    void FillSpanY(int x, int alpha, bool raiseOnly, double strength, double y1, double y2);
    // Rasterises the closed polygon with anti-aliased edges (only raising
    // values). Fewer than 3 distinct consecutive corners draw nothing.
    void FillPolygon(const TPixelPoint* points, int count);
    // Draws the mask reduced into the image as opaque grey, for the image
    // pixels x .. x + w, y .. y + h (both ends included).
    void RenderMaskTo(TPixelBuffer& image, int x, int y, int w, int h) const;

protected:
    TTileHandle cloneTile(const TMaskBuffer& tile) const override;

private:
    TMaskBuffer* newMaskTile(int tx, int ty);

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

// The box reduction sample by sample through GetValue: the result
// RenderMaskTo's row loops must give.
void referenceRenderMaskTo(const TMaskGrid& mask, TPixelBuffer& image, int x, int y, int w, int h);
