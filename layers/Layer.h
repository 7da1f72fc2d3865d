#pragma once
// One layer of a picture: a canvas-sized colour grid with its visibility,
// opacity and blend mode, a small thumbnail for the layer list, and an undo
// ring of eight snapshots.
//
// Every edit of a layer's pixels goes through the layer stack (TLayerStack),
// which takes the undo snapshot first and refreshes the thumbnail after; the
// pixel edits here change FGrid only. A refresh only marks the thumbnail
// pixels it covers; they are computed from the grid when the thumbnail is
// next read, so that edits nobody looks at between them (a replay, a burst of
// records from other members) cost no thumbnail work. Since every edit is
// followed by its refresh, a marked pixel computed late comes out as it
// would have then.
#include <array>
#include <cstdint>
#include <memory>

#include "pixels/ColourGrid.h"
#include "pixels/PixelBuffer.h"

struct TSelectSlot;

// How a layer is blended onto the layers below it. Records and files carry
// the mode as one byte, and a layer keeps whatever byte it was given, so
// operations take the mode as uint8_t; these are the values that mean
// something. A hidden-mode layer (and any other value) is carried with its
// value but never drawn; it still merges and combines like any other, adding
// nothing.
enum TLayerMode : uint8_t {
    LayerModeMultiply = 0,  // the standard layer; blank = white
    LayerModeAdd = 1,       // blank = black
    LayerModeSubtract = 2,  // blank = black
    LayerModeHidden = 3,    // carried, never drawn
};

// The part of the rectangle (x, y, width, height) that lies on a
// canvasWidth x canvasHeight canvas, computed in 64 bits so that rectangles
// from records of any size cannot overflow. An empty result keeps the
// clamped corner and has size 0 x 0.
TPixelRect ClipToCanvas(int64_t x, int64_t y, int64_t width, int64_t height, int canvasWidth,
                        int canvasHeight);

class TLayer {
public:
    // The undo ring's length; a power of two, so ring indices wrap by masking.
    static constexpr int UndoSteps = 8;
    static_assert((UndoSteps & (UndoSteps - 1)) == 0);
    // The long side of the thumbnail in the layer list.
    static constexpr int ThumbnailSide = 46;
    // The side of a snapshot grid that holds no step.
    static constexpr int EmptySnapshotSide = 4;

    // Visible, opacity 255, the given mode; grid, thumbnail and the eight
    // snapshot grids are created with the mode's default colour; the undo
    // ring is empty. The size is set afterwards with SetSize.
    explicit TLayer(uint8_t mode);
    virtual ~TLayer();
    TLayer(const TLayer&) = delete;
    TLayer& operator=(const TLayer&) = delete;

    // The grid's SetSize (content lost), ResizeThumbnail, ClearUndo.
    void SetSize(int width, int height);
    int Width() const;
    int Height() const;

    // --- attributes -------------------------------------------------------
    bool Visible() const { return FVisible != 0; }
    void SetVisible(bool visible) { FVisible = visible ? 1 : 0; }
    uint8_t Opacity() const { return FOpacity; }
    void SetOpacity(uint8_t opacity) { FOpacity = opacity; }
    uint8_t Mode() const { return FMode; }
    // Converts the layer to the new mode keeping every pixel: blank areas
    // become real tiles in the old default colour, then the grid takes the
    // new default and blank tiles of it are freed again. Existing snapshots
    // keep their own default colours.
    void SetMode(uint8_t mode);
    // The neutral colour of the mode: 0xFFFFFF for multiply, 0x000000 for
    // every other value.
    uint32_t DefaultColor() const { return DefaultColorOf(FMode); }
    static uint32_t DefaultColorOf(uint8_t mode) {
        return mode == LayerModeMultiply ? 0xFFFFFFu : 0x000000u;
    }
    // True for the modes that compositing draws: multiply, add, subtract.
    static bool IsDrawnMode(uint8_t mode) { return mode <= LayerModeSubtract; }

    TColourGrid& Grid() { return FGrid; }
    const TColourGrid& Grid() const { return FGrid; }
    // The thumbnail with every pixel marked by a refresh brought up to date.
    // The writable form is the layer's own buffer (never one shared with a
    // copy of the layer).
    TPixelBuffer& Thumbnail();
    const TPixelBuffer& Thumbnail() const;

    // --- pixel edits (FGrid only) ------------------------------------------
    // Frees every tile and fills the thumbnail with the default colour.
    void Clear();
    // Colour OR 0xFF000000 over the whole layer when the slot is empty,
    // otherwise through the slot's mask over the whole canvas.
    void FillSelection(const TSelectSlot& selection, uint32_t colour);
    // FillRect with (colour AND 0xFFFFFF) OR 0xFF000000, clipped to the canvas.
    void FillRectColor(int x, int y, int width, int height, uint32_t colour);
    // FillRect with the default colour OR 0xFF000000, clipped to the canvas.
    void ClearRect(int x, int y, int width, int height);
    // Moves the pixels by (dx, dy): parts moved off the canvas are lost,
    // uncovered parts show the default colour.
    void OffsetLayer(int dx, int dy);
    void FlipHorizontal();
    void FlipVertical();
    // Bitwise NOT of every pixel (the blank areas too).
    void Negate();
    void Rotate180();
    // This layer becomes a copy of the other: pixels, thumbnail, opacity,
    // visibility, mode and the whole undo ring. The thumbnail is shared with
    // the other until either side changes it.
    void AssignFrom(const TLayer& other);
    // Lets go of every tile, snapshot and thumbnail shared with other layers,
    // keeping the layer's own allocations for a later AssignFrom: what a
    // kept copy (a checkpoint between records) does when it is no longer
    // needed, so that it holds no memory of the picture's.
    void ReleaseShared();

    // --- undo --------------------------------------------------------------
    // Empties every snapshot grid (EmptySnapshotSide square, no tiles) and the
    // ring.
    void ClearUndo();
    // Saves the whole layer as the newest step; with eight steps held the
    // oldest is overwritten.
    void PushUndo();
    // Saves the rectangle (clipped to the canvas) as the newest step. A
    // rectangle wholly outside the canvas still takes a step (an empty one),
    // so the ring stays in step with the edits that follow.
    void PushUndoRect(int x, int y, int width, int height);
    // Restores the newest step into the layer and, when given, into the
    // layer's working copy, and returns the restored rectangle. The caller
    // checks UndoCount() >= 1 first; with no step nothing happens and the
    // empty rectangle is returned.
    TPixelRect PopUndo(TColourGrid* workingGrid);
    int UndoCount() const { return FUndoCount; }
    int UndoTop() const { return FUndoTop; }
    // The snapshot grid and origin at a ring index 0..7 (an empty
    // EmptySnapshotSide square for an index that holds no step).
    const TColourGrid& UndoSnapshot(int ringIndex) const {
        const auto& step = FUndo[ringIndex & (UndoSteps - 1)];
        return step ? *step : FEmptySnapshot;
    }
    TPixelRect UndoRect(int ringIndex) const;
    // Tiles held by the snapshots, counted per snapshot whether or not they
    // are shared with the layer or with each other: the figure the undo
    // budget limits. It depends only on the steps taken, never on how much
    // sharing happened, so it is the same on every machine.
    int64_t UndoTileCount() const;
    // Drops the oldest steps (the newest too, if need be) until the
    // snapshots hold at most maxTiles tiles; returns the number dropped.
    int TrimUndo(int64_t maxTiles);

    // --- thumbnail -----------------------------------------------------------
    // 46 pixels on the long side with the canvas's aspect; filled white (the
    // fill is done when the thumbnail is next read).
    void ResizeThumbnail();
    // UpdateThumbnailRect over the whole canvas.
    void UpdateThumbnail();
    // Marks the thumbnail pixels over the canvas rectangle, with a margin of
    // about one thumbnail pixel, to be recomputed from the grid when the
    // thumbnail is next read.
    void UpdateThumbnailRect(int x, int y, int width, int height);

    // --- memory figures --------------------------------------------------------
    // Tile memory of the grid plus the thumbnail's pixels.
    int64_t MemoryBytes() const;
    // Tile memory of the eight snapshots.
    int64_t UndoMemoryBytes() const;

private:
    TColourGrid FGrid;
    uint8_t FVisible = 1;
    uint8_t FOpacity = 255;
    uint8_t FMode = LayerModeMultiply;
    // Brings the thumbnail up to date: the pending fill, then the marked
    // pixels. The const readers call it too, which is why the thumbnail's
    // state is mutable.
    void refreshThumbnail() const;
    // Makes FThumbnail the layer's own buffer of the thumbnail's size; with
    // keepPixels false its pixels are left for the caller to fill whole.
    void ownThumbnail(bool keepPixels) const;
    // None until the thumbnail is first read; shared with the copies of the
    // layer (checkpoints, duplicates) until one of them writes to it.
    mutable std::shared_ptr<TPixelBuffer> FThumbnail;
    int32_t FThumbnailWidth = 4;
    int32_t FThumbnailHeight = 4;
    // A fill of the whole thumbnail not done yet (ResizeThumbnail, Clear);
    // marks made after it are computed after it.
    mutable bool FThumbnailFillPending = true;
    uint32_t FThumbnailFill = 0xFF000000u;
    // A thumbnail is at most ThumbnailSide + 1 pixels on either side; bit x
    // of FThumbnailMarks[y] marks pixel (x, y) for recomputing.
    static_assert(ThumbnailSide + 1 <= 64);
    mutable std::array<uint64_t, ThumbnailSide + 1> FThumbnailMarks{};
    mutable bool FThumbnailMarked = false;
    int32_t FUndoTop = 0;
    int32_t FUndoCount = 0;
    // The snapshots, none for a ring index that holds no step. A snapshot
    // never changes once taken, so layer copies and checkpoints share it
    // whole, and it shares its unchanged tiles with the layer.
    std::array<std::shared_ptr<const TColourGrid>, UndoSteps> FUndo;
    // TileCount of each snapshot, kept with it so that the budget needs no
    // walk over the slot tables.
    std::array<int32_t, UndoSteps> FUndoTiles{};
    // What UndoSnapshot shows for a ring index without a step.
    TColourGrid FEmptySnapshot;
    struct TUndoOrigin {
        int32_t FX = 0;
        int32_t FY = 0;
    };
    // Canvas position of each snapshot's corner; the size is the grid's.
    std::array<TUndoOrigin, UndoSteps> FUndoOrigin;
};
