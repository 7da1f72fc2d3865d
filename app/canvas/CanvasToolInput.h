#pragma once
// The tool gestures of one canvas window: pointer presses, moves, releases,
// double-clicks and keys asked of the program's tool modes, and the shapes,
// moves and view changes they end in written through the canvas API. The
// window calls one operation from each of its input handlers; the update
// cycle advances the drags of the active canvas once per pass.
#include <cstdint>

#include "selection/ToolModes.h"

class QKeyEvent;
class QMouseEvent;
class TCanvasHost;
class TCanvasView;

class TCanvasToolInput {
public:
    // Alt pressed and released within this time, with no other Alt press
    // between, returns a rotated view to unrotated.
    static constexpr uint32_t AltTapMs = 250;

    TCanvasToolInput(TCanvasView& canvas, TCanvasHost& host);

    // A button press over the canvas. Freehand input goes on in the window:
    // a left press sets the pen down for the brush in any case.
    void Press(const QMouseEvent& event);
    // A pointer move, before the window passes it on to freehand input.
    void Move(const QMouseEvent& event);
    // A button release, after the window has ended a freehand stroke and
    // before it lifts the pen.
    void Release(const QMouseEvent& event);
    // A double-click: closes and fills or erases the polygon and takes the
    // place of the press that comes with it. False when it was no polygon
    // close; the window then treats the event as a press.
    bool DoubleClick(const QMouseEvent& event);
    // A key press over the canvas, after the keyboard command table had it:
    // the modes follow the held modifiers and the chosen tool.
    void KeyPress(const QKeyEvent& event);
    void KeyRelease(const QKeyEvent& event);
    // Once per update cycle: the hand, rotate, move and brush-size drags
    // follow the cursor.
    void RunDrags();

private:
    TToolModes* modes() const;
    // Only while modes() gives the tool modes.
    bool held(TKey key) const;
    // The window's cursor follows the modes.
    void updateCursor();
    // The screen position of a pointer event in device pixels.
    void screenPoint(const QMouseEvent& event, int32_t& x, int32_t& y) const;
    // Shows the picture where the old band was and draws the band for the
    // cursor at client point (x, y).
    void drawRubberBand(int x, int y);
    // A finished drag or shape: the whole view again, without the band.
    void repaint();
    int activeLayer() const;
    // The move drag's end: the layer shift is recorded, or the preview of a
    // move that came back to its start is dropped.
    void commitMove();
    void commitLine(int x, int y);
    void commitRectangle(int x, int y);
    void zoomClick(int x, int y);

    TCanvasView& FCanvas;
    TCanvasHost& FHost;
    // Client position of the last button press.
    int FDownX = 0;
    int FDownY = 0;
    // The last Alt press and the Alt presses since the last Alt release.
    uint32_t FAltDownTime = 0;
    int FAltTaps = 0;
    // The layer shift a move drag shows now.
    bool FShowingShift = false;
    int32_t FShownShiftX = 0;
    int32_t FShownShiftY = 0;
};
