#pragma once
// The tool state machine: which tool is chosen, which temporary modes the
// held modifier keys switch on, the shape being drawn and the drags in
// progress. One instance serves the whole program. It decides no pixel
// itself: a canvas window asks it, on every pointer and key event, whether a
// gesture starts, goes on or ends, and then calls the canvas API, which
// writes the records. The hand, rotate, move and brush-size drags follow the
// screen cursor once per update cycle.
//
// Modifiers: holding Space gives the hand, Alt the rotation, Ctrl+Alt the
// brush-size drag, Ctrl+Space zoom in and Ctrl+Alt+Space zoom out, so every
// tool can scroll, rotate and zoom without the tool being changed.
#include <array>
#include <cstdint>

#include "pixels/TileGrid.h"
#include "platform/KeyState.h"

class TCursorPosition;
class TPixelBuffer;
class TViewTransform;
class TViewWindow;

// The tools by their numbers, which are shown and stored. Circle, magic wand
// and freehand outline are numbered but nothing chooses them and they have
// no canvas action.
enum class TTool : uint8_t {
    ZoomIn = 0,
    ZoomOut = 1,
    Brush = 2,
    Rotate = 3,
    Hand = 4,
    Rectangle = 5,
    Circle = 6,
    Line = 7,
    Polygon = 8,
    MagicWand = 9,
    FreehandOutline = 10,
    Move = 11,
    Eyedropper = 12,
};

// The screen cursor slots the main window registers, by their numbers.
// Unchanged: leave the window's cursor as it is.
enum class TToolCursor : uint8_t {
    Unchanged = 0,
    ZoomIn = 5,      // "PLUS"
    ZoomOut = 6,     // "MINUS"
    Eyedropper = 7,  // "SPOIT"
    Brush = 8,       // "POINT2" or the user's cursor file
    Hand = 12,       // hand-point
    SizeAll = 13,
    Cross = 14,
};

// A hand, rotate, move or brush-size drag: off, switched on (by the tool or
// a held modifier) and waiting for a press, or following the cursor.
enum class TDragState : uint8_t { Idle = 0, Armed = 1, Dragging = 2 };

// One rubber-band edge in window-client coordinates.
struct TBandEdge {
    int32_t x1 = 0;
    int32_t y1 = 0;
    int32_t x2 = 0;
    int32_t y2 = 0;
};

class TToolModes {
public:
    // The palette picture: two columns of cells, six rows.
    static constexpr int PaletteWidth = 63;
    static constexpr int PaletteHeight = 151;
    // A polygon takes vertices while it has at most this many minus one, so
    // it never holds more than this.
    static constexpr int32_t MaxPolygonVertices = 10001;
    // Screen pixels of rotation drag per radian.
    static constexpr double RotatePixelsPerRadian = 150.0;
    // Brush sizes a size drag may give (dab radius in canvas pixels).
    static constexpr double MaxBrushSize = 200.0;
    static constexpr float SizeDragFallback = 0.1f;
    // Canvas pixels around the stale rubber band that are repainted.
    static constexpr int32_t BandMargin = 4;

    // Reads the keys and the cursor through these; both must outlive it.
    TToolModes(const TKeyState& keys, const TCursorPosition& cursor);
    TToolModes(const TToolModes&) = delete;
    TToolModes& operator=(const TToolModes&) = delete;

    // The keys the modes read, for callers that follow the same keys.
    const TKeyState& Keys() const { return FKeys; }

    // ---- Tool choice ----

    TTool Tool() const { return FTool; }
    // Chooses the persistent tool (keyboard): the shape is emptied and every
    // temporary mode and drag is switched off.
    void SetTool(TTool tool);
    // Rectangle and polygon: true fills with the brush colour, false erases.
    bool FillVariant() const { return FFill; }
    void SetFillVariant(bool fill) { FFill = fill; }
    // A click on the palette picture at (x, y): every temporary mode is
    // switched off, then the cell under the point chooses its tool. A click
    // between cells changes nothing else.
    void PaletteClick(int x, int y);
    // The palette cells that act as buttons: unrotate (the line cell), zoom
    // in and zoom out about the middle of the view.
    static bool HitUnrotateCell(int x, int y);
    static bool HitZoomInCell(int x, int y);
    static bool HitZoomOutCell(int x, int y);

    // ---- Temporary modes and cursor ----

    // Follows the held modifiers; called on every key press and release and
    // after every button release.
    void RefreshModifiers();
    // The cursor the canvas window should show now.
    TToolCursor Cursor() const;

    TDragState HandState() const { return FHandState; }
    TDragState RotateState() const { return FRotateState; }
    TDragState MoveState() const { return FMoveState; }
    TDragState SizeState() const { return FSizeState; }
    // The eyedropper chosen on the palette.
    bool PickMode() const { return FPickState; }
    bool ZoomInMode() const { return FZoomInState; }
    bool ZoomOutMode() const { return FZoomOutState; }

    // ---- Drags (screen coordinates) ----
    // The begin operations are called on a left press over the canvas in
    // this order: hand, rotate, size, then (unless the canvas replays) move.
    // Each starts only its own drag and says whether it did.

    bool BeginHand(int32_t x, int32_t y);
    bool BeginRotate(int32_t x, int32_t y);
    bool BeginSize(int32_t x, int32_t y, float brushWidth);
    bool BeginMove(int32_t x, int32_t y);

    // Once per update cycle. A hand drag takes the scroll positions and
    // moves them by the cursor's motion (or moves the rotation centre of a
    // rotated view); true while the drag runs, moved or not.
    bool DragHand(TViewTransform& view, int32_t& horizontalPosition, int32_t& verticalPosition);
    // Turns the view by the cursor's motion; a drag from an unrotated view
    // first takes the canvas point at the middle of the client area as the
    // centre, so the picture does not jump. True when it turned.
    bool DragRotate(TViewTransform& view, int32_t clientWidth, int32_t clientHeight);
    // The layer offset follows the cursor (from the press, in canvas
    // pixels); true when the cursor is away from the press.
    bool DragMove(const TViewTransform& view);
    int32_t MoveOffsetX() const { return FMoveOffset.x; }
    int32_t MoveOffsetY() const { return FMoveOffset.y; }
    // The brush size the drag asks for. `size` is 0.1 and the result false
    // when the drag gives a size outside 0..200 (the brush keeps its size).
    bool DragSize(const TViewTransform& view, float& size);

    // A dragging hand or rotation goes back to armed when its tool is the
    // persistent one, else off; true when it was dragging.
    bool EndHand();
    bool EndRotate();
    bool EndSize();
    // Ends a move drag: the shift in canvas pixels from the press to the
    // cursor now. The caller shifts the active layer through the canvas API
    // (which records it). False when no move was dragging.
    bool CommitMove(const TViewTransform& view, int32_t& dx, int32_t& dy);

    // ---- Shapes (canvas coordinates) ----
    // Each acts only for its own tool and while no tool modifier (Space,
    // Ctrl, Alt, X, M) is held; Shift does not count.

    bool AddPolygonPoint(int32_t x, int32_t y);
    bool BeginLine(int32_t x, int32_t y);
    bool BeginRect(int32_t x, int32_t y);
    // Right button: the last vertex goes; the last one gone empties the shape.
    void DropLastPoint();
    void ResetShape();
    // Double-click: false unless the polygon tool is chosen and no tool
    // modifier held. Fewer than three vertices empty the shape (still true,
    // so the window repaints without drawing); otherwise the shape is ready.
    bool ClosePolygon();
    bool IsLineTool() const { return FTool == TTool::Line; }
    bool IsRectTool() const { return FTool == TTool::Rectangle; }
    bool IsPolygonTool() const { return FTool == TTool::Polygon; }
    // A rectangle or line started (from its press), or a polygon closed.
    bool ShapeReady() const { return FShapeReady; }
    int32_t VertexCount() const { return FVertexCount; }
    const TPixelPoint* Vertices() const { return FVertices.data(); }

    // ---- Rubber band ----
    // Before the band is drawn at a new cursor position (window-client
    // coordinates), the canvas rectangle of the old band must be shown from
    // the picture again: the box around the cursor, the last vertex and the
    // cursor of the previous band, widened by BandMargin. False (nothing to
    // repaint, no band) when no shape is being drawn. Remembers the cursor.
    bool RubberBandStale(const TViewTransform& view, int32_t clientWidth, int32_t clientHeight,
                         int32_t cursorX, int32_t cursorY, TPixelRect& stale);
    // The band's edges for the cursor at (cursorX, cursorY) in window-client
    // coordinates: the rectangle's four, the line's one, the polygon's edges
    // between its vertices and from the last one to the cursor.
    int32_t BandEdgeCount() const;
    TBandEdge BandEdge(int32_t index, const TViewTransform& view, int32_t clientWidth,
                       int32_t clientHeight, int32_t cursorX, int32_t cursorY) const;
    // Draws the band into the window's screen buffer: each edge in black and
    // again in white one pixel beside it (below a flat edge, right of a steep
    // one), so it shows on any picture. Returns the client rectangle drawn
    // over (empty when there is no band).
    TPixelRect DrawRubberBand(TViewWindow& window, const TViewTransform& view, int32_t cursorX,
                              int32_t cursorY) const;

private:
    // None of Space, Ctrl, Shift, Alt, X, M is held.
    bool noModifierHeld() const;
    // None of Space, Ctrl, Alt, X, M is held (Shift is allowed).
    bool noToolModifierHeld() const;
    bool held(TKey key) const;
    void clearTemporaryModes();
    // A screen motion (dx, dy) to canvas pixels, through the view's rotation
    // and scale.
    static void screenToCanvasMotion(const TViewTransform& view, int32_t dx, int32_t dy,
                                     int32_t& cx, int32_t& cy);
    bool hasBand() const;

    const TKeyState& FKeys;
    const TCursorPosition& FCursor;

    TTool FTool = TTool::Brush;
    TPixelPoint FBandPoint;
    bool FFill = false;
    bool FPickState = false;
    TDragState FMoveState = TDragState::Idle;
    TDragState FSizeState = TDragState::Idle;
    TDragState FHandState = TDragState::Idle;
    TDragState FRotateState = TDragState::Idle;
    bool FZoomInState = false;
    bool FZoomOutState = false;
    TPixelPoint FHandStart;
    TPixelPoint FRotateStart;
    TPixelPoint FMoveStart;
    TPixelPoint FMoveOffset;
    float FSizeAtStart = 0;
    TPixelPoint FSizeStart;
    // One fixed buffer, so building a shape allocates nothing.
    std::array<TPixelPoint, MaxPolygonVertices> FVertices{};
    int32_t FVertexCount = 0;
    bool FShapeReady = false;
};
