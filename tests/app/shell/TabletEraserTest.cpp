// The pen's eraser end and proximity, as the main window follows them:
// Qt's proximity events reach the application object, tablet events the
// canvas under the pen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTemporaryDir>
#include <vector>

#include "app/canvas/CanvasWindow.h"
#include "app/shell/MainWindow.h"
#include "brush/Stroke.h"
#include "document/CanvasState.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/SettingsStore.h"
#include "tests/app/AppTestSupport.h"

namespace {

// Makes each device once, on first use, and hands the same pointer to every later event. They
// belong to qApp, which must therefore exist before the first call. The ids differ so that the two
// ends are separate devices, and any type other than Eraser gets the tip.
const QPointingDevice* penEnd(QPointingDevice::PointerType type) {
    static QPointingDevice* tip =
        new QPointingDevice("eraser test pen", 7101, QInputDevice::DeviceType::Stylus,
                            QPointingDevice::PointerType::Pen,
                            QInputDevice::Capability::Position | QInputDevice::Capability::Pressure,
                            1, 3, QString(), QPointingDeviceUniqueId(), qApp);
    static QPointingDevice* eraser =
        new QPointingDevice("eraser test pen eraser", 7102, QInputDevice::DeviceType::Stylus,
                            QPointingDevice::PointerType::Eraser,
                            QInputDevice::Capability::Position | QInputDevice::Capability::Pressure,
                            1, 3, QString(), QPointingDeviceUniqueId(), qApp);
    return type == QPointingDevice::PointerType::Eraser ? eraser : tip;
}

// The event goes to the application object, not to a canvas. sendEvent delivers it before
// returning, so callers can check the result at once and the event may live on the stack.
void proximity(QEvent::Type type, QPointingDevice::PointerType end) {
    QTabletEvent event(type, penEnd(end), QPointF(), QPointF(), 0, 0, 0, 0, 0, 0, Qt::NoModifier,
                       Qt::NoButton, Qt::NoButton);
    QApplication::sendEvent(qApp, &event);
}

// A move with zero pressure and no button: the pen is over the canvas but draws nothing. The
// global position is computed from the local one so that the two agree.
void hover(TCanvasWindow& canvas, QPointingDevice::PointerType end, int x) {
    const QPointF at(x, 60);
    QTabletEvent event(QEvent::TabletMove, penEnd(end), at, canvas.mapToGlobal(at), 0, 0, 0, 0, 0,
                       0, Qt::NoModifier, Qt::NoButton, Qt::NoButton);
    QApplication::sendEvent(&canvas, &event);
}

// The services are a base class, so they are destroyed after the member FWindow, which was built
// on them. It also lets the tests move FClock directly.
class TabletEraserTest : public testing::Test, protected TTestAppServices {
protected:
    void SetUp() override {
        FWindow = std::make_unique<TMainWindow>(Services());
        FWindow->show();
        FWindow->Start(QString());
        FCanvas = FWindow->ActiveCanvas();
        ASSERT_NE(FCanvas, nullptr);
        // A known brush to come back to: the switch test expects exactly this kind and width once
        // the eraser end is gone.
        FWindow->Brush().FKind = kBrushPen;
        FWindow->Brush().SetWidth(7);
    }
    void TearDown() override {
        // Whatever a test left, the pen is gone for the next one.
        proximity(QEvent::TabletLeaveProximity, QPointingDevice::PointerType::Pen);
    }

    std::unique_ptr<TMainWindow> FWindow;
    TCanvasWindow* FCanvas = nullptr;
};

// The eraser end switches to the eraser; the pen leaving, by its proximity
// event or (for tablets that send none) by falling silent, switches back to
// the brush it had.
TEST_F(TabletEraserTest, EraserEndSwitchesUntilThePenLeaves) {
    struct TCase {
        const char* FName;
        bool FProximityEvents;
    };
    const std::vector<TCase> cases = {
        {"the tablet reports proximity", true},
        {"the tablet reports no proximity", false},
    };
    // Both cases run on the same window, so the first must end with the pen gone and the brush
    // restored, or the second starts from a wrong state.
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.FName);
        if (test.FProximityEvents)
            proximity(QEvent::TabletEnterProximity, QPointingDevice::PointerType::Eraser);
        // For a tablet without proximity events this move is the only sign of the eraser end, so
        // it must be enough to cause the switch.
        hover(*FCanvas, QPointingDevice::PointerType::Eraser, 40);
        EXPECT_EQ(FWindow->Brush().FKind, kBrushEraser);
        // Still near: the switch holds.
        FClock.Advance(TMainWindow::PenNearMs / 2);
        FWindow->UpdateCycle();
        hover(*FCanvas, QPointingDevice::PointerType::Eraser, 50);
        EXPECT_EQ(FWindow->Brush().FKind, kBrushEraser);
        if (test.FProximityEvents) {
            // In proximity the pen counts as near however long it is silent.
            FClock.Advance(TMainWindow::PenNearMs * 4);
            FWindow->UpdateCycle();
            EXPECT_EQ(FWindow->Brush().FKind, kBrushEraser);
            // No update cycle follows, so the leave event itself has to bring the brush back.
            proximity(QEvent::TabletLeaveProximity, QPointingDevice::PointerType::Eraser);
        } else {
            // Measured from the last hover, the silence is now exactly PenNearMs, so reaching the
            // limit already counts as gone. Moving the clock changes nothing by itself; the update
            // cycle after it is what notices.
            FClock.Advance(TMainWindow::PenNearMs);
            FWindow->UpdateCycle();
        }
        EXPECT_EQ(FWindow->Brush().FKind, kBrushPen);
        EXPECT_FLOAT_EQ(FWindow->Brush().FWidth, 7);
    }
}

TEST_F(TabletEraserTest, MouseIsIgnoredWhileThePenIsInProximity) {
    const int32_t before = FCanvas->State().LocalLog().FLog.WritePos();
    proximity(QEvent::TabletEnterProximity, QPointingDevice::PointerType::Pen);
    // Well past the silence limit, so it is the open proximity that holds the mouse off and not a
    // recent pen event.
    FClock.Advance(TMainWindow::PenNearMs * 4);
    drawStroke(*FCanvas, 40);
    EXPECT_EQ(FCanvas->State().LocalLog().FLog.WritePos(), before);
    proximity(QEvent::TabletLeaveProximity, QPointingDevice::PointerType::Pen);
    // The same stroke again, with neither a clock step nor an update cycle in between: the mouse
    // must work as soon as the pen has left. An edit count of 1 then shows that the first stroke
    // left nothing behind.
    drawStroke(*FCanvas, 40);
    EXPECT_EQ(FCanvas->State().EditCount(), 1);
}

}  // namespace
