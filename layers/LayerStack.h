#pragma once
// The layer stack of one picture: up to 24 layers bottom to top over the
// paper colour, the active layer, and the working copies that carry strokes
// in progress. Defines how the layers are composited into one image.
//
// Undo snapshots are not taken here: the caller of an edit first asks for
// PushUndo or PushUndoRect of the layer, then calls the edit, so replays and
// network peers that repeat the same calls take the same snapshots.
//
// Every operation that takes a layer index does nothing (or returns a
// neutral value) when the index names no existing layer.
#include <array>
#include <cstdint>
#include <memory>

#include "layers/Layer.h"
#include "pixels/ColourGrid.h"
#include "pixels/PixelBuffer.h"
#include "pixels/WorkingCopies.h"
#include "selection/Selections.h"

// What VisibleSummary reports about the visible layers.
struct TVisibleSummary {
    int32_t FFirst = -1;                // index of the lowest visible layer; -1 when none
    uint8_t FMode = LayerModeMultiply;  // its blend mode
    int32_t FCount = 0;                 // number of visible layers
    bool FCombinable = false;           // at least two visible, all of one mode
};

class TLayerStackCheckpoint;

class TLayerStack {
public:
    static constexpr int MaxLayers = 24;

    // The undo budget: the tiles that the undo snapshots of one picture may
    // hold together, counted per snapshot (UndoTileCount), a fixed constant
    // so that every machine drops the same steps. 4 x 8 x 48 x 48 = 73728
    // tiles of 16 KB, 1.125 GiB at most: four fully painted layers of a
    // 3072 x 3072 canvas keep all eight whole-layer steps each, and strokes
    // (whose steps cover only their rectangle) are never near it.
    //
    // The budget is shared equally by the layers (UndoTileShare), and each
    // layer drops its own oldest steps beyond its share. In a shared
    // picture every member applies the others' records in its own
    // interleaving, so a rule that compared the ages of steps on different
    // layers would drop different steps on different members; a layer's
    // share changes only with the layer count, which a shared picture never
    // changes, and a picture of its own applies one sequence of records.
    static constexpr int64_t UndoTileBudget = int64_t{4} * 8 * 48 * 48;
    // No snapshot is larger than a whole grid of 100 x 100 tiles; with the
    // budget above one such step always fits a layer's share when the picture
    // holds up to seven layers.
    static_assert(UndoTileBudget >= 7 * int64_t{kTileSlotCount});

    // Paper colour 0xFFFFFF, one visible cleared multiply layer in slot 0,
    // active.
    TLayerStack(int width, int height);
    virtual ~TLayerStack();
    TLayerStack(const TLayerStack&) = delete;
    TLayerStack& operator=(const TLayerStack&) = delete;

    // Records a new canvas size; the document resizes the layer grids itself.
    void SetSize(int width, int height);
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // Index of the highest layer; the stack holds Top() + 1 layers.
    int Top() const { return FTop; }
    int LayerCount() const { return FTop + 1; }
    int Active() const { return FActive; }
    uint32_t PaperColor() const { return FPaperColor; }
    void SetPaperColor(uint32_t colour) { FPaperColor = colour; }
    bool IsLayer(int index) const { return index >= 0 && index <= FTop; }

    // --- structure -------------------------------------------------------------
    // Layer `to` becomes a copy of layer `from` (undo ring included), compacted.
    void CopyLayer(int from, int to);
    // Gives the layer a working slot and makes it active.
    void SetActive(int index);
    bool CanAdd() const { return FTop <= MaxLayers - 2; }
    bool CanDelete() const { return FTop != 0; }
    // An existing layer other than layer 0.
    bool CanMergeDown(int index) const;
    bool CanUndo(int index) const;
    // New layers go on top and become active.
    void AddLayer(uint8_t mode);
    // A copy of the active layer on top, made active (callers pass the
    // active layer's index).
    void DuplicateLayer(int index);
    // Layers above move down one slot; refused for the last layer.
    void DeleteLayer(int index);
    // The layer (with its undo ring) goes to slot `to`, the layers between
    // shift one slot toward `from`; the moved layer becomes active.
    void MoveLayer(int from, int to);

    // --- attributes ------------------------------------------------------------
    void SetVisible(int index, bool visible);
    void SetOpacity(int index, uint8_t opacity);
    // A visible layer: all others shown, it hidden. A hidden one: all others
    // hidden, it shown.
    void SoloVisible(int index);
    // Converts the layer keeping its pixels.
    void SetMode(int index, uint8_t mode);

    TLayer* Layer(int index);
    const TLayer* Layer(int index) const;
    TColourGrid* Grid(int index);
    const TColourGrid* Grid(int index) const;
    uint8_t Mode(int index) const;
    uint8_t Opacity(int index) const;
    bool Visible(int index) const;
    // None for an index that names no layer.
    const TPixelBuffer* Thumbnail(int index) const;

    // --- working copies --------------------------------------------------------------
    TWorkingCopies& WorkingCopies() { return FWorkingCopies; }
    const TWorkingCopies& WorkingCopies() const { return FWorkingCopies; }
    // The working copy and the coverage mask of the layer's working slot (slot
    // 0's grids when no slot holds the layer; see HasWorkingSlot).
    TColourGrid& WorkingImage(int index);
    TMaskGrid& WorkingMask(int index);
    // True when a working slot in use holds the layer. When every slot is busy
    // with other layers' strokes, a layer can be left without one; edits of
    // such a layer then leave the working copies alone.
    bool HasWorkingSlot(int index) const;
    // Empties the working copies, compacts the layer grid and makes the layer
    // active again (SetActive), so it is copied into a slot afresh.
    void ResetWorkingCopy(int index);

    // --- edits of one layer --------------------------------------------------------
    // Each: Acquire the layer's working slot, the layer edit, StoreBack into the
    // working slot, FinishEdit.
    void ClearLayer(int index);
    void FillSelection(int index, const TSelectSlot& selection, uint32_t colour);
    void FillRectColor(int index, int x, int y, int width, int height, uint32_t colour);
    void ClearRect(int index, int x, int y, int width, int height);
    void OffsetLayer(int index, int dx, int dy);
    void FlipVertical(int index);
    void FlipHorizontal(int index);
    void Negate(int index);
    void Rotate180(int index);
    // The layer grid takes the image's pixels (the image should have the
    // canvas size; a smaller one leaves the rest blank).
    void LoadLayerFromBitmap(int index, const TPixelBuffer& bitmap);
    // The polygon becomes the current selection of `selection`; the layer is
    // filled through it with its default colour (this clearing form) or with
    // the given colour (the filling form); then selection slot 0 is emptied.
    // `points` holds `count` vertices; the polygon is closed implicitly.
    void FillPolygonSelection(int index, TSelections& selection, const TPixelPoint* points,
                              int count);
    void FillPolygonSelection(int index, TSelections& selection, const TPixelPoint* points,
                              int count, uint32_t colour);
    // Compact of the layer's working copy and grid, then UpdateThumbnail.
    void FinishEdit(int index);

    // --- edits of all visible layers (hidden layers are left as they are) ----------
    void FlipAllVertical();
    void FlipAllHorizontal();
    void NegateAll();
    void RotateAll180();

    // --- undo ------------------------------------------------------------------------
    void PushUndo(int index);
    void PushUndoRect(int index, int x, int y, int width, int height);
    // Restores the layer's newest snapshot (into the layer and its working
    // copy) and returns the rectangle to redisplay; (0, 0, 0, 0) when the
    // layer has no step.
    TPixelRect Undo(int index);
    void ClearUndo(int index);
    void ClearAllUndo();
    // A layer's part of the undo budget: UndoTileBudget / LayerCount().
    int64_t UndoTileShare() const { return UndoTileBudget / LayerCount(); }
    // The tiles the snapshots of all layers hold, each snapshot counted
    // whole (what the budget limits).
    int64_t UndoTileCount() const;
    // The distinct colour tiles of the picture (layers, snapshots and working
    // copies together, a shared tile counted once): the real tile memory.
    int64_t DistinctTileCount() const;

    // --- checkpoints ----------------------------------------------------------------
    // Saves the whole stack into the checkpoint, every grid sharing its
    // tiles, so that a record that fails half way can be taken back. Throws
    // std::bad_alloc when even that does not fit; the stack is unchanged
    // then.
    void SaveCheckpoint(TLayerStackCheckpoint& checkpoint) const;
    // Puts the saved stack back (the checkpoint then holds the failed state,
    // to be discarded). Never allocates.
    void RestoreCheckpoint(TLayerStackCheckpoint& checkpoint) noexcept;

    // --- merging (cannot be undone; callers then ClearAllUndo) ------------------------
    TVisibleSummary VisibleSummary() const;
    // All visible layers become one (the lowest of them), if there are at
    // least two and they share one mode; false and nothing changed
    // otherwise.
    bool CombineVisible();
    // The layer is composited into the layer below, which keeps its own
    // attributes; false for layer 0 or an index that names no layer.
    bool MergeDown(int index);

    // --- memory figures ------------------------------------------------------------------
    // The working copies' memory plus every layer's MemoryBytes.
    int64_t LayerMemory() const;
    // Every layer's UndoMemoryBytes.
    int64_t UndoMemory() const;

    // --- compositing -----------------------------------------------------------------------
    // Renders the canvas rectangle into the image (the canvas-sized composite
    // that the view shows): the paper colour, then every visible layer
    // bottom to top by its mode and opacity. With a stroke layer given
    // (>= 0), that layer is drawn from its working copy, which holds the
    // stroke in progress. Only tiles that exist inside the rectangle cost
    // work.
    void CompositeTo(TPixelBuffer& image, int x, int y, int width, int height,
                     int strokeLayer = -1);
    // The whole canvas with one layer drawn shifted by (dx, dy): the live
    // preview of moving a layer.
    void CompositeShiftedTo(TPixelBuffer& image, int layer, int dx, int dy);

private:
    // A new layer of the mode, sized to the canvas, in slot 0..23; and its
    // removal. Kept inside: a slot at or below FTop must always hold a layer.
    void CreateLayerAt(int slot, uint8_t mode);
    void FreeLayerAt(int slot);
    // Acquire, the edit, StoreBack, FinishEdit.
    template <class Edit>
    void editLayer(int index, Edit&& edit);
    // The edit on every visible layer, its thumbnail recomputed, then
    // ResetWorkingCopy of the active layer.
    template <class Edit>
    void editVisibleLayers(Edit&& edit);
    // The layer's working copy if a slot holds it, else none.
    TColourGrid* heldWorkingImage(int index);
    // Takes the layer out of its slot: the layers above move down one slot
    // with their undo rings, FTop shrinks, FActive stays in range. The working
    // copies are left alone: callers reset them.
    void removeSlot(int index);
    // Composites one grid's rectangle into the image by the mode; modes that
    // are never drawn, and opacity 0, do nothing.
    static void compositeGrid(const TColourGrid& grid, uint8_t mode, uint8_t opacity,
                              TPixelBuffer& image, int x, int y, int width, int height, int imageX,
                              int imageY);
    // Drops the layer's oldest undo steps beyond its share of the budget;
    // every layer's after the layer count grew or a layer was copied.
    void trimUndo(int index);
    void trimAllUndo();
    // The polygon forms' common part.
    void fillPolygonWith(int index, TSelections& selection, const TPixelPoint* points, int count,
                         bool useDefault, uint32_t colour);

    uint32_t FPaperColor = 0xFFFFFF;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FTop = 0;
    int32_t FActive = 0;
    TWorkingCopies FWorkingCopies;
    std::array<std::unique_ptr<TLayer>, MaxLayers> FLayers;
};

// The saved state of a layer stack (see TLayerStack::SaveCheckpoint).
class TLayerStackCheckpoint {
public:
    TLayerStackCheckpoint() = default;
    TLayerStackCheckpoint(const TLayerStackCheckpoint&) = delete;
    TLayerStackCheckpoint& operator=(const TLayerStackCheckpoint&) = delete;

    // Lets go of every tile, undo step and thumbnail the checkpoint shares
    // with the stack, keeping its layer objects for the next SaveCheckpoint;
    // a checkpoint kept from one record to the next thus holds no memory of
    // the picture's and makes no later write copy a tile. Only the shrunk
    // working copies allocate (a few bytes), and may throw std::bad_alloc.
    void Release();

private:
    friend class TLayerStack;
    uint32_t FPaperColor = 0xFFFFFF;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FTop = 0;
    int32_t FActive = 0;
    TWorkingCopies FWorkingCopies;
    std::array<std::unique_ptr<TLayer>, TLayerStack::MaxLayers> FLayers;
};
