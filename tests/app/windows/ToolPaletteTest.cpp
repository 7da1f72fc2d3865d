// The tool palette through real mouse and key events: each cell chooses
// its tool in the program's tool modes, the line and zoom cells act on the
// active canvas's view, the picture shows the current tool bright and
// framed, Tab hides and brings back the tool windows, and the palette's
// place is stored and put back to its default.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cmath>
#include <memory>

#include "app/canvas/CanvasWindow.h"
#include "app/shell/MainMenu.h"
#include "app/shell/MainWindow.h"
#include "app/windows/PreviewWindow.h"
#include "app/windows/ToolPalette.h"
#include "document/CanvasState.h"
#include "document/EventLog.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/SettingsStore.h"
#include "selection/ToolModes.h"
#include "tests/app/AppTestSupport.h"
#include "view/ViewTransform.h"

namespace {

class ToolPaletteTest : public testing::Test, protected TTestAppServices {
protected:
    void SetUp() override { make(); }
    void make() {
        FWindow.reset();
        FWindow = std::make_unique<TMainWindow>(Services());
        FWindow->show();
    }
    TToolPalette& palette() { return *FWindow->ToolPalette(); }
    TToolModes& modes() { return *FWindow->ToolModes(); }
    void send(QWidget& target, QEvent::Type type, QPointF at) {
        QMouseEvent event(type, at, target.mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&target, &event);
    }
    void click(QPointF at) {
        send(palette(), QEvent::MouseButtonPress, at);
        send(palette(), QEvent::MouseButtonRelease, at);
    }
    void doubleClick(QPointF at) {
        click(at);
        send(palette(), QEvent::MouseButtonDblClick, at);
        send(palette(), QEvent::MouseButtonRelease, at);
    }
    void key(QWidget& target, int qtKey) {
        QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier);
        QApplication::sendEvent(&target, &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier);
        QApplication::sendEvent(&target, &release);
    }
    TCanvasWindow& openCanvas() {
        TCanvasWindow* canvas = FWindow->NewCanvas(600, 400);
        EXPECT_NE(canvas, nullptr);
        return *canvas;
    }
    static QPointF middleOf(TPaletteCell cell) {
        return QRectF(TToolPalette::CellRect(cell)).center();
    }

    std::unique_ptr<TMainWindow> FWindow;
};

// ---- Choosing tools ----

TEST_F(ToolPaletteTest, EachCellChoosesItsToolAndArmsItsState) {
    struct TCase {
        QPointF FAt;
        TTool FTool;
        bool FFill;
        bool FArmed;  // the tool's own drag or pick state is switched on
    };
    // Cell middles and the hit bounds' edges (fractional positions as a
    // pointer gives them at a pixel ratio of 1.5).
    const TCase cases[] = {
        {{16, 12}, TTool::Brush, false, false},     {{1, 0}, TTool::Brush, false, false},
        {{31.6, 25.7}, TTool::Brush, false, false}, {{46, 12}, TTool::Move, false, true},
        {{62.5, 1}, TTool::Move, false, true},      {{16, 37}, TTool::Eyedropper, false, true},
        {{46, 37}, TTool::Line, false, false},      {{16, 62}, TTool::Rectangle, true, false},
        {{46, 62}, TTool::Rectangle, false, false}, {{16, 87}, TTool::Polygon, true, false},
        {{46, 87}, TTool::Polygon, false, false},   {{16, 112}, TTool::Hand, false, true},
        {{46, 124.9}, TTool::Rotate, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.FAt.x() << ", " << c.FAt.y());
        // From a tool and variant other than the expected ones.
        modes().SetTool(c.FTool == TTool::Hand ? TTool::Line : TTool::Hand);
        modes().SetFillVariant(!c.FFill);
        click(c.FAt);
        EXPECT_EQ(modes().Tool(), c.FTool);
        if (c.FTool == TTool::Rectangle || c.FTool == TTool::Polygon) {
            EXPECT_EQ(modes().FillVariant(), c.FFill);
        }
        const bool armed = modes().MoveState() == TDragState::Armed || modes().PickMode() ||
                           modes().HandState() == TDragState::Armed ||
                           modes().RotateState() == TDragState::Armed;
        EXPECT_EQ(armed, c.FArmed);
    }
}

TEST_F(ToolPaletteTest, ClicksOffTheToolCellsKeepTheTool) {
    // The zoom row, the left border, the grid line under the move cell, the
    // right border.
    for (QPointF at : {QPointF(16, 137), QPointF(46, 140), QPointF(0, 60), QPointF(46, 25),
                       QPointF(62.9, 100)}) {
        SCOPED_TRACE(testing::Message() << "at " << at.x() << ", " << at.y());
        modes().SetTool(TTool::Polygon);
        modes().SetFillVariant(false);
        click(at);
        EXPECT_EQ(modes().Tool(), TTool::Polygon);
        EXPECT_FALSE(modes().FillVariant());
    }
}

TEST_F(ToolPaletteTest, APressDropsTheShapeBeingDrawn) {
    modes().SetTool(TTool::Polygon);
    ASSERT_TRUE(modes().AddPolygonPoint(10, 10));
    ASSERT_TRUE(modes().AddPolygonPoint(40, 10));
    click(QPointF(16, 140));  // zoom in, no picture open: only the shape goes
    EXPECT_EQ(modes().VertexCount(), 0);
    EXPECT_EQ(modes().Tool(), TTool::Polygon);
}

TEST_F(ToolPaletteTest, KeysInThePaletteChooseToolsAndRedrawIt) {
    QSignalSpy redraws(&FWindow->Notices(), &TProgramNotices::ToolChanged);
    key(palette(), Qt::Key_X);
    EXPECT_EQ(modes().Tool(), TTool::Rectangle);
    EXPECT_FALSE(modes().FillVariant());
    key(palette(), Qt::Key_H);
    EXPECT_EQ(modes().Tool(), TTool::Hand);
    EXPECT_EQ(redraws.count(), 2);
}

// ---- The button cells on the active canvas ----

TEST_F(ToolPaletteTest, ZoomCellsStepTheActiveCanvasAboutItsMiddle) {
    TCanvasWindow& canvas = openCanvas();
    TViewTransform& view = canvas.State().View();
    const int32_t logBefore = canvas.State().LocalLog().FLog.WritePos();
    const int32_t zoom = view.FZoom;
    int centreX = 0, centreY = 0;
    canvas.ViewCentre(centreX, centreY);
    click(middleOf(TPaletteCell::ZoomIn));
    EXPECT_EQ(view.FZoom, zoom + 1);
    int afterX = 0, afterY = 0;
    canvas.ViewCentre(afterX, afterY);
    EXPECT_NEAR(afterX, centreX, 2);
    EXPECT_NEAR(afterY, centreY, 2);
    click(middleOf(TPaletteCell::ZoomOut));
    click(middleOf(TPaletteCell::ZoomOut));
    EXPECT_EQ(view.FZoom, zoom - 1);
    // The tool stays, and a view change is no record of the picture.
    EXPECT_EQ(modes().Tool(), TTool::Brush);
    EXPECT_EQ(canvas.State().LocalLog().FLog.WritePos(), logBefore);

    // At the limits the cells do nothing more.
    for (int step = 0; step < 12; ++step) click(middleOf(TPaletteCell::ZoomOut));
    EXPECT_EQ(view.FZoom, TViewTransform::MinZoom);
}

TEST_F(ToolPaletteTest, LineCellTurnsARotatedViewBack) {
    TCanvasWindow& canvas = openCanvas();
    TViewTransform& view = canvas.State().View();
    view.SetAngle(0.7f);
    canvas.RepaintAll();
    click(middleOf(TPaletteCell::Line));
    EXPECT_FALSE(view.IsRotated());
    EXPECT_EQ(modes().Tool(), TTool::Line);
    // The rotate cell leaves the angle alone.
    view.SetAngle(0.3f);
    click(middleOf(TPaletteCell::Rotate));
    EXPECT_TRUE(view.IsRotated());
}

TEST_F(ToolPaletteTest, DoubleClickOnTheHandRowShowsActualSize) {
    TCanvasWindow& canvas = openCanvas();
    TViewTransform& view = canvas.State().View();
    while (view.FZoom < 4) click(middleOf(TPaletteCell::ZoomIn));  // 400 %
    doubleClick(middleOf(TPaletteCell::Rotate));
    EXPECT_EQ(view.FZoom, TViewTransform::ActualSizeZoom);
    EXPECT_EQ(modes().Tool(), TTool::Rotate);
    // Elsewhere a double click is two clicks.
    click(middleOf(TPaletteCell::ZoomIn));
    doubleClick(middleOf(TPaletteCell::Brush));
    EXPECT_EQ(view.FZoom, 1);
}

TEST_F(ToolPaletteTest, ButtonCellsWithoutAPictureChangeNothing) {
    for (TPaletteCell cell : {TPaletteCell::ZoomIn, TPaletteCell::ZoomOut, TPaletteCell::Hand})
        doubleClick(middleOf(cell));
    EXPECT_EQ(FWindow->CanvasCount(), 0);
    EXPECT_EQ(modes().Tool(), TTool::Hand);
}

// ---- The picture ----

// Bright and darkened cells by the cell colour in a corner of each cell,
// away from the drawings and inside the frame.
void expectHighlight(const QImage& picture, TPaletteCell current) {
    const double ratio = picture.devicePixelRatio();
    auto device = [ratio](double logical) { return static_cast<int>(std::floor(logical * ratio)); };
    for (int index = 0; index < PaletteCellCount; ++index) {
        const auto cell = static_cast<TPaletteCell>(index);
        SCOPED_TRACE(testing::Message() << "cell " << index << " at ratio " << ratio);
        const QRect area = TToolPalette::CellRect(cell);
        const QColor background =
            picture.pixelColor(device(area.left() + 2.5), device(area.top() + 2.5));
        const QColor corner =
            picture.pixelColor(device(area.left() + 0.5), device(area.bottom() + 0.5));
        if (cell == current) {
            EXPECT_GT(background.red(), 220);
            EXPECT_EQ(corner.rgb(), qRgb(255, 0, 0));
        } else {
            // The cell colour under black at 96 of 255.
            EXPECT_LT(background.red(), 170);
            EXPECT_GT(background.red(), 130);
            EXPECT_NE(corner.rgb(), qRgb(255, 0, 0));
        }
    }
}

TEST_F(ToolPaletteTest, CurrentCellIsBrightAndFramedAtEveryRatio) {
    // At start: the brush, on the window as it is drawn.
    expectHighlight(palette().grab().toImage(), TPaletteCell::Brush);
    for (TPaletteCell cell : {TPaletteCell::EraseRect, TPaletteCell::FillPolygon,
                              TPaletteCell::Move, TPaletteCell::Rotate}) {
        click(middleOf(cell));
        for (double ratio : {1.0, 1.5, 2.0}) expectHighlight(palette().Picture(ratio), cell);
    }
    expectHighlight(palette().grab().toImage(), TPaletteCell::Rotate);
    // The zoom tools are shown on the zoom cells.
    modes().SetTool(TTool::ZoomOut);
    expectHighlight(palette().Picture(1.0), TPaletteCell::ZoomOut);
}

TEST_F(ToolPaletteTest, ToolsWithoutACellLeaveEveryCellDark) {
    modes().SetTool(TTool::MagicWand);
    const QImage picture = palette().Picture(2.0);
    for (int index = 0; index < PaletteCellCount; ++index) {
        const QRect area = TToolPalette::CellRect(static_cast<TPaletteCell>(index));
        EXPECT_LT(picture.pixelColor(area.left() * 2 + 5, area.top() * 2 + 5).red(), 170);
    }
}

// ---- Tab, the Window menu and the places ----

TEST_F(ToolPaletteTest, TabHidesTheToolWindowsAndBringsThemBack) {
    openCanvas();
    QList<QWidget*> shown;
    QList<QWidget*> hidden;
    for (QWidget* window : FWindow->ToolWindows())
        (window->isVisible() ? shown : hidden).append(window);
    ASSERT_TRUE(shown.contains(&palette()));
    ASSERT_GE(shown.size(), 2);

    // From the frame's canvas and from the palette alike.
    key(*FWindow->ActiveCanvas(), Qt::Key_Tab);
    for (QWidget* window : FWindow->ToolWindows()) EXPECT_FALSE(window->isVisible());
    key(*FWindow, Qt::Key_Tab);
    for (QWidget* window : shown) EXPECT_TRUE(window->isVisible());
    for (QWidget* window : hidden) EXPECT_FALSE(window->isVisible()) << "Tab hid it not";
    key(palette(), Qt::Key_Tab);
    EXPECT_FALSE(palette().isVisible());
    key(*FWindow, Qt::Key_Tab);
    EXPECT_TRUE(palette().isVisible());

    // A window closed on its own stays closed; with every window closed,
    // Tab brings the usual ones back.
    palette().hide();
    key(*FWindow, Qt::Key_Tab);
    key(*FWindow, Qt::Key_Tab);
    EXPECT_FALSE(palette().isVisible());
    for (QWidget* window : FWindow->ToolWindows()) window->hide();
    key(*FWindow, Qt::Key_Tab);
    for (QWidget* window : shown) EXPECT_TRUE(window->isVisible());
}

TEST_F(ToolPaletteTest, WindowMenuTogglesShowsAllAndResetsPlaces) {
    TMainMenu& menu = FWindow->Menu();
    QAction* toggle = menu.Action(TMenuItem::ToolWindow);
    ASSERT_TRUE(toggle->isEnabled());
    toggle->setChecked(false);
    toggle->trigger();  // checks it: shown
    EXPECT_TRUE(palette().isVisible());
    toggle->trigger();
    EXPECT_FALSE(palette().isVisible());

    // Show All Tools leaves the palette as it is.
    QList<QWidget*> others;
    for (QWidget* window : FWindow->ToolWindows()) {
        if (window == &palette() || !window->isVisible()) continue;
        others.append(window);
        window->hide();
    }
    ASSERT_FALSE(others.isEmpty());
    ASSERT_TRUE(menu.Action(TMenuItem::ShowAllTools)->isEnabled());
    menu.Action(TMenuItem::ShowAllTools)->trigger();
    for (QWidget* window : others) EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(palette().isVisible());

    palette().show();
    palette().move(300, 250);
    ASSERT_TRUE(menu.Action(TMenuItem::DefaultToolPositions)->isEnabled());
    menu.Action(TMenuItem::DefaultToolPositions)->trigger();
    const QRect navigator = FWindow->PreviewWindow()->frameGeometry();
    EXPECT_EQ(palette().frameGeometry().topLeft(),
              QPoint(navigator.left(), navigator.top() + navigator.height()));
}

TEST_F(ToolPaletteTest, PlaceIsStoredOnCloseAndRestored) {
    palette().move(210, 170);
    const QPoint placed = palette().frameGeometry().topLeft();
    FWindow->close();
    int32_t left = 0, top = 0;
    ASSERT_TRUE(FSettings.ReadInteger(kSettingsKey, TToolPalette::LeftSetting, left));
    ASSERT_TRUE(FSettings.ReadInteger(kSettingsKey, TToolPalette::TopSetting, top));
    EXPECT_EQ(QPoint(left, top), placed);
    make();
    EXPECT_EQ(palette().frameGeometry().topLeft(), placed);
    EXPECT_TRUE(palette().isVisible());
}

}  // namespace
