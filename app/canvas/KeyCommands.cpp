#include "app/canvas/KeyCommands.h"

#include <QCursor>

#include "app/canvas/BrushKeys.h"
#include "app/canvas/CanvasHost.h"
#include "app/canvas/CanvasView.h"
#include "brush/Stroke.h"
#include "document/CanvasState.h"
#include "layers/LayerStack.h"
#include "selection/ToolModes.h"

namespace {

bool choosesTool(TKeyCommand command, TTool& tool) {
    switch (command) {
        case TKeyCommand::ToolBrush:
            tool = TTool::Brush;
            return true;
        case TKeyCommand::ToolLine:
            tool = TTool::Line;
            return true;
        case TKeyCommand::ToolEyedropper:
            tool = TTool::Eyedropper;
            return true;
        case TKeyCommand::ToolMove:
            tool = TTool::Move;
            return true;
        case TKeyCommand::ToolHand:
            tool = TTool::Hand;
            return true;
        case TKeyCommand::ToolEraseRect:
            tool = TTool::Rectangle;
            return true;
        default:
            return false;
    }
}

// The brush keys act through the program's brush window (a host without
// one has no brush keys). True when the key was one of them.
bool runsBrushKey(TCanvasHost& host, TKeyCommand command) {
    int button = -1;
    switch (command) {
        case TKeyCommand::PresetLeft:
        case TKeyCommand::PresetRight:
            break;
        case TKeyCommand::BrushEraser:
            button = kBrushButtonEraser;
            break;
        case TKeyCommand::BrushBlur:
            button = kBrushButtonBlur;
            break;
        case TKeyCommand::BrushWatercolour:
            button = kBrushButtonWatercolour;
            break;
        case TKeyCommand::BrushPen:
            button = kBrushButtonPen;
            break;
        default:
            return false;
    }
    TBrushKeys* window = host.BrushKeys();
    if (window == nullptr) return true;
    if (command == TKeyCommand::PresetLeft)
        window->PresetLeft();
    else if (command == TKeyCommand::PresetRight)
        window->PresetRight();
    else
        window->SelectBrushButton(button);
    window->ShowBrush(true);
    return true;
}

}  // namespace

TKeyCommand TKeyCommands::CommandOf(int qtKey, Qt::KeyboardModifiers modifiers, bool autoRepeat) {
    const bool control = modifiers.testFlag(Qt::ControlModifier);
    // Combinations with Ctrl, Alt or Meta belong to the menus, except the
    // zoom keys, which the menus name but leave to this table.
    const bool plain =
        (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
    switch (qtKey) {
        case Qt::Key_Tab:
            // Ctrl+Tab and Alt+Tab belong to the window system and the frame.
            return plain && !autoRepeat ? TKeyCommand::ToggleToolWindows : TKeyCommand::None;
        case Qt::Key_F5:
            return TKeyCommand::ZoomIn;
        case Qt::Key_F6:
            return TKeyCommand::ZoomOut;
        // Keypad and main keyboard alike; "=" is the plus key unshifted.
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            return control ? TKeyCommand::ZoomIn : TKeyCommand::None;
        case Qt::Key_Minus:
            return control ? TKeyCommand::ZoomOut : TKeyCommand::None;
        case Qt::Key_Delete:
            return plain ? TKeyCommand::ClearLayer : TKeyCommand::None;
        case Qt::Key_Insert:
            return plain ? TKeyCommand::FillLayer : TKeyCommand::None;
        case Qt::Key_Shift:
            // Ctrl held with it picks the active layer's pixel.
            return autoRepeat ? TKeyCommand::None : TKeyCommand::PickColour;
        default:
            break;
    }
    if (!plain || autoRepeat) return TKeyCommand::None;
    switch (qtKey) {
        case Qt::Key_B:
            return TKeyCommand::ToolBrush;
        case Qt::Key_N:
            return TKeyCommand::ToolLine;
        case Qt::Key_I:
            return TKeyCommand::ToolEyedropper;
        case Qt::Key_V:
            return TKeyCommand::ToolMove;
        case Qt::Key_H:
            return TKeyCommand::ToolHand;
        case Qt::Key_X:
            return TKeyCommand::ToolEraseRect;
        case Qt::Key_E:
            return TKeyCommand::PresetLeft;
        case Qt::Key_R:
            return TKeyCommand::PresetRight;
        case Qt::Key_F:
            return TKeyCommand::BrushEraser;
        case Qt::Key_D:
            return TKeyCommand::BrushBlur;
        case Qt::Key_S:
            return TKeyCommand::BrushWatercolour;
        case Qt::Key_A:
            return TKeyCommand::BrushPen;
        default:
            return TKeyCommand::None;
    }
}

bool TKeyCommands::Run(TCanvasHost& host, TCanvasView* active, int qtKey,
                       Qt::KeyboardModifiers modifiers, bool autoRepeat) {
    const TKeyCommand command = CommandOf(qtKey, modifiers, autoRepeat);
    if (command == TKeyCommand::None) return false;
    // The tool windows come and go even in the middle of a stroke: they
    // change nothing of the picture.
    if (command == TKeyCommand::ToggleToolWindows) {
        host.ToggleToolWindows();
        return true;
    }
    // Nothing may come between the points of a stroke being drawn.
    if (active != nullptr && active->State().LocalStrokeOpen()) return true;

    TTool tool = TTool::Brush;
    if (choosesTool(command, tool)) {
        TToolModes* modes = host.ToolModes();
        if (modes == nullptr) return false;
        modes->SetTool(tool);
        // X is the rectangle that erases.
        if (command == TKeyCommand::ToolEraseRect) modes->SetFillVariant(false);
        host.ToolChosen();
        if (active != nullptr && active->State().HasPicture()) active->RepaintAll();
        return true;
    }

    // The brush keys work the brush window, with or without a canvas.
    if (runsBrushKey(host, command)) return true;

    if (active == nullptr || !active->State().HasPicture()) return false;
    TCanvasState& state = active->State();
    int x = 0;
    int y = 0;
    switch (command) {
        case TKeyCommand::ZoomIn:
        case TKeyCommand::ZoomOut:
            // The view is the window's, not the picture's: it may change
            // during a replay too.
            active->ViewCentre(x, y);
            if (command == TKeyCommand::ZoomIn)
                active->ZoomInAt(x, y);
            else
                active->ZoomOutAt(x, y);
            return true;
        default:
            break;
    }
    // The remaining keys change the picture or the brush from it.
    if (state.Replaying()) return true;
    const int layer = state.Document().FLayers->Active();
    switch (command) {
        case TKeyCommand::ClearLayer:
            if (state.ClearLayer(layer)) active->RepaintAll();
            return true;
        case TKeyCommand::FillLayer:
            if (state.FillSelection(layer, host.Brush().FColor & 0xFFFFFF)) active->RepaintAll();
            return true;
        case TKeyCommand::PickColour: {
            // The eyedropper at the pointer, wherever it is over the window.
            const QPointF at = active->MapFromGlobal(QCursor::pos());
            active->ToDevice(at, x, y);
            active->PickColour(x, y, modifiers.testFlag(Qt::ControlModifier));
            // Shift is a modifier of the tools too: they see it as well.
            return false;
        }
        default:
            return false;
    }
}
