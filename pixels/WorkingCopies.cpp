/*
 * Hands out a small set of slots, each an image grid plus a mask grid, to layers identified by
 * key. Acquire comes first: it picks a slot, fills the image and clears the mask, and later calls
 * find that slot again through SlotOf. Acquire passes over busy slots, so a stroke relies on
 * SetBusy to keep its slot from going to another layer. ShareFrom and Swap carry over the whole
 * state, keys and ages included.
 */
#include "pixels/WorkingCopies.h"

#include <utility>

TWorkingCopies::TWorkingCopies() = default;

TWorkingCopies::~TWorkingCopies() = default;

void TWorkingCopies::Reset() {
    for (int i = 0; i < kMaxSlots; ++i) {
        FKeys[i] = -1;
        FImages[i].SetSize(4, 4);
        FMasks[i].SetSize(4, 4);
    }
}

void TWorkingCopies::SetSlotCount(int n) {
    if (n >= 1 && n <= kMaxSlots) FSlotCount = n;
}

int TWorkingCopies::SlotOf(int key) const {
    for (int i = 0; i < FSlotCount; ++i)
        if (FKeys[i] == key) return i;
    return -1;
}

bool TWorkingCopies::Acquire(int key, const TColourGrid& grid) {
    // Free slots carry key -1; no layer has a negative index.
    if (key < 0) return false;
    // A slot already held is left as it is: pixels, mask and age are not refreshed here, and
    // StoreBack is the call that updates the image.
    if (SlotOf(key) >= 0) return true;
    // The slot acquired longest ago that has no stroke running; equal ages
    // keep slot order.
    int chosen = -1;
    for (int i = 0; i < FSlotCount; ++i) {
        if (FBusy[i]) continue;
        // Ages 5, 3, 3 choose slot 1. A slot not yet acquired has age -1 and so goes before those
        // that were.
        if (chosen < 0 || FAge[i] < FAge[chosen]) chosen = i;
    }
    if (chosen < 0) return false;
    TColourGrid& image = FImages[chosen];
    TMaskGrid& mask = FMasks[chosen];
    if (image.Width() != grid.Width() || image.Height() != grid.Height() ||
        mask.Width() != grid.Width() || mask.Height() != grid.Height()) {
        image.SetSize(grid.Width(), grid.Height());
        mask.SetSize(grid.Width(), grid.Height());
        FKeys[chosen] = -1;
        FBusy[chosen] = 0;
    }
    grid.CopyToGrid(image);
    // Coverage left by the slot's previous layer would otherwise carry into the next stroke.
    mask.ClearValues();
    FKeys[chosen] = key;
    FBusy[chosen] = 0;
    FAge[chosen] = FSerial;
    FSerial += 1;
    return true;
}

void TWorkingCopies::StoreBack(int key, const TColourGrid& grid) {
    const int slot = SlotOf(key);
    if (slot < 0) return;
    grid.CopyToGrid(FImages[slot]);
}

TColourGrid& TWorkingCopies::FindImage(int key) {
    const int slot = SlotOf(key);
    return FImages[slot < 0 ? 0 : slot];
}

TMaskGrid& TWorkingCopies::FindMask(int key) {
    const int slot = SlotOf(key);
    return FMasks[slot < 0 ? 0 : slot];
}

void TWorkingCopies::SetBusy(int key, bool busy) {
    const int slot = SlotOf(key);
    FBusy[slot < 0 ? 0 : slot] = busy ? 1 : 0;
}

int64_t TWorkingCopies::MemoryBytes() const {
    int64_t bytes = 0;
    // Tiles shared with other grids count in full, so the sum can exceed the memory really added.
    for (int i = 0; i < FSlotCount; ++i) bytes += FImages[i].TileMemory();
    return bytes;
}

void TWorkingCopies::ShareFrom(const TWorkingCopies& other) {
    if (&other == this) return;
    // Slots beyond FSlotCount are taken too, since a later SetSlotCount can bring them into use.
    for (int i = 0; i < kMaxSlots; ++i) {
        FImages[i].ShareFrom(other.FImages[i]);
        FMasks[i].ShareFrom(other.FMasks[i]);
        FAge[i] = other.FAge[i];
        FKeys[i] = other.FKeys[i];
        FBusy[i] = other.FBusy[i];
    }
    FSerial = other.FSerial;
    FSlotCount = other.FSlotCount;
}

void TWorkingCopies::Swap(TWorkingCopies& other) noexcept {
    for (int i = 0; i < kMaxSlots; ++i) {
        FImages[i].Swap(other.FImages[i]);
        FMasks[i].Swap(other.FMasks[i]);
        std::swap(FAge[i], other.FAge[i]);
        std::swap(FKeys[i], other.FKeys[i]);
        std::swap(FBusy[i], other.FBusy[i]);
    }
    std::swap(FSerial, other.FSerial);
    std::swap(FSlotCount, other.FSlotCount);
}
