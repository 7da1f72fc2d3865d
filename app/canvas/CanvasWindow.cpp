/*
 * Shows one picture in a Qt widget and passes mouse, pen, wheel and key input on to its canvas
 * state. The core paints into the screen buffer, ShowBufferRect copies areas of it into an image,
 * and paintEvent draws that image with the brush outline on top. Notices from the state either
 * copy a changed rectangle or repaint the whole view. Input positions become device pixels first
 * and canvas pixels second. A stroke needs the pen set down, is opened by the first drag sample,
 * and is ended before the pen is lifted.
 */
#include "app/canvas/CanvasWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTabletEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/canvas/CanvasCursors.h"
#include "app/canvas/CanvasHost.h"
#include "app/canvas/CanvasToolInput.h"
#include "app/canvas/KeyCommands.h"
#include "brush/Stroke.h"
#include "document/CanvasState.h"
#include "document/Texts.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/SettingsStore.h"

namespace {

// The dot must belong to the last path part: "a/Pic.WPB" gives "wpb", while "a.b/pic" has its only
// dot before the slash and gives an empty string, as does a name without a dot.
std::string lowerExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Pixels around a changed canvas rectangle that are shown too: the view's
// truncations put an edge pixel up to one screen pixel (one zoomed pixel)
// beside where the corner maps.
int showMargin(float scale) {
    // Scale 2.5 gives 3 + 2 = 5 pixels; every scale up to 1 gives 3.
    return static_cast<int>(std::ceil(scale)) + 2;
}

// Brush outlines smaller than this (device pixels of radius) would only
// cover the pen point, so none is drawn.
constexpr double kMinOutlineRadius = 3.0;
// A wheel notch, in the units the wheel reports turns in.
constexpr int kWheelNotch = 120;

}  // namespace

// The new state is handed to the other constructor by reference, and only this body, which runs
// after it, can give it to its owner. From then on it lives as long as the window.
TCanvasWindow::TCanvasWindow(TCanvasHost& host, QWidget* parent)
    : TCanvasWindow(host, *new TCanvasState(), nullptr, parent) {
    FOwnState.reset(FState);
}

// The state belongs to the caller here. FKeepAlive holds whatever must exist as long as this
// window uses that state.
TCanvasWindow::TCanvasWindow(TCanvasHost& host, TCanvasState& shared,
                             std::shared_ptr<void> keepAlive, QWidget* parent)
    : QWidget(parent),
      FHost(host),
      FKeepAlive(std::move(keepAlive)),
      FState(&shared),
      FToolInput(std::make_unique<TCanvasToolInput>(*this, host)),
      FHorzBar(new QScrollBar(Qt::Horizontal, this)),
      FVertBar(new QScrollBar(Qt::Vertical, this)) {
    // The image covers the whole widget, so Qt need not clear it before painting. The two tracking
    // settings bring pointer and pen moves with nothing pressed, which the outline, the cursor and
    // the rubber band follow.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TabletTracking);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setMinimumSize(64, 64);
    // The bars must not take the focus when they are clicked, or the canvas would lose its keys.
    FHorzBar->setFocusPolicy(Qt::NoFocus);
    FVertBar->setFocusPolicy(Qt::NoFocus);
    connect(FHorzBar, &QScrollBar::valueChanged, this, &TCanvasWindow::scrolled);
    connect(FVertBar, &QScrollBar::valueChanged, this, &TCanvasWindow::scrolled);
    // Areas the core reports are shown only during RepaintAll. Everything else that paints into
    // the buffer has to call ShowBufferRect itself, as CanvasRectChanged and the rubber band do.
    FScreen.SetInvalidated([this](int32_t x, int32_t y, int32_t w, int32_t h) {
        if (FFullRepaint) ShowBufferRect(x, y, w, h);
    });
    FObservers.Add(this);
    FState->SetObserver(&FObservers);
    FState->SetWindow(&FScreen);
    resize(640, 480);
    // A widget that is not yet shown gets its resize event later, so the buffer and the image
    // receive their first size here.
    resizeScreen();
    Settings().ReadBool(kSettingsKey, BrushOutlineSetting, FOutlineShown);
    SetCursorSlot(CursorPen);
}

// A shared state can outlive this window, while the observer list and the screen are members of
// it; the state must let go of both before they are destroyed.
TCanvasWindow::~TCanvasWindow() {
    FState->SetObserver(nullptr);
    FState->SetWindow(nullptr);
}

double TCanvasWindow::devicePixelRatioNow() const {
    return devicePixelRatioF();
}

void TCanvasWindow::ToDevice(const QPointF& position, int& x, int& y) const {
    const double ratio = devicePixelRatioNow();
    x = static_cast<int>(std::lround(position.x() * ratio));
    y = static_cast<int>(std::lround(position.y() * ratio));
}

void TCanvasWindow::ToCanvas(int& x, int& y) const {
    FState->View().WindowToCanvas(FScreen.ClientWidth(), FScreen.ClientHeight(), x, y);
}

// ---- Pictures ----

bool TCanvasWindow::NewPicture(int width, int height) {
    if (!FState->NewPicture(width, height)) return false;
    RepaintAll();
    CaptionChanged();
    return true;
}

TOpenResult TCanvasWindow::OpenFile(const std::string& path) {
    const std::string ext = lowerExtension(path);
    TMessageSink& messages = FHost.Messages();
    if (ext == "wpb") {
        // A document whose history was dropped or that has no layer data still counts as opened.
        // Any other status leaves the name, the view and the caption as they were.
        switch (FState->OpenDocument(path, &messages)) {
            case TDocumentStatus::Loaded:
            case TDocumentStatus::HistoryDropped:
            case TDocumentStatus::NoLayerData:
                break;
            default:
                return TOpenResult::Refused;
        }
        FState->SetName(path);
        // The composite is rebuilt before the repaint, which would otherwise show the old one.
        FState->Recompose();
        RepaintAll();
        CaptionChanged();
        return TOpenResult::Opened;
    }
    if (ext == "wpe") {
        const TOpenResult result = StartReplay(path, 1.0f);
        // The host is told here and not in StartReplay, so a caller that starts a replay directly
        // has to see to the update pacing itself.
        if (result == TOpenResult::Replaying) FHost.CanvasPacingChanged(this);
        return result;
    }
    messages.Show(MessageKind::Error, Text(TTextId::MsgUnknownFormat));
    return TOpenResult::Refused;
}

TOpenResult TCanvasWindow::StartReplay(const std::string& path, float scale) {
    TMessageSink& messages = FHost.Messages();
    // Each refusal shows its own message and returns, so that only a started replay reaches the
    // repaint and the new caption.
    switch (FState->StartReplay(path, scale, FHost.Clock().Now())) {
        case TReplayStart::Started:
            break;
        case TReplayStart::FileMissing:
            messages.Show(MessageKind::Error, Text(TTextId::MsgFileNotFound));
            return TOpenResult::Refused;
        case TReplayStart::Refused:
            messages.Show(MessageKind::Error, Text(TTextId::MsgDangerousData));
            return TOpenResult::Refused;
        case TReplayStart::CanvasRefused:
            messages.Show(MessageKind::Error, Text(TTextId::MsgCanvasTooLarge));
            return TOpenResult::Refused;
    }
    FState->Recompose();
    RepaintAll();
    CaptionChanged();
    return TOpenResult::Replaying;
}

bool TCanvasWindow::SaveNamed() {
    // All these cases return false without a message: nothing to save, a half-drawn stroke, a
    // picture still being replayed, or a networked one.
    if (!FState->HasPicture() || FState->LocalStrokeOpen() || FState->Replaying() ||
        FState->Networked())
        return false;
    const std::string& name = FState->Document().FName;
    // Compared in lower case, so "Pic.WPB" is saved too. A picture with no file name, or one of
    // another format, is not written.
    if (lowerExtension(name) != "wpb") return false;
    return FState->SaveDocument(name, &FHost.Messages());
}

QString TCanvasWindow::CaptionText() const {
    if (!FState->HasPicture()) return QString();
    const TDocument& document = FState->Document();
    return QString::fromStdString(
        FState->View().CaptionText(static_cast<int32_t>(document.FNetMode), document.FName,
                                   document.Width(), document.Height()));
}

// ---- Showing the screen buffer ----

void TCanvasWindow::resizeScreen() {
    const double ratio = devicePixelRatioNow();
    // Rounded to whole device pixels and at least 1, so that the buffer is never empty: a width of
    // 641 at ratio 1.5 is 961.5 and becomes 962.
    const int width = std::max(1, static_cast<int>(std::lround(this->width() * ratio)));
    const int height = std::max(1, static_cast<int>(std::lround(this->height() * ratio)));
    if (QScreen* screen = this->screen())
        FScreen.FScreenWidth = static_cast<int32_t>(std::lround(screen->size().width() * ratio));
    // Both surfaces are replaced together and only when the size changed or no image exists yet.
    // The new image holds plain background until the next repaint fills it.
    if (width != FScreen.ClientWidth() || height != FScreen.ClientHeight() || FShown.isNull()) {
        FScreen.SetClientSize(width, height);
        FShown = QImage(width, height, QImage::Format_RGB32);
        // With the ratio set, drawing the image at 0,0 puts one image pixel on one device pixel
        // instead of scaling it up.
        FShown.setDevicePixelRatio(ratio);
        FShown.fill(QColor::fromRgb(kViewBackground));
    }
}

void TCanvasWindow::RepaintAll() {
    if (!FState->HasPicture()) {
        FScreen.Buffer().Fill(kViewBackground);
        ShowBufferRect(0, 0, FScreen.ClientWidth(), FScreen.ClientHeight());
        return;
    }
    // The flag opens the invalidation callback just for this call, so what the core paints here
    // goes straight into the shown image.
    FFullRepaint = true;
    FState->RepaintWindow();
    FFullRepaint = false;
    syncScrollBars();
    emit ViewChanged();
}

void TCanvasWindow::ShowBufferRect(int x, int y, int width, int height) {
    const TSurface& buffer = FScreen.Buffer();
    // Callers may pass areas that reach past the edges, as the margin of CanvasRectChanged does.
    // With x -3 and width 10 the columns 0 to 6 are copied; an area wholly outside copies nothing.
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = std::min({x + width, buffer.Width(), FShown.width()});
    const int bottom = std::min({y + height, buffer.Height(), FShown.height()});
    if (left >= right || top >= bottom) return;
    // Buffer and image both hold 32-bit pixels, so a row is copied as it is, without conversion.
    const size_t bytes = static_cast<size_t>(right - left) * sizeof(uint32_t);
    for (int row = top; row < bottom; ++row)
        std::memcpy(FShown.scanLine(row) + left * sizeof(uint32_t), buffer.pixelRow(row) + left,
                    bytes);
    const double ratio = devicePixelRatioNow();
    // The extra unit makes up for rounding the left and top edges down. Columns 5 to 7 at ratio
    // 1.5 end at 5.33: floor gives 3 and ceil gives width 2, which would stop at 5 and leave a
    // stale strip.
    const QRect shown(static_cast<int>(std::floor(left / ratio)),
                      static_cast<int>(std::floor(top / ratio)),
                      static_cast<int>(std::ceil((right - left) / ratio)) + 1,
                      static_cast<int>(std::ceil((bottom - top) / ratio)) + 1);
    update(shown);
}

void TCanvasWindow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setClipRegion(event->region());
    painter.drawImage(QPointF(0, 0), FShown);
    // The outline is drawn at each paint and never stored in the image, so moving it needs no
    // repaint of the picture.
    const QRectF outline = BrushOutlineRect();
    if (outline.isEmpty()) return;
    // A dark ring inside a light one shows on any picture.
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    QPen ring(QColor(0, 0, 0, 200));
    ring.setCosmetic(true);
    painter.setPen(ring);
    painter.drawEllipse(outline);
    // One device pixel in widget units, 0.5 at ratio 2, so the light ring lies directly around the
    // dark one.
    const double gap = 1.0 / devicePixelRatioNow();
    ring.setColor(QColor(255, 255, 255, 200));
    painter.setPen(ring);
    painter.drawEllipse(outline.adjusted(-gap, -gap, gap, gap));
}

void TCanvasWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The buffer must have its new size before the core paints into it.
    resizeScreen();
    RepaintAll();
}

void TCanvasWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A move to a screen of another pixel ratio.
    if (event->type() == QEvent::ScreenChangeInternal) {
        resizeScreen();
        RepaintAll();
        // The cursor is fetched again for the new ratio, and the outline is measured again because
        // its radius in widget units depends on the ratio too.
        setCursor(TCanvasCursors::Shared().Cursor(FCursorSlot, devicePixelRatioNow()));
        RefreshBrushOutline();
    }
}

void TCanvasWindow::syncScrollBars() {
    const double ratio = devicePixelRatioNow();
    // Setting the range or value of a bar can emit valueChanged. Without this flag scrolled would
    // take it for the user's doing and repaint, which comes back here.
    FSyncingBars = true;
    auto mirror = [ratio](QScrollBar* widget, const TScrollBar& bar) {
        widget->setVisible(bar.FVisible);
        if (!bar.FVisible) return;
        // Qt's maximum is the last position, not the end of the content: with FMax 1000 and a page
        // of 300 the bar runs from 0 to 700. The range is set before the value, since Qt limits a
        // value to the current range.
        widget->setRange(0, std::max(0, bar.FMax - bar.FPageSize));
        widget->setPageStep(std::max(1, bar.FPageSize));
        widget->setSingleStep(std::max(1, bar.FSmallChange));
        widget->setValue(bar.FPosition);
        widget->setGeometry(static_cast<int>(bar.FLeft / ratio), static_cast<int>(bar.FTop / ratio),
                            static_cast<int>(std::ceil(bar.FWidth / ratio)),
                            static_cast<int>(std::ceil(bar.FHeight / ratio)));
    };
    mirror(FHorzBar, FScreen.FHorzBar);
    mirror(FVertBar, FScreen.FVertBar);
    FSyncingBars = false;
}

void TCanvasWindow::scrolled() {
    if (FSyncingBars) return;
    FScreen.FHorzBar.FPosition = FHorzBar->value();
    FScreen.FVertBar.FPosition = FVertBar->value();
    RepaintAll();
}

// ---- Change notices ----

void TCanvasWindow::CanvasRectChanged(const TCanvasRect& rect) {
    if (rect.Empty() || !FState->HasPicture()) return;
    const TViewTransform& view = FState->View();
    const int clientWidth = FScreen.ClientWidth();
    const int clientHeight = FScreen.ClientHeight();
    // The box starts inside out, so that the first mapped corner already sets its left and top
    // edges.
    int left = clientWidth;
    int top = clientHeight;
    int right = 0;
    int bottom = 0;
    const int xs[2] = {rect.x, rect.x + rect.w};
    const int ys[2] = {rect.y, rect.y + rect.h};
    // All four corners are mapped, because in a rotated view any of them can be the outermost one.
    for (int cx : xs) {
        for (int cy : ys) {
            int32_t x = cx;
            int32_t y = cy;
            view.CanvasToWindow(clientWidth, clientHeight, x, y);
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
    }
    const int margin = showMargin(view.Scale());
    // This only copies, so the buffer must already hold the change. The margin counts on both
    // sides: a box from 10 to 20 at scale 1 is shown from 7 with width 16, up to 23.
    ShowBufferRect(left - margin, top - margin, right - left + 2 * margin,
                   bottom - top + 2 * margin);
}

void TCanvasWindow::PictureChanged() {
    RepaintAll();
}

void TCanvasWindow::CanvasSizeChanged(int width, int height) {
    RepaintAll();
    CaptionChanged();
}

void TCanvasWindow::CaptionChanged() {
    setWindowTitle(CaptionText());
    FHost.CanvasCaptionChanged(this);
}

// ---- Zoom ----

void TCanvasWindow::ViewCentre(int& canvasX, int& canvasY) const {
    int32_t x = 0;
    int32_t y = 0;
    FState->View().ViewCentre(FScreen.ClientWidth(), FScreen.ClientHeight(), x, y);
    canvasX = x;
    canvasY = y;
}

bool TCanvasWindow::zoomStep(bool in, int canvasX, int canvasY) {
    if (!FState->HasPicture()) return false;
    TViewTransform& view = FState->View();
    // At the zoom limit nothing is repainted and the caller learns it from the false. Otherwise
    // the scale has changed by now, and ZoomAt places the view for it.
    if (in ? !view.ZoomIn() : !view.ZoomOut()) return false;
    view.ZoomAt(FScreen, false, canvasX, canvasY, FState->Document().Width(),
                FState->Document().Height());
    RepaintAll();
    CaptionChanged();
    // The outline's radius follows the zoom, so it changes even though the pointer stayed where it
    // was.
    RefreshBrushOutline();
    return true;
}

bool TCanvasWindow::ZoomInAt(int canvasX, int canvasY) {
    return zoomStep(true, canvasX, canvasY);
}

bool TCanvasWindow::ZoomOutAt(int canvasX, int canvasY) {
    return zoomStep(false, canvasX, canvasY);
}

// ---- Freehand input ----

void TCanvasWindow::StrokeDrag(int x, int y, float altitude, float pressure) {
    // Samples that fail these tests are dropped without ending an open stroke; ending it is the
    // task of StrokeRelease.
    if (!FHost.InputActive() || FHost.CommandKeyHeld()) return;
    if (FState->Replaying() || !FState->HasPicture()) return;
    if (!FHost.BrushToolChosen()) return;
    ToCanvas(x, y);
    FState->NoteInput(FHost.Clock().Now());
    if (!FState->PenDown()) return;
    const float fx = static_cast<float>(x);
    const float fy = static_cast<float>(y);
    // The first sample with the pen down opens the stroke and later ones extend it. A mouse press
    // only sets the pen down, so a click without a move draws nothing.
    if (!FState->LocalStrokeOpen()) {
        FState->BeginLocalStroke(FHost.Brush(), fx, fy, pressure);
        return;
    }
    FState->ExtendLocalStroke(fx, fy, pressure);
}

void TCanvasWindow::StrokeRelease(int x, int y, float altitude) {
    if (!FState->HasPicture() || FState->Replaying()) return;
    // Only the eraser end of a pen gives a negative altitude; the mouse passes 1 or 0.
    if (altitude < 0) FHost.EraserEndUsed();
    ToCanvas(x, y);
    // Also called for moves with the pen up, where usually no stroke is open and nothing happens.
    if (FState->LocalStrokeOpen())
        FState->EndLocalStroke(static_cast<float>(x), static_cast<float>(y), FHost.Clock().Now());
}

void TCanvasWindow::PickColour(int x, int y, bool fromActiveLayer) {
    if (!FState->HasPicture() || FState->LocalStrokeOpen()) return;
    ToCanvas(x, y);
    const TDocument& document = FState->Document();
    const TLayer* layer = document.FLayers->Layer(document.FLayers->Active());
    // Without an active layer the composite's colour is taken instead. The mask keeps the low 24
    // bits, so 0xFF336699 becomes 0x336699 and compares equal to the same brush colour.
    const uint32_t colour =
        (fromActiveLayer && layer != nullptr ? layer->Grid().GetPixel(x, y)
                                             : document.FComposite->GetPixel(x, y)) &
        0xFFFFFF;
    TStroke& brush = FHost.Brush();
    // Picking the colour the brush already has sends no notice to the brush windows.
    if (brush.FColor == colour) return;
    brush.FColor = colour;
    FHost.BrushEdited();
}

// Either sign is enough: a pen-like device, or a pointer type that belongs to a pen even if the
// device is reported as something else.
bool TCanvasWindow::madeFromPen(const QMouseEvent* event) {
    const QPointingDevice* device = event->pointingDevice();
    if (device != nullptr) {
        switch (device->type()) {
            case QInputDevice::DeviceType::Stylus:
            case QInputDevice::DeviceType::Airbrush:
            case QInputDevice::DeviceType::Puck:
                return true;
            default:
                break;
        }
    }
    switch (event->pointerType()) {
        case QPointingDevice::PointerType::Pen:
        case QPointingDevice::PointerType::Eraser:
        case QPointingDevice::PointerType::Cursor:
            return true;
        default:
            return false;
    }
}

bool TCanvasWindow::penBusy() const {
    // The first test covers a pen that is drawing while the host does not count it as near.
    return FTabletDown || FHost.PenNear();
}

void TCanvasWindow::mousePressEvent(QMouseEvent* event) {
    // Presses made from the pen are those its tablet events did not draw
    // with (a held command key, another tool, a barrel button): they go on
    // to the tools like the mouse's. The mouse itself is not followed while
    // the pen is near or down.
    if (!madeFromPen(event) && penBusy()) return;
    FToolInput->Press(*event);
}

void TCanvasWindow::mouseMoveEvent(QMouseEvent* event) {
    const bool fromPen = madeFromPen(event);
    if (!fromPen && penBusy()) return;
    moveBrushOutline(event->position());
    FToolInput->Move(*event);
    // The pen's own samples reached the stroke from its tablet events.
    if (fromPen) return;
    int x = 0;
    int y = 0;
    ToDevice(event->position(), x, y);
    // The mouse has no pressure, so it draws with full pressure. A move with the button up goes to
    // StrokeRelease, which closes a stroke that was left open.
    if (FState->PenDown())
        StrokeDrag(x, y, 1.0f, 1.0f);
    else
        StrokeRelease(x, y, 1.0f);
}

void TCanvasWindow::mouseReleaseEvent(QMouseEvent* event) {
    // A mouse press always gets its release, even with the pen near by
    // now, so that no stroke stays open.
    const bool fromPen = madeFromPen(event);
    if (!fromPen && FTabletDown) return;
    // Releasing another button in the middle of a stroke neither ends the stroke nor lifts the
    // pen.
    if (event->button() != Qt::LeftButton) {
        FToolInput->Release(*event);
        return;
    }
    int x = 0;
    int y = 0;
    ToDevice(event->position(), x, y);
    // The stroke ends first, because the layer shift that the tools may record in Release is
    // refused while a stroke is open. The pen is lifted last.
    if (FState->PenDown() && !fromPen) StrokeRelease(x, y, 0.0f);
    FToolInput->Release(*event);
    FState->SetPenDown(false);
}

void TCanvasWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends the double-click in place of the second press.
    if (!FToolInput->DoubleClick(*event)) mousePressEvent(event);
}

void TCanvasWindow::tabletEvent(QTabletEvent* event) {
    // Told before anything can return, so that events left to Qt count as pen activity too.
    FHost.NoteTabletEvent();
    moveBrushOutline(event->position());
    int x = 0;
    int y = 0;
    ToDevice(event->position(), x, y);
    const float altitude =
        event->pointerType() == QPointingDevice::PointerType::Eraser ? -1.0f : 1.0f;
    const float pressure = static_cast<float>(std::clamp(event->pressure(), 0.0, 1.0));
    switch (event->type()) {
        case QEvent::TabletPress:
            // Only a press of the tip that can draw is taken; the others are
            // left to Qt, which makes mouse events of them for the tools.
            if (event->button() != Qt::LeftButton || !FHost.BrushToolChosen() ||
                FHost.CommandKeyHeld()) {
                // An ignored tablet event comes back from Qt as a mouse event, which madeFromPen
                // recognises and lets through to the tools.
                event->ignore();
                return;
            }
            // No mouse press follows, which would make this the active
            // canvas and give it the keys: the pen does that itself.
            setFocus(Qt::MouseFocusReason);
            // Set only for a press taken here; it decides whether the following moves and the
            // release belong to a stroke or to the tools.
            FTabletDown = true;
            FState->SetPenDown(true);
            // A press without pressure opens no stroke; the first move that has some does.
            if (pressure > 0) StrokeDrag(x, y, altitude, pressure);
            break;
        case QEvent::TabletMove:
            if (FTabletDown) {
                // Pressure falling to 0 ends the stroke but leaves the pen down, so the next
                // sample with pressure begins a new one.
                if (pressure > 0)
                    StrokeDrag(x, y, altitude, pressure);
                else
                    StrokeRelease(x, y, altitude);
                break;
            }
            // Hovering (or a drag the tools have): the eraser end shows here;
            // the mouse move Qt makes of it serves the tools.
            StrokeRelease(x, y, altitude);
            event->ignore();
            return;
        case QEvent::TabletRelease:
            // The press was left to Qt, so its release is too; the tools then get a matching mouse
            // release.
            if (!FTabletDown) {
                event->ignore();
                return;
            }
            StrokeRelease(x, y, altitude);
            FState->SetPenDown(false);
            FTabletDown = false;
            break;
        default:
            event->ignore();
            return;
    }
    // Taking the event keeps Qt from making mouse events of it.
    event->accept();
}

void TCanvasWindow::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0 || !FState->HasPicture()) return;
    event->accept();
    // Fine-grained wheels report parts of a notch: one zoom step a notch.
    FWheelRest += delta;
    // Division cuts toward zero in both directions. Three turns of 50 add up to 150, which makes
    // one notch and leaves 30 for the next event; -150 makes -1 and leaves -30.
    const int notches = FWheelRest / kWheelNotch;
    FWheelRest -= notches * kWheelNotch;
    if (notches == 0) return;
    int x = 0;
    int y = 0;
    ToDevice(event->position(), x, y);
    // The canvas point under the pointer by the unrotated mapping.
    const TViewTransform& view = FState->View();
    const double s = view.Scale();
    const int canvasX = static_cast<int>(x / s - view.FMarginX / s + view.FOriginX);
    const int canvasY = static_cast<int>(y / s - view.FMarginY / s + view.FOriginY);
    // Turning the wheel toward the user zooms in.
    for (int step = 0; step < std::abs(notches); ++step) {
        // A false from the zoom means its limit is reached, and the remaining notches are dropped.
        if (!(notches < 0 ? ZoomInAt(canvasX, canvasY) : ZoomOutAt(canvasX, canvasY))) break;
    }
}

void TCanvasWindow::closeEvent(QCloseEvent* event) {
    // True only while the question is open, so other code can tell that this window is already
    // asking.
    FCloseAsked = true;
    const bool yes =
        FHost.Messages().Show(MessageKind::Confirmation, Text(TTextId::MsgConfirmClose));
    FCloseAsked = false;
    if (!yes) {
        event->ignore();
        return;
    }
    // Taken first: the run's end may show dialogs, whose event loops must
    // not end it a second time.
    if (std::function<void()> close = std::move(FNetworkClose)) close();
    event->accept();
}

void TCanvasWindow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hideBrushOutline();
}

// ---- Cursor and brush outline ----

void TCanvasWindow::SetCursorSlot(int slot) {
    if (!TCanvasCursors::IsSlot(slot)) slot = CursorPen;
    // Kept so that changeEvent can fetch the same cursor again for a screen of another ratio.
    FCursorSlot = slot;
    setCursor(TCanvasCursors::Shared().Cursor(slot, devicePixelRatioNow()));
}

// Changes this window only; the stored setting is read by the constructor and not written here.
void TCanvasWindow::SetBrushOutlineShown(bool shown) {
    FOutlineShown = shown;
    RefreshBrushOutline();
}

// A brush width of 10 at scale 2 covers 20 device pixels of radius, which is 10 widget units at
// ratio 2.
double TCanvasWindow::outlineRadius() const {
    // The dab radius in canvas pixels, at the view's zoom, in widget
    // units; a round dab looks the same at every rotation.
    return FHost.Brush().FWidth * FState->View().Scale() / devicePixelRatioNow();
}

// Both paintEvent and RefreshBrushOutline ask here, so the area marked for painting fits the ring
// that is drawn. An empty rectangle means no outline.
QRectF TCanvasWindow::BrushOutlineRect() const {
    if (!FOutlineVisible || !FOutlineShown || !FState->HasPicture() || !FHost.BrushToolChosen())
        return QRectF();
    const double radius = outlineRadius();
    // Compared in device pixels, so the limit does not depend on the ratio: a width of 2 at scale
    // 1 shows no ring, a width of 3 does.
    if (radius * devicePixelRatioNow() < kMinOutlineRadius) return QRectF();
    return QRectF(FOutlinePosition.x() - radius, FOutlinePosition.y() - radius, 2 * radius,
                  2 * radius);
}

void TCanvasWindow::moveBrushOutline(const QPointF& position) {
    FOutlinePosition = position;
    FOutlineVisible = true;
    RefreshBrushOutline();
}

void TCanvasWindow::hideBrushOutline() {
    FOutlineVisible = false;
    RefreshBrushOutline();
}

void TCanvasWindow::RefreshBrushOutline() {
    // Both where the outline was and where it is now are painted again.
    const QRectF outline = BrushOutlineRect();
    // Widened by 2 for the light ring and the soft edges, which reach past the outline itself.
    const QRect now = outline.isEmpty() ? QRect() : outline.toAlignedRect().adjusted(-2, -2, 2, 2);
    // Motion too small to change the whole-pixel area causes no repaint, nor does a hidden outline
    // that stays hidden.
    if (now == FOutlineArea) return;
    if (!FOutlineArea.isEmpty()) update(FOutlineArea);
    if (!now.isEmpty()) update(now);
    // Remembered as the area to clean up next time, since by then the position, width or zoom it
    // came from may have changed.
    FOutlineArea = now;
}

void TCanvasWindow::keyPressEvent(QKeyEvent* event) {
    const bool used =
        TKeyCommands::Run(FHost, this, event->key(), event->modifiers(), event->isAutoRepeat());
    // Runs after the command table, even for a key it used, so that the tool modes see the tool
    // the key may have chosen.
    FToolInput->KeyPress(*event);
    if (used) {
        event->accept();
        return;
    }
    // Save and undo are the menus' shortcuts; a window without the program's
    // menus around it (a test's host) still takes them.
    const bool control = event->modifiers().testFlag(Qt::ControlModifier);
    const int key = event->key();
    if (control && key == Qt::Key_S) {
        SaveNamed();
    } else if (control && key == Qt::Key_Z) {
        FState->UndoActiveLayer();
    } else {
        // Keys nobody used go to the base class, which leaves them to the parent widget.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TCanvasWindow::keyReleaseEvent(QKeyEvent* event) {
    FToolInput->KeyRelease(*event);
    QWidget::keyReleaseEvent(event);
}
