#pragma once
// One open picture: the layer stack, the selection manager, the view
// transform and the surfaces that show the picture, and the one interpreter
// through which event records change it. Live drawing calls the stroke
// operations directly and writes the matching records itself; replay and the
// other members' records go through ApplyNextEvent.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "document/CanvasObserver.h"
#include "document/EventLog.h"
#include "layers/LayerStack.h"
#include "pixels/Surface.h"
#include "selection/Selections.h"
#include "view/ViewTransform.h"

class TStroke;

// A record's new layer worked out ahead, in slices, by a shared picture: a
// polygon's fill, or a whole-layer edit (an inversion, a flip, the half
// turn, an offset, a fill of the layer or of a large rectangle). It holds
// the layer's grid as it was when the work began, the grid as the record
// leaves it (for a polygon: filled through its coverage with the colour the
// record gives, opaque) and, for a polygon, that coverage. The interpreter
// takes the prepared grid instead of editing the layer again while the
// layer still holds exactly the tiles of `FBase` (and, for a polygon, the
// selection it makes holds exactly those of `FMask`); otherwise it edits
// as usual.
struct TPreparedLayer {
    uint16_t FKind = 0;
    int FLayer = -1;
    uint32_t FColour = 0;
    const TColourGrid* FBase = nullptr;
    const TColourGrid* FFilled = nullptr;
    const TMaskGrid* FMask = nullptr;
};

// Whether the document is one member's copy of a shared picture. A shared
// picture reads the records that change the layer structure or the whole
// picture without applying them.
enum class TNetMode : uint8_t { Offline = 0, Networked = 1 };

// Where ResizeCanvas puts the old picture on the new canvas: the nine places
// of a 3 x 3 grid, row by row from the top left. Any other value is the top
// left.
enum TCanvasAnchor : uint8_t {
    AnchorTopLeft = 0,
    AnchorTop = 1,
    AnchorTopRight = 2,
    AnchorLeft = 3,
    AnchorCentre = 4,
    AnchorRight = 5,
    AnchorBottomLeft = 6,
    AnchorBottom = 7,
    AnchorBottomRight = 8,
};

// What the last ApplyNextEvent did, for callers that need more than the
// continue flag (the replay driver, the command-line tool).
enum class TApplyStatus {
    Applied,     // a record or a stroke point was applied (or consumed in networking mode)
    Incomplete,  // the next record is not complete yet; nothing was consumed
    End,         // the end record was consumed
    Unassigned,  // an unassigned kind was met; the kind was consumed
    Refused,     // a canvas size outside 1..5000 was asked for; nothing was consumed
    OutOfRange,  // a record with a field out of range (TRecordCheck::OutOfRange) was
                 // met; nothing was consumed
};

class TDocument {
public:
    // Canvas sides a picture may have, and the number of layers it may hold.
    static constexpr int MaxCanvasSide = 5000;
    static constexpr int MaxLayers = 24;
    // The name of a picture that has never been saved under a name of its own.
    static constexpr const char* UntitledName = "NONAME";

    std::string FName;
    bool FNoExport = false;
    TNetMode FNetMode = TNetMode::Offline;
    bool FInitialised = false;  // InitCanvas has run
    // While set, the points of strokes only build the layers' working copies:
    // the composite, the preview and the window are not brought up to date
    // (no rectangle notices either), since no one looks at them until the
    // whole picture is composited afresh. A replay run to its end sets it.
    bool FDisplayDeferred = false;
    int32_t FLocalMember = 0;
    int32_t FMemberCount = 0;

    std::unique_ptr<TSurface> FComposite;      // canvas-sized composited picture
    std::unique_ptr<TSurface> FViewSurface;    // window-sized, for rotated or reduced views
    std::unique_ptr<TSurface> FPreviewScreen;  // preview window images, sized by it
    std::unique_ptr<TSurface> FPreviewClean;
    std::unique_ptr<TLayerStack> FLayers;     // none before InitCanvas
    std::unique_ptr<TSelections> FSelection;  // none before InitCanvas
    std::unique_ptr<TViewTransform> FView;

    // What changed since the canvas state last reported to its observer.
    TCanvasChanges FChanges;

    // Outcome of the last ApplyNextEvent.
    TApplyStatus FLastStatus = TApplyStatus::Applied;

    TDocument();
    virtual ~TDocument();
    TDocument(const TDocument&) = delete;
    TDocument& operator=(const TDocument&) = delete;

    // True for a canvas size the picture may have (1..5000 on each side).
    static bool CanvasSizeAllowed(int64_t width, int64_t height);

    // ---- Set-up and state ----
    // The size must be allowed (CanvasSizeAllowed); otherwise nothing changes
    // and the result is false.
    bool InitCanvas(const std::string& name, int width, int height);
    void SetNoExport(bool value) { FNoExport = value; }
    void SetNetMode(TNetMode value) { FNetMode = value; }
    void SetLocalMember(int32_t value) { FLocalMember = value; }
    void SetMemberCount(int32_t value) { FMemberCount = value; }
    int Width() const;   // canvas width, 0 before InitCanvas
    int Height() const;  // canvas height, 0 before InitCanvas
    int64_t MemoryUsage() const;

    // ---- Compositing and display ----
    void Recompose();
    void RecomposeRect(int x, int y, int w, int h);
    void RecomposeOffset(int layer, int dx, int dy);
    void RefreshPreviewRect(int x, int y, int w, int h);
    void RefreshPreview();
    // Shows a canvas rectangle of the composite in a window's screen buffer
    // (client-sized); nothing without a window.
    void PaintRect(TViewWindow* window, int x, int y, int w, int h);

    // ---- Strokes ----
    void BeginStroke(TStroke& brush, float x, float y, float pressure);
    void StrokeTo(TStroke& brush, TViewWindow* window, float x, float y, float pressure);
    TCanvasRect EndStroke(TStroke& brush, TViewWindow* window);
    void DrawLineStroke(TStroke& brush, TViewWindow* window, float x1, float y1, float x2,
                        float y2);
    // right and bottom are exclusive.
    void ShowStrokeRect(TViewWindow* window, TStroke& brush, int left, int top, int right,
                        int bottom);

    // ---- Whole-picture operations (sizes must be allowed; false otherwise) ----
    void ResizeSurfaces(int width, int height);
    bool ResizeCanvas(int width, int height, int anchor);
    bool ResampleCanvas(int width, int height);
    void RotateCanvas(bool clockwise);

    // ---- The interpreter ----
    // Applies at most one record of the log, or one point of a stroke record,
    // with `brush` as the member's brush. False when it met the end record, an
    // unassigned kind, a refused canvas size or a record with a field out of
    // range (FLastStatus tells which); true
    // otherwise, also when nothing could be applied yet. `kind` receives the
    // kind of every new record read; `refresh` is true when the caller must
    // recomposite and repaint the whole picture and update the layer window.
    // A NewCanvas, CanvasSize or CanvasResolution record asking (after the
    // log's scale) for a side outside 1..5000 is not applied: the error is
    // shown through the message sink and the record is left unread, so a
    // caller that cuts the log at its read cursor keeps only what was applied.
    // What a record changed is marked in FChanges.
    bool ApplyNextEvent(TEventLog& log, TStroke& brush, TViewWindow* window, int& kind,
                        bool& refresh);
    // Lends a record's prepared layer to the next record applied (see
    // TPreparedLayer); none takes it back. The caller keeps it alive meanwhile.
    void OfferPreparedLayer(const TPreparedLayer* prepared) { FOfferedLayer = prepared; }

    // ---- Compositing a band at a time ----
    // While FComposeDeferred is set, a record that changes a rectangle or the
    // whole picture does not composite it at once: the tile rows it covers
    // are marked stale, and ComposeStaleBand brings them up to date one band
    // of a tile row at a time, so that a shared picture spreads the work of
    // showing a whole-layer edit over several update cycles. Strokes always
    // show their own rectangles at once.
    bool FComposeDeferred = false;
    // Marks the canvas rectangle to be composited again.
    void MarkStale(int x, int y, int w, int h);
    bool HasStaleRows() const { return FStaleRows > 0; }
    // Composites and shows the first stale band (in the window, when given);
    // false when none was left.
    bool ComposeStaleBand(TViewWindow* window);

private:
    // One record for its handler: the log with its cursor at the payload.
    struct TRecordStep {
        TEventLog& FLog;
        TStroke& FBrush;
        TViewWindow* FWindow;
        uint16_t FKind;
        bool& FRefresh;
    };

    bool strokeLayerValid(const TStroke& brush) const;
    void reportCanvasTooLarge(int width, int height);
    // True when a record that sets the canvas size asks for one that is not
    // allowed; the cursor is left at the payload.
    bool canvasSizeRefused(TEventLog& log);
    // The record boundary around one call of the interpreter proper
    // (`apply`): a record is applied whole or not at all. When an allocation
    // fails anywhere in it, the layer stack goes back to the checkpoint saved
    // before the record (a point inside a stroke draws only into the stroke's
    // working copy, which is discarded with the rest of the stroke); the
    // log's cursor is left where the program goes on (before the record, past
    // it on a shared picture, past the rest of a stroke); the surfaces and
    // the display are put right as far as memory allows; the user is told;
    // and the call returns false with TApplyStatus::Refused and a refresh.
    // No failed allocation escapes it. Between records the checkpoint holds
    // no tiles of the picture.
    template <class Apply>
    bool applyWithinRecordBoundary(TEventLog& log, TStroke& brush, int& kind, bool& refresh,
                                   Apply&& apply);

    // The handlers of the record groups (see TRecordGroup). Each applies one
    // record and marks in FChanges what it changed.
    void applyStroke(TRecordStep& step);
    void applyLayerStructure(TRecordStep& step);
    void applyLayerAttributes(TRecordStep& step);
    void applyLayerPixels(TRecordStep& step);
    void applySelection(TRecordStep& step);
    void applyCanvas(TRecordStep& step);

    // An edit of one layer's rectangle: its undo step, the edit, the
    // rectangle recomposited and shown, the layer's new thumbnail.
    template <class Edit>
    void editLayerRect(TRecordStep& step, int layer, const TPixelRect& rect, Edit&& edit);
    // The same for an edit of the whole layer, which the caller repaints.
    template <class Edit>
    void editWholeLayer(TRecordStep& step, int layer, Edit&& edit);
    void editWholeLayer(TRecordStep& step, int layer, void (TLayerStack::*edit)(int));
    void showRect(TViewWindow* window, const TPixelRect& rect);
    // Every layer's thumbnail, or every visible layer's, changed.
    void markThumbnails(bool visibleOnly);
    // The canvas took a new size (or orientation): every layer and the
    // selection slots were resized with it.
    void markCanvasResized();

    // The layer stack as it was before the record being applied, kept from
    // one record to the next (released in between) so that saving it costs
    // no new layer objects each time.
    std::unique_ptr<TLayerStackCheckpoint> FCheckpoint;
    const TPreparedLayer* FOfferedLayer = nullptr;
    // The fill of a polygon record through the selection it made: the
    // offered fill where it still holds, else the layer stack's own.
    void fillPolygonLayer(int layer, const TSelectSlot& slot, uint32_t colour);
    // The record of `kind` on `layer` takes the offered layer, when it was
    // prepared for it and the layer still holds the tiles it was prepared
    // from: the steps of the layer stack's edit of one layer (Acquire, the
    // edit, StoreBack, FinishEdit), the edit being the prepared grid's tiles
    // taken over. False (nothing done) otherwise; the offer is used up.
    bool takePreparedLayer(uint16_t kind, int layer);
    // The stale part of each tile row: columns [left, right) of the canvas
    // (empty when right <= left), and how many rows are stale.
    std::array<int32_t, kTileSlotsPerSide> FStaleLeft{};
    std::array<int32_t, kTileSlotsPerSide> FStaleRight{};
    int32_t FStaleRows = 0;
    void clearStale();
};
