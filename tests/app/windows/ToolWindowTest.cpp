// What the floating windows share through TToolWindow: following the active
// canvas (once each, in the order they began, never after they are gone),
// and the program's list of them, made in one order that Tab, "Show All
// Tools" and the canvas notices go through.
#include <gtest/gtest.h>

#include <QList>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QString>
#include <QStringList>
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

}  // namespace
