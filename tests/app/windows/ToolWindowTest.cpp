// What the floating windows share through TToolWindow: following the active
// canvas (once each, in the order they began, never after they are gone),
// and the program's list of them, made in one order that Tab, "Show All
// Tools" and the canvas notices go through.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QList>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QWindow>
#include <memory>

#include "app/canvas/CanvasWindow.h"
#include "app/canvas/Program.h"
#include "app/network/ChatWindow.h"
#include "app/network/NetworkWindow.h"
#include "app/shell/MainWindow.h"
#include "app/windows/BrushWindow.h"
#include "app/windows/ColourWindow.h"
#include "app/windows/LayerWindow.h"
#include "app/windows/PreviewWindow.h"
#include "app/windows/SelectionWindow.h"
#include "app/windows/ToolPalette.h"
#include "app/windows/ToolWindow.h"
#include "tests/app/AppTestSupport.h"

namespace {

// A tool window that writes down each canvas it is told to follow.
class TProbeWindow : public TToolWindow {
public:
    TProbeWindow(TCanvasHost& host, QString name, QStringList& heard)
        : TToolWindow(host, nullptr, Qt::Tool), FName(std::move(name)), FHeard(heard) {}
    void FollowCanvas(TCanvasWindow* canvas) override {
        FHeard.append(FName + (canvas == nullptr ? QString(":none") : QString(":canvas")));
    }

protected:
    TCanvasView* KeyCanvas() const override { return nullptr; }
    QPoint DefaultPlace() const override { return QPoint(0, 0); }

private:
    QString FName;
    QStringList& FHeard;
};

TEST(ToolWindowTest, FollowersHearEachNewCanvasOnceInTheOrderTheyBegan) {
    TTestToolHost host;
    TProgramNotices notices;
    QStringList heard;
    TProbeWindow first(host, "first", heard);
    TProbeWindow second(host, "second", heard);
    auto gone = std::make_unique<TProbeWindow>(host, "gone", heard);
    TProbeWindow deaf(host, "deaf", heard);

    // The second begins first; a window asked twice still hears once; one
    // that never began hears nothing.
    second.FollowActiveCanvas(notices);
    gone->FollowActiveCanvas(notices);
    first.FollowActiveCanvas(notices);
    first.FollowActiveCanvas(notices);
    emit notices.ActiveCanvasChanged(nullptr);
    EXPECT_EQ(heard, QStringList({"second:none", "gone:none", "first:none"}));

    // A window that was destroyed is no longer told.
    heard.clear();
    gone.reset();
    emit notices.ActiveCanvasChanged(nullptr);
    EXPECT_EQ(heard, QStringList({"second:none", "first:none"}));
}

class ToolWindowProgramTest : public TShownMainWindowTest {};

TEST_F(ToolWindowProgramTest, TheToolWindowsAreListedInTheOrderMadeAndFollowTheActiveCanvas) {
    TMainWindow& window = *FWindow;
    const QList<QWidget*> made = {window.PreviewWindow(), window.SelectionWindow(),
                                  window.ToolPalette(),   window.LayerWindow(),
                                  window.BrushWindow(),   window.ColourWindow(),
                                  window.ChatWindow(),    window.NetworkWindow()};
    EXPECT_EQ(window.ToolWindows(), made);

    TCanvasWindow* first = NewCanvas(300, 200);
    TCanvasWindow* second = NewCanvas(200, 300);
    auto expectShown = [&](TCanvasWindow* canvas) {
        EXPECT_EQ(window.PreviewWindow()->ShownCanvas(), canvas);
        EXPECT_EQ(window.SelectionWindow()->ShownCanvas(), canvas);
        EXPECT_EQ(window.LayerWindow()->Canvas(), canvas);
    };
    expectShown(second);
    window.Area()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(first->parentWidget()));
    settle();
    expectShown(first);
    for (QMdiSubWindow* frame : window.Area()->subWindowList()) delete frame;
    settle();
    expectShown(nullptr);
}

TEST_F(ToolWindowProgramTest, ShowAllToolsLeavesTheWindowsNoCommandShows) {
    TMainWindow& window = *FWindow;
    for (QWidget* tool : window.ToolWindows()) tool->hide();
    window.ShowAllTools();
    // The palette has a command of its own; the selection slots, the chat
    // and the network window show only when asked for.
    const QList<QWidget*> shown = {window.PreviewWindow(), window.LayerWindow(),
                                   window.BrushWindow(), window.ColourWindow()};
    for (QWidget* tool : window.ToolWindows())
        EXPECT_EQ(tool->isVisible(), shown.contains(tool)) << tool->metaObject()->className();
}

TEST_F(ToolWindowProgramTest, EveryToolWindowStaysAboveTheFrameItBelongsTo) {
    // A plain tool window is stacked as the window manager likes, which
    // may be under the frame; every one is kept above it and belongs to it.
    TMainWindow& window = *FWindow;
    ASSERT_EQ(window.ToolWindows().size(), 8);
    for (QWidget* tool : window.ToolWindows()) {
        const char* name = tool->metaObject()->className();
        EXPECT_EQ(tool->windowType(), Qt::Tool) << name;
        EXPECT_TRUE(tool->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << name;
        EXPECT_EQ(tool->parentWidget(), &window) << name;
        tool->show();
        settle();
        ASSERT_NE(tool->windowHandle(), nullptr) << name;
        EXPECT_EQ(tool->windowHandle()->transientParent(), window.windowHandle()) << name;
        EXPECT_TRUE(tool->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint)) << name;
    }
}

TEST_F(ToolWindowProgramTest, ShowAllToolsBringsBackTheWindowsClosedOneByOne) {
    // Each window closed alone (as its close button does), the Window menu
    // still listing it: "Show All Tools" shows each again.
    TMainWindow& window = *FWindow;
    const QList<QWidget*> shownByCommands = {window.PreviewWindow(), window.LayerWindow(),
                                             window.BrushWindow(), window.ColourWindow()};
    for (QWidget* tool : shownByCommands) {
        tool->close();
        settle();
        ASSERT_FALSE(tool->isVisible()) << tool->metaObject()->className();
        window.ShowAllTools();
        settle();
        EXPECT_TRUE(tool->isVisible()) << tool->metaObject()->className();
    }
}

TEST_F(ToolWindowProgramTest, ResetToolPositionsPutsEveryToolWindowAtItsOwnDefault) {
    TMainWindow& window = *FWindow;
    for (QWidget* tool : window.ToolWindows()) tool->show();
    settle();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Every window away from its place, then back.
    for (QWidget* tool : window.ToolWindows()) tool->move(area.topLeft() + QPoint(37, 41));
    settle();
    window.ResetToolPositions();
    settle();
    // Where each tool window belongs, from the screen, the sizes and the
    // navigator's default place.
    const QRect preview = QRect(QPoint(TPreviewWindow::DefaultLeft, TPreviewWindow::DefaultTop),
                                window.PreviewWindow()->frameGeometry().size());
    struct TCase {
        QWidget* FWindow;
        QPoint FDefault;
    };
    const QSize brush = window.BrushWindow()->frameGeometry().size();
    const QSize layer = window.LayerWindow()->frameGeometry().size();
    const TCase cases[] = {
        {window.PreviewWindow(), preview.topLeft()},
        // No room left of the navigator at the screen's edge: on its right.
        {window.SelectionWindow(), preview.bottomRight() + QPoint(1, 1)},
        {window.ToolPalette(), QPoint(preview.left(), preview.bottom() + 1)},
        {window.LayerWindow(), QPoint(area.left(), area.bottom() + 1 - layer.height())},
        {window.BrushWindow(),
         QPoint(area.right() + 1 - brush.width(), area.bottom() + 1 - brush.height())},
        {window.ColourWindow(), window.ColourWindow()->DefaultPlace()},
    };
    for (const TCase& each : cases) {
        const char* name = each.FWindow->metaObject()->className();
        EXPECT_NE(each.FDefault, area.topLeft() + QPoint(37, 41)) << name;
        EXPECT_EQ(each.FWindow->frameGeometry().topLeft(), each.FDefault) << name;
    }
    // The colour window sits on the brush window, at the right edge.
    const QRect colour = window.ColourWindow()->frameGeometry();
    EXPECT_EQ(colour.right(), area.right());
    EXPECT_EQ(colour.bottom() + 1, window.BrushWindow()->frameGeometry().top());
}

}  // namespace
