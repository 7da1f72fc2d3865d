#pragma once
// The window of one picture. It owns the picture's canvas state and a
// screen buffer in device pixels that the core paints into; the widget only
// brings the redrawn parts of that buffer to the screen. Pointer, tablet,
// wheel and key input become calls on the canvas state: freehand strokes
// (with the core's thinning), zoom, scroll, undo and saving a named picture.
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/canvas/CanvasScreen.h"
#include "app/canvas/CanvasView.h"
#include "document/CanvasObserver.h"

class QMouseEvent;
class QScrollBar;
class TCanvasHost;
class TCanvasState;
class TCanvasToolInput;

// How opening a file into a canvas went.
enum class TOpenResult { Opened, Replaying, Refused };

class TCanvasWindow : public QWidget, public TCanvasObserver, public TCanvasView {
    Q_OBJECT

public:
    explicit TCanvasWindow(TCanvasHost& host, QWidget* parent = nullptr);
    // A window on a picture that lives elsewhere (a shared picture's canvas,
    // owned by its network session): `keepAlive` holds its owner for as
    // long as the window shows it.
    TCanvasWindow(TCanvasHost& host, TCanvasState& shared, std::shared_ptr<void> keepAlive,
                  QWidget* parent = nullptr);
    ~TCanvasWindow() override;

    // TCanvasView
    TCanvasState& State() override { return *FState; }
    TCanvasScreen& Screen() override { return FScreen; }
    double DevicePixelRatio() const override { return devicePixelRatioF(); }
    QPoint MapFromGlobal(const QPoint& global) const override { return mapFromGlobal(global); }
    void ToDevice(const QPointF& position, int& x, int& y) const override;
    void ToCanvas(int& x, int& y) const override;
    void ShowBufferRect(int x, int y, int width, int height) override;
    void PickColour(int x, int y, bool fromActiveLayer = false) override;

    const TCanvasState& State() const { return *FState; }
    // The tool gestures of this window; the update cycle runs their drags.
    TCanvasToolInput& ToolInput() { return *FToolInput; }

    // A new blank picture.
    bool NewPicture(int width, int height);
    // Opens a document (.wpb) or starts replaying an event file (.wpe); the
    // reasons for a refusal are shown through the host's messages. Pictures
    // of other programs come in through the file commands, which ask about
    // the event export first; here they are a kind this opener does not know.
    TOpenResult OpenFile(const std::string& path);
    // Starts replaying an event file at the given scale; the reasons for a
    // refusal are shown through the host's messages.
    TOpenResult StartReplay(const std::string& path, float scale);
    // Saves a picture that has a document file's name; false (nothing
    // written) while a stroke is open, for an unnamed picture or when the
    // save failed (the failure was shown).
    bool SaveNamed();
    // The caption the window shows: name, size and zoom.
    QString CaptionText() const;

    // A shared picture ends with its window: once the user said yes to the
    // close question, `close` ends the network run (the offer to keep the
    // merged history among it). None for a picture of one's own.
    void SetNetworkClose(std::function<void()> close) { FNetworkClose = std::move(close); }
    bool HasNetworkClose() const { return static_cast<bool>(FNetworkClose); }
    // The close question is being asked (its answer is still to come).
    bool CloseAsked() const { return FCloseAsked; }

    bool ZoomInAt(int canvasX, int canvasY) override;
    bool ZoomOutAt(int canvasX, int canvasY) override;
    void ViewCentre(int& canvasX, int& canvasY) const override;
    void RepaintAll() override;

    // Freehand input (client coordinates in device pixels): a sample with
    // the pointer down, and a sample without (release, hover).
    void StrokeDrag(int x, int y, float altitude, float pressure);
    void StrokeRelease(int x, int y, float altitude);

    void SetCursorSlot(int slot) override;
    int CursorSlot() const { return FCursorSlot; }

    // The outline of the brush's size around the pointer while the brush
    // tool is chosen (a preference, "BrushOutline", on unless turned off).
    void SetBrushOutlineShown(bool shown);
    bool BrushOutlineShown() const { return FOutlineShown; }
    // The brush or the view changed: the outline takes the new size.
    void RefreshBrushOutline();
    // Where the outline is drawn, in widget coordinates; empty while none
    // is shown.
    QRectF BrushOutlineRect() const;
    // Settings value of the outline preference.
    static constexpr const char* BrushOutlineSetting = "BrushOutline";

    // The part of the screen buffer brought to the screen so far, as it is
    // shown (top-down rows): for tests and screenshots.
    const QImage& ShownImage() const { return FShown; }

    // Other windows showing this canvas (layers, preview, brush...) are told
    // of its changes after the canvas window itself; they remove themselves
    // before they go or switch to another canvas.
    void AddObserver(TCanvasObserver* observer) { FObservers.Add(observer); }
    void RemoveObserver(TCanvasObserver* observer) { FObservers.Remove(observer); }

    // TCanvasObserver
    void CanvasRectChanged(const TCanvasRect& rect) override;
    void PictureChanged() override;
    void CanvasSizeChanged(int width, int height) override;
    void CaptionChanged() override;

signals:
    // The view was painted anew: a scroll, zoom, rotation or resize (also
    // after a whole-picture change), so what shows the view follows it.
    void ViewChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void tabletEvent(QTabletEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    double devicePixelRatioNow() const;
    // Client size in device pixels follows the widget.
    void resizeScreen();
    void syncScrollBars();
    void scrolled();
    bool zoomStep(bool in, int canvasX, int canvasY);
    // Mouse events Qt or the system made from pen input: the tablet events
    // carry that input already.
    static bool madeFromPen(const QMouseEvent* event);
    // The pen is near the tablet or pressed: the mouse is not followed.
    bool penBusy() const;
    // The outline follows the pointer (widget coordinates).
    void moveBrushOutline(const QPointF& position);
    void hideBrushOutline();
    double outlineRadius() const;

    TCanvasHost& FHost;
    TObserverList FObservers;
    // What keeps a shared picture's owner alive; the window's own picture
    // otherwise. FState is the picture shown, either way.
    std::shared_ptr<void> FKeepAlive;
    std::unique_ptr<TCanvasState> FOwnState;
    TCanvasState* FState;
    std::function<void()> FNetworkClose;
    bool FCloseAsked = false;
    std::unique_ptr<TCanvasToolInput> FToolInput;
    TCanvasScreen FScreen;
    QImage FShown;
    QScrollBar* FHorzBar;
    QScrollBar* FVertBar;
    // The view is painting the whole buffer (a full repaint of ours): its
    // report of the whole area is shown. Other reports of the core cover the
    // whole buffer too, but each is followed by the changed canvas rectangle,
    // which is shown instead.
    bool FFullRepaint = false;
    bool FSyncingBars = false;
    // A pen press taken for drawing: its moves and release are the stroke's.
    bool FTabletDown = false;
    int FCursorSlot = 0;
    bool FOutlineShown = true;
    bool FOutlineVisible = false;
    QPointF FOutlinePosition;
    // The widget area the outline was last drawn in.
    QRect FOutlineArea;
    // Wheel turns not yet a whole notch (high-resolution wheels, touchpads).
    int FWheelRest = 0;
};
