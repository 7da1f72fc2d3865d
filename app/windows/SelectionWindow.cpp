/*
 * Paints the followed canvas's selection thumbnails as a column of cells and makes a clicked
 * cell's slot current. It keeps no copy of the slots: the canvas's notices only ask for a repaint,
 * and paintEvent reads the selections afresh. Clicks go to the canvas state, which decides whether
 * the slot is taken. The default place depends on the neighbour window, which has to be set and
 * placed before RestorePosition is called.
 */
#include "app/windows/SelectionWindow.h"

#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <cstring>

#include "app/canvas/CanvasHost.h"
#include "app/canvas/CanvasWindow.h"
#include "document/CanvasState.h"
#include "document/Texts.h"
#include "platform/SettingsStore.h"
#include "selection/Selections.h"

TSelectionWindow::TSelectionWindow(TCanvasHost& host, TSettingsStore& settings, QWidget* parent)
    : TToolWindow(host, parent, Qt::Tool | Qt::WindowStaysOnTopHint),
      FHost(host),
      FSettings(settings) {
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // Showing a tool window leaves the keyboard with the canvas.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(CellSide, CellSide);
    // Gives 60 x 310: the column of six cells and a strip of 10 pixels at the right and the
    // bottom, which stays in the window colour.
    resize(CellSide + 10, CellSide * ShownCells + 10);
    Retitle();
}

TSelectionWindow::~TSelectionWindow() {
    if (FCanvas) FCanvas->RemoveObserver(this);
}

// The old canvas is left before the new one is taken, and the same canvas is turned away at once,
// so this window is registered with one canvas and only once.
void TSelectionWindow::FollowCanvas(TCanvasWindow* canvas) {
    if (canvas == FCanvas) return;
    if (FCanvas) FCanvas->RemoveObserver(this);
    disconnect(FCanvasDestroyed);
    FCanvas = canvas;
    if (canvas != nullptr) {
        canvas->AddObserver(this);
        FCanvasDestroyed = connect(canvas, &QObject::destroyed, this, [this]() { canvasGone(); });
    }
    update();
}

// Runs while the canvas is being destroyed, so it only forgets the pointer and calls nothing on
// it; the repaint then leaves just the background.
void TSelectionWindow::canvasGone() {
    FCanvas = nullptr;
    update();
}

// Only y chooses the slot: 120 / 50 gives slot 2. An x beyond the column is turned away by
// mouseReleaseEvent, and negative values are caught here because -10 / 50 would truncate to slot
// 0.
int TSelectionWindow::SlotAt(QPoint position) {
    if (position.x() < 0 || position.y() < 0) return -1;
    return position.y() / CellSide;
}

void TSelectionWindow::SelectionChanged() {
    update();
}

void TSelectionWindow::CanvasSizeChanged(int, int) {
    update();
}

void TSelectionWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const TSelections* selections =
        FCanvas && FCanvas->State().HasPicture() ? FCanvas->State().Selections() : nullptr;
    if (selections == nullptr) return;
    const QRect column(0, 0, CellSide, CellSide * ShownCells);
    painter.fillRect(column, QColor::fromRgba(BackgroundColour));
    painter.setClipRect(column);
    // Slot 0 sets the drawn size for the whole column. Without its thumbnail the size is 0 x 0 and
    // no thumbnail appears, while shades and frame are still painted.
    const TPixelBuffer* first = selections->Thumb(0);
    const int thumbWidth = first != nullptr ? first->Width() : 0;
    const int thumbHeight = first != nullptr ? first->Height() : 0;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // LastSlot is itself a slot in use, hence the <=.
    for (int slot = 0; slot <= selections->LastSlot() && slot < ShownCells; ++slot) {
        const QRect cell(0, slot * CellSide, CellSide, CellSide);
        const TPixelBuffer* thumb = selections->Thumb(slot);
        if (thumb != nullptr && thumb->Width() > 0 && thumb->Height() > 0) {
            QImage image(thumb->Width(), thumb->Height(), QImage::Format_RGB32);
            for (int row = 0; row < thumb->Height(); ++row)
                std::memcpy(image.scanLine(row), thumb->pixelRow(row),
                            static_cast<size_t>(thumb->Width()) * sizeof(uint32_t));
            // Every thumbnail has slot 0's size; it is centred in its cell.
            const QPoint at(CellSide / 2 - thumbWidth / 2,
                            slot * CellSide + CellSide / 2 - thumbHeight / 2);
            painter.drawImage(QRect(at, QSize(thumbWidth, thumbHeight)), image);
        }
        // The order matters: the shade goes over the thumbnail, and the frame comes after it so
        // that the current slot's red is not darkened when that slot is empty.
        if (selections->IsEmpty(slot)) painter.fillRect(cell, QColor(0, 0, 0, EmptyShade));
        if (slot == selections->Current()) {
            // One device pixel inside the cell's border, at any pixel ratio.
            const double pixel = 1.0 / devicePixelRatioF();
            QPen frame(QColor::fromRgba(CurrentFrameColour));
            frame.setCosmetic(true);
            frame.setWidthF(1.0);
            painter.setPen(frame);
            painter.setBrush(Qt::NoBrush);
            // Half a device pixel inwards puts the middle of the line on the middle of the border
            // pixels. At ratio 2 a pixel is 0.5 logical, so the inset is 0.25 and the line does
            // not spill into the next cell.
            painter.drawRect(QRectF(cell).adjusted(pixel / 2, pixel / 2, -pixel / 2, -pixel / 2));
        }
    }
}

void TSelectionWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (!FCanvas || !FCanvas->State().HasPicture()) return;
    const QPoint at = event->position().toPoint();
    if (at.x() >= CellSide) return;
    const int slot = SlotAt(at);
    // The core refuses a slot that is not in use.
    if (slot >= 0 && FCanvas->State().SetCurrentSelection(slot)) FCanvas->RepaintAll();
}

TCanvasView* TSelectionWindow::KeyCanvas() const {
    return FCanvas.data();
}

QPoint TSelectionWindow::DefaultPlace() const {
    // Without a neighbour the answer is the present position, so using it as a default does not
    // move the window.
    if (FNeighbour.isNull()) return pos();
    const QRect neighbour = FNeighbour->frameGeometry();
    // QRect's bottom is the last row inside it, so the -1 moves one row below. For a neighbour at
    // (100, 40) of 160 x 140 and an own frame 70 wide, the bottom left is (100, 179) and the
    // result (30, 180): the windows touch at the corner only.
    const QPoint left = neighbour.bottomLeft() - QPoint(frameGeometry().width(), -1);
    // A neighbour at the screen's left edge leaves no room on its left:
    // the column goes just right of its lower right corner instead.
    const QScreen* screen = QGuiApplication::screenAt(neighbour.center());
    // The neighbour's middle may lie on no screen at all; the primary screen then sets the limit.
    // With no screen either, the left place is taken untested.
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen != nullptr && left.x() < screen->availableGeometry().left())
        return neighbour.bottomRight() + QPoint(1, 1);
    return left;
}

void TSelectionWindow::RestorePosition() {
    // The default is worked out at the call from the neighbour's frame and this window's own
    // width, so both should have their final geometry by then. Only the place is restored; the
    // size stays as the constructor set it.
    RestorePlace(FSettings, LeftSetting, TopSetting, DefaultPlace());
}

void TSelectionWindow::StorePosition() {
    StorePlace(FSettings, LeftSetting, TopSetting);
}

void TSelectionWindow::Retitle() {
    setWindowTitle(QString::fromStdString(Text(TTextId::SelectionWindowCaption)));
}
