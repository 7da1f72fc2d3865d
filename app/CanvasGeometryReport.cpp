/*
 * Prints to stderr where a canvas window shows its picture, whenever that differs from the last
 * line printed. An application-wide event filter catches paint events, works out the visible
 * rectangle in client pixels and converts it to a position in the top-level window. The filter
 * only watches: painting goes on as usual.
 */
#include "app/CanvasGeometryReport.h"

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/CanvasWindow.h"
#include "document/CanvasState.h"

void TCanvasGeometryReport::InstallIfAsked(QCoreApplication& application) {
    if (!qEnvironmentVariableIsSet(EnvironmentName)) return;
    // Owned by the application, which deletes it. A filter on the application also sees the events
    // of canvas windows made later, so they need no registration.
    application.installEventFilter(new TCanvasGeometryReport(&application));
}

TCanvasGeometryReport::TCanvasGeometryReport(QObject* parent) : QObject(parent) {}

bool TCanvasGeometryReport::eventFilter(QObject* watched, QEvent* event) {
    // A paint comes after every layout change of the window, so the line
    // printed last describes what is on the screen.
    if (event->type() == QEvent::Paint) {
        if (auto* canvas = qobject_cast<TCanvasWindow*>(watched)) report(*canvas);
    }
    return QObject::eventFilter(watched, event);
}

void TCanvasGeometryReport::report(TCanvasWindow& canvas) {
    TCanvasState& state = canvas.State();
    if (!state.HasPicture()) return;
    const TCanvasScreen& screen = canvas.Screen();
    const int clientWidth = screen.ClientWidth();
    const int clientHeight = screen.ClientHeight();
    const TViewTransform& view = state.View();
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = state.Document().Width();
    int32_t bottom = state.Document().Height();
    // Both corners are converted in place. Right and bottom lie just past the last pixel, so plain
    // differences give the sizes.
    view.CanvasToWindow(clientWidth, clientHeight, left, top);
    view.CanvasToWindow(clientWidth, clientHeight, right, bottom);
    // The scroll bars cover the picture where they show.
    const int shownWidth = clientWidth - (screen.FVertBar.FVisible ? screen.FVertBar.FWidth : 0);
    const int shownHeight = clientHeight - (screen.FHorzBar.FVisible ? screen.FHorzBar.FHeight : 0);
    // Cuts the picture to the client area: one from -40 to 400 in a 300 pixel client with a 16
    // pixel scroll bar becomes 0 to 284.
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, shownWidth);
    bottom = std::min(bottom, shownHeight);
    // Nothing is printed for a picture wholly out of view, and the last line stays remembered.
    if (right <= left || bottom <= top) return;

    // The canvas pixel under the top left of that part.
    int32_t canvasX = left;
    int32_t canvasY = top;
    view.WindowToCanvas(clientWidth, clientHeight, canvasX, canvasY);

    QWidget* topLevel = canvas.window();
    const double ratio = canvas.devicePixelRatioF();
    const QPoint offset = canvas.mapTo(topLevel, QPoint(0, 0));
    // The offset is in logical pixels, left in device pixels: offset 10 at ratio 1.5 with left 4
    // gives 19.
    const int x = static_cast<int>(std::lround(offset.x() * ratio)) + left;
    const int y = static_cast<int>(std::lround(offset.y() * ratio)) + top;
    const QString line = QStringLiteral(
                             "quillora-canvas window=%1 x=%2 y=%3 width=%4 height=%5 "
                             "canvas-x=%6 canvas-y=%7 scale=%8")
                             .arg(static_cast<qulonglong>(topLevel->winId()))
                             .arg(x)
                             .arg(y)
                             .arg(right - left)
                             .arg(bottom - top)
                             .arg(canvasX)
                             .arg(canvasY)
                             .arg(static_cast<double>(view.Scale()));
    if (line == FLastLine) return;
    FLastLine = line;
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}
