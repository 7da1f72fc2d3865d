#pragma once
// The selections of one document. A selection is an 8-bit coverage mask the
// size of the canvas (0 outside, 255 inside, values between at anti-aliased
// edges) kept in a sparse mask grid, so an empty or small selection costs
// almost no memory. Polygon fills and erases rasterise their polygon into the
// current slot, fill the layer through it and empty slot 0 again.
#include <cstdint>
#include <memory>

#include "pixels/MaskGrid.h"
#include "pixels/MaskGridCoverage.h"
#include "pixels/PixelBuffer.h"

// One slot as handed to layer operations: a plain record copied by value.
// The mask and thumbnail stay owned by TSelections; the pointers are valid
// while it lives (resizing keeps the same objects).
struct TSelectSlot {
    TMaskGrid* FMask = nullptr;      // canvas-sized coverage, tiles on demand
    TPixelBuffer* FThumb = nullptr;  // grey thumbnail, 48 pixels on the long side
    bool FEmpty = true;              // no selection: fills act on the whole layer
};

class TSelections {
public:
    static constexpr int kSlotCount = 24;
    // The long side of a thumbnail (the short side follows the canvas).
    static constexpr int kThumbSide = 48;

    // Stores the canvas size and sets up slot 0, empty and current.
    TSelections(int width, int height);
    ~TSelections();
    TSelections(const TSelections&) = delete;
    TSelections& operator=(const TSelections&) = delete;

    // The canvas changed size: every slot in use gets the new size and is
    // emptied (tiles released, thumbnail refitted and white).
    void Resize(int width, int height);

    // Gives the slot an empty mask of the canvas size and a white thumbnail
    // of the canvas's aspect. Indices outside 0..23 are ignored.
    void ResetSlot(int index);
    // Sizes the slot's thumbnail for a canvas of width x height and fills it
    // white: 48 on the long side, Trunc(short side x (48 / long side)) + 1 on
    // the other, with the quotient rounded to single precision first.
    void FitThumb(int index, int width, int height);

    // A copy of the current slot record.
    TSelectSlot CurrentSlot() const { return FSlots[FCurrent]; }
    // Accepted only for 0 <= index <= FLastSlot.
    void SetCurrent(int index);
    int Current() const { return FCurrent; }
    int LastSlot() const { return FLastSlot; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

    // True for an empty slot, and for an index with no slot.
    bool IsEmpty(int index) const;
    // The slot's thumbnail; none for an index with no slot.
    TPixelBuffer* Thumb(int index) const;
    // The slot's mask; none for an index with no slot.
    TMaskGrid* Mask(int index) const;

    // Makes the slot hold exactly the polygon (corners in canvas pixels;
    // closed by the first corner, which the caller need not repeat). Fewer
    // than three distinct corners leave the mask all 0 but the slot marked
    // not empty, so a following fill changes nothing.
    // A coverage offered (see OfferCoverage) for exactly these corners is
    // used instead of rasterising them again.
    void AddPolygon(int index, const TPixelPoint* points, int count);
    // A polygon's coverage for a mask of this canvas, to be rasterised in
    // steps by whoever holds it: the mask AddPolygon draws for these corners
    // once it is complete.
    std::unique_ptr<TMaskGridCoverage> NewPolygonCoverage(const TPixelPoint* points,
                                                          int count) const;
    // Lends a complete coverage to the next AddPolygon (none withdraws it).
    // It is used once, and only for the corners and canvas size it covers,
    // so a stale one never changes what a polygon draws. The caller keeps
    // it alive until it withdraws it or AddPolygon has run.
    void OfferCoverage(const TMaskGridCoverage* coverage) { FOffered = coverage; }
    // Empties the slot: tiles released, thumbnail white.
    void ClearSlot(int index);
    // Redraws the thumbnail: opaque black with the mask's grey levels over
    // the area where mask tiles exist.
    void RefreshThumb(int index);

    // Selections are not counted in the memory shown to the user.
    int64_t MemoryBytes() const { return 0; }

private:
    bool slotExists(int index) const {
        return index >= 0 && index < kSlotCount && FSlots[index].FMask != nullptr;
    }

    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FLastSlot = 0;
    int32_t FCurrent = 0;
    TSelectSlot FSlots[kSlotCount];
    // The objects the slot records point at.
    std::unique_ptr<TMaskGrid> FMasks[kSlotCount];
    std::unique_ptr<TPixelBuffer> FThumbs[kSlotCount];
    const TMaskGridCoverage* FOffered = nullptr;
};
