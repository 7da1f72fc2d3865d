#pragma once
// The screen buffer of a canvas window, as the core's view sees it: a
// client-sized buffer in device pixels and the two scroll bars' state. The
// core paints into it; areas it reports as redrawn go to a callback that
// brings them to the screen.
#include <functional>

#include "view/ViewTransform.h"

class TCanvasScreen : public TViewWindow {
public:
    using TInvalidated = std::function<void(int32_t x, int32_t y, int32_t width, int32_t height)>;

    TCanvasScreen() = default;
    void SetInvalidated(TInvalidated invalidated) { FInvalidated = std::move(invalidated); }
    void Invalidate(int32_t x, int32_t y, int32_t width, int32_t height) override {
        if (FInvalidated) FInvalidated(x, y, width, height);
    }
    bool IsNormalState() const override { return FNormalState; }

    bool FNormalState = false;

private:
    TInvalidated FInvalidated;
};
