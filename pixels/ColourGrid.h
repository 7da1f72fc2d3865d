#pragma once
// Sparse grids of 32-bit colour: the pixels of every layer, its undo
// snapshots and the working copy of a stroke in progress. See TileGrid.h
// for the slot table and the walk.
#include <cstdint>

#include "pixels/MaskGrid.h"
#include "pixels/PixelBuffer.h"
#include "pixels/TileGrid.h"

// A colour grid: TPixelBuffer tiles.
class TColourGrid : public TTileGrid {
public:
    TColourGrid() = default;
    ~TColourGrid() override = default;

    // The tile, or none when the slot is empty or out of range. Reading
    // through a const grid leaves a shared tile shared; the tile of a grid
    // that can be changed is made unique first (copy on write), since
    // whoever gets it may write to it.
    const TPixelBuffer* GetTile(int tx, int ty) const {
        return static_cast<const TPixelBuffer*>(tileAt(tx, ty));
    }
    TPixelBuffer* GetTile(int tx, int ty) {
        return static_cast<TPixelBuffer*>(writableTileAt(tx, ty));
    }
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
    // The pixels x .. x + count - 1 of row y as GetPixel gives them, each
    // column first clamped into the grid as SamplePixel clamps it (the row is
    // not clamped): one tile run at a time, for the row loops of reductions
    // and blurs. The grid must be at least one pixel wide.
    void GetPixelRun(int x, int y, int count, uint32_t* out) const;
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
    void CopyRectTo(TColourGrid& target, int x, int y, int w, int h, int targetX,
                    int targetY) const;
    void CopyTo(TColourGrid& target, int targetX, int targetY) const;
    // Frees the target's tiles, gives it this default colour, and copies every
    // existing tile whose coordinates are in the target's range. The target
    // keeps its size. The copies are shared tiles: no pixel is copied until
    // one of the grids writes to a tile.
    void CopyToGrid(TColourGrid& target) const;
    // This grid becomes a sharing copy of the other, size included.
    void ShareFrom(const TColourGrid& other) { shareAllFrom(other); }
    // Exchanges everything with the other grid; never allocates.
    void Swap(TColourGrid& other) noexcept { swapAll(other); }
    // Copies the rectangle into an image with its corner at (imageX, imageY);
    // empty slots give the default colour.
    void CopyRectToImage(TPixelBuffer& image, int x, int y, int w, int h, int imageX,
                         int imageY) const;
    void CopyToImage(TPixelBuffer& image, int imageX, int imageY) const;
    // Frees all tiles and takes every tile of the valid range from the image
    // (the 64 x 64 block at (64 tx, 64 ty), clipped to the image). The grid
    // keeps its size.
    void AssignFrom(const TPixelBuffer& image);
    // Copies the image rectangle pixel by pixel with SetPixel, reading the
    // image with its clamped GetPixel.
    void PutRect(const TPixelBuffer& image, int x, int y, int w, int h, int gridX, int gridY);

    // Compositing into an image: every existing tile's piece of the rectangle
    // is blended into the image at (imageX + ox, imageY + oy) by the tile
    // operation of the same name. Empty slots are skipped: the default colour
    // is neutral for the mode (white for multiply, black for add/subtract).
    void MultiplyRectTo(TPixelBuffer& image, int x, int y, int w, int h, int imageX, int imageY,
                        int opacity) const;
    void AddRectTo(TPixelBuffer& image, int x, int y, int w, int h, int imageX, int imageY,
                   int opacity) const;
    void SubtractRectTo(TPixelBuffer& image, int x, int y, int w, int h, int imageX, int imageY,
                        int opacity) const;
    void MultiplyOnto(TPixelBuffer& image, int imageX, int imageY, int opacity) const;
    void AddOnto(TPixelBuffer& image, int imageX, int imageY, int opacity) const;
    void SubtractOnto(TPixelBuffer& image, int imageX, int imageY, int opacity) const;

    // Transforms over the pixels 0 <= x < width, 0 <= y < height. They create
    // every tile of that area; callers Compact afterwards.
    void FlipVertical();    // (x, y) := old (x, height - 1 - y)
    void FlipHorizontal();  // (x, y) := old (width - 1 - x, y)
    void Negate();          // bitwise NOT of the whole 32-bit value
    // For every (x, y) of this grid: target (x, y) := this (target width - 1
    // - x, target height - 1 - y).
    void Rotate180To(TColourGrid& target) const;

    // Box reduction into the image pixels x .. x + w, y .. y + h (both ends
    // included); pixels outside the image are ignored.
    void ShrinkRectTo(TPixelBuffer& image, int x, int y, int w, int h) const;
    void ShrinkTo(TPixelBuffer& image) const;

    // Blends the colour into the rectangle with the mask values as alphas.
    // Pieces whose mask tile is missing or reads 0 throughout are untouched
    // (no tile is created); A is never written.
    void FillThroughMask(const TMaskGrid& mask, int x, int y, int w, int h, uint32_t colour);
    // Writes every pixel of the rectangle into the target: a copy where the
    // mask is at most 1, else a 3 x 3 average whose centre weight falls as the
    // mask rises. With a second mask whose value is not 255, the mask value is
    // scaled by it.
    void BlurThroughMask(TColourGrid& target, const TMaskGrid& mask, const TMaskGrid* secondMask,
                         int x, int y, int w, int h) const;

protected:
    TTileHandle cloneTile(const TMaskBuffer& tile) const override;

private:
    // Creates the tile of an in-range slot with its pixels undefined; the
    // caller fills or copies all of them.
    TPixelBuffer* newTile(int tx, int ty);
};

// The blur through a mask pixel by pixel through GetValue, SamplePixel and
// SetPixel. It defines the result BlurThroughMask's row loops must give; the
// tests compare the two on random grids.
void referenceBlurThroughMask(const TColourGrid& source, TColourGrid& target, const TMaskGrid& mask,
                              const TMaskGrid* secondMask, int x, int y, int w, int h);
// The fill through a mask tile by tile with the pixel-by-pixel blend of
// TPixelBuffer (a tile is made for every piece whose mask tile exists): the
// pixels FillThroughMask must give; the tests compare the two on random
// masks.
void referenceFillThroughMask(TColourGrid& grid, const TMaskGrid& mask, int x, int y, int w, int h,
                              uint32_t colour);
// The box reduction sample by sample through SamplePixel: the result
// ShrinkRectTo's row loops must give.
void referenceShrinkRectTo(const TColourGrid& grid, TPixelBuffer& image, int x, int y, int w,
                           int h);
