#include "view/ViewTransform.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

#include "pixels/PixelBuffer.h"
#include "pixels/Surface.h"

namespace {

// Truncation toward zero into the 32-bit range. Values beyond it (a huge
// rotation centre, a wild angle) are held at the ends instead of being
// undefined; NaN reads as 0.
int32_t truncToInt(long double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<long double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (value <= static_cast<long double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

int32_t clampToInt(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

constexpr uint32_t backgroundPixel = kViewBackground | 0xFF000000u;

// Room around the picture when the window is fitted to it (frame and bars).
constexpr int32_t fitFrame = 80;
// Canvas pixels one click on a scroll bar arrow moves.
constexpr int32_t scrollArrowStep = 10;
// CaptionText's netState values (those of the document's TNetMode).
constexpr int32_t captionOffline = 0;
constexpr int32_t captionNetworked = 1;

// A zoom step's scale as a fraction (s = numerator / denominator screen
// pixels per canvas pixel), and the step's caption text.
struct TZoomStep {
    int32_t FNumerator;
    int32_t FDenominator;
    const char* FText;
};

// The steps MinZoom..MaxZoom in order.
constexpr TZoomStep zoomSteps[] = {
    {1, 4, " 25%"}, {1, 2, " 50%"}, {1, 1, "100%"}, {3, 2, "150%"}, {2, 1, "200%"},
    {3, 1, "300%"}, {4, 1, "400%"}, {6, 1, "600%"}, {8, 1, "800%"},
};
static_assert(std::size(zoomSteps) == TViewTransform::MaxZoom - TViewTransform::MinZoom + 1);

// The step's entry; values outside MinZoom..MaxZoom read as the actual size.
const TZoomStep& zoomStep(int32_t zoom) {
    if (zoom < TViewTransform::MinZoom || zoom > TViewTransform::MaxZoom)
        zoom = TViewTransform::ActualSizeZoom;
    return zoomSteps[zoom - TViewTransform::MinZoom];
}

// One axis of an enlarged, unrotated view: window coordinate `margin` shows
// canvas coordinate `origin`, and window coordinate m >= margin shows canvas
// Trunc((m - margin) / s) + origin, exactly as WindowToCanvas maps a pointer
// position; so the pixel a stroke lands on is the pixel shown under the
// pointer, and full and partial repaints agree pixel for pixel.
struct TEnlargedAxis {
    TZoomStep FScale;
    int64_t FMargin;
    int64_t FOrigin;

    // Canvas coordinate shown at window coordinate m (m >= FMargin).
    int64_t CanvasAt(int64_t m) const {
        return (m - FMargin) * FScale.FDenominator / FScale.FNumerator + FOrigin;
    }
    // First window coordinate that shows canvas coordinate v (v >= FOrigin).
    int64_t WindowAt(int64_t v) const {
        const int64_t n = (v - FOrigin) * FScale.FNumerator;
        return FMargin + (n + FScale.FDenominator - 1) / FScale.FDenominator;
    }
};

// Nearest-pixel enlargement of the canvas columns first..last - 1 and rows
// top..bottom - 1 (already inside the composite) into the window buffer.
// Window pixels outside the buffer or showing other canvas pixels are left as
// they are.
void stretchCanvas(const TPixelBuffer& composite, TPixelBuffer& target, const TEnlargedAxis& horz,
                   const TEnlargedAxis& vert, int64_t left, int64_t top, int64_t right,
                   int64_t bottom) {
    left = std::max(left, horz.FOrigin);
    top = std::max(top, vert.FOrigin);
    if (left >= right || top >= bottom) return;
    const int64_t windowLeft = std::max<int64_t>(horz.WindowAt(left), 0);
    const int64_t windowRight = std::min<int64_t>(horz.WindowAt(right), target.Width());
    const int64_t windowTop = std::max<int64_t>(vert.WindowAt(top), 0);
    const int64_t windowBottom = std::min<int64_t>(vert.WindowAt(bottom), target.Height());
    if (windowLeft >= windowRight || windowTop >= windowBottom) return;

    std::vector<int32_t> columns(static_cast<size_t>(windowRight - windowLeft));
    for (int64_t x = windowLeft; x < windowRight; ++x)
        columns[static_cast<size_t>(x - windowLeft)] = static_cast<int32_t>(horz.CanvasAt(x));
    for (int64_t y = windowTop; y < windowBottom; ++y) {
        const uint32_t* source = composite.pixelRow(static_cast<int>(vert.CanvasAt(y)));
        uint32_t* destination = target.pixelRow(static_cast<int>(y));
        for (int64_t x = windowLeft; x < windowRight; ++x)
            destination[x] = source[columns[static_cast<size_t>(x - windowLeft)]];
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// TViewWindow

TViewWindow::TViewWindow(int32_t clientWidth, int32_t clientHeight)
    : FBuffer(std::make_unique<TSurface>()) {
    TViewWindow::SetClientSize(clientWidth, clientHeight);
}

TViewWindow::~TViewWindow() = default;

void TViewWindow::SetClientSize(int32_t width, int32_t height) {
    FClientWidth = std::max(width, 0);
    FClientHeight = std::max(height, 0);
    FBuffer->SetSize(std::max(FClientWidth, 1), std::max(FClientHeight, 1));
}

// ---------------------------------------------------------------------------
// Zoom

float TViewTransform::ScaleOf(int32_t zoom) {
    // Every step's quotient is exact in single precision.
    const TZoomStep& step = zoomStep(zoom);
    return static_cast<float>(step.FNumerator) / static_cast<float>(step.FDenominator);
}

float TViewTransform::Scale() const {
    return ScaleOf(FZoom);
}

std::string TViewTransform::ZoomText(int32_t zoom) {
    return zoomStep(zoom).FText;
}

int32_t TViewTransform::FitSize(int32_t zoom, int32_t side) {
    // Integer arithmetic: the multiplication first, then the truncating
    // division.
    const TZoomStep& step = zoomStep(zoom);
    return side * step.FNumerator / step.FDenominator;
}

bool TViewTransform::ZoomIn() {
    if (!CanZoomIn()) return false;
    ++FZoom;
    return true;
}

bool TViewTransform::ZoomOut() {
    if (!CanZoomOut()) return false;
    --FZoom;
    return true;
}

void TViewTransform::PanRotated(float u, float v) {
    const long double angle = FAngle;
    const long double c = std::cos(angle);
    const long double s = std::sin(angle);
    FCentreX = static_cast<float>(FCentreX - (c * u - s * v));
    FCentreY = static_cast<float>(FCentreY - (s * u + c * v));
}

// ---------------------------------------------------------------------------
// Mappings

void TViewTransform::WindowToCanvas(int32_t clientWidth, int32_t clientHeight, int32_t& x,
                                    int32_t& y) const {
    const long double s = Scale();
    if (!IsRotated()) {
        // The differences go through single precision before the division.
        const float dx = static_cast<float>(static_cast<int64_t>(x) - FMarginX);
        const float dy = static_cast<float>(static_cast<int64_t>(y) - FMarginY);
        x = clampToInt(static_cast<int64_t>(truncToInt(dx / s)) + FOriginX);
        y = clampToInt(static_cast<int64_t>(truncToInt(dy / s)) + FOriginY);
        return;
    }
    const float u = static_cast<float>((static_cast<int64_t>(x) - clientWidth / 2) / s);
    const float v = static_cast<float>((static_cast<int64_t>(y) - clientHeight / 2) / s);
    const long double angle = FAngle;
    const long double c = std::cos(angle);
    const long double sn = std::sin(angle);
    x = truncToInt(FCentreX + c * u - sn * v);
    y = truncToInt(FCentreY + sn * u + c * v);
}

void TViewTransform::CanvasToWindow(int32_t clientWidth, int32_t clientHeight, int32_t& x,
                                    int32_t& y) const {
    const long double s = Scale();
    if (!IsRotated()) {
        x = clampToInt(static_cast<int64_t>(FMarginX) - truncToInt(s * FOriginX) +
                       truncToInt(s * x));
        y = clampToInt(static_cast<int64_t>(FMarginY) - truncToInt(s * FOriginY) +
                       truncToInt(s * y));
        return;
    }
    const float u = static_cast<float>(s * (x - static_cast<long double>(FCentreX)));
    const float v = static_cast<float>(s * (y - static_cast<long double>(FCentreY)));
    const long double angle = -static_cast<long double>(FAngle);
    const long double c = std::cos(angle);
    const long double sn = std::sin(angle);
    x = clampToInt(static_cast<int64_t>(clientWidth / 2) + truncToInt(c * u - sn * v));
    y = clampToInt(static_cast<int64_t>(clientHeight / 2) + truncToInt(sn * u + c * v));
}

void TViewTransform::ViewCentre(int32_t clientWidth, int32_t clientHeight, int32_t& x,
                                int32_t& y) const {
    if (IsRotated()) {
        x = truncToInt(FCentreX);
        y = truncToInt(FCentreY);
        return;
    }
    const long double s = Scale();
    x = truncToInt((clientWidth / 2) / s - FMarginX / s + FOriginX);
    y = truncToInt((clientHeight / 2) / s - FMarginY / s + FOriginY);
}

// ---------------------------------------------------------------------------
// Scroll layout

void TViewTransform::LayoutScrollBars(TViewWindow& window, int32_t canvasWidth,
                                      int32_t canvasHeight) {
    TScrollBar& horz = window.FHorzBar;
    TScrollBar& vert = window.FVertBar;
    if (IsRotated()) {
        horz.FVisible = false;
        vert.FVisible = false;
        return;
    }
    const long double s = Scale();
    const int64_t c = window.ScrollMargin();
    const int32_t clientWidth = window.ClientWidth();
    const int32_t clientHeight = window.ClientHeight();
    TPixelBuffer& buffer = window.Buffer();

    horz.FVisible = true;
    vert.FVisible = true;
    horz.FTop = clientHeight - horz.FHeight;
    horz.FWidth = clientWidth - kScrollBarAllowance;
    horz.FLargeChange = truncToInt((clientWidth - kScrollBarAllowance) / s);
    horz.FMax = clampToInt(truncToInt(canvasWidth * s) + 2 * c);
    horz.FPageSize = clientWidth;
    horz.FSmallChange = truncToInt(scrollArrowStep * s);
    vert.FLeft = clientWidth - vert.FWidth;
    vert.FHeight = clientHeight - kScrollBarAllowance;
    vert.FLargeChange = truncToInt((clientHeight - kScrollBarAllowance) / s);
    vert.FMax = clampToInt(2 * c + truncToInt(s * canvasHeight));
    vert.FPageSize = clientHeight;
    vert.FSmallChange = truncToInt(scrollArrowStep * s);

    // One axis: corrects the position, derives margin and origin, and greys
    // the strips before and after the canvas (fillStrip(from, to)).
    auto layoutAxis = [&](TScrollBar& bar, int32_t canvasSide, int32_t clientSide, int32_t& margin,
                          int32_t& origin, auto&& fillStrip) {
        int64_t p = bar.FPosition;
        const int64_t m = static_cast<int64_t>(truncToInt(s * canvasSide)) + 2 * c - clientSide;
        if (m < p) p = m;
        // A scroll bar never goes below its minimum.
        if (p < 0) p = 0;
        bar.FPosition = clampToInt(p);
        margin = 0;
        origin = truncToInt((p - c) / s);
        if (p < c) {
            margin = clampToInt(c - p);
            origin = 0;
            fillStrip(0, static_cast<int64_t>(margin));
        }
        if (clientSide + c + p >= bar.FMax) {
            fillStrip(bar.FMax - p - c, static_cast<int64_t>(clientSide));
        }
    };
    layoutAxis(horz, canvasWidth, clientWidth, FMarginX, FOriginX, [&](int64_t from, int64_t to) {
        from = std::max<int64_t>(from, 0);
        to = std::min<int64_t>(to, buffer.Width());
        if (from < to)
            buffer.FillRect(static_cast<int>(from), 0, static_cast<int>(to - from), buffer.Height(),
                            backgroundPixel);
    });
    layoutAxis(vert, canvasHeight, clientHeight, FMarginY, FOriginY, [&](int64_t from, int64_t to) {
        from = std::max<int64_t>(from, 0);
        to = std::min<int64_t>(to, buffer.Height());
        if (from < to)
            buffer.FillRect(0, static_cast<int>(from), buffer.Width(), static_cast<int>(to - from),
                            backgroundPixel);
    });
}

void TViewTransform::FitWindow(int32_t canvasWidth, int32_t canvasHeight,
                               TViewWindow& window) const {
    window.SetClientSize(FitSize(FZoom, canvasWidth) + fitFrame,
                         FitSize(FZoom, canvasHeight) + fitFrame);
}

void TViewTransform::ZoomAt(TViewWindow& window, bool fit, int32_t x, int32_t y,
                            int32_t canvasWidth, int32_t canvasHeight) const {
    if (fit && window.IsNormalState()) FitWindow(canvasWidth, canvasHeight, window);
    x = std::clamp(x, 0, std::max(canvasWidth, 0));
    y = std::clamp(y, 0, std::max(canvasHeight, 0));
    const long double s = Scale();
    const int64_t c = window.ScrollMargin();
    window.FHorzBar.FPosition =
        clampToInt(c + truncToInt(x * s) - truncToInt(window.ClientWidth() / 2.0L));
    window.FVertBar.FPosition =
        clampToInt(c + truncToInt(y * s) - truncToInt(window.ClientHeight() / 2.0L));
}

void TViewTransform::Unrotate(TViewWindow& window) {
    if (!IsRotated()) return;
    FAngle = 0.0f;
    const long double s = Scale();
    const int64_t c = window.ScrollMargin();
    window.FHorzBar.FPosition = clampToInt(c + truncToInt(s * FCentreX) - window.ClientWidth() / 2);
    window.FVertBar.FPosition =
        clampToInt(c + truncToInt(s * FCentreY) - window.ClientHeight() / 2);
    window.FHorzBar.FVisible = true;
    window.FVertBar.FVisible = true;
}

std::string TViewTransform::CaptionText(int32_t netState, const std::string& name,
                                        int32_t canvasWidth, int32_t canvasHeight) const {
    std::string caption;
    if (netState == captionOffline) {
        caption = "<OFFLINE> ";
    } else if (netState == captionNetworked) {
        caption = "<NETWORKING> ";
    }
    caption += " \"" + name + "\" ";
    caption += std::to_string(canvasWidth) + "*" + std::to_string(canvasHeight);
    caption += " : " + ZoomText(FZoom);
    return caption;
}

// ---------------------------------------------------------------------------
// Painting

void TViewTransform::PaintView(const TPixelBuffer& composite, TPixelBuffer& viewSurface,
                               TPixelBuffer& windowBuffer) const {
    const int32_t clientWidth = windowBuffer.Width();
    const int32_t clientHeight = windowBuffer.Height();
    const float s = Scale();
    if (IsRotated() || FZoom < ActualSizeZoom) {
        if (viewSurface.Width() != clientWidth || viewSurface.Height() != clientHeight)
            viewSurface.SetSize(clientWidth, clientHeight);
        int32_t cx = 0;
        int32_t cy = 0;
        ViewCentre(clientWidth, clientHeight, cx, cy);
        DrawTransformed(composite, viewSurface, static_cast<float>(cx), static_cast<float>(cy),
                        static_cast<float>(1.0L / s), FAngle);
        viewSurface.CopyTo(windowBuffer, 0, 0);
        return;
    }
    int64_t w = truncToInt(clientWidth / static_cast<long double>(s));
    int64_t h = truncToInt(clientHeight / static_cast<long double>(s));
    if (FOriginX + w > composite.Width()) w = static_cast<int64_t>(composite.Width()) - FOriginX;
    if (FOriginY + h > composite.Height()) h = static_cast<int64_t>(composite.Height()) - FOriginY;
    if (s == 1.0f) {
        if (w <= 0 || h <= 0) return;
        composite.CopyRectTo(windowBuffer, FOriginX, FOriginY, static_cast<int>(w),
                             static_cast<int>(h), FMarginX, FMarginY);
        return;
    }
    // Enlarged: every window pixel from the margin to the client edge that
    // shows a canvas pixel is drawn. (Stopping at Trunc(s x w) screen pixels
    // would leave a stale strip at the right or bottom edge whenever the
    // client size is not a multiple of the scale.)
    const TEnlargedAxis horz{zoomStep(FZoom), FMarginX, FOriginX};
    const TEnlargedAxis vert{zoomStep(FZoom), FMarginY, FOriginY};
    stretchCanvas(composite, windowBuffer, horz, vert, FOriginX, FOriginY,
                  std::min<int64_t>(horz.CanvasAt(clientWidth - 1) + 1, composite.Width()),
                  std::min<int64_t>(vert.CanvasAt(clientHeight - 1) + 1, composite.Height()));
}

void TViewTransform::PaintView(const TPixelBuffer& composite, TPixelBuffer& viewSurface,
                               TViewWindow& window) const {
    PaintView(composite, viewSurface, window.Buffer());
    window.Invalidate(0, 0, window.ClientWidth(), window.ClientHeight());
}

void TViewTransform::Repaint(const TPixelBuffer& composite, TPixelBuffer& viewSurface,
                             TViewWindow& window) {
    LayoutScrollBars(window, composite.Width(), composite.Height());
    PaintView(composite, viewSurface, window);
}

void TViewTransform::PaintRect(const TPixelBuffer& composite, TPixelBuffer& viewSurface,
                               TPixelBuffer* windowBuffer, int32_t x, int32_t y, int32_t w,
                               int32_t h) const {
    if (windowBuffer == nullptr || w <= 0 || h <= 0) return;
    TPixelBuffer& target = *windowBuffer;
    const int32_t clientWidth = target.Width();
    const int32_t clientHeight = target.Height();
    const long double s = Scale();

    if (!IsRotated() && FZoom >= ActualSizeZoom) {
        if (FZoom == ActualSizeZoom || FZoom > MaxZoom) {
            // A plain copy; the clip keeps both buffers' bounds.
            const int64_t destX = static_cast<int64_t>(FMarginX) + x - FOriginX;
            const int64_t destY = static_cast<int64_t>(FMarginY) + y - FOriginY;
            if (destX < std::numeric_limits<int>::min() ||
                destX > std::numeric_limits<int>::max() ||
                destY < std::numeric_limits<int>::min() || destY > std::numeric_limits<int>::max())
                return;
            composite.CopyRectTo(target, x, y, w, h, static_cast<int>(destX),
                                 static_cast<int>(destY));
            return;
        }
        // Enlarged: the window pixels that show the rectangle's canvas pixels,
        // by the same mapping as the full repaint.
        const TEnlargedAxis horz{zoomStep(FZoom), FMarginX, FOriginX};
        const TEnlargedAxis vert{zoomStep(FZoom), FMarginY, FOriginY};
        stretchCanvas(composite, target, horz, vert, std::max(x, 0), std::max(y, 0),
                      std::min<int64_t>(static_cast<int64_t>(x) + w, composite.Width()),
                      std::min<int64_t>(static_cast<int64_t>(y) + h, composite.Height()));
        return;
    }

    // Rotated or reduced: redraw a square around the rectangle's centre that
    // holds the rectangle at any angle, from the composite into the view
    // surface, and copy that square to the window.
    if (viewSurface.Width() != clientWidth || viewSurface.Height() != clientHeight)
        viewSurface.SetSize(clientWidth, clientHeight);
    // Half the square's side: the rectangle's half diagonal on screen, plus
    // room for the truncations of both mappings (the window position of the
    // centre and the resampling's fixed point can each fall a pixel to
    // either side), so no pixel of the rectangle is left stale.
    const int64_t m = truncToInt(s * std::max(w, h) * std::sqrt(2.0L) / 2) + 2;
    const long double centreX = x + w / 2.0L;
    const long double centreY = y + h / 2.0L;
    int64_t cx = 0;
    int64_t cy = 0;
    if (IsRotated()) {
        const float u = static_cast<float>(s * (centreX - FCentreX));
        const float v = static_cast<float>(s * (centreY - FCentreY));
        const long double angle = -static_cast<long double>(FAngle);
        const long double c = std::cos(angle);
        const long double sn = std::sin(angle);
        cx = clientWidth / 2 + truncToInt(c * u - sn * v);
        cy = clientHeight / 2 + truncToInt(sn * u + c * v);
    } else {
        cx = static_cast<int64_t>(FMarginX) - truncToInt(s * FOriginX) + truncToInt(s * centreX);
        cy = static_cast<int64_t>(FMarginY) - truncToInt(s * FOriginY) + truncToInt(s * centreY);
    }
    const int64_t left = std::max<int64_t>(cx - m, 0);
    const int64_t top = std::max<int64_t>(cy - m, 0);
    const int64_t right = std::min<int64_t>(cx + m + 1, clientWidth);
    const int64_t bottom = std::min<int64_t>(cy + m + 1, clientHeight);
    if (left >= right || top >= bottom) return;
    int32_t viewX = 0;
    int32_t viewY = 0;
    ViewCentre(clientWidth, clientHeight, viewX, viewY);
    DrawTransformedRect(composite, viewSurface, static_cast<float>(viewX),
                        static_cast<float>(viewY), static_cast<float>(1.0L / s), FAngle,
                        static_cast<int>(top), static_cast<int>(bottom - top),
                        static_cast<int>(left), static_cast<int>(right - left));
    viewSurface.CopyRectTo(target, static_cast<int>(left), static_cast<int>(top),
                           static_cast<int>(right - left), static_cast<int>(bottom - top),
                           static_cast<int>(left), static_cast<int>(top));
}

void TViewTransform::PaintRect(const TPixelBuffer& composite, TPixelBuffer& viewSurface,
                               TViewWindow* window, int32_t x, int32_t y, int32_t w,
                               int32_t h) const {
    if (window == nullptr) return;
    PaintRect(composite, viewSurface, &window->Buffer(), x, y, w, h);
    // The changed area of the buffer is not worked out exactly here; the
    // window shows its whole buffer again.
    window->Invalidate(0, 0, window->ClientWidth(), window->ClientHeight());
}
