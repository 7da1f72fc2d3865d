#include "app/windows/ToolWindow.h"

#include <QKeyEvent>

#include "app/canvas/CanvasHost.h"
#include "app/canvas/CanvasWindow.h"
#include "app/canvas/KeyCommands.h"
#include "app/canvas/Program.h"
#include "app/windows/ToolWindowPlacement.h"

TToolWindow::TToolWindow(TCanvasHost& host, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, StackingFlags(flags)), FKeyHost(host) {}

Qt::WindowFlags TToolWindow::StackingFlags(Qt::WindowFlags flags) {
    return flags | Qt::Tool | Qt::WindowStaysOnTopHint;
}

void TToolWindow::ShowAbove() {
    show();
    raise();
}

void TToolWindow::FollowActiveCanvas(TProgramNotices& notices) {
    // Through the virtual call: while the window is being destroyed the
    // empty base follows, not a half-destroyed window.
    connect(&notices, &TProgramNotices::ActiveCanvasChanged, this, &TToolWindow::FollowCanvas,
            Qt::UniqueConnection);
}

void TToolWindow::keyPressEvent(QKeyEvent* event) {
    if (TKeyCommands::Run(FKeyHost, KeyCanvas(), event->key(), event->modifiers(),
                          event->isAutoRepeat()))
        return;
    QWidget::keyPressEvent(event);
}

void TToolWindow::RestorePlace(TSettingsStore& settings, const char* leftName, const char* topName,
                               QPoint fallback) {
    RestoreToolWindowPosition(*this, settings, leftName, topName, fallback);
}

void TToolWindow::StorePlace(TSettingsStore& settings, const char* leftName,
                             const char* topName) const {
    StoreToolWindowPosition(*this, settings, leftName, topName);
}
