#pragma once
// What a canvas window needs of the program around it: the current brush,
// the clock, the key-held state, whether input counts now, and where
// messages go. The main window is the host; a test may host a canvas window
// itself.
#include <cstdint>

class TStroke;
class TClock;
class TMessageSink;
class TCanvasWindow;
class TToolModes;
class TBrushKeys;

class TCanvasHost {
public:
    virtual ~TCanvasHost() = default;
    virtual TStroke& Brush() = 0;
    // The program's brush was changed outside the brush window (a colour
    // picked from the canvas, the size dragged, the eraser end used): the
    // brush and colour windows show it again.
    virtual void BrushEdited() {}
    virtual TClock& Clock() = 0;
    virtual TMessageSink& Messages() = 0;
    // Shift, Space, Ctrl, Alt, M, X, A, S, D, F, E or R is held: pointer
    // input then belongs to a tool mode, not to the brush.
    virtual bool CommandKeyHeld() const = 0;
    // The program is the active application: strokes only count then.
    virtual bool InputActive() const = 0;
    // The brush tool is chosen (freehand input draws).
    virtual bool BrushToolChosen() const = 0;
    // The brush window the brush keys act through; none: no brush keys.
    virtual TBrushKeys* BrushKeys() { return nullptr; }
    // The program's tool modes; none: the brush is the only tool.
    virtual TToolModes* ToolModes() { return nullptr; }
    // A tablet pen is near the tablet: pointer moves then come from the pen
    // and the mouse events are ignored.
    virtual bool PenNear() const { return false; }
    // A tablet event arrived (a pen that sends no proximity events counts
    // as near until a short time after its last event).
    virtual void NoteTabletEvent() {}
    // A pen sample without pressure with its eraser end down (altitude
    // below 0): the host switches the brush to the eraser until the pen
    // leaves proximity.
    virtual void EraserEndUsed() {}
    // The canvas's caption text changed (name, size, zoom).
    virtual void CanvasCaptionChanged(TCanvasWindow* canvas) {}
    // The canvas started or ended something that needs the fast update cycle.
    virtual void CanvasPacingChanged(TCanvasWindow* canvas) {}
    // The keyboard chose another tool: the tool palette shows it.
    virtual void ToolChosen() {}
    // Tab: the floating tool windows are hidden, or shown again.
    virtual void ToggleToolWindows() {}
};
