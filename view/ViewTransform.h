#pragma once
// The view transform of one document: zoom step, scroll state and rotation,
// the mapping between a canvas window's client area and canvas pixels, and
// painting the visible part of the picture into the window's screen buffer.
//
// The view never talks to a real window. A canvas window is represented by a
// TViewWindow: a client-sized 32-bit buffer (the GUI copies it to the screen
// in its paint handler) plus the state of its two scroll bars. Everything
// here therefore runs headless, in tests and in the command-line tool.
#include <cstdint>
#include <memory>
#include <string>

class TPixelBuffer;
class TSurface;

// Colour of the window area that shows no canvas (the scroll-space margin
// and everything outside a rotated or reduced canvas).
constexpr uint32_t kViewBackground = 0x606060;
// Room the scroll bars take at the right and bottom edge of the client area.
constexpr int32_t kScrollBarAllowance = 16;

// The state of one scroll bar of a canvas window. The view lays the bars out
// before every full repaint; the GUI mirrors these values into its widgets
// (set the range before the position) and writes the user's position back.
struct TScrollBar {
    bool FVisible = true;
    int32_t FLeft = 0;
    int32_t FTop = 0;
    int32_t FWidth = kScrollBarAllowance;   // thickness for the vertical bar
    int32_t FHeight = kScrollBarAllowance;  // thickness for the horizontal bar
    int32_t FPosition = 0;
    int32_t FMax = 0;
    int32_t FPageSize = 0;
    int32_t FLargeChange = 1;
    int32_t FSmallChange = 1;
};

// The part of a canvas window that the view drives: the client area, its
// screen buffer and the two scroll bars. The GUI derives from it to hear of
// size changes and of buffer areas that need to reach the screen.
class TViewWindow {
public:
    explicit TViewWindow(int32_t clientWidth = 4, int32_t clientHeight = 4);
    virtual ~TViewWindow();
    TViewWindow(const TViewWindow&) = delete;
    TViewWindow& operator=(const TViewWindow&) = delete;

    int32_t ClientWidth() const { return FClientWidth; }
    int32_t ClientHeight() const { return FClientHeight; }
    // The client-area buffer; at least 1 x 1 even for an empty client area.
    TSurface& Buffer() { return *FBuffer; }
    const TSurface& Buffer() const { return *FBuffer; }

    // Changes the client size and resizes the buffer to it (content lost).
    virtual void SetClientSize(int32_t width, int32_t height);
    // False while the window is maximised or minimised: fitting the window
    // to the picture is then skipped.
    virtual bool IsNormalState() const { return true; }
    // The given rectangle of the buffer was redrawn and should be shown.
    virtual void Invalidate(int32_t x, int32_t y, int32_t width, int32_t height) {}

    // Half the screen width is the margin of the scroll space on every side,
    // so the canvas can be scrolled until an edge reaches the window middle.
    int32_t ScrollMargin() const { return FScreenWidth / 2; }

    int32_t FScreenWidth = 1920;  // full-screen client width of the screen
    TScrollBar FHorzBar;
    TScrollBar FVertBar;

private:
    int32_t FClientWidth = 0;
    int32_t FClientHeight = 0;
    std::unique_ptr<TSurface> FBuffer;
};

class TViewTransform {
public:
    // The zoom steps run from MinZoom (25 %) through ActualSizeZoom (100 %)
    // to MaxZoom (800 %); see ScaleOf for the scale of each.
    static constexpr int32_t MinZoom = -2;
    static constexpr int32_t ActualSizeZoom = 0;
    static constexpr int32_t MaxZoom = 6;

    TViewTransform() = default;
    virtual ~TViewTransform() = default;

    // Screen pixels per canvas pixel of the zoom step: 0.25, 0.5, 1, 1.5, 2,
    // 3, 4, 6, 8 (1 for unknown steps).
    float Scale() const;
    static float ScaleOf(int32_t zoom);
    // The step's text as the caption shows it: " 25%" .. "800%".
    static std::string ZoomText(int32_t zoom);
    // The canvas side multiplied by the step's window fit factor.
    static int32_t FitSize(int32_t zoom, int32_t side);

    bool CanZoomIn() const { return FZoom < MaxZoom; }
    bool CanZoomOut() const { return FZoom > MinZoom; }
    bool ZoomIn();
    bool ZoomOut();
    void ResetZoom() { FZoom = ActualSizeZoom; }

    bool IsRotated() const { return FAngle != 0.0f; }
    void SetAngle(float angle) { FAngle = angle; }
    void AddAngle(float delta) { FAngle += delta; }
    void SetCentre(float x, float y) {
        FCentreX = x;
        FCentreY = y;
    }
    // Moves the rotation centre against a drag of (u, v) screen pixels that
    // the caller has already divided by the scale.
    void PanRotated(float u, float v);

    // Client point (x, y) of a W x H client area to the canvas pixel under it.
    void WindowToCanvas(int32_t clientWidth, int32_t clientHeight, int32_t& x, int32_t& y) const;
    // Canvas pixel (x, y) to the client point where it is shown.
    void CanvasToWindow(int32_t clientWidth, int32_t clientHeight, int32_t& x, int32_t& y) const;
    // The canvas point shown at the middle of the client area.
    void ViewCentre(int32_t clientWidth, int32_t clientHeight, int32_t& x, int32_t& y) const;

    // Lays out both scroll bars for a canvas of the given size, corrects a
    // position beyond the end, derives margins and origin from the positions
    // and greys the margin strips of the window buffer. Rotated views hide
    // the bars and change nothing else.
    void LayoutScrollBars(TViewWindow& window, int32_t canvasWidth, int32_t canvasHeight);
    // Sizes the client area to the picture at the current zoom plus a frame.
    void FitWindow(int32_t canvasWidth, int32_t canvasHeight, TViewWindow& window) const;
    // After a zoom step: fits the window when asked (and the window is in its
    // normal state) and scrolls so that canvas point (x, y), clamped into the
    // canvas, comes to the window centre. The caller then sets the caption,
    // refreshes the brush window and repaints.
    void ZoomAt(TViewWindow& window, bool fit, int32_t x, int32_t y, int32_t canvasWidth,
                int32_t canvasHeight) const;
    // Leaves the rotated mode, keeping the rotation centre at the window
    // centre, and shows the scroll bars again. Nothing when not rotated.
    void Unrotate(TViewWindow& window);

    // Window caption: network tag, quoted name, size and zoom text.
    // netState takes the values of the document's network mode (TNetMode):
    // 0 = offline, 1 = networked; anything else gives no tag.
    std::string CaptionText(int32_t netState, const std::string& name, int32_t canvasWidth,
                            int32_t canvasHeight) const;

    // The full repaint: the composite picture into a client-sized window
    // buffer at the current zoom and rotation. viewSurface is the document's
    // scratch surface for rotated and reduced views; it is resized to the
    // client area when needed. Call LayoutScrollBars first (Repaint does both).
    void PaintView(const TPixelBuffer& composite, TPixelBuffer& viewSurface,
                   TPixelBuffer& windowBuffer) const;
    void PaintView(const TPixelBuffer& composite, TPixelBuffer& viewSurface,
                   TViewWindow& window) const;
    // LayoutScrollBars with the composite's size, then PaintView.
    void Repaint(const TPixelBuffer& composite, TPixelBuffer& viewSurface, TViewWindow& window);
    // Shows the canvas rectangle (x, y, w, h) of the composite in a window
    // buffer after an edit of that rectangle. Nothing without a window.
    void PaintRect(const TPixelBuffer& composite, TPixelBuffer& viewSurface,
                   TPixelBuffer* windowBuffer, int32_t x, int32_t y, int32_t w, int32_t h) const;
    void PaintRect(const TPixelBuffer& composite, TPixelBuffer& viewSurface, TViewWindow* window,
                   int32_t x, int32_t y, int32_t w, int32_t h) const;

    int32_t FMarginX = 0;
    int32_t FMarginY = 0;
    int32_t FOriginX = 0;
    int32_t FOriginY = 0;
    float FAngle = 0.0f;
    float FCentreX = 0.0f;
    float FCentreY = 0.0f;
    int32_t FZoom = ActualSizeZoom;
};
