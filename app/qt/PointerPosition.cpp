/*
 * Follows mouse moves, presses, releases and double clicks across the application and keeps the
 * latest global position, scaled to device pixels. Position hands out these values, which are 0
 * and 0 until the first such event after Install.
 */
#include "app/qt/PointerPosition.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <cmath>

TPointerPosition::TPointerPosition(QObject* parent) : QObject(parent) {}

TPointerPosition::~TPointerPosition() {
    // qApp is null once the application object is gone, and then no filter is left to remove.
    if (FInstalled && qApp != nullptr) qApp->removeEventFilter(this);
}

void TPointerPosition::Install() {
    if (FInstalled) return;
    qApp->installEventFilter(this);
    FInstalled = true;
}

bool TPointerPosition::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            // Seen once per object the event travels through; each time
            // with the same global position.
            double ratio = qApp->devicePixelRatio();
            // The receiver's own ratio replaces the application-wide one: at 1.5, a global x of
            // 101 gives 151.5 and is stored as 152.
            if (auto* widget = qobject_cast<QWidget*>(watched))
                ratio = widget->devicePixelRatioF();
            else if (auto* window = qobject_cast<QWindow*>(watched))
                ratio = window->devicePixelRatio();
            const QPointF global = static_cast<QMouseEvent*>(event)->globalPosition();
            FX = static_cast<int32_t>(std::lround(global.x() * ratio));
            FY = static_cast<int32_t>(std::lround(global.y() * ratio));
            break;
        }
        default:
            break;
    }
    return false;
}
