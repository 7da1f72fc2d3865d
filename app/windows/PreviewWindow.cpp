/*
 * Shows a reduced copy of the followed canvas's picture with the outline of its view on top, and
 * turns drags into view changes. Notices that call for a new reduction go through markRebuild,
 * whose timer leads to Redraw and rebuild; the others only repaint. The rebuild hands the document
 * a size in device pixels, and painting, outline and dragging then work from the size the preview
 * image really has. While FRebuild is set, only the background is painted. The observer entry and
 * the two signal connections belong to one canvas at a time, so FollowCanvas drops the old ones
 * before it takes new ones.
 */
#include "app/windows/PreviewWindow.h"

#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/canvas/CanvasHost.h"
#include "app/canvas/CanvasWindow.h"
#include "document/CanvasState.h"
#include "document/Texts.h"
#include "platform/SettingsStore.h"

namespace {

// The dot on the top edge of a rotated outline, in preview pixels.
constexpr double kTopDotRadius = 2.0;

}  // namespace

TPreviewWindow::TPreviewWindow(TCanvasHost& host, TSettingsStore& settings, QWidget* parent)
    : TToolWindow(host, parent, Qt::Tool | Qt::WindowStaysOnTopHint),
      FHost(host),
      FSettings(settings),
      FRebuildTimer(new QTimer(this)) {
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // Showing a tool window leaves the keyboard with the canvas.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // A click must be able to give this window the focus, since keyReleaseEvent gets the Alt
    // release only while the window has it.
    setFocusPolicy(Qt::StrongFocus);
    // RestorePosition uses this minimum as the lower bound for stored sides too.
    setMinimumSize(32, 32);
    FRebuildTimer->setSingleShot(true);
    FRebuildTimer->setInterval(0);
    connect(FRebuildTimer, &QTimer::timeout, this, &TPreviewWindow::Redraw);
    resize(DefaultWidth, DefaultHeight);
    Retitle();
}

// A canvas that outlives this window would otherwise keep a dangling observer pointer. FCanvas is
// a QPointer, so it is null here when the canvas went first.
TPreviewWindow::~TPreviewWindow() {
    if (FCanvas) FCanvas->RemoveObserver(this);
}

// ---- Geometry ----

QSize TPreviewWindow::FitPreview(int canvasWidth, int canvasHeight, int clientWidth,
                                 int clientHeight) {
    // An empty size tells the caller that there is nothing to fit, and it keeps the divisions
    // below away from zero.
    if (canvasWidth <= 0 || canvasHeight <= 0 || clientWidth <= 0 || clientHeight <= 0)
        return QSize(0, 0);
    // Both ratios are compared as single-precision values, so a client
    // area of exactly the canvas's aspect fits by its width.
    const double aspect = static_cast<double>(canvasWidth) / canvasHeight;
    const float canvasRatio = static_cast<float>(aspect);
    const float clientRatio = static_cast<float>(static_cast<double>(clientWidth) / clientHeight);
    int width = clientWidth;
    int height = clientHeight;
    // A client relatively narrower than the canvas is filled across, a wider one from top to
    // bottom. A canvas of 800 x 400 (aspect 2) in a client of 160 x 140 gives 160 x 80; in 200 x
    // 50 it gives 100 x 50.
    if (clientRatio <= canvasRatio)
        height = static_cast<int>(clientWidth / aspect);
    else
        width = static_cast<int>(aspect * clientHeight);
    // Truncation can bring the short side of a very long canvas to 0: 1000 x 2 in a width of 160
    // gives 0.32. One pixel is kept so that the size is not empty.
    return QSize(std::max(width, 1), std::max(height, 1));
}

TPreviewOutline TPreviewWindow::OutlineOf(const TViewTransform& view, int canvasWidth,
                                          int previewWidth, int previewHeight, int clientWidth,
                                          int clientHeight) {
    TPreviewOutline outline;
    if (canvasWidth <= 0 || previewWidth <= 0 || previewHeight <= 0) return outline;
    // Two factors are at work: d leads from canvas pixels to preview pixels, and s from canvas
    // pixels to pixels of the canvas window. A length in the canvas window thus becomes d / s
    // times as long on the preview.
    const double d = static_cast<double>(previewWidth) / canvasWidth;
    const double s = view.Scale();
    if (view.IsRotated()) {
        outline.FRotated = true;
        const double theta = view.FAngle;
        const double halfWidth = clientWidth / 2.0;
        const double halfHeight = clientHeight / 2.0;
        // The corners are taken relative to the client area's middle, because the view turns about
        // its centre. Their order, clockwise from the top left, is what paintEvent relies on to
        // find the top edge for the dot.
        const double xs[4] = {-halfWidth, halfWidth, halfWidth, -halfWidth};
        const double ys[4] = {-halfHeight, -halfHeight, halfHeight, halfHeight};
        for (int corner = 0; corner < 4; ++corner) {
            const double x = std::cos(theta) * xs[corner] - std::sin(theta) * ys[corner];
            const double y = std::sin(theta) * xs[corner] + std::cos(theta) * ys[corner];
            outline.FCorners[corner] =
                QPointF(d * view.FCentreX + (d / s) * x, d * view.FCentreY + (d / s) * y);
        }
        // Turned corners are not limited to the preview as the upright ones are below, for that
        // would bend the rectangle; the clip in paintEvent cuts them instead.
        return outline;
    }
    // With a margin the origin counts in scaled pixels and includes the margin, so both are taken
    // out; without one it is already in canvas pixels. With d 0.2, s 2, origin 300 and margin 100,
    // left is 0.2 * (200 / 2) = 20, and a client 400 wide puts right at 20 + 0.2 * 200 = 60.
    double left =
        view.FMarginX != 0 ? d * ((view.FOriginX - view.FMarginX) / s) : d * view.FOriginX;
    double top = view.FMarginY != 0 ? d * ((view.FOriginY - view.FMarginY) / s) : d * view.FOriginY;
    double right = left + d * (clientWidth / s);
    double bottom = top + d * (clientHeight / s);
    left = std::max(left, 0.0);
    top = std::max(top, 0.0);
    // The last pixel has the index previewWidth - 1; paintEvent adds half a pixel, so the line on
    // a preview 160 wide runs at 159.5 at most and stays visible.
    right = std::min(right, previewWidth - 1.0);
    bottom = std::min(bottom, previewHeight - 1.0);
    outline.FCorners = {QPointF(left, top), QPointF(right, top), QPointF(right, bottom),
                        QPointF(left, bottom)};
    return outline;
}

// Asked for anew at each use, not stored, because the window may be moved to a screen with another
// ratio.
double TPreviewWindow::ratio() const {
    return devicePixelRatioF();
}

QSize TPreviewWindow::PreviewSize() const {
    if (!FCanvas || !FCanvas->State().HasPicture()) return QSize(0, 0);
    const TSurface& preview = *FCanvas->State().Document().FPreviewClean;
    if (!preview.HasSurface()) return QSize(0, 0);
    return QSize(preview.Width(), preview.Height());
}

QRect TPreviewWindow::PictureArea() const {
    const QSize preview = PreviewSize();
    if (preview.isEmpty()) return QRect();
    // The preview has device pixels; it is centred in the client area.
    const int width = static_cast<int>(std::lround(preview.width() / ratio()));
    const int height = static_cast<int>(std::lround(preview.height() / ratio()));
    // In logical pixels: a preview 160 wide at ratio 2 takes 80, and in a widget 100 wide it
    // starts at 50 - 40 = 10.
    return QRect(this->width() / 2 - width / 2, this->height() / 2 - height / 2, width, height);
}

TPreviewOutline TPreviewWindow::Outline() const {
    const QSize preview = PreviewSize();
    if (preview.isEmpty()) return TPreviewOutline();
    TCanvasState& state = FCanvas->State();
    const TCanvasScreen& screen = FCanvas->Screen();
    return OutlineOf(state.View(), state.Document().Width(), preview.width(), preview.height(),
                     screen.ClientWidth(), screen.ClientHeight());
}

// ---- Following the canvas ----

void TPreviewWindow::FollowCanvas(TCanvasWindow* canvas) {
    // Following the same canvas again must not register this window a second time.
    if (canvas == FCanvas) return;
    if (FCanvas) {
        FCanvas->RemoveObserver(this);
        // The canvas that no longer shows here spends no time reducing.
        FCanvas->State().SetPreviewSize(0, 0);
    }
    disconnect(FCanvasDestroyed);
    disconnect(FCanvasView);
    FCanvas = canvas;
    // A drag begun on the old canvas must not go on to scroll the new one.
    FDragging = false;
    if (canvas != nullptr) {
        canvas->AddObserver(this);
        // The signal comes from the QObject destructor, when the TCanvasWindow part no longer
        // exists. The handler may therefore only forget the pointer and must not call the canvas,
        // not even RemoveObserver.
        FCanvasDestroyed = connect(canvas, &QObject::destroyed, this, [this]() { canvasGone(); });
        FCanvasView = connect(canvas, &TCanvasWindow::ViewChanged, this, [this]() { update(); });
        // Starting from the new canvas's own count keeps its first rectangle from being taken for
        // the end of a stroke, merely because the old canvas had another count.
        FSeenEditCount = canvas->State().EditCount();
    }
    markRebuild();
}

void TPreviewWindow::canvasGone() {
    // The canvas is being destroyed: its observer list goes with it.
    FCanvas = nullptr;
    FDragging = false;
    update();
}

void TPreviewWindow::markRebuild() {
    FRebuild = true;
    FRebuildTimer->start();
}

void TPreviewWindow::rebuild() {
    // The flag is cleared even when there is no picture to reduce; PictureChanged or a change of
    // canvas sets it again.
    FRebuild = false;
    if (!FCanvas) return;
    TCanvasState& state = FCanvas->State();
    if (!state.HasPicture()) return;
    const double scale = ratio();
    const QSize size = FitPreview(state.Document().Width(), state.Document().Height(),
                                  static_cast<int>(std::lround(width() * scale)),
                                  static_cast<int>(std::lround(height() * scale)));
    // The document reduces its whole composite into the preview images.
    state.SetPreviewSize(size.width(), size.height());
}

void TPreviewWindow::Redraw() {
    // Redraw may be called directly while the timer is still pending; stopping it saves a second,
    // needless run.
    FRebuildTimer->stop();
    if (FRebuild) rebuild();
    update();
}

void TPreviewWindow::CanvasRectChanged(const TCanvasRect& rect) {
    if (rect.Empty() || !FCanvas) return;
    const TCanvasState& state = FCanvas->State();
    // Stroke segments, local or replayed, reduce their rectangles into the
    // preview as they are painted; the end of a stroke adds nothing new.
    const bool fromStroke =
        state.LocalStrokeOpen() || state.Replaying() || state.EditCount() != FSeenEditCount;
    // Stored only after the comparison above. If 7 was seen and a stroke's end brings the count to
    // 8, that rectangle just repaints; a further one still at 8, with no stroke open and no
    // replay, marks a rebuild.
    FSeenEditCount = state.EditCount();
    if (fromStroke)
        update();
    else
        markRebuild();
}

void TPreviewWindow::PictureChanged() {
    markRebuild();
}

void TPreviewWindow::CanvasSizeChanged(int, int) {
    markRebuild();
}

// ---- Showing ----

void TPreviewWindow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    const QSize size = PreviewSize();
    if (size.isEmpty() || FRebuild) {
        // Nothing to show yet, or a preview of the wrong size: the rebuild
        // queued for it repaints.
        return;
    }
    const TSurface& preview = *FCanvas->State().Document().FPreviewClean;
    // Rows are copied one at a time because a QImage has its own line stride. Both sides hold 32
    // bits a pixel, so the width times four is the length of a row.
    QImage image(size, QImage::Format_RGB32);
    for (int row = 0; row < size.height(); ++row)
        std::memcpy(image.scanLine(row), preview.pixelRow(row),
                    static_cast<size_t>(size.width()) * sizeof(uint32_t));
    const double scale = ratio();
    // Makes drawImage put one image pixel on one device pixel; without it the picture would appear
    // enlarged by the ratio.
    image.setDevicePixelRatio(scale);
    const QRect area = PictureArea();
    painter.drawImage(area.topLeft(), image);

    // The outline is drawn in device pixels through the middle of each
    // preview pixel it runs along, so its edges stay one device pixel wide.
    const TPreviewOutline outline = Outline();
    // The offset is in logical pixels, so it has to come before the scaling; the other way round
    // it would be divided by the ratio. From here on one unit is one device pixel.
    painter.translate(area.topLeft());
    painter.scale(1.0 / scale, 1.0 / scale);
    painter.setClipRect(QRectF(0, 0, size.width(), size.height()));
    const QColor red = QColor::fromRgba(OutlineColour);
    QPen pen(red);
    // A cosmetic pen ignores the scaling above, so its width is in device pixels: 1 at ratio 1.5,
    // 2 at ratio 2.
    pen.setCosmetic(true);
    pen.setWidthF(std::max(1.0, std::floor(scale)));
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPolygonF corners;
    for (const QPointF& corner : outline.FCorners) corners << corner + QPointF(0.5, 0.5);
    if (outline.FRotated) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.drawPolygon(corners);
        painter.setBrush(red);
        painter.setPen(Qt::NoPen);
        // Corners 0 and 1 are the view's top left and top right, so the dot tells which way is up
        // in a turned view.
        const QPointF top = (corners[0] + corners[1]) / 2.0;
        const double radius = kTopDotRadius * scale;
        painter.drawEllipse(top, radius, radius);
    } else {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.drawPolygon(corners);
    }
    (void)event;
}

void TPreviewWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    markRebuild();
}

void TPreviewWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // On a screen of another pixel ratio the preview takes new device sides.
    if (event->type() == QEvent::ScreenChangeInternal) markRebuild();
}

// ---- Dragging ----

void TPreviewWindow::mousePressEvent(QMouseEvent* event) {
    // A press alone does not scroll; it records the point, and the first move away from it does.
    // Redraw carries out a pending rebuild at once, so the drag starts on a current preview.
    if (event->button() == Qt::LeftButton && FCanvas && FCanvas->State().HasPicture()) {
        FDragging = true;
        FLastPosition = event->position();
    }
    if (FCanvas) Redraw();
}

void TPreviewWindow::mouseMoveEvent(QMouseEvent* event) {
    // The button is tested as well as the flag, so a drag whose release never reached this window
    // does not go on with the button up.
    if (!FDragging || !(event->buttons() & Qt::LeftButton)) return;
    if (event->position() == FLastPosition) return;
    FLastPosition = event->position();
    dragTo(event->position());
}

void TPreviewWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) FDragging = false;
}

void TPreviewWindow::dragTo(const QPointF& position) {
    if (!FCanvas || !FCanvas->State().HasPicture()) return;
    const QSize preview = PreviewSize();
    if (preview.isEmpty()) return;
    const QRect area = PictureArea();
    // The pointed preview pixel (device pixels, as the preview is).
    const double scale = ratio();
    const int x = static_cast<int>((position.x() - area.left()) * scale);
    const int y = static_cast<int>((position.y() - area.top()) * scale);
    TCanvasState& state = FCanvas->State();
    TViewTransform& view = state.View();
    // One factor serves both axes, since the preview has the canvas's aspect. A canvas 800 wide on
    // a preview of 160 gives 5 canvas pixels for a preview pixel.
    const double r = static_cast<double>(state.Document().Width()) / preview.width();
    TCanvasScreen& screen = FCanvas->Screen();
    if (view.IsRotated()) {
        // A rotated view is placed by its centre in whole canvas pixels: x 80 with r 5 gives 400.
        // The scroll bars are left alone.
        view.SetCentre(static_cast<float>(static_cast<int>(x * r)),
                       static_cast<float>(static_cast<int>(y * r)));
    } else {
        // Scroll positions are in scaled pixels and include the margin. With x 80, r 5, s 2,
        // margin 100 and a client 600 wide, the position is 100 + 800 - 300 = 600, which puts the
        // pointed place in the middle.
        const double s = view.Scale();
        const int margin = screen.ScrollMargin();
        // Scroll positions below 0 do not exist; the view corrects those
        // beyond the end itself.
        screen.FHorzBar.FPosition =
            std::max(0, margin + static_cast<int>(x * (r * s)) - screen.ClientWidth() / 2);
        screen.FVertBar.FPosition =
            std::max(0, margin + static_cast<int>(y * (r * s)) - screen.ClientHeight() / 2);
    }
    FCanvas->RepaintAll();
}

// ---- Keys ----

TCanvasView* TPreviewWindow::KeyCanvas() const {
    return FCanvas.data();
}

void TPreviewWindow::keyReleaseEvent(QKeyEvent* event) {
    // Letting go of Alt turns a rotated view upright again. Auto-repeat releases are passed over
    // because the key is still held; other keys go on to the base class.
    if (event->key() == Qt::Key_Alt && !event->isAutoRepeat() && FCanvas &&
        FCanvas->State().HasPicture()) {
        TViewTransform& view = FCanvas->State().View();
        if (view.IsRotated()) {
            view.Unrotate(FCanvas->Screen());
            FCanvas->RepaintAll();
        }
        Redraw();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

// ---- Settings and texts ----

void TPreviewWindow::RestorePosition() {
    // Preset so that a setting the read leaves untouched ends up as the default.
    int32_t width = DefaultWidth;
    int32_t height = DefaultHeight;
    FSettings.ReadInteger(kSettingsKey, WidthSetting, width);
    FSettings.ReadInteger(kSettingsKey, HeightSetting, height);
    // A stored size too small to use or beyond any screen is not taken.
    constexpr int maxSide = 5000;
    // The sides are judged separately: a stored 20 x 200 becomes 160 x 200, as only the width is
    // below the minimum of 32.
    if (width < minimumWidth() || width > maxSide) width = DefaultWidth;
    if (height < minimumHeight() || height > maxSide) height = DefaultHeight;
    resize(width, height);
    RestorePlace(FSettings, LeftSetting, TopSetting, DefaultPlace());
}

QPoint TPreviewWindow::DefaultPlace() const {
    return QPoint(DefaultLeft, DefaultTop);
}

void TPreviewWindow::StorePosition() {
    StorePlace(FSettings, LeftSetting, TopSetting);
    // The size without the window frame is stored, which is what resize takes when it is restored.
    FSettings.WriteInteger(kSettingsKey, WidthSetting, width());
    FSettings.WriteInteger(kSettingsKey, HeightSetting, height());
}

void TPreviewWindow::Retitle() {
    setWindowTitle(QString::fromStdString(Text(TTextId::PreviewWindowCaption)));
}
