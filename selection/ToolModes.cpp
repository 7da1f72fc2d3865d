/*
 * Keeps the persistent tool in FTool and lays temporary modes, switched on by held keys or palette
 * cells, over it. A drag stores its press point in a Begin method, reads the live cursor in its
 * Drag method, and goes back to Armed or Idle when it ends; the Drag and End methods and
 * CommitMove return false unless their drag is Dragging. Line, rectangle and polygon share one
 * vertex buffer and count, and the rubber band is worked out from these and the cursor.
 * RubberBandStale has to run before the band is drawn at a new cursor position, because it
 * remembers that position for the next repaint.
 */
#include "selection/ToolModes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "pixels/Surface.h"
#include "platform/CursorPosition.h"
#include "view/ViewTransform.h"

namespace {

// A palette cell as the hit-test sees it (both ends included).
struct TCellArea {
    int left;
    int right;
    int top;
    int bottom;
    bool Contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// The columns meet without a gap: x = 31 is still left and x = 32 already right. x = 0 belongs to
// no cell.
constexpr int kLeftColumnFirst = 1;
constexpr int kLeftColumnLast = 31;
constexpr int kRightColumnFirst = 32;
constexpr int kRightColumnLast = 62;

constexpr TCellArea cell(bool right, int top, int bottom) {
    return right ? TCellArea{kRightColumnFirst, kRightColumnLast, top, bottom}
                 : TCellArea{kLeftColumnFirst, kLeftColumnLast, top, bottom};
}

// Rows 50, 75, 100 and 125 lie between cells and hit nothing. The brush cell is one row taller at
// both ends than the move cell beside it, so y = 0 and y = 25 hit only on the left. No two areas
// overlap, so a point chooses at most one cell.
constexpr TCellArea kBrushCell = cell(false, 0, 25);
constexpr TCellArea kMoveCell = cell(true, 1, 24);
constexpr TCellArea kEyedropperCell = cell(false, 26, 49);
constexpr TCellArea kLineCell = cell(true, 26, 49);
constexpr TCellArea kFillRectCell = cell(false, 51, 74);
constexpr TCellArea kEraseRectCell = cell(true, 51, 74);
constexpr TCellArea kFillPolygonCell = cell(false, 76, 99);
constexpr TCellArea kErasePolygonCell = cell(true, 76, 99);
constexpr TCellArea kHandCell = cell(false, 101, 124);
constexpr TCellArea kRotateCell = cell(true, 101, 124);
constexpr TCellArea kZoomInCell = cell(false, 126, 149);
constexpr TCellArea kZoomOutCell = cell(true, 126, 149);

constexpr uint32_t kBandDark = 0xFF000000u;
constexpr uint32_t kBandLight = 0xFFFFFFFFu;

}  // namespace

TToolModes::TToolModes(const TKeyState& keys, const TCursorPosition& cursor)
    : FKeys(keys), FCursor(cursor) {}

bool TToolModes::held(TKey key) const {
    return FKeys.Held(key);
}

bool TToolModes::noModifierHeld() const {
    // Shift counts here but not in noToolModifierHeld, so holding Shift still lets shapes and
    // moves start while it keeps RefreshModifiers from switching modes off.
    return noToolModifierHeld() && !held(TKey::Shift);
}

bool TToolModes::noToolModifierHeld() const {
    return !held(TKey::Space) && !held(TKey::Ctrl) && !held(TKey::Alt) && !held(TKey::X) &&
           !held(TKey::M);
}

void TToolModes::clearTemporaryModes() {
    // Drags in progress are dropped too, not finished: a later EndHand or CommitMove finds no
    // Dragging state and returns false.
    FHandState = TDragState::Idle;
    FRotateState = TDragState::Idle;
    FPickState = false;
    FMoveState = TDragState::Idle;
    FZoomInState = false;
    FZoomOutState = false;
    FSizeState = TDragState::Idle;
}

// ---- Tool choice ----

void TToolModes::SetTool(TTool tool) {
    FTool = tool;
    FShapeReady = false;
    FVertexCount = 0;
    // Nothing is armed for the new tool. Hand, rotate and move still start, because their Begin
    // methods accept the chosen tool as well as the Armed state.
    clearTemporaryModes();
}

void TToolModes::PaletteClick(int x, int y) {
    // Has to come before the cell tests, since the move, eyedropper, hand and rotate cells switch
    // on their own mode below. The zoom cells are not tested here: they leave FTool alone, and
    // callers ask for them through HitZoomInCell and HitZoomOutCell.
    clearTemporaryModes();
    if (kBrushCell.Contains(x, y)) FTool = TTool::Brush;
    if (kMoveCell.Contains(x, y)) {
        FTool = TTool::Move;
        FMoveState = TDragState::Armed;
    }
    if (kEyedropperCell.Contains(x, y)) {
        FTool = TTool::Eyedropper;
        FPickState = true;
    }
    if (kLineCell.Contains(x, y)) FTool = TTool::Line;
    if (kFillRectCell.Contains(x, y)) {
        FTool = TTool::Rectangle;
        FFill = true;
    }
    if (kEraseRectCell.Contains(x, y)) {
        FTool = TTool::Rectangle;
        FFill = false;
    }
    if (kFillPolygonCell.Contains(x, y)) {
        FTool = TTool::Polygon;
        FFill = true;
    }
    if (kErasePolygonCell.Contains(x, y)) {
        FTool = TTool::Polygon;
        FFill = false;
    }
    if (kHandCell.Contains(x, y)) {
        FTool = TTool::Hand;
        FHandState = TDragState::Armed;
    }
    if (kRotateCell.Contains(x, y)) {
        FTool = TTool::Rotate;
        FRotateState = TDragState::Armed;
    }
}

bool TToolModes::HitUnrotateCell(int x, int y) {
    // The same area also chooses the line tool in PaletteClick, so the caller decides which
    // meaning a click has.
    return kLineCell.Contains(x, y);
}

bool TToolModes::HitZoomInCell(int x, int y) {
    return kZoomInCell.Contains(x, y);
}

bool TToolModes::HitZoomOutCell(int x, int y) {
    return kZoomOutCell.Contains(x, y);
}

// ---- Temporary modes and cursor ----

void TToolModes::RefreshModifiers() {
    // Modes end only when the last modifier is up; letting go of one key of a combination leaves
    // them on. A mode that belongs to the persistent tool survives. For example, with the brush
    // chosen, releasing Space turns the hand off even in the middle of a drag, while with the hand
    // tool it stays.
    if (noModifierHeld()) {
        // No tool stands for the size drag, so it has no exception like the ones below.
        FSizeState = TDragState::Idle;
        if (FTool != TTool::Hand) FHandState = TDragState::Idle;
        if (FTool != TTool::Rotate) FRotateState = TDragState::Idle;
        if (FTool != TTool::Eyedropper) FPickState = false;
        if (FTool != TTool::Move) FMoveState = TDragState::Idle;
        if (FTool != TTool::ZoomIn) FZoomInState = false;
        if (FTool != TTool::ZoomOut) FZoomOutState = false;
    }
    const bool ctrl = held(TKey::Ctrl);
    const bool alt = held(TKey::Alt);
    const bool space = held(TKey::Space);
    // The order of the tests matters: combinations come before single keys, so Ctrl+Space does not
    // also arm the hand. The Idle tests in the later branches keep a repeated key event from
    // throwing a running drag back to Armed.
    if (ctrl && space) {
        FZoomInState = true;
        // Zoom in stays set as well; Cursor tests zoom out last, so that is the one shown.
        if (alt) FZoomOutState = true;
    } else if (ctrl && FSizeState == TDragState::Idle) {
        if (alt) FSizeState = TDragState::Armed;
    } else if (alt && FRotateState == TDragState::Idle) {
        // With Ctrl+Alt held and the size drag already armed, control reaches this branch on the
        // next key event. The Ctrl test then keeps the rotation from being armed too.
        if (!ctrl) FRotateState = TDragState::Armed;
    } else if (space && FHandState == TDragState::Idle) {
        FHandState = TDragState::Armed;
    }
}

TToolCursor TToolModes::Cursor() const {
    TToolCursor cursor = TToolCursor::Unchanged;
    switch (FTool) {
        case TTool::ZoomIn:
            cursor = TToolCursor::ZoomIn;
            break;
        case TTool::ZoomOut:
            cursor = TToolCursor::ZoomOut;
            break;
        case TTool::Brush:
            cursor = TToolCursor::Brush;
            break;
        case TTool::Rotate:
        case TTool::Hand:
            cursor = TToolCursor::Hand;
            break;
        case TTool::Circle:
            // Leaves Unchanged, so the window keeps its cursor unless a temporary mode below
            // replaces it.
            break;
        case TTool::Rectangle:
        case TTool::Line:
        case TTool::Polygon:
        case TTool::MagicWand:
        case TTool::FreehandOutline:
            cursor = TToolCursor::Cross;
            break;
        case TTool::Move:
            cursor = TToolCursor::SizeAll;
            break;
        case TTool::Eyedropper:
            cursor = TToolCursor::Eyedropper;
            break;
    }
    // The last mode that applies wins.
    if (FPickState) cursor = TToolCursor::Eyedropper;
    if (FMoveState != TDragState::Idle) cursor = TToolCursor::SizeAll;
    if (FHandState != TDragState::Idle) cursor = TToolCursor::Hand;
    if (FRotateState != TDragState::Idle) cursor = TToolCursor::Hand;
    if (FSizeState != TDragState::Idle) cursor = TToolCursor::Cross;
    if (FZoomInState) cursor = TToolCursor::ZoomIn;
    if (FZoomOutState) cursor = TToolCursor::ZoomOut;
    return cursor;
}

// ---- Drags ----

bool TToolModes::BeginHand(int32_t x, int32_t y) {
    // The hand is asked first on a press, so refusing while Alt is held lets the press pass on to
    // the other drags.
    if ((FTool != TTool::Hand && FHandState != TDragState::Armed) || held(TKey::Alt)) return false;
    FHandStart = {x, y};
    FHandState = TDragState::Dragging;
    return true;
}

bool TToolModes::BeginRotate(int32_t x, int32_t y) {
    if (FTool != TTool::Rotate && FRotateState != TDragState::Armed) return false;
    // If Alt goes down before Ctrl, both rotation and size are Armed. Refusing here hands that
    // press to BeginSize.
    if (held(TKey::Ctrl) || held(TKey::Space)) return false;
    FRotateStart = {x, y};
    FRotateState = TDragState::Dragging;
    return true;
}

bool TToolModes::BeginSize(int32_t x, int32_t y, float brushWidth) {
    // Only the Armed state counts, since no tool starts this drag. In this state machine that
    // means Ctrl+Alt was held without Space.
    if (FSizeState != TDragState::Armed) return false;
    FSizeStart = {x, y};
    FSizeAtStart = brushWidth;
    FSizeState = TDragState::Dragging;
    return true;
}

bool TToolModes::BeginMove(int32_t x, int32_t y) {
    if (!noToolModifierHeld()) return false;
    if (FTool != TTool::Move && FMoveState != TDragState::Armed) return false;
    if (FHandState != TDragState::Idle || FRotateState != TDragState::Idle) return false;
    FMoveStart = {x, y};
    // Cleared so that the offset getters do not report the previous drag before the first
    // DragMove.
    FMoveOffset = {0, 0};
    FMoveState = TDragState::Dragging;
    return true;
}

void TToolModes::screenToCanvasMotion(const TViewTransform& view, int32_t dx, int32_t dy,
                                      int32_t& cx, int32_t& cy) {
    // Rotates the motion by the view's angle, then divides by its scale, which must not be 0. No
    // centre or scroll position is needed because this is a difference, not a point. The casts cut
    // towards zero: unrotated at scale 2, a motion of 5 gives 2 and one of -5 gives -2.
    const double angle = view.FAngle;
    const double scale = view.Scale();
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    cx = static_cast<int32_t>((c * dx - s * dy) / scale);
    cy = static_cast<int32_t>((s * dx + c * dy) / scale);
}

bool TToolModes::DragHand(TViewTransform& view, int32_t& horizontalPosition,
                          int32_t& verticalPosition) {
    // While Alt or Ctrl pauses the drag, FHandStart stays put, so the motion made meanwhile is
    // applied in one step when the key is released.
    if (FHandState != TDragState::Dragging || held(TKey::Alt) || held(TKey::Ctrl)) return false;
    TPixelPoint now;
    FCursor.Position(now.x, now.y);
    if (now != FHandStart) {
        const int32_t dx = now.x - FHandStart.x;
        const int32_t dy = now.y - FHandStart.y;
        if (!view.IsRotated()) {
            // The scroll position moves against the cursor, so the picture moves with it.
            horizontalPosition -= dx;
            verticalPosition -= dy;
        } else {
            const double scale = view.Scale();
            view.PanRotated(static_cast<float>(dx / scale), static_cast<float>(dy / scale));
        }
        // Each call applies only the motion since the last one, so the start has to follow the
        // cursor or the same motion would be added again.
        FHandStart = now;
    }
    return true;
}

bool TToolModes::DragRotate(TViewTransform& view, int32_t clientWidth, int32_t clientHeight) {
    if (FRotateState != TDragState::Dragging) return false;
    TPixelPoint now;
    FCursor.Position(now.x, now.y);
    if (now == FRotateStart) return false;
    // Must happen before SetAngle, while ViewCentre still describes the unrotated view.
    if (!view.IsRotated()) {
        int32_t centreX = 0;
        int32_t centreY = 0;
        view.ViewCentre(clientWidth, clientHeight, centreX, centreY);
        view.SetCentre(static_cast<float>(centreX), static_cast<float>(centreY));
    }
    const double dx = now.x - FRotateStart.x;
    const double dy = now.y - FRotateStart.y;
    // The length of the motion gives the size of the turn and the sign of dx its direction; a
    // purely vertical motion counts as leftward. For example, dx = -30 and dy = 40 give a distance
    // of 50, so the angle grows by 50 / 150, about 0.33 radians.
    const int32_t distance = static_cast<int32_t>(std::sqrt(dx * dx + dy * dy));
    const double turn = distance / RotatePixelsPerRadian;
    view.SetAngle(static_cast<float>(dx <= 0 ? view.FAngle + turn : view.FAngle - turn));
    FRotateStart = now;
    return true;
}

bool TToolModes::DragMove(const TViewTransform& view) {
    if (FMoveState != TDragState::Dragging) return false;
    TPixelPoint now;
    FCursor.Position(now.x, now.y);
    if (now == FMoveStart) return false;
    // Measured from the press each time, and FMoveStart is not advanced, so the rounding to whole
    // canvas pixels does not add up over the drag.
    screenToCanvasMotion(view, now.x - FMoveStart.x, now.y - FMoveStart.y, FMoveOffset.x,
                         FMoveOffset.y);
    return true;
}

bool TToolModes::DragSize(const TViewTransform& view, float& size) {
    if (FSizeState != TDragState::Dragging || held(TKey::Space)) return false;
    TPixelPoint now;
    FCursor.Position(now.x, now.y);
    if (now == FSizeStart) return false;
    // Half the horizontal motion in canvas pixels is added to the size at the press. At scale 2,
    // dragging 40 to the right from size 10 gives 40 / 2 / 2 + 10 = 20; dragging left shrinks it.
    // Vertical motion has no effect.
    const double wanted = (now.x - FSizeStart.x) / static_cast<double>(view.Scale()) / 2 +
                          static_cast<double>(FSizeAtStart);
    // Written before the range test, so a refused size still leaves the fallback in the output.
    // The earlier returns leave it untouched.
    size = SizeDragFallback;
    if (wanted < 0 || wanted > MaxBrushSize) return false;
    size = static_cast<float>(wanted);
    return true;
}

bool TToolModes::EndHand() {
    if (FHandState != TDragState::Dragging) return false;
    // A hand borrowed with a key becomes Idle even if the key is still down; the RefreshModifiers
    // call after the button release arms it again.
    FHandState = FTool == TTool::Hand ? TDragState::Armed : TDragState::Idle;
    return true;
}

bool TToolModes::EndRotate() {
    if (FRotateState != TDragState::Dragging) return false;
    FRotateState = FTool == TTool::Rotate ? TDragState::Armed : TDragState::Idle;
    return true;
}

bool TToolModes::EndSize() {
    if (FSizeState != TDragState::Dragging) return false;
    FSizeState = TDragState::Idle;
    return true;
}

bool TToolModes::CommitMove(const TViewTransform& view, int32_t& dx, int32_t& dy) {
    if (FMoveState != TDragState::Dragging) return false;
    FMoveState = FTool == TTool::Move ? TDragState::Armed : TDragState::Idle;
    // Reads the cursor again instead of using FMoveOffset, so motion since the last DragMove is
    // included. A press without motion still returns true, with a shift of 0, 0.
    TPixelPoint now;
    FCursor.Position(now.x, now.y);
    screenToCanvasMotion(view, now.x - FMoveStart.x, now.y - FMoveStart.y, dx, dy);
    FMoveOffset = {0, 0};
    return true;
}

// ---- Shapes ----

bool TToolModes::AddPolygonPoint(int32_t x, int32_t y) {
    if (!noToolModifierHeld() || FTool != TTool::Polygon) return false;
    // A count of 10000 still accepts a point, which fills the last element, index 10000; the next
    // point is refused and the shape stays as it was.
    if (FVertexCount >= MaxPolygonVertices) return false;
    // A further point reopens a polygon that was already closed.
    FShapeReady = false;
    // With no earlier band, the first vertex stands in for the previous cursor, so the first stale
    // box does not stretch to a point left over from another shape.
    if (FVertexCount == 0) FBandPoint = {x, y};
    FVertices[FVertexCount++] = {x, y};
    return true;
}

bool TToolModes::BeginLine(int32_t x, int32_t y) {
    if (!noToolModifierHeld() || FTool != TTool::Line) return false;
    FShapeReady = true;
    if (FVertexCount == 0) FBandPoint = {x, y};
    // Only the start is stored, and a new press replaces it. The other end is the cursor, which
    // the band methods take as an argument.
    FVertices[0] = {x, y};
    FVertexCount = 1;
    return true;
}

bool TToolModes::BeginRect(int32_t x, int32_t y) {
    if (!noToolModifierHeld() || FTool != TTool::Rectangle) return false;
    FShapeReady = true;
    if (FVertexCount == 0) FBandPoint = {x, y};
    FVertices[0] = {x, y};
    FVertexCount = 1;
    return true;
}

void TToolModes::DropLastPoint() {
    // The count may already be 0, so it is brought back from -1 below.
    --FVertexCount;
    if (FVertexCount <= 0) {
        FVertexCount = 0;
        FShapeReady = false;
    }
}

void TToolModes::ResetShape() {
    FShapeReady = false;
    FVertexCount = 0;
}

bool TToolModes::ClosePolygon() {
    if (!noToolModifierHeld() || FTool != TTool::Polygon) return false;
    if (FVertexCount < 3)
        ResetShape();
    else
        FShapeReady = true;
    return true;
}

// ---- Rubber band ----

bool TToolModes::hasBand() const {
    const bool shapeTool =
        FTool == TTool::Rectangle || FTool == TTool::Line || FTool == TTool::Polygon;
    // The count test also protects the callers that read FVertices[FVertexCount - 1]. FShapeReady
    // plays no part, because a polygon still being built has a band too.
    return shapeTool && FVertexCount > 0;
}

bool TToolModes::RubberBandStale(const TViewTransform& view, int32_t clientWidth,
                                 int32_t clientHeight, int32_t cursorX, int32_t cursorY,
                                 TPixelRect& stale) {
    if (!hasBand()) return false;
    int32_t x = cursorX;
    int32_t y = cursorY;
    view.WindowToCanvas(clientWidth, clientHeight, x, y);
    const TPixelPoint& last = FVertices[FVertexCount - 1];
    // All three points are canvas pixels. With the cursor at (10, 20), the last vertex at (30, 25)
    // and the previous cursor at (12, 40), the box runs from (10, 20) to (30, 40), 21 pixels each
    // way; the margin makes it start at (6, 16) and measure 29 by 29.
    const int32_t left = std::min({x, last.x, FBandPoint.x});
    const int32_t right = std::max({x, last.x, FBandPoint.x});
    const int32_t top = std::min({y, last.y, FBandPoint.y});
    const int32_t bottom = std::max({y, last.y, FBandPoint.y});
    stale = {left - BandMargin, top - BandMargin, right - left + 1 + 2 * BandMargin,
             bottom - top + 1 + 2 * BandMargin};
    // Kept in canvas coordinates, so it still marks the same picture position after the view
    // scrolls or zooms. Calling this twice for one cursor position loses the band before it.
    FBandPoint = {x, y};
    return true;
}

int32_t TToolModes::BandEdgeCount() const {
    // The switch can use its default for the polygon because hasBand lets only the three shape
    // tools through.
    if (!hasBand()) return 0;
    switch (FTool) {
        case TTool::Rectangle:
            return 4;
        case TTool::Line:
            return 1;
        default:
            // The edges between the vertices, then the last one to the cursor.
            return FVertexCount;
    }
}

TBandEdge TToolModes::BandEdge(int32_t index, const TViewTransform& view, int32_t clientWidth,
                               int32_t clientHeight, int32_t cursorX, int32_t cursorY) const {
    // Takes the point by value, so converting it leaves the stored vertices in canvas coordinates.
    auto toWindow = [&](TPixelPoint point) {
        view.CanvasToWindow(clientWidth, clientHeight, point.x, point.y);
        return point;
    };
    // Needs a band and an index from 0 to BandEdgeCount() - 1. The cursor is already in window
    // coordinates, so it serves unconverted as the end of the open edge.
    TPixelPoint from;
    TPixelPoint to{cursorX, cursorY};
    if (FTool == TTool::Rectangle) {
        // The corners are taken on the canvas, so the band turns with a
        // rotated view and its corner sits on the canvas pixel under the cursor.
        TPixelPoint cursor{cursorX, cursorY};
        view.WindowToCanvas(clientWidth, clientHeight, cursor.x, cursor.y);
        const TPixelPoint& start = FVertices[0];
        const TPixelPoint corners[4] = {start, {cursor.x, start.y}, cursor, {start.x, cursor.y}};
        from = toWindow(corners[index % 4]);
        // The remainder closes the outline: edge 3 runs from corner 3 back to corner 0.
        to = toWindow(corners[(index + 1) % 4]);
    } else if (index + 1 < FVertexCount) {
        from = toWindow(FVertices[index]);
        to = toWindow(FVertices[index + 1]);
    } else {
        // Reached by the line's single edge and the polygon's last one. With three vertices,
        // indices 0 and 1 join vertices and index 2 runs from the third to the cursor.
        from = toWindow(FVertices[FVertexCount - 1]);
    }
    return {from.x, from.y, to.x, to.y};
}

TPixelRect TToolModes::DrawRubberBand(TViewWindow& window, const TViewTransform& view,
                                      int32_t cursorX, int32_t cursorY) const {
    const int32_t edges = BandEdgeCount();
    if (edges == 0) return {};
    TPixelBuffer& buffer = window.Buffer();
    int32_t left = cursorX;
    int32_t right = cursorX;
    int32_t top = cursorY;
    int32_t bottom = cursorY;
    for (int32_t index = 0; index < edges; ++index) {
        const TBandEdge edge =
            BandEdge(index, view, window.ClientWidth(), window.ClientHeight(), cursorX, cursorY);
        // An edge at exactly 45 degrees counts as steep. For example, (0, 0) to (10, 3) is flat,
        // so its white copy runs from (0, 1) to (10, 4).
        const bool flat = std::abs(edge.x2 - edge.x1) > std::abs(edge.y2 - edge.y1);
        const int32_t shiftX = flat ? 0 : 1;
        const int32_t shiftY = flat ? 1 : 0;
        DrawLine(buffer, kBandDark, false, edge.x1, edge.y1, edge.x2, edge.y2);
        DrawLine(buffer, kBandLight, false, edge.x1 + shiftX, edge.y1 + shiftY, edge.x2 + shiftX,
                 edge.y2 + shiftY);
        left = std::min({left, edge.x1, edge.x2});
        right = std::max({right, edge.x1, edge.x2});
        top = std::min({top, edge.y1, edge.y2});
        bottom = std::max({bottom, edge.y1, edge.y2});
    }
    // One pixel more on the right and below for the light line.
    return {left, top, right - left + 2, bottom - top + 2};
}
