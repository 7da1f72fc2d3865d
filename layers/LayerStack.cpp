/*
 * Keeps a picture's layers in slots 0 to FTop, bottom to top, and edits, merges, undoes and
 * composites them. Pixel edits go into a layer's own grid and are then carried over to its working
 * copy, if it holds one of the limited slots; a stroke in progress lives only in that copy.
 * Working copies are found by layer index, so operations that reorder or remove layers reset them
 * before picking the active layer again. Undo tiles share one budget, which is trimmed as
 * snapshots or layers are added. Checkpoints save the whole state and swap it back.
 */
#include "layers/LayerStack.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pixels/ColourGridCompositing.h"

// Negative sizes become 0. The stack starts with one cleared multiply layer, so there is a layer
// to be active from the beginning; SetActive comes last because it hands that layer's grid to the
// working copies.
TLayerStack::TLayerStack(int width, int height)
    : FWidth(std::max(width, 0)), FHeight(std::max(height, 0)) {
    CreateLayerAt(0, LayerModeMultiply);
    FLayers[0]->Clear();
    SetActive(0);
}

TLayerStack::~TLayerStack() = default;

// Only the stored size changes here. Layers already in the stack are not resized; the new size is
// used by layers created afterwards and by the clipping and scratch images of later calls.
void TLayerStack::SetSize(int width, int height) {
    FWidth = std::max(width, 0);
    FHeight = std::max(height, 0);
}

// --- structure ---------------------------------------------------------------

void TLayerStack::CreateLayerAt(int slot, uint8_t mode) {
    // The check is against MaxLayers and not against the layers in use, since AddLayer and
    // DuplicateLayer fill a slot that has only just become the top one. A layer already in the
    // slot is destroyed, so pointers to it or its grid become invalid.
    if (slot < 0 || slot >= MaxLayers) return;
    FLayers[slot] = std::make_unique<TLayer>(mode);
    FLayers[slot]->SetSize(FWidth, FHeight);
}

void TLayerStack::FreeLayerAt(int slot) {
    if (slot < 0 || slot >= MaxLayers) return;
    FLayers[slot].reset();
}

// Both slots must already hold layers; the target keeps its object and takes over the source's
// contents. Copying a layer onto itself is ignored.
void TLayerStack::CopyLayer(int from, int to) {
    if (!IsLayer(from) || !IsLayer(to) || from == to) return;
    FLayers[to]->AssignFrom(*FLayers[from]);
    FLayers[to]->Grid().Compact();
    // The copy's undo ring counts against the budget as well.
    trimAllUndo();
}

// Gives the layer a working copy before making it active. An index that is no layer leaves the
// active layer as it was. Callers that changed the order or the pixels must reset the working
// copies first, or a slot kept under the same index could still hold the old picture.
void TLayerStack::SetActive(int index) {
    if (!IsLayer(index)) return;
    FWorkingCopies.Acquire(index, FLayers[index]->Grid());
    FActive = index;
}

bool TLayerStack::CanMergeDown(int index) const {
    // Layers of the mode that is never drawn merge too: a replayed history
    // or another member may merge them, and every copy of the picture must
    // keep the same layer structure for the records that follow. Such a
    // layer simply adds nothing to the layer below.
    return IsLayer(index) && index != 0;
}

bool TLayerStack::CanUndo(int index) const {
    return IsLayer(index) && FLayers[index]->UndoCount() >= 1;
}

void TLayerStack::AddLayer(uint8_t mode) {
    if (!CanAdd()) return;
    // FTop has to grow before the layer is set active, because SetActive ignores an index that is
    // not yet a layer.
    FTop += 1;
    CreateLayerAt(FTop, mode);
    FLayers[FTop]->Clear();
    FWorkingCopies.Reset();
    SetActive(FTop);
    // One more layer makes every layer's share smaller.
    trimAllUndo();
}

void TLayerStack::DuplicateLayer(int index) {
    if (!IsLayer(index) || !CanAdd()) return;
    const int source = FActive;
    FTop += 1;
    CreateLayerAt(FTop, FLayers[source]->Mode());
    CopyLayer(source, FTop);
    FLayers[index]->UpdateThumbnail();
    FWorkingCopies.Reset();
    SetActive(FTop);
}

// Expects a valid index. With layers 0 to 4 and index 1, layers 2, 3 and 4 move to slots 1, 2 and
// 3, the removed layer lands in slot 4 and is freed there, and FTop becomes 3.
void TLayerStack::removeSlot(int index) {
    // The layers above move down one slot, each with its whole undo ring;
    // moving the owned objects is the same as copying them slot by slot.
    std::rotate(FLayers.begin() + index, FLayers.begin() + index + 1, FLayers.begin() + FTop + 1);
    FreeLayerAt(FTop);
    FTop -= 1;
    // This only keeps FActive in range. If the active layer sat above the removed one, FActive now
    // names its former neighbour, so callers choose the active layer themselves with SetActive
    // afterwards.
    if (FActive > FTop) FActive = FTop;
}

void TLayerStack::DeleteLayer(int index) {
    if (!IsLayer(index) || !CanDelete()) return;
    // Must be read before removeSlot, which lowers FTop. Deleting layer 1 of 0 to 3 activates the
    // layer that dropped into slot 1; deleting layer 3 activates the new top, 2.
    const bool wasTop = index == FTop;
    removeSlot(index);
    FWorkingCopies.Reset();
    SetActive(wasTop ? FTop : index);
}

// The layers between the two positions shift by one to close the gap. With A B C D, moving 1 to 3
// gives A C D B, and moving 3 to 1 gives A D B C. The moved layer ends up active.
void TLayerStack::MoveLayer(int from, int to) {
    if (!IsLayer(from) || !IsLayer(to) || from == to) return;
    if (from < to) {
        std::rotate(FLayers.begin() + from, FLayers.begin() + from + 1, FLayers.begin() + to + 1);
    } else {
        std::rotate(FLayers.begin() + to, FLayers.begin() + from, FLayers.begin() + from + 1);
    }
    FWorkingCopies.Reset();
    SetActive(to);
}

// --- attributes ----------------------------------------------------------------

void TLayerStack::SetVisible(int index, bool visible) {
    if (!IsLayer(index)) return;
    if (FLayers[index]->Visible() != visible) FLayers[index]->SetVisible(visible);
}

void TLayerStack::SetOpacity(int index, uint8_t opacity) {
    if (!IsLayer(index)) return;
    if (FLayers[index]->Opacity() != opacity) FLayers[index]->SetOpacity(opacity);
}

// Sets all layers to the state this one had and then flips this one. A hidden layer becomes the
// only one shown; a shown layer becomes the only one hidden, so a second call brings all the
// others back.
void TLayerStack::SoloVisible(int index) {
    if (!IsLayer(index)) return;
    const bool wasVisible = FLayers[index]->Visible();
    for (int i = 0; i <= FTop; ++i) FLayers[i]->SetVisible(wasVisible);
    FLayers[index]->SetVisible(!wasVisible);
}

void TLayerStack::SetMode(int index, uint8_t mode) {
    if (!IsLayer(index) || FLayers[index]->Mode() == mode) return;
    FLayers[index]->SetMode(mode);
    // A working copy must follow the layer's new default colour, or a stroke
    // on it would show (and commit) blank areas in the old one. That holds
    // for every layer holding a slot, not only the active one (in a shared
    // picture other members' layers hold slots too).
    if (index == FActive || FWorkingCopies.Holds(index)) {
        FWorkingCopies.StoreBack(index, FLayers[index]->Grid());
        FinishEdit(index);
    }
}

// The pointer stays owned by the stack. It follows the layer object and not the slot, so it
// survives a move but not the layer's deletion or replacement.
TLayer* TLayerStack::Layer(int index) {
    return IsLayer(index) ? FLayers[index].get() : nullptr;
}
const TLayer* TLayerStack::Layer(int index) const {
    return IsLayer(index) ? FLayers[index].get() : nullptr;
}
TColourGrid* TLayerStack::Grid(int index) {
    return IsLayer(index) ? &FLayers[index]->Grid() : nullptr;
}
const TColourGrid* TLayerStack::Grid(int index) const {
    return IsLayer(index) ? &FLayers[index]->Grid() : nullptr;
}
// An index that is no layer reads as multiply here, and as opacity 0 and hidden in the two getters
// below, so callers can ask without checking first.
uint8_t TLayerStack::Mode(int index) const {
    return IsLayer(index) ? FLayers[index]->Mode() : uint8_t{LayerModeMultiply};
}
uint8_t TLayerStack::Opacity(int index) const {
    return IsLayer(index) ? FLayers[index]->Opacity() : 0;
}
bool TLayerStack::Visible(int index) const {
    return IsLayer(index) && FLayers[index]->Visible();
}
const TPixelBuffer* TLayerStack::Thumbnail(int index) const {
    return IsLayer(index) ? &FLayers[index]->Thumbnail() : nullptr;
}

// --- working copies ------------------------------------------------------------------

TColourGrid& TLayerStack::WorkingImage(int index) {
    return FWorkingCopies.FindImage(index);
}
TMaskGrid& TLayerStack::WorkingMask(int index) {
    return FWorkingCopies.FindMask(index);
}
bool TLayerStack::HasWorkingSlot(int index) const {
    return FWorkingCopies.Holds(index);
}

// Returns null when the layer has no slot, which lets Undo and FinishEdit skip the working copy
// with a plain pointer test.
TColourGrid* TLayerStack::heldWorkingImage(int index) {
    return FWorkingCopies.Holds(index) ? &FWorkingCopies.FindImage(index) : nullptr;
}

// Drops the working copies of all layers, not just this one, then makes the layer active. The grid
// is compacted before SetActive so that the new copy is taken from the compacted grid.
void TLayerStack::ResetWorkingCopy(int index) {
    if (!IsLayer(index)) return;
    FWorkingCopies.Reset();
    FLayers[index]->Grid().Compact();
    SetActive(index);
}

// --- edits of one layer -------------------------------------------------------------

template <class Edit>
void TLayerStack::editLayer(int index, Edit&& edit) {
    if (!IsLayer(index)) return;
    TLayer& layer = *FLayers[index];
    // With every slot busy with other layers' strokes the layer gets no slot;
    // StoreBack and FinishEdit then leave every working copy alone, and the
    // layer is copied in afresh when it next acquires one.
    FWorkingCopies.Acquire(index, layer.Grid());
    // The edit changes the layer's own grid and not the working copy. StoreBack must follow it to
    // bring the copy up to date, and FinishEdit comes last so that the compaction and the
    // thumbnail see the final pixels.
    edit(layer);
    FWorkingCopies.StoreBack(index, layer.Grid());
    FinishEdit(index);
}

void TLayerStack::ClearLayer(int index) {
    editLayer(index, [](TLayer& layer) { layer.Clear(); });
}

void TLayerStack::FillSelection(int index, const TSelectSlot& selection, uint32_t colour) {
    editLayer(index, [&](TLayer& layer) { layer.FillSelection(selection, colour); });
}

void TLayerStack::FillRectColor(int index, int x, int y, int width, int height, uint32_t colour) {
    editLayer(index, [&](TLayer& layer) { layer.FillRectColor(x, y, width, height, colour); });
}

void TLayerStack::ClearRect(int index, int x, int y, int width, int height) {
    editLayer(index, [&](TLayer& layer) { layer.ClearRect(x, y, width, height); });
}

void TLayerStack::OffsetLayer(int index, int dx, int dy) {
    editLayer(index, [&](TLayer& layer) { layer.OffsetLayer(dx, dy); });
}

void TLayerStack::FlipVertical(int index) {
    editLayer(index, [](TLayer& layer) { layer.FlipVertical(); });
}

void TLayerStack::FlipHorizontal(int index) {
    editLayer(index, [](TLayer& layer) { layer.FlipHorizontal(); });
}

void TLayerStack::Negate(int index) {
    editLayer(index, [](TLayer& layer) { layer.Negate(); });
}

void TLayerStack::Rotate180(int index) {
    editLayer(index, [](TLayer& layer) { layer.Rotate180(); });
}

void TLayerStack::LoadLayerFromBitmap(int index, const TPixelBuffer& bitmap) {
    editLayer(index, [&](TLayer& layer) {
        // The bitmap replaces the grid directly, without going through a drawing method of the
        // layer; editLayer still updates the working copy and the thumbnail.
        layer.Grid().AssignFrom(bitmap);
        layer.Grid().Compact();
    });
}

void TLayerStack::FillPolygonSelection(int index, TSelections& selection, const TPixelPoint* points,
                                       int count) {
    fillPolygonWith(index, selection, points, count, true, 0);
}

void TLayerStack::FillPolygonSelection(int index, TSelections& selection, const TPixelPoint* points,
                                       int count, uint32_t colour) {
    fillPolygonWith(index, selection, points, count, false, colour);
}

void TLayerStack::fillPolygonWith(int index, TSelections& selection, const TPixelPoint* points,
                                  int count, bool useDefault, uint32_t colour) {
    if (!IsLayer(index)) return;
    // A null array or a negative count is treated as a polygon without points, so the selection
    // never reads through a bad pointer. The remaining steps run as usual.
    if (points == nullptr || count < 0) count = 0;
    selection.AddPolygon(selection.Current(), points, count);
    // Taken after AddPolygon so that it includes the new polygon, and before ClearSlot at the end.
    // The fill colour is looked up at this time too, so the default follows the layer's present
    // mode.
    const TSelectSlot slot = selection.CurrentSlot();
    FillSelection(index, slot, useDefault ? FLayers[index]->DefaultColor() : colour);
    selection.ClearSlot(0);
}

// Closes an edit by compacting the working copy and the grid and redrawing the thumbnail from the
// layer. It moves no pixels between grid and copy, so the two must already agree when it is
// called.
void TLayerStack::FinishEdit(int index) {
    if (!IsLayer(index)) return;
    if (TColourGrid* copy = heldWorkingImage(index)) copy->Compact();
    FLayers[index]->Grid().Compact();
    FLayers[index]->UpdateThumbnail();
}

// --- edits of all visible layers ---------------------------------------------------------

template <class Edit>
void TLayerStack::editVisibleLayers(Edit&& edit) {
    for (int i = 0; i <= FTop; ++i) {
        TLayer& layer = *FLayers[i];
        // Hidden layers keep their pixels, so flipping the whole picture and then showing such a
        // layer shows it unflipped.
        if (!layer.Visible()) continue;
        edit(layer);
        layer.UpdateThumbnail();
    }
    // The edits went past the working copies, which are now out of date. They are all dropped, and
    // only the active layer gets a fresh one; the others are copied in when they next acquire a
    // slot.
    ResetWorkingCopy(FActive);
}

void TLayerStack::FlipAllVertical() {
    editVisibleLayers([](TLayer& layer) { layer.FlipVertical(); });
}

void TLayerStack::FlipAllHorizontal() {
    editVisibleLayers([](TLayer& layer) { layer.FlipHorizontal(); });
}

void TLayerStack::NegateAll() {
    editVisibleLayers([](TLayer& layer) { layer.Negate(); });
}

void TLayerStack::RotateAll180() {
    editVisibleLayers([](TLayer& layer) { layer.Rotate180(); });
}

// --- undo ------------------------------------------------------------------------------

void TLayerStack::PushUndo(int index) {
    if (!IsLayer(index)) return;
    FLayers[index]->PushUndo();
    // Trimming after the push counts the new snapshot too, so the layer returns to its share
    // straight away.
    trimUndo(index);
}

void TLayerStack::PushUndoRect(int index, int x, int y, int width, int height) {
    if (!IsLayer(index)) return;
    FLayers[index]->PushUndoRect(x, y, width, height);
    trimUndo(index);
}

void TLayerStack::trimUndo(int index) {
    if (IsLayer(index)) FLayers[index]->TrimUndo(UndoTileShare());
}

void TLayerStack::trimAllUndo() {
    for (int i = 0; i <= FTop; ++i) trimUndo(i);
}

int64_t TLayerStack::UndoTileCount() const {
    int64_t total = 0;
    for (int i = 0; i <= FTop; ++i) total += FLayers[i]->UndoTileCount();
    return total;
}

int64_t TLayerStack::DistinctTileCount() const {
    // Tiles can be shared between grids, undo snapshots and working copies, so their identities
    // are gathered in one list and counted through a set. A tile used by a grid, one snapshot and
    // one working copy is listed three times but counts once.
    std::vector<const void*> tiles;
    for (int i = 0; i <= FTop; ++i) {
        const TLayer& layer = *FLayers[i];
        layer.Grid().AppendTileIdentities(tiles);
        for (int k = 0; k < TLayer::UndoSteps; ++k)
            layer.UndoSnapshot(k).AppendTileIdentities(tiles);
    }
    for (int slot = 0; slot < TWorkingCopies::kMaxSlots; ++slot)
        FWorkingCopies.SlotImage(slot).AppendTileIdentities(tiles);
    return static_cast<int64_t>(std::unordered_set<const void*>(tiles.begin(), tiles.end()).size());
}

// --- checkpoints -----------------------------------------------------------------------

void TLayerStack::SaveCheckpoint(TLayerStackCheckpoint& checkpoint) const {
    // Everything is built into the checkpoint; the stack itself is only read.
    for (int i = 0; i < MaxLayers; ++i) {
        // Slots above the top are emptied because the checkpoint may be reused after holding a
        // taller stack; a later restore swaps the whole array in, including these slots.
        if (i > FTop) {
            checkpoint.FLayers[i].reset();
            continue;
        }
        const TLayer& layer = *FLayers[i];
        // An existing layer object of the same mode is reused and just assigned to. A new one is
        // made only for an empty slot or another mode, so repeated checkpoints of an unchanged
        // structure create no new layer objects.
        if (!checkpoint.FLayers[i] || checkpoint.FLayers[i]->Mode() != layer.Mode())
            checkpoint.FLayers[i] = std::make_unique<TLayer>(layer.Mode());
        checkpoint.FLayers[i]->AssignFrom(layer);
    }
    checkpoint.FWorkingCopies.ShareFrom(FWorkingCopies);
    checkpoint.FPaperColor = FPaperColor;
    checkpoint.FWidth = FWidth;
    checkpoint.FHeight = FHeight;
    checkpoint.FTop = FTop;
    checkpoint.FActive = FActive;
}

// Lets go of the shared contents but keeps the layer objects, so that the next SaveCheckpoint can
// fill them again where the mode matches.
void TLayerStackCheckpoint::Release() {
    for (auto& layer : FLayers)
        if (layer) layer->ReleaseShared();
    FWorkingCopies.Reset();
}

// Swapping allocates nothing, so a restore cannot fail halfway. The checkpoint receives the state
// the stack had before, and a second call with it would swap that state back. Pointers to layers
// obtained earlier now refer to objects owned by the checkpoint.
void TLayerStack::RestoreCheckpoint(TLayerStackCheckpoint& checkpoint) noexcept {
    FLayers.swap(checkpoint.FLayers);
    FWorkingCopies.Swap(checkpoint.FWorkingCopies);
    std::swap(FPaperColor, checkpoint.FPaperColor);
    std::swap(FWidth, checkpoint.FWidth);
    std::swap(FHeight, checkpoint.FHeight);
    std::swap(FTop, checkpoint.FTop);
    std::swap(FActive, checkpoint.FActive);
}

TPixelRect TLayerStack::Undo(int index) {
    if (!CanUndo(index)) return TPixelRect{};
    TLayer& layer = *FLayers[index];
    FWorkingCopies.Acquire(index, layer.Grid());
    // The step is taken back in the grid and, where the layer holds a slot, in the working copy,
    // for which a null pointer is passed otherwise. The returned rectangle limits the thumbnail
    // update and tells the caller what to redraw; with nothing to undo it is a default one.
    const TPixelRect rect = layer.PopUndo(heldWorkingImage(index));
    layer.UpdateThumbnailRect(rect.x, rect.y, rect.w, rect.h);
    return rect;
}

void TLayerStack::ClearUndo(int index) {
    if (IsLayer(index)) FLayers[index]->ClearUndo();
}

void TLayerStack::ClearAllUndo() {
    for (int i = 0; i <= FTop; ++i) FLayers[i]->ClearUndo();
}

// --- merging -------------------------------------------------------------------------------

TVisibleSummary TLayerStack::VisibleSummary() const {
    // The first visible layer sets the mode that the others are compared with. One differing layer
    // is enough to rule out combining, but the count goes on, so FCount covers visible layers of
    // all modes.
    TVisibleSummary summary;
    bool sameMode = true;
    for (int i = 0; i <= FTop; ++i) {
        const TLayer& layer = *FLayers[i];
        if (!layer.Visible()) continue;
        if (summary.FCount == 0) {
            summary.FFirst = i;
            summary.FMode = layer.Mode();
        } else if (layer.Mode() != summary.FMode) {
            sameMode = false;
        }
        summary.FCount += 1;
    }
    // Layers of the mode that is never drawn combine like any other (the
    // layer structure must follow every record); they add nothing.
    summary.FCombinable = summary.FCount >= 2 && sameMode;
    return summary;
}

bool TLayerStack::CombineVisible() {
    const TVisibleSummary summary = VisibleSummary();
    if (!summary.FCombinable) return false;
    const int first = summary.FFirst;
    const uint8_t mode = summary.FMode;
    TPixelBuffer scratch;
    scratch.SetSize(FWidth, FHeight);
    // Each round folds the next visible layer into the lowest one and removes it. With 1, 3 and 4
    // visible out of 0 to 4, layer 3 goes into 1, old layer 4 drops to slot 3 and is merged next,
    // and the hidden layers 0 and 2 remain. The index in first stays valid because removals happen
    // only above it.
    for (;;) {
        int next = -1;
        for (int i = first + 1; i <= FTop; ++i) {
            if (FLayers[i]->Visible()) {
                next = i;
                break;
            }
        }
        if (next < 0) break;
        TLayer& lower = *FLayers[first];
        const TLayer& upper = *FLayers[next];
        scratch.Fill(TLayer::DefaultColorOf(mode) | 0xFF000000u);
        // Subtract layers are combined by adding their amounts: subtracting
        // a and then b from any colour equals subtracting min(255, a + b), so
        // the combined layer looks exactly like the two did. (Subtracting
        // them from black would leave nothing.)
        const uint8_t drawMode = mode == LayerModeSubtract ? uint8_t{LayerModeAdd} : mode;
        compositeGrid(lower.Grid(), drawMode, lower.Opacity(), scratch, 0, 0, FWidth, FHeight, 0,
                      0);
        compositeGrid(upper.Grid(), drawMode, upper.Opacity(), scratch, 0, 0, FWidth, FHeight, 0,
                      0);
        lower.Grid().AssignFrom(scratch);
        // The lower layer's opacity is now part of its pixels. Left at 128, say, it would be
        // applied again in the next round and once more whenever the layer is drawn.
        lower.SetOpacity(255);
        removeSlot(next);
    }
    for (int i = 0; i <= FTop; ++i) FLayers[i]->Grid().Compact();
    FLayers[first]->UpdateThumbnail();
    // Removals have shifted the layers and the first one has new pixels, so no old working copy
    // may be kept under its index.
    FWorkingCopies.Reset();
    SetActive(0);
    return true;
}

bool TLayerStack::MergeDown(int index) {
    if (!CanMergeDown(index)) return false;
    TLayer& upper = *FLayers[index];
    TLayer& lower = *FLayers[index - 1];
    TPixelBuffer scratch;
    scratch.SetSize(FWidth, FHeight);
    scratch.Fill(lower.DefaultColor());
    // The lower layer's pixels are copied as they are, without its mode or opacity. The layer
    // keeps both settings, and from now on they apply to the merged pixels, including those from
    // the upper layer.
    lower.Grid().CopyToImage(scratch, 0, 0);
    // Visibility plays no part: hidden layers merge too.
    compositeGrid(upper.Grid(), upper.Mode(), upper.Opacity(), scratch, 0, 0, FWidth, FHeight, 0,
                  0);
    lower.Grid().AssignFrom(scratch);
    lower.Grid().Compact();
    // This destroys the upper layer, so its reference must not be used after this point. The lower
    // one sits beneath the removed slot and does not move, so its reference stays valid.
    removeSlot(index);
    lower.UpdateThumbnail();
    FWorkingCopies.Reset();
    SetActive(index - 1);
    return true;
}

// --- memory ------------------------------------------------------------------------------------

int64_t TLayerStack::LayerMemory() const {
    int64_t total = FWorkingCopies.MemoryBytes();
    for (int i = 0; i <= FTop; ++i) total += FLayers[i]->MemoryBytes();
    return total;
}

int64_t TLayerStack::UndoMemory() const {
    int64_t total = 0;
    for (int i = 0; i <= FTop; ++i) total += FLayers[i]->UndoMemoryBytes();
    return total;
}

// --- compositing ---------------------------------------------------------------------------------

void TLayerStack::compositeGrid(const TColourGrid& grid, uint8_t mode, uint8_t opacity,
                                TPixelBuffer& image, int x, int y, int width, int height,
                                int imageX, int imageY) {
    if (opacity == 0) return;
    switch (mode) {
        case LayerModeMultiply:
            grid.MultiplyRectTo(image, x, y, width, height, imageX, imageY, opacity);
            break;
        case LayerModeAdd:
            grid.AddRectTo(image, x, y, width, height, imageX, imageY, opacity);
            break;
        case LayerModeSubtract:
            grid.SubtractRectTo(image, x, y, width, height, imageX, imageY, opacity);
            break;
        default:
            // Other mode values are carried but never drawn.
            break;
    }
}

void TLayerStack::CompositeTo(TPixelBuffer& image, int x, int y, int width, int height,
                              int strokeLayer) {
    // The same coordinates are used for canvas and image, so the area is limited to what both
    // contain: a canvas 800 wide drawn into an image 600 wide stops at column 600.
    const TPixelRect rect = ClipToCanvas(x, y, width, height, std::min(FWidth, image.Width()),
                                         std::min(FHeight, image.Height()));
    if (rect.w == 0) return;
    // The layers go to the compositing walk together, which blends all of
    // them into one image tile while it is in the cache instead of
    // streaming the whole rectangle once per layer.
    std::array<TCompositeLayer, MaxLayers> drawn;
    int count = 0;
    for (int i = 0; i <= FTop; ++i) {
        const TLayer& layer = *FLayers[i];
        if (!layer.Visible() || layer.Opacity() == 0) continue;
        // Has no initial value because each path that reaches its use sets it. The continue in the
        // default case belongs to the enclosing loop and skips the layer altogether.
        TCompositeMode mode;
        switch (layer.Mode()) {
            case LayerModeMultiply:
                mode = TCompositeMode::Multiply;
                break;
            case LayerModeAdd:
                mode = TCompositeMode::Add;
                break;
            case LayerModeSubtract:
                mode = TCompositeMode::Subtract;
                break;
            default:
                continue;  // other mode values are carried but never drawn
        }
        const TColourGrid* grid = &layer.Grid();
        // A stroke in progress lives in the layer's working copy; without a
        // slot of its own the layer has no stroke to show.
        if (i == strokeLayer && FWorkingCopies.Holds(i)) grid = &FWorkingCopies.FindImage(i);
        drawn[count++] = TCompositeLayer{grid, mode, layer.Opacity()};
    }
    // The paper colour is made opaque here whatever its top byte holds. The entries point into the
    // layers and working copies, so neither may change until the call returns.
    CompositeLayersTo(image, rect.x, rect.y, rect.w, rect.h, FPaperColor | 0xFF000000u,
                      drawn.data(), count);
}

// Draws the picture with one layer displaced, leaving that layer's own pixels untouched. A layer
// number that matches none draws everything in place. The layers' grids are used, not their
// working copies.
void TLayerStack::CompositeShiftedTo(TPixelBuffer& image, int layer, int dx, int dy) {
    const int limitX = std::min(FWidth, image.Width());
    const int limitY = std::min(FHeight, image.Height());
    const TPixelRect whole = ClipToCanvas(0, 0, limitX, limitY, limitX, limitY);
    if (whole.w == 0) return;
    image.FillRect(0, 0, whole.w, whole.h, FPaperColor | 0xFF000000u);
    for (int i = 0; i <= FTop; ++i) {
        const TLayer& current = *FLayers[i];
        if (!current.Visible()) continue;
        if (i != layer) {
            compositeGrid(current.Grid(), current.Mode(), current.Opacity(), image, 0, 0, whole.w,
                          whole.h, 0, 0);
            continue;
        }
        // The source part that lands on the canvas once shifted.
        const TPixelRect source =
            ClipToCanvas(-int64_t{dx}, -int64_t{dy}, whole.w, whole.h, FWidth, FHeight);
        // The layer has been shifted completely off the picture, so there is nothing of it to
        // draw.
        if (source.w == 0) continue;
        compositeGrid(current.Grid(), current.Mode(), current.Opacity(), image, source.x, source.y,
                      source.w, source.h, source.x + dx, source.y + dy);
    }
}
