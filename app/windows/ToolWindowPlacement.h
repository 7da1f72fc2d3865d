#pragma once
// Where a floating tool window goes: its stored position, brought back onto
// a screen when the screens changed since (a monitor unplugged, a smaller
// resolution), so no window is lost off every screen.
#include <QList>
#include <QPoint>
#include <QRect>
#include <string>

class QWidget;
class TSettingsStore;

// The position for a window frame of `size` wanted at `wanted`: unchanged
// when the frame's title strip lies on a screen, else moved onto the screen
// nearest to it, as far inside as the frame fits. No screens: unchanged.
QPoint ClampOntoScreens(QPoint wanted, QSize size, const QList<QRect>& screens);

// Reads the position stored under `leftName`/`topName` of the program's
// settings key (the fallback where none is stored), clamps it onto the
// available screen areas and moves the window there.
void RestoreToolWindowPosition(QWidget& window, TSettingsStore& settings,
                               const std::string& leftName, const std::string& topName,
                               QPoint fallback);
// Stores the window's frame position under the same names.
void StoreToolWindowPosition(const QWidget& window, TSettingsStore& settings,
                             const std::string& leftName, const std::string& topName);
