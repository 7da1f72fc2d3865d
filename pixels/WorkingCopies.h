#pragma once
// The working buffers of strokes in progress.
//
// Each slot holds, for one layer, a working copy of the layer's pixels (a
// colour grid) and the stroke's coverage (a mask grid), both canvas-sized.
// While a stroke runs the brush writes coverage into the mask and the
// document builds layer-plus-stroke in the working copy, which compositing
// shows in place of the layer; the layer itself changes only when the stroke
// ends. Between strokes the working copy equals the layer.
//
// One slot when drawing alone, four in a shared picture, so that each member
// can have a stroke in progress on a different layer. Slots are keyed by
// layer index, so the layer stack resets the working copies whenever the layer
// order or count changes.
#include <cstdint>

#include "pixels/ColourGrid.h"

class TWorkingCopies {
public:
    static constexpr int kMaxSlots = 4;

    // One slot in use, every slot free, the grids empty.
    TWorkingCopies();
    virtual ~TWorkingCopies();
    TWorkingCopies(const TWorkingCopies&) = delete;
    TWorkingCopies& operator=(const TWorkingCopies&) = delete;

    // Frees every slot (key -1) and shrinks its grids to 4 x 4 without
    // tiles. Ages and busy flags stay.
    void Reset();
    // Accepted for 1 <= n <= 4, otherwise ignored.
    void SetSlotCount(int n);
    int SlotCount() const { return FSlotCount; }

    // Gives the layer a slot: nothing when a slot in use already holds it;
    // otherwise the oldest slot without a stroke running takes a copy of the
    // layer and a cleared mask. Returns true when the layer holds a slot
    // afterwards, false when every slot in use is busy (the layer then has
    // no slot and FindImage/FindMask fall back to slot 0, which belongs to
    // another layer: callers should not start a stroke then).
    bool Acquire(int key, const TColourGrid& grid);
    // Copies the layer grid into the layer's working copy. Nothing when no
    // slot holds the layer, so that another layer's working copy is never
    // overwritten.
    void StoreBack(int key, const TColourGrid& grid);

    // The working copy and the mask of the slot holding the layer; slot 0's
    // grids when no slot holds it.
    TColourGrid& FindImage(int key);
    TMaskGrid& FindMask(int key);
    // Marks the stroke state of the slot holding the layer (slot 0 when none
    // holds it).
    void SetBusy(int key, bool busy);

    // The slot holding the layer among the slots in use, or -1.
    int SlotOf(int key) const;
    bool Holds(int key) const { return SlotOf(key) >= 0; }
    int SlotKey(int slot) const { return FKeys[slot]; }
    bool SlotBusy(int slot) const { return FBusy[slot] != 0; }
    int SlotAge(int slot) const { return FAge[slot]; }

    // Tile memory of the working copies of the slots in use (masks are not
    // counted).
    int64_t MemoryBytes() const;
    // The working copy of a slot 0..3, whether in use or not.
    const TColourGrid& SlotImage(int slot) const { return FImages[slot]; }

    // This object becomes a copy of the other, every grid sharing the
    // other's tiles: a checkpoint costs slot tables, not pixels.
    void ShareFrom(const TWorkingCopies& other);
    // Exchanges every slot and counter with the other; never allocates.
    void Swap(TWorkingCopies& other) noexcept;

protected:
    int32_t FSerial = 0;
    int32_t FAge[kMaxSlots] = {-1, -1, -1, -1};
    int32_t FSlotCount = 1;
    TColourGrid FImages[kMaxSlots];
    TMaskGrid FMasks[kMaxSlots];
    int32_t FKeys[kMaxSlots] = {-1, -1, -1, -1};
    uint8_t FBusy[kMaxSlots] = {0, 0, 0, 0};
};
