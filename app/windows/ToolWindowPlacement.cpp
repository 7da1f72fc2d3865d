#include "app/windows/ToolWindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "platform/SettingsStore.h"

namespace {

// A frame is dragged by its top strip: while a point near the strip's left
// end lies on a screen, the user can reach it.
constexpr int titleStripHeight = 24;
constexpr int gripWidth = 32;

int64_t distanceSquared(QPoint point, const QRect& area) {
    const int64_t dx = std::max({0, area.left() - point.x(), point.x() - area.right()});
    const int64_t dy = std::max({0, area.top() - point.y(), point.y() - area.bottom()});
    return dx * dx + dy * dy;
}

}  // namespace

QPoint ClampOntoScreens(QPoint wanted, QSize size, const QList<QRect>& screens) {
    if (screens.isEmpty()) return wanted;
    const QPoint grip(wanted.x() + std::min(gripWidth, std::max(1, size.width())) / 2,
                      wanted.y() + titleStripHeight / 2);
    const QRect* nearest = &screens.front();
    for (const QRect& screen : screens) {
        if (screen.contains(grip)) return wanted;
        if (distanceSquared(grip, screen) < distanceSquared(grip, *nearest)) nearest = &screen;
    }
    const QRect& area = *nearest;
    const int x =
        std::clamp(wanted.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    const int y =
        std::clamp(wanted.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
    return QPoint(x, y);
}

void RestoreToolWindowPosition(QWidget& window, TSettingsStore& settings,
                               const std::string& leftName, const std::string& topName,
                               QPoint fallback) {
    int32_t left = fallback.x();
    int32_t top = fallback.y();
    if (!settings.ReadInteger(kSettingsKey, leftName, left)) left = fallback.x();
    if (!settings.ReadInteger(kSettingsKey, topName, top)) top = fallback.y();
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    window.move(ClampOntoScreens(QPoint(left, top), window.frameGeometry().size(), screens));
}

void StoreToolWindowPosition(const QWidget& window, TSettingsStore& settings,
                             const std::string& leftName, const std::string& topName) {
    settings.CreateKey(kSettingsKey);
    settings.WriteInteger(kSettingsKey, leftName, window.frameGeometry().x());
    settings.WriteInteger(kSettingsKey, topName, window.frameGeometry().y());
}
