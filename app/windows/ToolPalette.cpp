#include "app/windows/ToolPalette.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolTip>
#include <cmath>

#include "app/canvas/CanvasWindow.h"
#include "app/canvas/Program.h"
#include "document/CanvasState.h"
#include "document/Texts.h"
#include "view/ViewTransform.h"

namespace {

// Cells are 30 x 24 between one-pixel grid lines; the columns start at
// x 1 and 32, the rows at y 1, 26, 51, 76, 101 and 126.
constexpr int kColumnLeft[2] = {1, 32};
constexpr int kRowPitch = 25;
constexpr int kCellWidth = 30;
constexpr int kCellHeight = 24;

const QColor kGridColour(0x80, 0x80, 0x80);
const QColor kCellColour(0xF4, 0xF1, 0xEA);
const QColor kInk(0x2A, 0x2A, 0x2E);
const QColor kPaint(0x2F, 0x5F, 0xC8);
const QColor kErased(0xFF, 0xFF, 0xFF);

const TTextId kHints[PaletteCellCount] = {
    TTextId::ToolHintBrush,       TTextId::ToolHintMove,         TTextId::ToolHintEyedropper,
    TTextId::ToolHintLine,        TTextId::ToolHintFillRect,     TTextId::ToolHintEraseRect,
    TTextId::ToolHintFillPolygon, TTextId::ToolHintErasePolygon, TTextId::ToolHintHand,
    TTextId::ToolHintRotate,      TTextId::ToolHintZoomIn,       TTextId::ToolHintZoomOut,
};

// A logical rectangle on the device grid: each edge rounded on its own, so
// neighbouring rectangles meet without gap or overlap at any ratio.
QRect onDevice(const QRect& logical, double ratio) {
    const int left = static_cast<int>(std::lround(logical.x() * ratio));
    const int top = static_cast<int>(std::lround(logical.y() * ratio));
    const int right = static_cast<int>(std::lround((logical.x() + logical.width()) * ratio));
    const int bottom = static_cast<int>(std::lround((logical.y() + logical.height()) * ratio));
    return QRect(left, top, right - left, bottom - top);
}

int deviceSide(int logical, double ratio) {
    return static_cast<int>(std::ceil(logical * ratio - 1e-9));
}

QPen inkPen(double width = 1.6) {
    QPen pen(kInk, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

QPen dashedPen() {
    QPen pen(kInk, 1.2);
    pen.setDashPattern({2.0, 1.6});
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

// ---- The drawings, each in a 30 x 24 cell with its origin at (0, 0) ----

void drawBrush(QPainter& p) {
    // A pen held slanted, its nib at the lower left, over a short stroke.
    p.setPen(QPen(kPaint, 1.8, Qt::SolidLine, Qt::RoundCap));
    QPainterPath stroke;
    stroke.moveTo(5, 20.5);
    stroke.cubicTo(8, 17.5, 10, 22.5, 13, 20);
    p.drawPath(stroke);
    p.save();
    p.translate(9.5, 17.5);
    p.rotate(-45);
    p.setPen(inkPen(1.1));
    p.setBrush(QColor(0xE8, 0xB8, 0x3A));
    p.drawRect(QRectF(4.5, -2.6, 13, 5.2));
    p.setBrush(QColor(0xF0, 0xD8, 0xB0));
    QPolygonF nib;
    nib << QPointF(4.5, -2.6) << QPointF(0, 0) << QPointF(4.5, 2.6);
    p.drawPolygon(nib);
    p.setBrush(kInk);
    p.drawEllipse(QPointF(0.9, 0), 0.8, 0.8);
    p.restore();
}

void drawMove(QPainter& p) {
    // Four arrows out from the middle.
    const QPointF c(15, 12);
    p.setPen(inkPen(1.6));
    p.drawLine(QPointF(c.x() - 8, c.y()), QPointF(c.x() + 8, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - 8), QPointF(c.x(), c.y() + 8));
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    for (int turn = 0; turn < 4; ++turn) {
        p.save();
        p.translate(c);
        p.rotate(90.0 * turn);
        QPolygonF head;
        head << QPointF(0, -10.5) << QPointF(-3.4, -6.5) << QPointF(3.4, -6.5);
        p.drawPolygon(head);
        p.restore();
    }
}

void drawEyedropper(QPainter& p) {
    // A dropper slanted, its tip at the lower left, with a drop under it.
    p.save();
    p.translate(8.5, 18.5);
    p.rotate(-45);
    p.setPen(inkPen(1.1));
    p.setBrush(kErased);
    p.drawRect(QRectF(2.5, -1.8, 10, 3.6));
    p.drawLine(QPointF(0, 0), QPointF(2.5, 0));
    p.setBrush(kInk);
    p.drawRect(QRectF(12.5, -3.2, 2.2, 6.4));
    p.drawRoundedRect(QRectF(14.7, -2.6, 5.5, 5.2), 2.4, 2.4);
    p.restore();
    p.setPen(Qt::NoPen);
    p.setBrush(kPaint);
    p.drawEllipse(QPointF(6.2, 21.8), 1.5, 1.5);
}

void drawLine(QPainter& p) {
    p.setPen(inkPen(1.8));
    p.drawLine(QPointF(7, 18), QPointF(23, 6));
    p.setPen(QPen(kInk, 1.0));
    p.setBrush(kErased);
    p.drawRect(QRectF(5, 16, 4, 4));
    p.drawRect(QRectF(21, 4, 4, 4));
}

void drawRectangle(QPainter& p, bool fill) {
    const QRectF shape(6.5, 5.5, 17, 13);
    if (fill) {
        p.setPen(inkPen(1.2));
        p.setBrush(kPaint);
    } else {
        p.setPen(dashedPen());
        p.setBrush(kErased);
    }
    p.drawRect(shape);
}

void drawPolygon(QPainter& p, bool fill) {
    QPolygonF shape;
    shape << QPointF(6, 19) << QPointF(9, 5) << QPointF(16, 10) << QPointF(24, 4)
          << QPointF(22, 19);
    if (fill) {
        p.setPen(inkPen(1.2));
        p.setBrush(kPaint);
    } else {
        p.setPen(dashedPen());
        p.setBrush(kErased);
    }
    p.drawPolygon(shape);
}

void drawHand(QPainter& p) {
    // An open hand: four fingers up, the thumb out to the left.
    p.setPen(inkPen(1.0));
    p.setBrush(QColor(0xF7, 0xDC, 0xC0));
    QPainterPath hand;
    hand.setFillRule(Qt::WindingFill);
    const double tops[4] = {6.5, 4.0, 4.5, 7.0};
    for (int finger = 0; finger < 4; ++finger) {
        const double x = 11.0 + finger * 3.2;
        hand.addRoundedRect(QRectF(x, tops[finger], 3.0, 12.0), 1.5, 1.5);
    }
    hand.addRoundedRect(QRectF(10.6, 11.0, 13.2, 10.0), 3.0, 3.0);
    QPainterPath thumb;
    thumb.moveTo(11.5, 18.0);
    thumb.lineTo(6.5, 12.8);
    thumb.cubicTo(5.3, 11.4, 7.0, 9.8, 8.4, 11.0);
    thumb.lineTo(12.0, 14.0);
    thumb.closeSubpath();
    hand.addPath(thumb);
    p.drawPath(hand.simplified());
}

void drawRotate(QPainter& p) {
    // An arc turning to the left, with its arrowhead.
    const QRectF ring(7.5, 4.5, 15, 15);
    p.setPen(inkPen(1.8));
    p.setBrush(Qt::NoBrush);
    p.drawArc(ring, 70 * 16, 290 * 16);
    // The arc ends at 70 degrees (counter-clockwise from three o'clock).
    const double end = 70.0 * M_PI / 180.0;
    const QPointF tip(15 + 7.5 * std::cos(end), 12 - 7.5 * std::sin(end));
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    QPolygonF head;
    head << tip + QPointF(-4.2, -1.2) << tip + QPointF(1.2, -4.0) << tip + QPointF(1.0, 2.6);
    p.drawPolygon(head);
}

void drawZoom(QPainter& p, bool in) {
    p.setPen(inkPen(1.6));
    p.setBrush(kErased);
    const QPointF lens(13, 10.5);
    p.drawEllipse(lens, 6, 6);
    p.setPen(inkPen(3.0));
    p.drawLine(QPointF(17.5, 15), QPointF(22.5, 20));
    p.setPen(inkPen(1.6));
    p.drawLine(QPointF(lens.x() - 3.2, lens.y()), QPointF(lens.x() + 3.2, lens.y()));
    if (in) p.drawLine(QPointF(lens.x(), lens.y() - 3.2), QPointF(lens.x(), lens.y() + 3.2));
}

void drawCell(QPainter& p, TPaletteCell cell) {
    switch (cell) {
        case TPaletteCell::Brush:
            return drawBrush(p);
        case TPaletteCell::Move:
            return drawMove(p);
        case TPaletteCell::Eyedropper:
            return drawEyedropper(p);
        case TPaletteCell::Line:
            return drawLine(p);
        case TPaletteCell::FillRect:
        case TPaletteCell::EraseRect:
            return drawRectangle(p, cell == TPaletteCell::FillRect);
        case TPaletteCell::FillPolygon:
        case TPaletteCell::ErasePolygon:
            return drawPolygon(p, cell == TPaletteCell::FillPolygon);
        case TPaletteCell::Hand:
            return drawHand(p);
        case TPaletteCell::Rotate:
            return drawRotate(p);
        case TPaletteCell::ZoomIn:
        case TPaletteCell::ZoomOut:
            return drawZoom(p, cell == TPaletteCell::ZoomIn);
        case TPaletteCell::Count:
            return;
    }
}

}  // namespace

// ---- Geometry ----

QRect TToolPalette::CellRect(TPaletteCell cell) {
    return QRect(kColumnLeft[CellColumn(cell)], 1 + CellRow(cell) * kRowPitch, kCellWidth,
                 kCellHeight);
}

QRect TToolPalette::DarkenRect(TPaletteCell cell) {
    // The first row's starts at its cell, the others' at the grid line
    // above theirs.
    const int row = CellRow(cell);
    return QRect(kColumnLeft[CellColumn(cell)], row == 0 ? 1 : row * kRowPitch, kCellWidth,
                 kCellHeight + 1);
}

QRect TToolPalette::FrameRect(TPaletteCell cell) {
    return CellRect(cell);
}

bool TToolPalette::CurrentCell(TTool tool, bool fill, TPaletteCell& cell) {
    switch (tool) {
        case TTool::ZoomIn:
            cell = TPaletteCell::ZoomIn;
            return true;
        case TTool::ZoomOut:
            cell = TPaletteCell::ZoomOut;
            return true;
        case TTool::Brush:
            cell = TPaletteCell::Brush;
            return true;
        case TTool::Rotate:
            cell = TPaletteCell::Rotate;
            return true;
        case TTool::Hand:
            cell = TPaletteCell::Hand;
            return true;
        case TTool::Rectangle:
            cell = fill ? TPaletteCell::FillRect : TPaletteCell::EraseRect;
            return true;
        case TTool::Line:
            cell = TPaletteCell::Line;
            return true;
        case TTool::Polygon:
            cell = fill ? TPaletteCell::FillPolygon : TPaletteCell::ErasePolygon;
            return true;
        case TTool::Move:
            cell = TPaletteCell::Move;
            return true;
        case TTool::Eyedropper:
            cell = TPaletteCell::Eyedropper;
            return true;
        case TTool::Circle:
        case TTool::MagicWand:
        case TTool::FreehandOutline:
            return false;
    }
    return false;
}

bool TToolPalette::CellAt(QPoint point, TPaletteCell& cell) {
    for (int index = 0; index < PaletteCellCount; ++index) {
        const auto candidate = static_cast<TPaletteCell>(index);
        if (CellRect(candidate).contains(point)) {
            cell = candidate;
            return true;
        }
    }
    return false;
}

// ---- The window ----

TToolPalette::TToolPalette(TProgram& program, QWidget* below, QWidget* parent)
    : TToolWindow(
          program, parent,
          Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      FProgram(program),
      FBelow(below) {
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    setFixedSize(Width, Height);
    connect(&FProgram.Notices(), &TProgramNotices::ToolChanged, this,
            qOverload<>(&QWidget::update));
    connect(&FProgram.Notices(), &TProgramNotices::LanguageChanged, this, &TToolPalette::Retitle);
    Retitle();
}

TToolPalette::~TToolPalette() = default;

void TToolPalette::Retitle() {
    setWindowTitle(QString::fromStdString(Text(TTextId::ToolPaletteCaption)));
}

QPoint TToolPalette::DefaultPlace() const {
    if (FBelow.isNull()) return pos();
    const QRect navigator = FBelow->frameGeometry();
    return QPoint(navigator.left(), navigator.top() + navigator.height());
}

void TToolPalette::RestorePosition() {
    RestorePlace(FProgram.Settings(), LeftSetting, TopSetting, DefaultPlace());
}

void TToolPalette::StorePosition() const {
    StorePlace(FProgram.Settings(), LeftSetting, TopSetting);
}

// ---- Clicks ----

void TToolPalette::Press(QPoint point) {
    TToolModes* modes = FProgram.ToolModes();
    if (modes == nullptr) return;
    const int x = point.x();
    const int y = point.y();
    // A half-drawn shape's rubber band would otherwise stay on the canvas.
    modes->ResetShape();
    TCanvasWindow* canvas = FProgram.ActiveCanvas();
    if (canvas != nullptr && canvas->State().HasPicture()) {
        TViewTransform& view = canvas->State().View();
        int centreX = 0;
        int centreY = 0;
        canvas->ViewCentre(centreX, centreY);
        if (TToolModes::HitUnrotateCell(x, y) && view.IsRotated()) {
            view.Unrotate(canvas->Screen());
        } else if (TToolModes::HitZoomInCell(x, y)) {
            canvas->ZoomInAt(centreX, centreY);
        } else if (TToolModes::HitZoomOutCell(x, y)) {
            canvas->ZoomOutAt(centreX, centreY);
        }
        canvas->RepaintAll();
    }
    modes->PaletteClick(x, y);
    update();
}

void TToolPalette::DoubleClick(QPoint point) {
    // The hand row, both cells.
    if (point.y() < 101 || point.y() > 124 || point.x() < 1 || point.x() > 62) return;
    TCanvasWindow* canvas = FProgram.ActiveCanvas();
    if (canvas == nullptr || !canvas->State().HasPicture()) return;
    TCanvasState& state = canvas->State();
    int centreX = 0;
    int centreY = 0;
    canvas->ViewCentre(centreX, centreY);
    state.View().ResetZoom();
    state.View().ZoomAt(canvas->Screen(), false, centreX, centreY, state.Document().Width(),
                        state.Document().Height());
    canvas->RepaintAll();
    canvas->CaptionChanged();
    canvas->RefreshBrushOutline();
}

namespace {

// The palette pixel under a pointer position: the hit tests are in whole
// logical pixels whatever the pixel ratio.
QPoint palettePoint(const QMouseEvent* event) {
    const QPointF at = event->position();
    return QPoint(static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y())));
}

}  // namespace

void TToolPalette::mousePressEvent(QMouseEvent* event) {
    Press(palettePoint(event));
    event->accept();
}

void TToolPalette::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click is a press too.
    const QPoint point = palettePoint(event);
    DoubleClick(point);
    Press(point);
    event->accept();
}

TCanvasView* TToolPalette::KeyCanvas() const {
    return FProgram.ActiveCanvas();
}

bool TToolPalette::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        TPaletteCell cell = TPaletteCell::Brush;
        if (CellAt(help->pos(), cell)) {
            QToolTip::showText(help->globalPos(),
                               QString::fromStdString(Text(kHints[static_cast<int>(cell)])), this,
                               CellRect(cell));
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

// ---- Painting ----

const QImage& TToolPalette::cellPictures(double ratio) const {
    const QSize size(deviceSide(Width, ratio), deviceSide(Height, ratio));
    if (FCells.size() == size && FCells.devicePixelRatio() == ratio) return FCells;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(kGridColour);
    QPainter painter(&image);
    for (int index = 0; index < PaletteCellCount; ++index) {
        const auto cell = static_cast<TPaletteCell>(index);
        const QRect area = onDevice(CellRect(cell), ratio);
        painter.fillRect(area, kCellColour);
        painter.save();
        painter.setClipRect(area);
        painter.setRenderHint(QPainter::Antialiasing);
        // The drawings are made in logical pixels of a 30 x 24 cell.
        painter.translate(area.topLeft());
        painter.scale(area.width() / double(kCellWidth), area.height() / double(kCellHeight));
        drawCell(painter, cell);
        painter.restore();
    }
    painter.end();
    image.setDevicePixelRatio(ratio);
    FCells = image;
    return FCells;
}

QImage TToolPalette::Picture(double ratio) const {
    QImage image = cellPictures(ratio).copy();
    image.setDevicePixelRatio(1.0);
    TPaletteCell current = TPaletteCell::Brush;
    bool framed = false;
    if (const TToolModes* modes = FProgram.ToolModes())
        framed = CurrentCell(modes->Tool(), modes->FillVariant(), current);
    QPainter painter(&image);
    // Painted in device pixels on rectangles rounded to them, so the
    // darkening and the frame have sharp edges at any ratio.
    for (int index = 0; index < PaletteCellCount; ++index) {
        const auto cell = static_cast<TPaletteCell>(index);
        if (framed && cell == current) continue;
        painter.fillRect(onDevice(DarkenRect(cell), ratio), QColor(0, 0, 0, DarkenAlpha));
    }
    if (framed) {
        const QRect outer = onDevice(FrameRect(current), ratio);
        const int line = std::max(1, static_cast<int>(std::lround(ratio)));
        const QColor red = QColor::fromRgba(FrameColour);
        painter.fillRect(QRect(outer.left(), outer.top(), outer.width(), line), red);
        painter.fillRect(QRect(outer.left(), outer.bottom() + 1 - line, outer.width(), line), red);
        painter.fillRect(QRect(outer.left(), outer.top(), line, outer.height()), red);
        painter.fillRect(QRect(outer.right() + 1 - line, outer.top(), line, outer.height()), red);
    }
    painter.end();
    image.setDevicePixelRatio(ratio);
    return image;
}

void TToolPalette::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), Picture(devicePixelRatioF()));
}
