#pragma once
// What the tool gestures and the keyboard commands do to a canvas window:
// its picture and screen buffer, the mapping between widget, device and
// canvas pixels, showing what was redrawn, zoom, the cursor and picking a
// colour. The canvas window is the view; they need not know the widget.
#include <QPoint>
#include <QPointF>

class TCanvasScreen;
class TCanvasState;

class TCanvasView {
public:
    virtual ~TCanvasView() = default;
    virtual TCanvasState& State() = 0;
    virtual TCanvasScreen& Screen() = 0;
    // Device pixels per widget pixel of the screen the window is on.
    virtual double DevicePixelRatio() const = 0;
    // A screen position to the window's widget position.
    virtual QPoint MapFromGlobal(const QPoint& global) const = 0;
    // A widget position to a client point in device pixels.
    virtual void ToDevice(const QPointF& position, int& x, int& y) const = 0;
    // A client point to the canvas pixel under it, by the view.
    virtual void ToCanvas(int& x, int& y) const = 0;
    // Copies a client rectangle (device pixels) of the screen buffer into the
    // shown image, flipping the bottom-up rows, and asks Qt to paint it.
    virtual void ShowBufferRect(int x, int y, int width, int height) = 0;
    // Composites and shows the whole picture again.
    virtual void RepaintAll() = 0;
    // Zoom one step in or out about a canvas point; false at the limit.
    virtual bool ZoomInAt(int canvasX, int canvasY) = 0;
    virtual bool ZoomOutAt(int canvasX, int canvasY) = 0;
    // The canvas point at the middle of the client area.
    virtual void ViewCentre(int& canvasX, int& canvasY) const = 0;
    // The pointer cursor by slot number (TCursorSlot); the tools choose it.
    virtual void SetCursorSlot(int slot) = 0;
    // The brush takes the colour under a client point: the composite's, or
    // the active layer's own.
    virtual void PickColour(int x, int y, bool fromActiveLayer = false) = 0;
};
