#include "selection/Selections.h"

#include <algorithm>

namespace {

constexpr uint32_t thumbWhite = 0xFFFFFFFF;
constexpr uint32_t thumbBlack = 0xFF000000;

// Trunc(side x (48 / longSide)) + 1 with the quotient rounded to single
// precision: a 600 x 400 canvas gets 32 (not 33), a 3000 x 3000 one 49.
int shortThumbSide(int side, int longSide) {
    const float quotient =
        static_cast<float>(TSelections::kThumbSide) / static_cast<float>(longSide);
    return static_cast<int>(static_cast<double>(side) * static_cast<double>(quotient)) + 1;
}

}  // namespace

TSelections::TSelections(int width, int height) : FWidth(width), FHeight(height) {
    FLastSlot = 0;
    FCurrent = 0;
    ResetSlot(0);
}

TSelections::~TSelections() = default;

void TSelections::Resize(int width, int height) {
    FWidth = width;
    FHeight = height;
    // Every slot in use, not only those up to the current one, so no slot is
    // left with the old canvas size.
    for (int i = 0; i <= FLastSlot; ++i) ResetSlot(i);
}

void TSelections::ResetSlot(int index) {
    if (index < 0 || index >= kSlotCount) return;
    // The objects are kept when they exist, so slot records handed out
    // earlier still point at live objects.
    if (!FMasks[index]) FMasks[index] = std::make_unique<TMaskGrid>();
    if (!FThumbs[index]) FThumbs[index] = std::make_unique<TPixelBuffer>();
    FMasks[index]->SetSize(FWidth, FHeight);  // also releases every tile
    FSlots[index].FMask = FMasks[index].get();
    FSlots[index].FThumb = FThumbs[index].get();
    FSlots[index].FEmpty = true;
    FitThumb(index, FWidth, FHeight);
}

void TSelections::FitThumb(int index, int width, int height) {
    if (!slotExists(index)) return;
    // A canvas side below 1 is taken as 1 so the ratio stays finite.
    width = std::max(width, 1);
    height = std::max(height, 1);
    TPixelBuffer& thumb = *FSlots[index].FThumb;
    if (width > height)
        thumb.SetSize(kThumbSide, shortThumbSide(height, width));
    else
        thumb.SetSize(shortThumbSide(width, height), kThumbSide);
    thumb.Fill(thumbWhite);
}

void TSelections::SetCurrent(int index) {
    if (index >= 0 && index <= FLastSlot) FCurrent = index;
}

bool TSelections::IsEmpty(int index) const {
    return slotExists(index) ? FSlots[index].FEmpty : true;
}

TPixelBuffer* TSelections::Thumb(int index) const {
    return slotExists(index) ? FSlots[index].FThumb : nullptr;
}

TMaskGrid* TSelections::Mask(int index) const {
    return slotExists(index) ? FSlots[index].FMask : nullptr;
}

void TSelections::AddPolygon(int index, const TPixelPoint* points, int count) {
    if (!slotExists(index)) return;
    if (points == nullptr || count < 0) count = 0;
    TSelectSlot& slot = FSlots[index];
    const TMaskGridCoverage* offered = FOffered;
    FOffered = nullptr;
    const int width = FSlots[0].FMask->Width();
    const int height = FSlots[0].FMask->Height();
    if (offered && offered->Done() && offered->Covers(points, count, width, height)) {
        // The offered mask is what copying the polygon into an empty slot
        // gives, so an empty slot shares its tiles (copied on write).
        if (slot.FEmpty)
            slot.FMask->ShareFrom(offered->Mask());
        else
            offered->Mask().CopyMaskTo(*slot.FMask);
    } else {
        TMaskGrid scratch;
        scratch.SetSize(width, height);
        if (count > 0) scratch.FillPolygon(points, count);
        if (slot.FEmpty) slot.FMask->FreeTiles();
        // Where the scratch mask has no tile the slot's tiles become 0, so
        // the slot afterwards holds exactly the polygon.
        scratch.CopyMaskTo(*slot.FMask);
    }
    RefreshThumb(index);
    slot.FEmpty = false;
}

std::unique_ptr<TMaskGridCoverage> TSelections::NewPolygonCoverage(const TPixelPoint* points,
                                                                   int count) const {
    // The same size as the scratch mask AddPolygon rasterises into.
    return std::make_unique<TMaskGridCoverage>(points, count, FSlots[0].FMask->Width(),
                                               FSlots[0].FMask->Height());
}

void TSelections::ClearSlot(int index) {
    if (!slotExists(index)) return;
    TSelectSlot& slot = FSlots[index];
    slot.FEmpty = true;
    slot.FMask->FreeTiles();
    slot.FThumb->Fill(thumbWhite);
}

void TSelections::RefreshThumb(int index) {
    if (!slotExists(index)) return;
    TSelectSlot& slot = FSlots[index];
    TPixelBuffer& thumb = *slot.FThumb;
    thumb.Fill(thumbBlack);
    const TPixelRect bounds = slot.FMask->OccupiedBounds();
    const int64_t canvasWidth = std::max(FWidth, 1);
    const int64_t canvasHeight = std::max(FHeight, 1);
    const int64_t thumbWidth = thumb.Width();
    const int64_t thumbHeight = thumb.Height();
    const int x = static_cast<int>(bounds.x * thumbWidth / canvasWidth);
    const int y = static_cast<int>(bounds.y * thumbHeight / canvasHeight);
    const double xRatio = static_cast<double>(thumbWidth) / static_cast<double>(canvasWidth);
    const double yRatio = static_cast<double>(thumbHeight) / static_cast<double>(canvasHeight);
    const int w = static_cast<int>(bounds.w * xRatio) + 1;
    const int h = static_cast<int>(bounds.h * yRatio) + 1;
    slot.FMask->RenderMaskTo(thumb, x, y, w, h);
}
