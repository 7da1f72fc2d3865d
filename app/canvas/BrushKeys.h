#pragma once
// The brush keys' side of the brush window: the key commands choose a brush
// button or step through the presets through it, so they need not know the
// window.

// The brush window's buttons, top to bottom.
enum : int {
    kBrushButtonPen = 0,
    kBrushButtonWatercolour = 1,
    kBrushButtonBlur = 2,  // old or new blur, switched by a double-click
    kBrushButtonEraser = 3,
};

class TBrushKeys {
public:
    virtual ~TBrushKeys() = default;
    virtual void SelectBrushButton(int button) = 0;
    virtual void ShowBrush(bool resetCaption) = 0;
    // The E and R keys: the preset slot one to the left or right; false at
    // the first or last slot.
    virtual bool PresetLeft() = 0;
    virtual bool PresetRight() = 0;
};
