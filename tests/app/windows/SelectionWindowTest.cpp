// The selection window offscreen in a main window: what its cells show of
// the active canvas's selection slots, clicks choosing the current slot in
// the core, its position settings and its caption.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <memory>

#include "app/canvas/CanvasWindow.h"
#include "app/shell/MainWindow.h"
#include "app/windows/SelectionWindow.h"
#include "document/CanvasState.h"
#include "document/Texts.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/SettingsStore.h"
#include "selection/Selections.h"
#include "tests/app/AppTestSupport.h"

namespace {

class SelectionWindowTest : public TShownMainWindowTest {
protected:
    void SetUp() override {
        TShownMainWindowTest::SetUp();
        Slots().show();
        settle();
    }
    TSelectionWindow& Slots() { return *FWindow->SelectionWindow(); }
    void click(QPoint at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, Slots().mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&Slots(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, Slots().mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&Slots(), &release);
        settle();
    }
    // The window as shown, one pixel a logical pixel.
    QImage shown() {
        return Slots()
            .grab()
            .toImage()
            .scaled(Slots().size())
            .convertToFormat(QImage::Format_RGB32);
    }
};

TEST_F(SelectionWindowTest, OneEmptySlotIsDrawnDarkenedAndFramed) {
    TCanvasWindow* canvas = NewCanvas(600, 400);
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(Slots().ShownCanvas(), canvas);
    const QImage image = shown();
    const QColor frame = image.pixelColor(0, 25);
    EXPECT_GT(frame.red(), 200);
    EXPECT_LT(frame.green(), 60);
    // The white thumbnail of the empty slot, darkened by black at 64.
    const QColor thumb = image.pixelColor(25, 25);
    EXPECT_NEAR(thumb.red(), 191, 3);
    EXPECT_NEAR(thumb.blue(), 191, 3);
    // Outside the 48 x 32 thumbnail: the background, darkened too.
    const QColor background = image.pixelColor(25, 3);
    EXPECT_NEAR(background.red(), 144, 3);
    EXPECT_NEAR(background.blue(), 191, 3);
    // The second cell is not drawn: there is no second slot.
    const QColor second = image.pixelColor(25, 75);
    EXPECT_NEAR(second.red(), 0xC0, 2);
    EXPECT_NEAR(second.blue(), 0xFF, 2);
}

TEST_F(SelectionWindowTest, LargeCanvasThumbnailFitsItsCell) {
    TCanvasWindow* canvas = NewCanvas(3000, 3000);
    ASSERT_NE(canvas, nullptr);
    const TPixelBuffer* thumb = canvas->State().Selections()->Thumb(0);
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(thumb->Width(), 49);
    EXPECT_EQ(thumb->Height(), 48);
    const QImage image = shown();
    // The frame stays on the cell's border over the wide thumbnail.
    EXPECT_GT(image.pixelColor(0, 25).red(), 200);
    EXPECT_LT(image.pixelColor(0, 25).green(), 60);
    EXPECT_NEAR(image.pixelColor(2, 25).green(), 191, 3);
}

TEST_F(SelectionWindowTest, ClicksChooseOnlySlotsInUse) {
    TCanvasWindow* canvas = NewCanvas(600, 400);
    ASSERT_NE(canvas, nullptr);
    const TSelections& selections = *canvas->State().Selections();
    const int32_t logged = canvas->State().LocalLog().FLog.WritePos();
    struct TCase {
        QPoint at;
        int current;
    };
    const TCase cases[] = {
        {{10, 10}, 0},   // the one slot
        {{10, 49}, 0},   // its last row
        {{10, 50}, 0},   // below: slot 1 is not in use
        {{10, 280}, 0},  // the sixth cell
        {{70, 10}, 0},   // beside the column
    };
    for (const TCase& c : cases) {
        click(c.at);
        EXPECT_EQ(selections.Current(), c.current) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(selections.LastSlot(), 0);
    }
    // The core refuses a slot that is not in use, whoever asks.
    EXPECT_TRUE(canvas->State().SetCurrentSelection(0));
    EXPECT_FALSE(canvas->State().SetCurrentSelection(1));
    EXPECT_FALSE(canvas->State().SetCurrentSelection(-1));
    EXPECT_FALSE(canvas->State().SetCurrentSelection(TSelections::kSlotCount));
    EXPECT_EQ(selections.Current(), 0);
    // No click records anything: which slot is current is no picture change.
    EXPECT_EQ(canvas->State().LocalLog().FLog.WritePos(), logged);
}

TEST_F(SelectionWindowTest, SlotCellsAreWhereTheClicksGo) {
    struct TCase {
        QPoint at;
        int slot;
    };
    const TCase cases[] = {{{0, 0}, 0},   {{49, 49}, 0}, {{0, 50}, 1},
                           {{5, 299}, 5}, {{5, 300}, 6}, {{-1, 5}, -1}};
    for (const TCase& c : cases)
        EXPECT_EQ(TSelectionWindow::SlotAt(c.at), c.slot) << c.at.x() << "," << c.at.y();
}

TEST_F(SelectionWindowTest, FollowsTheActiveCanvasAndForgetsAClosedOne) {
    TCanvasWindow* first = NewCanvas(600, 400);
    TCanvasWindow* second = NewCanvas(300, 300);
    EXPECT_EQ(Slots().ShownCanvas(), second);
    FWindow->Area()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(first->parentWidget()));
    settle();
    EXPECT_EQ(Slots().ShownCanvas(), first);
    for (QMdiSubWindow* frame : FWindow->Area()->subWindowList()) delete frame;
    settle();
    EXPECT_EQ(Slots().ShownCanvas(), nullptr);
    click(QPoint(10, 10));  // nothing to choose, nothing breaks
    shown();
}

TEST_F(SelectionWindowTest, PositionIsStoredAndReadAndTheMenuShowsTheWindow) {
    Slots().move(300, 200);
    Slots().StorePosition();
    int32_t left = 0, top = 0;
    ASSERT_TRUE(FSettings.ReadInteger(kSettingsKey, TSelectionWindow::LeftSetting, left));
    ASSERT_TRUE(FSettings.ReadInteger(kSettingsKey, TSelectionWindow::TopSetting, top));
    EXPECT_EQ(QPoint(left, top), Slots().frameGeometry().topLeft());

    FSettings.WriteInteger(kSettingsKey, TSelectionWindow::LeftSetting, 120);
    FSettings.WriteInteger(kSettingsKey, TSelectionWindow::TopSetting, 90);
    Slots().RestorePosition();
    EXPECT_EQ(Slots().frameGeometry().topLeft(), QPoint(120, 90));

    // The Window menu's toggle hides and shows it, in the current language.
    QAction* toggle = nullptr;
    for (QAction* menu : FWindow->menuBar()->actions())
        for (QAction* item : menu->menu()->actions())
            if (item->text().toStdString() == Text(TTextId::MenuSelectionWindow)) toggle = item;
    ASSERT_NE(toggle, nullptr);
    Slots().hide();
    toggle->setChecked(false);
    toggle->trigger();
    EXPECT_TRUE(Slots().isVisible());
    toggle->trigger();
    EXPECT_FALSE(Slots().isVisible());
    FWindow->SetLanguage(TLanguage::English);
    EXPECT_EQ(toggle->text().toStdString(), "Show Selections");
    EXPECT_EQ(Slots().windowTitle().toStdString(), "Selections");
    FWindow->SetLanguage(TLanguage::Japanese);
    EXPECT_EQ(Slots().windowTitle().toStdString(), "選択範囲Win");
}

}  // namespace
