#pragma once
// The navigator: a floating window that shows the whole picture of the
// active canvas reduced to fit, with the part the canvas window shows
// outlined in red. Dragging in it scrolls the canvas window (or moves the
// rotation centre of a rotated view) so that the pointed place comes to the
// canvas window's middle.
//
// The reduced picture is the document's own preview image: the window gives
// it its size (in device pixels, so it is crisp at any pixel ratio) and the
// core keeps it current; the window only shows it and draws the outline.
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <array>

#include "app/canvas/CanvasWindow.h"
#include "app/windows/ToolWindow.h"
#include "document/CanvasObserver.h"

class QTimer;
class TCanvasHost;
class TSettingsStore;
class TViewTransform;

// The outline of a canvas window's view on the reduced picture, in preview
// pixels: four corners (top left, top right, bottom right, bottom left of
// the canvas window's client area).
struct TPreviewOutline {
    std::array<QPointF, 4> FCorners;
    // A rotated view shows a turned rectangle with a dot on its top edge.
    bool FRotated = false;
};

class TPreviewWindow : public TToolWindow, public TCanvasObserver {
    Q_OBJECT
public:
    static constexpr const char* LeftSetting = "PreviewX";
    static constexpr const char* TopSetting = "PreviewY";
    static constexpr const char* WidthSetting = "PreviewWidth";
    static constexpr const char* HeightSetting = "PreviewHeight";
    static constexpr int DefaultLeft = 0;
    static constexpr int DefaultTop = 40;
    static constexpr int DefaultWidth = 160;
    static constexpr int DefaultHeight = 140;
    static constexpr uint32_t OutlineColour = 0xFFFF0000;

    TPreviewWindow(TCanvasHost& host, TSettingsStore& settings, QWidget* parent = nullptr);
    ~TPreviewWindow() override;

    // The size of the reduced picture of a canvas in a client area: the
    // canvas's aspect, as large as fits.
    static QSize FitPreview(int canvasWidth, int canvasHeight, int clientWidth, int clientHeight);
    // Where a view's client area of clientWidth x clientHeight (device
    // pixels) lies on a preview of previewWidth x previewHeight pixels of a
    // canvas canvasWidth wide.
    static TPreviewOutline OutlineOf(const TViewTransform& view, int canvasWidth, int previewWidth,
                                     int previewHeight, int clientWidth, int clientHeight);

    // Shows another canvas window (none: the window shows nothing).
    void FollowCanvas(TCanvasWindow* canvas) override;
    TCanvasWindow* ShownCanvas() const { return FCanvas; }
    // Reduces the picture again when it was marked for it and repaints.
    void Redraw();

    // Where the reduced picture is shown, in widget coordinates; empty
    // without a canvas.
    QRect PictureArea() const;
    // The outline as it is drawn now, in preview pixels.
    TPreviewOutline Outline() const;
    // Size of the reduced picture in device pixels (0 x 0 without a canvas).
    QSize PreviewSize() const;

    // Position and size from the settings, and back.
    void RestorePosition();
    void StorePosition();
    QPoint DefaultPlace() const override;
    // Takes the caption of the current language.
    void Retitle();

    // TCanvasObserver
    void CanvasRectChanged(const TCanvasRect& rect) override;
    void PictureChanged() override;
    void CanvasSizeChanged(int width, int height) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    TCanvasView* KeyCanvas() const override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    double ratio() const;
    // The reduced picture must be made again; done once the events of now
    // are handled, so a burst of notices reduces once.
    void markRebuild();
    void rebuild();
    void canvasGone();
    // Scrolls the canvas so that the preview point under a widget position
    // comes to its middle.
    void dragTo(const QPointF& position);

    TCanvasHost& FHost;
    TSettingsStore& FSettings;
    QPointer<TCanvasWindow> FCanvas;
    QMetaObject::Connection FCanvasDestroyed;
    QMetaObject::Connection FCanvasView;
    QTimer* FRebuildTimer;
    bool FRebuild = true;
    bool FDragging = false;
    QPointF FLastPosition;
    // Strokes reduce their own rectangles; a rectangle reported with no
    // stroke going on (a fill, an erased rectangle) is reduced by a rebuild.
    int32_t FSeenEditCount = 0;
};
