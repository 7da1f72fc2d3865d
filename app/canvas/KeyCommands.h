#pragma once
// The keyboard command table: the one place that says what a plain key does
// in the program's windows (tools, zoom, clearing and filling the active
// layer, the eyedropper at the pointer). The canvas windows hand every key
// press here first; the menus' shortcuts are taken by the menus before a key
// reaches a window. Keys that would change the picture are refused while a
// stroke is open or the canvas replays.
#include <Qt>

class TCanvasHost;
class TCanvasView;

// What a key of the table asks for.
enum class TKeyCommand {
    None,
    // Tab: hides the floating tool windows or brings them back.
    ToggleToolWindows,
    ToolBrush,       // B
    ToolLine,        // N
    ToolEyedropper,  // I
    ToolMove,        // V
    ToolHand,        // H
    ToolEraseRect,   // X: the rectangle with its fill variant off
    ZoomIn,          // Ctrl with plus (keypad or main), or F5
    ZoomOut,         // Ctrl with minus (keypad or main), or F6
    ClearLayer,      // Delete
    FillLayer,       // Insert: the brush colour through the selection
    PickColour,      // Shift: the eyedropper at the pointer (Ctrl: the active layer's pixel)

    // The brush keys: the preset slot one to the left or right, and the
    // brush window's buttons.
    PresetLeft,        // E
    PresetRight,       // R
    BrushEraser,       // F
    BrushBlur,         // D
    BrushWatercolour,  // S
    BrushPen,          // A
};

class TKeyCommands {
public:
    // The command of a key with its modifiers; None for keys of no command.
    // Auto-repeated keys choose no tool and pick no colour again.
    static TKeyCommand CommandOf(int qtKey, Qt::KeyboardModifiers modifiers, bool autoRepeat);

    // Runs the key's command for the active canvas window (none: only the
    // tool keys act). True when the key was a command of the table and so
    // is used up, even when its command was refused for the canvas's state.
    static bool Run(TCanvasHost& host, TCanvasView* active, int qtKey,
                    Qt::KeyboardModifiers modifiers, bool autoRepeat);
};
