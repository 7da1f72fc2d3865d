/*
 * Keeps a picture's stack of layers in slots 0..FTop, slot 0 at the bottom, and routes edits,
 * undo, merging and drawing to them by index. Beside the layers stands FFlow, which holds working
 * copies looked up by layer index. A single-layer edit acquires a slot, changes the layer's own
 * grid, stores the result back to the working copy and then marks the thumbnail. Changes to the
 * stack's structure shift indices, so they reset FFlow and make a layer active again at the end.
 * Compositing reads the layers from the bottom up and takes the working copy just for the layer
 * whose stroke is being shown.
 */
#include "layers/LayerMng.h"

#include <algorithm>
#include <utility>

namespace {

// The rectangle (x, y, w, h) trimmed to 0..limitX, 0..limitY, in 64 bits so
// that rectangles of any size cannot overflow. Empty results have w = h = 0.
TBlockRect clipRect(int64_t x, int64_t y, int64_t w, int64_t h, int limitX, int limitY) {
    // A negative w counts as zero width. With limitX 100, x = -10 and w = 30 give left 0 and right
    // 20, so 20 columns remain; x = 90 and w = 30 give 90 and 100, so 10 remain.
    const int64_t left = std::clamp<int64_t>(x, 0, std::max(limitX, 0));
    const int64_t top = std::clamp<int64_t>(y, 0, std::max(limitY, 0));
    const int64_t right = std::clamp<int64_t>(x + std::max<int64_t>(w, 0), 0, std::max(limitX, 0));
    const int64_t bottom = std::clamp<int64_t>(y + std::max<int64_t>(h, 0), 0, std::max(limitY, 0));
    TBlockRect rect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                    static_cast<int32_t>(std::max<int64_t>(0, right - left)),
                    static_cast<int32_t>(std::max<int64_t>(0, bottom - top))};
    // A rectangle empty in one direction is made empty in both, so callers need to test only w.
    if (rect.w == 0 || rect.h == 0) rect.w = rect.h = 0;
    return rect;
}

}  // namespace

// A picture starts with one multiply layer, already active, so there is a layer to draw on from
// the start. Negative sizes become 0.
TLayerMng::TLayerMng(int width, int height)
    : FWidth(std::max(width, 0)), FHeight(std::max(height, 0)) {
    CreateLayerAt(0, LayerModeMultiply);
    FLayers[0]->Clear();
    SetActive(0);
}

TLayerMng::~TLayerMng() = default;

// Records the size for layers made afterwards by CreateLayerAt and for clipping when compositing;
// it does not touch the grids of layers that already exist.
void TLayerMng::SetSize(int width, int height) {
    FWidth = std::max(width, 0);
    FHeight = std::max(height, 0);
}

// --- structure ---------------------------------------------------------------

void TLayerMng::CreateLayerAt(int slot, uint8_t mode) {
    // A slot outside the array is ignored. Filling an occupied slot destroys the layer there
    // together with its undo ring. FTop is left alone, so the caller raises it when the stack
    // grows.
    if (slot < 0 || slot >= MaxLayers) return;
    FLayers[slot] = std::make_unique<TLayer>(mode);
    FLayers[slot]->SetSize(FWidth, FHeight);
}

// Empties the slot without closing the gap or lowering FTop; removeSlot does both around this
// call.
void TLayerMng::FreeLayerAt(int slot) {
    if (slot < 0 || slot >= MaxLayers) return;
    FLayers[slot].reset();
}

// Both slots must already hold layers. The target takes over pixels, mode, opacity, visibility and
// the whole undo ring, so its own undo steps are lost.
void TLayerMng::CopyLayer(int from, int to) {
    if (!IsLayer(from) || !IsLayer(to) || from == to) return;
    FLayers[to]->AssignFrom(*FLayers[from]);
    FLayers[to]->Block().Compact();
}

// Acquires a working copy for the layer before making it active. An index that is not a layer
// leaves the active layer as it was.
void TLayerMng::SetActive(int index) {
    if (!IsLayer(index)) return;
    FFlow.Acquire(index, FLayers[index]->Block());
    FActive = index;
}

bool TLayerMng::CanMergeDown(int index) const {
    // Layers of the mode that is never drawn merge too: a replayed history
    // or another member may merge them, and every copy of the picture must
    // keep the same layer structure for the records that follow. Such a
    // layer simply adds nothing to the layer below.
    return IsLayer(index) && index != 0;
}

bool TLayerMng::CanUndo(int index) const {
    return IsLayer(index) && FLayers[index]->UndoCount() >= 1;
}

void TLayerMng::AddLayer(uint8_t mode) {
    if (!CanAdd()) return;
    FTop += 1;
    CreateLayerAt(FTop, mode);
    // SetSize leaves a white thumbnail fill pending; Clear replaces it with the mode's default
    // colour, so a new add or subtract layer is listed as black.
    FLayers[FTop]->Clear();
    // Working copies are found by layer index, so after a change of structure they are reset
    // before SetActive acquires one for the index as it now stands.
    FFlow.Reset();
    SetActive(FTop);
}

void TLayerMng::DuplicateLayer(int index) {
    if (!IsLayer(index) || !CanAdd()) return;
    const int source = FActive;
    FTop += 1;
    CreateLayerAt(FTop, FLayers[source]->Mode());
    CopyLayer(source, FTop);
    FLayers[index]->UpdateThumbnail();
    FFlow.Reset();
    SetActive(FTop);
}

// Takes one layer out and closes the gap. With layers A B C D and index 1, the rotation gives A C
// D B, then B is freed from slot 3 and FTop becomes 2. The index must be valid, and the caller
// must reset FFlow afterwards because the layers above have new indices.
void TLayerMng::removeSlot(int index) {
    // The layers above move down one slot, each with its whole undo ring;
    // moving the owned objects is the same as copying them slot by slot.
    std::rotate(FLayers.begin() + index, FLayers.begin() + index + 1, FLayers.begin() + FTop + 1);
    FreeLayerAt(FTop);
    FTop -= 1;
    // This only keeps FActive in range; it may now refer to a different layer, so callers finish
    // with SetActive.
    if (FActive > FTop) FActive = FTop;
}

void TLayerMng::DeleteLayer(int index) {
    if (!IsLayer(index) || !CanDelete()) return;
    // Has to be noted before removeSlot lowers FTop. Deleting 1 of 0..3 activates the layer that
    // slid down into slot 1; deleting 3 activates the new top, 2.
    const bool wasTop = index == FTop;
    removeSlot(index);
    FFlow.Reset();
    SetActive(wasTop ? FTop : index);
}

void TLayerMng::MoveLayer(int from, int to) {
    if (!IsLayer(from) || !IsLayer(to) || from == to) return;
    if (from < to) {
        // The layers between the two places shift by one and keep their order. For A B C D, moving
        // 1 to 3 gives A C D B.
        std::rotate(FLayers.begin() + from, FLayers.begin() + from + 1, FLayers.begin() + to + 1);
    } else {
        // The opposite direction: for A B C D, moving 3 to 1 gives A D B C.
        std::rotate(FLayers.begin() + to, FLayers.begin() + from, FLayers.begin() + from + 1);
    }
    FFlow.Reset();
    SetActive(to);
}

// --- attributes ----------------------------------------------------------------

void TLayerMng::SetVisible(int index, bool visible) {
    if (!IsLayer(index)) return;
    if (FLayers[index]->Visible() != visible) FLayers[index]->SetVisible(visible);
}

void TLayerMng::SetOpacity(int index, uint8_t opacity) {
    if (!IsLayer(index)) return;
    if (FLayers[index]->Opacity() != opacity) FLayers[index]->SetOpacity(opacity);
}

// The given layer ends up opposite to all the others, depending on its state before the call. If
// it was visible it is hidden and the rest are shown; if it was hidden it alone is shown. Repeated
// calls alternate between the two, and earlier visibility of the other layers is not kept.
void TLayerMng::SoloVisible(int index) {
    if (!IsLayer(index)) return;
    const bool wasVisible = FLayers[index]->Visible();
    for (int i = 0; i <= FTop; ++i) FLayers[i]->SetVisible(wasVisible);
    FLayers[index]->SetVisible(!wasVisible);
}

void TLayerMng::SetMode(int index, uint8_t mode) {
    if (!IsLayer(index) || FLayers[index]->Mode() == mode) return;
    FLayers[index]->SetMode(mode);
    // A working copy must follow the layer's new default colour, or a stroke
    // on it would show (and commit) blank areas in the old one. That holds
    // for every layer holding a slot, not only the active one (in a shared
    // picture other members' layers hold slots too).
    if (index == FActive || FFlow.Holds(index)) {
        FFlow.StoreBack(index, FLayers[index]->Block());
        FinishEdit(index);
    }
}

TLayer* TLayerMng::Layer(int index) {
    return IsLayer(index) ? FLayers[index].get() : nullptr;
}
const TLayer* TLayerMng::Layer(int index) const {
    return IsLayer(index) ? FLayers[index].get() : nullptr;
}
TBlockImage* TLayerMng::Block(int index) {
    return IsLayer(index) ? &FLayers[index]->Block() : nullptr;
}
const TBlockImage* TLayerMng::Block(int index) const {
    return IsLayer(index) ? &FLayers[index]->Block() : nullptr;
}
uint8_t TLayerMng::Mode(int index) const {
    // The result for an invalid index equals LayerModeMultiply, so a caller that must tell the two
    // apart has to check the index itself.
    return IsLayer(index) ? FLayers[index]->Mode() : 0;
}
uint8_t TLayerMng::Opacity(int index) const {
    return IsLayer(index) ? FLayers[index]->Opacity() : 0;
}
bool TLayerMng::Visible(int index) const {
    return IsLayer(index) && FLayers[index]->Visible();
}
const TTC* TLayerMng::Thumbnail(int index) const {
    // Reading the thumbnail does the pending fill and recomputes the marked pixels, so this call
    // may take longer after edits.
    return IsLayer(index) ? &FLayers[index]->Thumbnail() : nullptr;
}

// --- flow image ------------------------------------------------------------------

TBlockImage& TLayerMng::FlowImage(int index) {
    return FFlow.FindImage(index);
}
TBlockChannel& TLayerMng::FlowMask(int index) {
    return FFlow.FindMask(index);
}
bool TLayerMng::HasFlowSlot(int index) const {
    return FFlow.Holds(index);
}

// Null tells PopUndo and FinishEdit that there is no working copy to keep in step; FlowImage makes
// no such check.
TBlockImage* TLayerMng::heldFlowImage(int index) {
    return FFlow.Holds(index) ? &FFlow.FindImage(index) : nullptr;
}

// Drops the working copies and starts again from the layer's own grid, so strokes not yet in the
// layer are given up. It also makes the given layer active.
void TLayerMng::ResetFlow(int index) {
    if (!IsLayer(index)) return;
    FFlow.Reset();
    FLayers[index]->Block().Compact();
    SetActive(index);
}

// --- edits of one layer -------------------------------------------------------------

template <class Edit>
void TLayerMng::editLayer(int index, Edit&& edit) {
    // The shared path of the single-layer edits. It takes no undo snapshot, so a caller that wants
    // the edit to be undoable calls PushUndo first, and it leaves the active layer unchanged.
    if (!IsLayer(index)) return;
    TLayer& layer = *FLayers[index];
    // With every slot busy with other layers' strokes the layer gets no slot;
    // StoreBack and FinishEdit then leave every working copy alone, and the
    // layer is copied in afresh when it next acquires one.
    FFlow.Acquire(index, layer.Block());
    edit(layer);
    // The edit changed only the layer's grid; without this step the working copy would still show
    // the old pixels, and a later stroke would build on them.
    FFlow.StoreBack(index, layer.Block());
    FinishEdit(index);
}

void TLayerMng::ClearLayer(int index) {
    editLayer(index, [](TLayer& layer) { layer.Clear(); });
}

void TLayerMng::FillSelection(int index, const TSelectSlot& selection, uint32_t colour) {
    editLayer(index, [&](TLayer& layer) { layer.FillSelection(selection, colour); });
}

void TLayerMng::FillRectColor(int index, int x, int y, int width, int height, uint32_t colour) {
    editLayer(index, [&](TLayer& layer) { layer.FillRectColor(x, y, width, height, colour); });
}

void TLayerMng::ClearRect(int index, int x, int y, int width, int height) {
    editLayer(index, [&](TLayer& layer) { layer.ClearRect(x, y, width, height); });
}

void TLayerMng::OffsetLayer(int index, int dx, int dy) {
    editLayer(index, [&](TLayer& layer) { layer.OffsetLayer(dx, dy); });
}

void TLayerMng::FlipVertical(int index) {
    editLayer(index, [](TLayer& layer) { layer.FlipVertical(); });
}

void TLayerMng::FlipHorizontal(int index) {
    editLayer(index, [](TLayer& layer) { layer.FlipHorizontal(); });
}

void TLayerMng::Negate(int index) {
    editLayer(index, [](TLayer& layer) { layer.Negate(); });
}

void TLayerMng::Rotate180(int index) {
    editLayer(index, [](TLayer& layer) { layer.Rotate180(); });
}

void TLayerMng::LoadLayerFromBitmap(int index, const TTC& bitmap) {
    editLayer(index, [&](TLayer& layer) {
        // Replaces the grid's pixels; mode, opacity and visibility stay as they are.
        layer.Block().AssignFrom(bitmap);
        layer.Block().Compact();
    });
}

void TLayerMng::FillPolygonSelection(int index, TSelectMng& selection, const TBlockPoint* points,
                                     int count) {
    // The 0 is ignored, because useDefault makes the fill take the layer's default colour, which
    // amounts to erasing the polygon.
    fillPolygonWith(index, selection, points, count, true, 0);
}

void TLayerMng::FillPolygonSelection(int index, TSelectMng& selection, const TBlockPoint* points,
                                     int count, uint32_t colour) {
    fillPolygonWith(index, selection, points, count, false, colour);
}

void TLayerMng::fillPolygonWith(int index, TSelectMng& selection, const TBlockPoint* points,
                                int count, bool useDefault, uint32_t colour) {
    if (!IsLayer(index)) return;
    // A missing point list or a negative count becomes an empty polygon, and the remaining steps
    // still run.
    if (points == nullptr || count < 0) count = 0;
    selection.AddPolygon(selection.Current(), points, count);
    const TSelectSlot slot = selection.CurrentSlot();
    // Must follow AddPolygon, since the slot is read with the polygon already in it. If the slot
    // is still empty at this point, TLayer::FillSelection fills the whole layer.
    FillSelection(index, slot, useDefault ? FLayers[index]->DefaultColor() : colour);
    selection.ClearSlot(0);
}

// Closes an edit: blank tiles are freed in the working copy and in the layer, then the whole
// thumbnail is marked for recomputing. It does not bring the two grids into step, so StoreBack has
// to come before it.
void TLayerMng::FinishEdit(int index) {
    if (!IsLayer(index)) return;
    if (TBlockImage* copy = heldFlowImage(index)) copy->Compact();
    FLayers[index]->Block().Compact();
    FLayers[index]->UpdateThumbnail();
}

// --- edits of all visible layers ---------------------------------------------------------

template <class Edit>
void TLayerMng::editVisibleLayers(Edit&& edit) {
    for (int i = 0; i <= FTop; ++i) {
        TLayer& layer = *FLayers[i];
        // Hidden layers are left unedited, so flipping or rotating a picture changes their
        // position relative to the visible ones.
        if (!layer.Visible()) continue;
        edit(layer);
        layer.Block().ShrinkTo(layer.Thumbnail());
    }
    // These edits bypass the working copies, which still hold the pixels from before, so they are
    // dropped and the active layer gets a fresh one.
    ResetFlow(FActive);
}

void TLayerMng::FlipAllVertical() {
    editVisibleLayers([](TLayer& layer) { layer.FlipVertical(); });
}

void TLayerMng::FlipAllHorizontal() {
    editVisibleLayers([](TLayer& layer) { layer.FlipHorizontal(); });
}

void TLayerMng::NegateAll() {
    editVisibleLayers([](TLayer& layer) { layer.Negate(); });
}

void TLayerMng::RotateAll180() {
    editVisibleLayers([](TLayer& layer) { layer.Rotate180(); });
}

// --- undo ------------------------------------------------------------------------------

void TLayerMng::PushUndo(int index) {
    if (IsLayer(index)) FLayers[index]->PushUndo();
}

void TLayerMng::PushUndoRect(int index, int x, int y, int width, int height) {
    if (IsLayer(index)) FLayers[index]->PushUndoRect(x, y, width, height);
}

TBlockRect TLayerMng::Undo(int index) {
    if (!CanUndo(index)) return TBlockRect{};
    TLayer& layer = *FLayers[index];
    // Acquired before the step is popped, so that PopUndo can restore the rectangle in the working
    // copy as well as in the layer.
    FFlow.Acquire(index, layer.Block());
    const TBlockRect rect = layer.PopUndo(heldFlowImage(index));
    // Only the restored area is marked. An empty step, taken for a rectangle off the canvas, gives
    // an empty rectangle here and marks nothing.
    layer.UpdateThumbnailRect(rect.x, rect.y, rect.w, rect.h);
    return rect;
}

void TLayerMng::ClearUndo(int index) {
    if (IsLayer(index)) FLayers[index]->ClearUndo();
}

void TLayerMng::ClearAllUndo() {
    for (int i = 0; i <= FTop; ++i) FLayers[i]->ClearUndo();
}

// --- merging -------------------------------------------------------------------------------

TVisibleSummary TLayerMng::VisibleSummary() const {
    TVisibleSummary summary;
    bool sameMode = true;
    for (int i = 0; i <= FTop; ++i) {
        const TLayer& layer = *FLayers[i];
        if (!layer.Visible()) continue;
        // The lowest visible layer sets the mode the others are compared with. FFirst and FMode
        // mean something only when FCount is above 0.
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

// Folds every visible layer into the lowest visible one, pair by pair from the bottom up. It
// refuses, changing nothing, unless at least two are visible and all of those share one mode.
bool TLayerMng::CombineVisible() {
    const TVisibleSummary summary = VisibleSummary();
    if (!summary.FCombinable) return false;
    const int first = summary.FFirst;
    const uint8_t mode = summary.FMode;
    TTC scratch;
    scratch.SetSize(FWidth, FHeight);
    for (;;) {
        int next = -1;
        // The search starts again at first + 1 each time, because removeSlot has moved the higher
        // layers down. The target's own index stays valid, since removals happen only above it,
        // and each pass removes one layer, so the loop ends.
        for (int i = first + 1; i <= FTop; ++i) {
            if (FLayers[i]->Visible()) {
                next = i;
                break;
            }
        }
        if (next < 0) break;
        TLayer& lower = *FLayers[first];
        const TLayer& upper = *FLayers[next];
        // The neutral colour of the mode: white leaves a multiply result unchanged and black
        // leaves an added one unchanged, so the scratch image itself contributes nothing.
        scratch.Fill(mode == LayerModeMultiply ? 0xFFFFFFFFu : 0xFF000000u);
        // Subtract layers are combined by adding their amounts: subtracting
        // a and then b from any colour equals subtracting min(255, a + b), so
        // the combined layer looks exactly like the two did. (Subtracting
        // them from black would leave nothing.)
        const uint8_t drawMode = mode == LayerModeSubtract ? LayerModeAdd : mode;
        compositeGrid(lower.Block(), drawMode, lower.Opacity(), scratch, 0, 0, FWidth, FHeight, 0,
                      0);
        compositeGrid(upper.Block(), drawMode, upper.Opacity(), scratch, 0, 0, FWidth, FHeight, 0,
                      0);
        lower.Block().AssignFrom(scratch);
        // The opacity is now part of the pixels. If it stayed at 128, say, the next pass and later
        // drawing would weaken them a second time.
        lower.SetOpacity(255);
        // Destroys the upper layer, so it comes after the last use of that reference.
        removeSlot(next);
    }
    for (int i = 0; i <= FTop; ++i) FLayers[i]->Block().Compact();
    FLayers[first]->UpdateThumbnail();
    FFlow.Reset();
    // Slot 0 always remains, whichever layers were folded together.
    SetActive(0);
    return true;
}

bool TLayerMng::MergeDown(int index) {
    if (!CanMergeDown(index)) return false;
    TLayer& upper = *FLayers[index];
    // The reference stays good after removeSlot, because the rotation moves the owning pointers
    // and not the layers themselves.
    TLayer& lower = *FLayers[index - 1];
    TTC scratch;
    scratch.SetSize(FWidth, FHeight);
    scratch.Fill(lower.DefaultColor());
    // The lower layer's pixels are copied as they are, without its opacity, because it keeps its
    // own opacity and mode after the merge. The upper layer's opacity is applied while it is
    // drawn, since that layer disappears.
    lower.Block().CopyToImage(scratch, 0, 0);
    // Visibility plays no part: hidden layers merge too.
    compositeGrid(upper.Block(), upper.Mode(), upper.Opacity(), scratch, 0, 0, FWidth, FHeight, 0,
                  0);
    lower.Block().AssignFrom(scratch);
    lower.Block().Compact();
    removeSlot(index);
    lower.UpdateThumbnail();
    FFlow.Reset();
    SetActive(index - 1);
    return true;
}

// --- memory ------------------------------------------------------------------------------------

int64_t TLayerMng::LayerMemory() const {
    // Counts the working copies along with the grids and thumbnails; undo snapshots are left to
    // UndoMemory.
    int64_t total = FFlow.MemoryBytes();
    for (int i = 0; i <= FTop; ++i) total += FLayers[i]->MemoryBytes();
    return total;
}

int64_t TLayerMng::UndoMemory() const {
    int64_t total = 0;
    for (int i = 0; i <= FTop; ++i) total += FLayers[i]->UndoMemoryBytes();
    return total;
}

// --- compositing ---------------------------------------------------------------------------------

void TLayerMng::compositeGrid(const TBlockImage& grid, uint8_t mode, uint8_t opacity, TTC& image,
                              int x, int y, int width, int height, int imageX, int imageY) {
    // Draws the part of the grid at (x, y) onto the image with its corner at (imageX, imageY). At
    // opacity 0 the image stays as it is whatever the mode.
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

void TLayerMng::CompositeTo(TTC& image, int x, int y, int width, int height, int strokeLayer) {
    // Image and canvas share one origin, so the area is limited to the smaller of the two in each
    // direction.
    const TBlockRect rect = clipRect(x, y, width, height, std::min(FWidth, image.Width()),
                                     std::min(FHeight, image.Height()));
    if (rect.w == 0) return;
    // The paper is laid down opaque first, because the layers blend with what is already in the
    // image; redrawing without it would apply them twice.
    image.FillRect(rect.x, rect.y, rect.w, rect.h, FPaperColor | 0xFF000000u);
    for (int i = 0; i <= FTop; ++i) {
        const TLayer& layer = *FLayers[i];
        if (!layer.Visible()) continue;
        const TBlockImage* grid = &layer.Block();
        // A stroke in progress lives in the layer's working copy; without a
        // slot of its own the layer has no stroke to show.
        if (i == strokeLayer && FFlow.Holds(i)) grid = &FFlow.FindImage(i);
        compositeGrid(*grid, layer.Mode(), layer.Opacity(), image, rect.x, rect.y, rect.w, rect.h,
                      rect.x, rect.y);
    }
}

// Shows one layer moved by (dx, dy) without changing its grid. The parts it uncovers receive
// nothing from that layer, which looks the same as the neutral default colour OffsetLayer would
// leave there.
void TLayerMng::CompositeShiftedTo(TTC& image, int layer, int dx, int dy) {
    const int limitX = std::min(FWidth, image.Width());
    const int limitY = std::min(FHeight, image.Height());
    const TBlockRect whole = clipRect(0, 0, limitX, limitY, limitX, limitY);
    if (whole.w == 0) return;
    image.FillRect(0, 0, whole.w, whole.h, FPaperColor | 0xFF000000u);
    for (int i = 0; i <= FTop; ++i) {
        const TLayer& current = *FLayers[i];
        if (!current.Visible()) continue;
        if (i != layer) {
            compositeGrid(current.Block(), current.Mode(), current.Opacity(), image, 0, 0, whole.w,
                          whole.h, 0, 0);
            continue;
        }
        // The source part that lands on the canvas once shifted.
        const TBlockRect source =
            clipRect(-int64_t{dx}, -int64_t{dy}, whole.w, whole.h, FWidth, FHeight);
        // With a width of 100, dx = 10 leaves source columns 0..89, drawn at 10..99, and dx = -10
        // leaves 10..99, drawn at 0..89. A shift of 100 or more leaves no source, so the layer is
        // skipped.
        if (source.w == 0) continue;
        compositeGrid(current.Block(), current.Mode(), current.Opacity(), image, source.x, source.y,
                      source.w, source.h, source.x + dx, source.y + dy);
    }
}
