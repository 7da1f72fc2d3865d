/*
 * Turns the mouse and key events of one canvas into gestures of the host's tool modes and writes
 * the finished ones to the canvas state. A press begins the gestures, RunDrags advances the hand,
 * rotate, move and size drags once a cycle, and a release ends them and commits a move, line or
 * rectangle; polygons are closed by a double-click instead. The view drags and the move work from
 * screen positions, the shapes from canvas pixels, and the rubber band from client points. Without
 * tool modes, only setting the pen down and picking a colour remain.
 */
#include "app/canvas/CanvasToolInput.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>

#include "app/canvas/CanvasHost.h"
#include "app/canvas/CanvasScreen.h"
#include "app/canvas/CanvasView.h"
#include "brush/Stroke.h"
#include "document/CanvasState.h"
#include "platform/Clock.h"

TCanvasToolInput::TCanvasToolInput(TCanvasView& canvas, TCanvasHost& host)
    : FCanvas(canvas), FHost(host) {}

TToolModes* TCanvasToolInput::modes() const {
    return FHost.ToolModes();
}

bool TCanvasToolInput::held(TKey key) const {
    return modes()->Keys().Held(key);
}

// The enum's value is passed on as the slot number, so the numbering of TToolCursor has to agree
// with the window's cursor slots.
void TCanvasToolInput::updateCursor() {
    TToolModes* tools = modes();
    if (tools == nullptr) return;
    const TToolCursor cursor = tools->Cursor();
    if (cursor != TToolCursor::Unchanged) FCanvas.SetCursorSlot(static_cast<int>(cursor));
}

// Rounds after scaling, so fractions of a widget pixel count: 100.5 at ratio 1.5 is 150.75 and
// becomes 151.
void TCanvasToolInput::screenPoint(const QMouseEvent& event, int32_t& x, int32_t& y) const {
    const double ratio = FCanvas.DevicePixelRatio();
    x = static_cast<int32_t>(std::lround(event.globalPosition().x() * ratio));
    y = static_cast<int32_t>(std::lround(event.globalPosition().y() * ratio));
}

int TCanvasToolInput::activeLayer() const {
    return FCanvas.State().Document().FLayers->Active();
}

void TCanvasToolInput::repaint() {
    FCanvas.RepaintAll();
}

// ---- Pointer ----

void TCanvasToolInput::Press(const QMouseEvent& event) {
    TCanvasState& state = FCanvas.State();
    int x = 0;
    int y = 0;
    FCanvas.ToDevice(event.position(), x, y);
    const Qt::MouseButton button = event.button();
    TToolModes* tools = modes();
    if (tools == nullptr) {
        // No tool modes: the brush is the only tool.
        if (button == Qt::LeftButton)
            state.SetPenDown(true);
        else if (button == Qt::RightButton)
            FCanvas.PickColour(x, y, false);
        return;
    }
    // Release compares its own point with this one exactly, so a single device pixel of motion
    // already makes a drag out of a click.
    FDownX = x;
    FDownY = y;
    int32_t screenX = 0;
    int32_t screenY = 0;
    screenPoint(event, screenX, screenY);
    if (button == Qt::LeftButton) {
        state.SetPenDown(true);
        tools->BeginHand(screenX, screenY);
        tools->BeginRotate(screenX, screenY);
        tools->BeginSize(screenX, screenY, FHost.Brush().FWidth);
        // The move and the shapes change the picture, so they begin only when there is one and no
        // replay is writing it. The hand, rotate and size gestures above touch only the view or
        // the brush and need neither.
        if (!state.Replaying() && state.HasPicture()) {
            tools->BeginMove(screenX, screenY);
            int canvasX = x;
            int canvasY = y;
            FCanvas.ToCanvas(canvasX, canvasY);
            // Each acts only for its own tool.
            tools->AddPolygonPoint(canvasX, canvasY);
            tools->BeginLine(canvasX, canvasY);
            tools->BeginRect(canvasX, canvasY);
        }
    } else if (button == Qt::RightButton) {
        // The full repaint comes between the two steps: it removes the band with the dropped
        // point, and the band of the remaining points is then drawn on the fresh picture.
        tools->DropLastPoint();
        repaint();
        drawRubberBand(x, y);
    }
    const TTool tool = tools->Tool();
    // With Ctrl held the colour comes from the active layer alone, otherwise from the composite.
    if ((button == Qt::RightButton && tool == TTool::Brush) ||
        (button == Qt::LeftButton && tool == TTool::Eyedropper))
        FCanvas.PickColour(x, y, held(TKey::Ctrl));
    // Called for every button and tool; zoomClick itself decides from the held keys and the tool
    // whether the click zooms.
    zoomClick(x, y);
}

void TCanvasToolInput::zoomClick(int x, int y) {
    TCanvasState& state = FCanvas.State();
    TToolModes* tools = modes();
    if (!state.HasPicture()) return;
    // The canvas point by the unrotated mapping, as the zoom centre.
    const TViewTransform& view = state.View();
    // Inverts client = (canvas - origin) * scale + margin. With x 250, scale 2, margin 50 and
    // origin 10 this gives 125 - 25 + 10 = 110.
    const double scale = view.Scale();
    const int canvasX = static_cast<int>(x / scale - view.FMarginX / scale + view.FOriginX);
    const int canvasY = static_cast<int>(y / scale - view.FMarginY / scale + view.FOriginY);
    const bool ctrlSpace = held(TKey::Ctrl) && held(TKey::Space);
    // Zooming out is tested first, because Ctrl+Space+Alt also satisfies the zoom-in test below;
    // without the return one click would zoom out and in again.
    if ((ctrlSpace && held(TKey::Alt)) || tools->Tool() == TTool::ZoomOut) {
        FCanvas.ZoomOutAt(canvasX, canvasY);
        return;
    }
    if (ctrlSpace || tools->Tool() == TTool::ZoomIn) FCanvas.ZoomInAt(canvasX, canvasY);
}

void TCanvasToolInput::Move(const QMouseEvent& event) {
    if (modes() == nullptr) return;
    updateCursor();
    int x = 0;
    int y = 0;
    FCanvas.ToDevice(event.position(), x, y);
    drawRubberBand(x, y);
}

void TCanvasToolInput::drawRubberBand(int x, int y) {
    TToolModes* tools = modes();
    TCanvasState& state = FCanvas.State();
    if (tools == nullptr || !state.HasPicture()) return;
    TCanvasScreen& screen = FCanvas.Screen();
    const TViewTransform& view = state.View();
    TPixelRect stale;
    if (!tools->RubberBandStale(view, screen.ClientWidth(), screen.ClientHeight(), x, y, stale))
        return;
    // The picture is painted back into the buffer before the new band is drawn over it; the other
    // order would wipe the band. ShowBufferRect must follow, since outside a full repaint the
    // window does not show what the core paints.
    state.PaintRect(stale.x, stale.y, stale.w, stale.h);
    const TPixelRect drawn = tools->DrawRubberBand(screen, view, x, y);
    FCanvas.ShowBufferRect(drawn.x, drawn.y, drawn.w, drawn.h);
}

void TCanvasToolInput::Release(const QMouseEvent& event) {
    TToolModes* tools = modes();
    if (tools == nullptr) return;
    if (event.button() != Qt::LeftButton) {
        // The right button acted at its press.
        tools->RefreshModifiers();
        updateCursor();
        return;
    }
    int x = 0;
    int y = 0;
    FCanvas.ToDevice(event.position(), x, y);
    // Read once before the drags are ended, so that all the tests below judge the same tool.
    const TTool tool = tools->Tool();
    // A click without motion with a tool that drags a shape empties the
    // current selection instead of drawing.
    const bool dragShape = tool == TTool::Rectangle || tool == TTool::Circle ||
                           tool == TTool::Line || tool == TTool::FreehandOutline;
    // One vertex means that only the press's own point was laid. Returning here keeps a plain
    // click from reaching the commits below with a shape that has no extent.
    if (x == FDownX && y == FDownY && dragShape && tools->VertexCount() == 1) {
        FCanvas.State().ClearCurrentSelection();
        tools->ResetShape();
        repaint();
        return;
    }
    tools->EndHand();
    tools->EndRotate();
    commitMove();
    tools->EndSize();
    if (tool == TTool::Line && tools->ShapeReady()) commitLine(x, y);
    if (tool == TTool::Rectangle && tools->ShapeReady()) commitRectangle(x, y);
    tools->RefreshModifiers();
    updateCursor();
}

// Reached from a button release and from a key release, whichever comes first; CommitMove answers
// false when there is no move to finish.
void TCanvasToolInput::commitMove() {
    TToolModes* tools = modes();
    TCanvasState& state = FCanvas.State();
    int32_t dx = 0;
    int32_t dy = 0;
    if (!tools->CommitMove(state.View(), dx, dy)) return;
    // Cleared so that the next drag shows its preview even if its first offset equals the last one
    // shown here, for example 5,0 twice.
    FShowingShift = false;
    // A move back to its start records nothing: it would only spend one of
    // the layer's undo steps. A refused move (a stroke open, a replay) drops
    // the preview the same way.
    if ((dx == 0 && dy == 0) || !state.OffsetLayer(activeLayer(), dx, dy)) state.Recompose();
    repaint();
}

// The end arrives as a client point and is mapped here; the start vertex was already in canvas
// pixels when Press laid it.
void TCanvasToolInput::commitLine(int x, int y) {
    TToolModes* tools = modes();
    TCanvasState& state = FCanvas.State();
    int endX = x;
    int endY = y;
    FCanvas.ToCanvas(endX, endY);
    const TPixelPoint start = tools->Vertices()[0];
    state.DrawLine(FHost.Brush(), static_cast<float>(start.x), static_cast<float>(start.y),
                   static_cast<float>(endX), static_cast<float>(endY));
    tools->ResetShape();
    repaint();
}

void TCanvasToolInput::commitRectangle(int x, int y) {
    TToolModes* tools = modes();
    TCanvasState& state = FCanvas.State();
    int cornerX = x;
    int cornerY = y;
    FCanvas.ToCanvas(cornerX, cornerY);
    const TPixelPoint start = tools->Vertices()[0];
    // The drag may run in any direction: from 40,10 to 10,30 gives left 10, top 10, width 30 and
    // height 20. The sizes are plain differences, so a drag straight along one axis has a width or
    // height of 0.
    const int left = std::min(start.x, cornerX);
    const int top = std::min(start.y, cornerY);
    const int width = std::max(start.x, cornerX) - left;
    const int height = std::max(start.y, cornerY) - top;
    if (tools->FillVariant())
        state.FillRectangle(activeLayer(), left, top, width, height, FHost.Brush().FColor);
    else
        state.EraseRectangle(activeLayer(), left, top, width, height);
    tools->ResetShape();
    repaint();
}

bool TCanvasToolInput::DoubleClick(const QMouseEvent& event) {
    TToolModes* tools = modes();
    if (tools == nullptr || event.button() != Qt::LeftButton) return false;
    if (!tools->ClosePolygon()) return false;
    TCanvasState& state = FCanvas.State();
    if (tools->ShapeReady() && state.HasPicture()) {
        const int layer = activeLayer();
        if (tools->FillVariant())
            state.FillPolygon(layer, FHost.Brush().FColor, tools->Vertices(), tools->VertexCount());
        else
            state.ErasePolygon(layer, tools->Vertices(), tools->VertexCount());
    }
    // Also reached when the closed polygon could not be drawn, so no vertices are left over. It
    // must follow the fill or erase, which reads the vertices.
    tools->ResetShape();
    repaint();
    return true;
}

// ---- Keys ----

void TCanvasToolInput::KeyPress(const QKeyEvent& event) {
    TToolModes* tools = modes();
    if (tools == nullptr) return;
    const int key = event.key();
    // Auto-repeat is left out, or holding Alt would keep restarting the time and raising the
    // count, and no release could be told from a short tap.
    if (key == Qt::Key_Alt && !event.isAutoRepeat()) {
        FAltDownTime = FHost.Clock().Now();
        ++FAltTaps;
    }
    // The keys that choose a tool are the keyboard command table's; the
    // modes follow the held modifiers and the tool it chose.
    tools->RefreshModifiers();
    updateCursor();
}

void TCanvasToolInput::KeyRelease(const QKeyEvent& event) {
    TToolModes* tools = modes();
    // A held key can send repeated releases; taking them would end a hand drag and commit a move
    // while the key is still down.
    if (tools == nullptr || event.isAutoRepeat()) return;
    TCanvasState& state = FCanvas.State();
    tools->EndHand();
    if (event.key() == Qt::Key_Alt) {
        // Alt down at 1000 and up at 1249 is a tap, up at 1250 is not. A release whose press never
        // came here finds a count of 0 and does nothing.
        const bool shortTap = FHost.Clock().Now() - FAltDownTime < AltTapMs && FAltTaps == 1;
        if (shortTap && state.HasPicture() && state.View().IsRotated()) {
            state.View().Unrotate(FCanvas.Screen());
            repaint();
        }
        FAltTaps = 0;
    }
    // Any key release finishes a move drag, even with the mouse button still down.
    commitMove();
    tools->RefreshModifiers();
    updateCursor();
}

// ---- The update cycle ----

void TCanvasToolInput::RunDrags() {
    TToolModes* tools = modes();
    TCanvasState& state = FCanvas.State();
    if (tools == nullptr || !state.HasPicture()) return;
    TViewTransform& view = state.View();
    TCanvasScreen& screen = FCanvas.Screen();

    // DragHand works on copies of the bar positions but on the view itself, so both the positions
    // and the view's centre are compared afterwards to see whether anything moved.
    int32_t horizontal = screen.FHorzBar.FPosition;
    int32_t vertical = screen.FVertBar.FPosition;
    const float centreX = view.FCentreX;
    const float centreY = view.FCentreY;
    if (tools->DragHand(view, horizontal, vertical)) {
        // The drag runs every cycle; the view is painted only when it moved.
        const bool moved = horizontal != screen.FHorzBar.FPosition ||
                           vertical != screen.FVertBar.FPosition || centreX != view.FCentreX ||
                           centreY != view.FCentreY;
        if (moved) {
            // Stored before the repaint, which mirrors these positions to the visible scroll bars.
            screen.FHorzBar.FPosition = horizontal;
            screen.FVertBar.FPosition = vertical;
            repaint();
        }
    }
    if (tools->DragRotate(view, screen.ClientWidth(), screen.ClientHeight())) repaint();
    if (tools->DragMove(view)) {
        const int32_t dx = tools->MoveOffsetX();
        const int32_t dy = tools->MoveOffsetY();
        // Compositing the shifted layer costs the whole canvas: only when the
        // offset changed.
        if (!FShowingShift || dx != FShownShiftX || dy != FShownShiftY) {
            FShowingShift = true;
            FShownShiftX = dx;
            FShownShiftY = dy;
            state.ShowActiveLayerShifted(dx, dy);
        }
    }
    float size = 0;
    if (tools->DragSize(view, size)) {
        // The brush is the program's own, so the host is told of the new width for its brush
        // windows to follow.
        FHost.Brush().SetWidth(size);
        FHost.BrushEdited();
    }
}
