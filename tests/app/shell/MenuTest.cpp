// The main menu: the enabling rules as a table of states, the captions in
// both languages, and the Edit menu's picture commands checked by the
// records they write into the active canvas's log.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/canvas/CanvasWindow.h"
#include "app/qt/AppTexts.h"
#include "app/shell/MainMenu.h"
#include "app/shell/MainWindow.h"
#include "app/windows/BrushWindow.h"
#include "document/CanvasState.h"
#include "document/EventLog.h"
#include "document/Texts.h"
#include "layers/LayerStack.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/SettingsStore.h"
#include "tests/app/AppTestSupport.h"

namespace {

using I = TMenuItem;

// The items every state enables: the ones that need no canvas.
const std::set<I> kAlways = {I::FileNew,      I::FileOpen,      I::EventImport,
                             I::Preferences,  I::FileExit,      I::EventWait,
                             I::QuickHelp,    I::Japanese,      I::English,
                             I::NetHomepage,  I::NetUpload,     I::NetClient,
                             I::LayerWindow,  I::PreviewWindow, I::BrushWindow,
                             I::ColourWindow, I::ShowAllTools,  I::DefaultToolPositions,
                             I::ToolWindow};
// With a canvas, whatever it does.
const std::set<I> kAnyCanvas = {I::FileClose,  I::Copy,          I::ZoomIn,
                                I::ZoomOut,    I::CaptureSave,   I::WindowCascade,
                                I::WindowTile, I::WindowArrange, I::WindowMinimize};
// A picture of the user's own, at rest.
const std::set<I> kOwnPicture = {
    I::FileSave,        I::FileSaveAs,  I::FileSaveCopy, I::Paste,          I::PaperResize,
    I::PaperResolution, I::PaperColour, I::FlipVertical, I::FlipHorizontal, I::Rotate180,
    I::NegaPosi,        I::RotateRight, I::RotateLeft};

// The parts merge through a set, so an item named by two parts counts once and the order of the
// parts does not matter.
std::set<I> unite(std::initializer_list<std::set<I>> parts) {
    std::set<I> all;
    for (const auto& part : parts) all.insert(part.begin(), part.end());
    return all;
}

// Each case names the whole set of enabled items, so an item left out of a row is asserted to be
// disabled, not skipped. The rules run on plain TMenuState values, which is why this test needs
// neither a window nor a canvas.
TEST(MenuTest, EnablingRulesPerState) {
    struct TCase {
        const char* FName;
        TMenuState FState;
        std::set<I> FEnabled;
    };
    TMenuState none;
    TMenuState idle;
    idle.FCanvas = true;
    // The later states are copies that change only the flags under test. The four after this one
    // all start from undoable and so keep FCanUndo set: where Undo is missing from their row, as
    // for replaying and the open stroke, the other flag has overruled it.
    TMenuState undoable = idle;
    undoable.FCanUndo = true;
    // Compared with the undoable row, this flag takes away EventExport and nothing else; Undo and
    // the items of kOwnPicture stay.
    TMenuState noExport = undoable;
    noExport.FNoExport = true;
    TMenuState replaying = undoable;
    replaying.FReplaying = true;
    // A shared picture loses all of kOwnPicture but keeps export and undo, and it gains NetFinish.
    // Both network flags are set here, so the row does not show what either does alone.
    TMenuState networked = undoable;
    networked.FNetworked = true;
    networked.FAnyNetworked = true;
    TMenuState stroke = undoable;
    stroke.FStrokeOpen = true;
    const std::vector<TCase> cases = {
        {"no canvas", none, kAlways},
        {"canvas, nothing to undo", idle,
         unite({kAlways, kAnyCanvas, kOwnPicture, {I::EventExport}})},
        {"canvas with an undo step", undoable,
         unite({kAlways, kAnyCanvas, kOwnPicture, {I::EventExport, I::Undo}})},
        {"picture with outside pixels", noExport,
         unite({kAlways, kAnyCanvas, kOwnPicture, {I::Undo}})},
        // Of the File menu's canvas items only close stays (open always does).
        {"replaying", replaying, unite({kAlways, kAnyCanvas, {I::EventStop}})},
        {"shared picture", networked,
         unite({kAlways, kAnyCanvas, {I::EventExport, I::Undo, I::NetFinish}})},
        {"stroke being drawn", stroke, unite({kAlways, kAnyCanvas})},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.FName);
        // The loop casts every number from 0 to MenuItemCount - 1 to an item, so the enum values
        // must stay contiguous from zero. A newly added item is checked at once in all the states
        // and fails wherever it is enabled without being in the row's set.
        for (int item = 0; item < MenuItemCount; ++item) {
            const auto which = static_cast<I>(item);
            EXPECT_EQ(MenuItemEnabled(which, test.FState), test.FEnabled.count(which) == 1)
                << "item " << item;
        }
    }
}

// Kilobytes are whole, with the remainder dropped: 2047 is 1024 + 1023 and shows as 1KB, 6143
// shows as 5, and 1023 shows as 0. Rounding to the nearest would give 2, 6 and 1 and fail here.
TEST(MenuTest, StatusTextsTruncateToKilobytes) {
    // The caption and the one-argument Text below take no language, so the current one is pinned
    // first and the result does not depend on which test ran before.
    SetTextLanguage(TLanguage::Japanese);
    EXPECT_EQ(MemoryCaptionText(2047), Text(TTextId::TextMemoryLabel) + "1KB");
    EXPECT_EQ(LayerMemoryText(5 * 1024 + 1023, 1023), "Layer: 5[KB] / Undo: 0[KB]");
}

// Runs a whole main window on the test services. The helpers look up the active canvas on each
// call, so after a test opens or activates another picture, state(), logSize() and drawStroke()
// refer to that one. Keep a pointer or reference when the earlier picture is still meant.
class MainMenuTest : public testing::Test {
protected:
    void SetUp() override {
        FWindow = std::make_unique<TMainWindow>(FFixture.Services());
        FWindow->show();
        FWindow->Start(QString());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use
        // canvas() without a null check of their own.
        ASSERT_NE(canvas(), nullptr);
    }
    // The text language is shared by the whole process, and a test that stops early could leave it
    // in English, so it is put back after every test.
    void TearDown() override { SetTextLanguage(TLanguage::Japanese); }
    TCanvasWindow* canvas() { return FWindow->ActiveCanvas(); }
    TCanvasState& state() { return canvas()->State(); }
    TMainMenu& menu() { return FWindow->Menu(); }
    // Taken before a command, this position is the mark to hand to writtenSince, which then leaves
    // out whatever was logged earlier.
    int32_t logSize() { return state().LocalLog().FLog.WritePos(); }
    std::vector<uint8_t> writtenSince(int32_t from) { return bytesSince(state().LocalLog(), from); }
    // The leading :: is needed: an unqualified call would find this member, which takes no
    // arguments, and would not compile.
    void drawStroke() { ::drawStroke(*canvas(), 30); }
    // Keeps the order of the menu bar and skips entries without a submenu. Tests index the result
    // by position: 0 is File, 1 is Edit and 2 is Show, in the order of the title table in the
    // caption test.
    std::vector<QMenu*> menus() {
        std::vector<QMenu*> found;
        for (QAction* action : FWindow->menuBar()->actions())
            if (action->menu()) found.push_back(action->menu());
        return found;
    }

    TTestAppServices FFixture;
    std::unique_ptr<TMainWindow> FWindow;
};

TEST_F(MainMenuTest, CaptionsFollowTheLanguageBothWays) {
    const std::vector<TTextId> titles = {TTextId::MenuFile,    TTextId::MenuEdit,
                                         TTextId::MenuShow,    TTextId::MenuWindow,
                                         TTextId::MenuNetwork, TTextId::MenuHelp};
    // English comes twice so that the change back from Japanese is tested too; captions that were
    // set only once would pass a single round.
    for (TLanguage language : {TLanguage::English, TLanguage::Japanese, TLanguage::English}) {
        SCOPED_TRACE(static_cast<int>(language));
        FWindow->SetLanguage(language);
        const auto bar = menus();
        // Fatal, because the loop below indexes bar by the positions of titles and would run past
        // the end of a shorter one.
        ASSERT_EQ(bar.size(), titles.size());
        for (size_t menu = 0; menu < titles.size(); ++menu)
            EXPECT_EQ(bar[menu]->title().toStdString(), Text(titles[menu], language));
        for (int item = 0; item < MenuItemCount; ++item) {
            const auto which = static_cast<I>(item);
            const std::string& caption = MenuItemCaption(which, language);
            EXPECT_FALSE(caption.empty());
            EXPECT_EQ(menu().Action(which)->text().toStdString(), caption) << item;
        }
        // The two language items must act as an exclusive pair: in each round one is checked and
        // the other is not.
        EXPECT_EQ(menu().Action(I::Japanese)->isChecked(), language == TLanguage::Japanese);
        EXPECT_EQ(menu().Action(I::English)->isChecked(), language == TLanguage::English);
        EXPECT_EQ(menu().Action(I::FileExit)->statusTip().toStdString(),
                  MenuItemHint(I::FileExit, language));
    }
    // The Help menu's items switch the language themselves.
    menu().Action(I::Japanese)->trigger();
    // The loop ended in English, so the trigger had a real change to make. The literals that
    // follow check the Japanese texts themselves, whereas the loop only compares the menu with the
    // same tables it is filled from.
    EXPECT_EQ(TextLanguage(), TLanguage::Japanese);
    EXPECT_EQ(menus()[0]->title().toStdString(), "ﾌｧｲﾙ(&F)");
    EXPECT_EQ(menu().Action(I::FileExit)->statusTip().toStdString(), "ｱﾌﾟﾘｹｰｼｮﾝの終了");
}

// The keys are spelled out instead of taken from Qt's standard keys, which differ between
// platforms. Two differ from common habit: Ctrl+A is FileSaveAs and Ctrl+Y is FileSaveCopy.
TEST_F(MainMenuTest, ShortcutsAreTheFormsOnes) {
    EXPECT_EQ(menu().Action(I::FileNew)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    EXPECT_EQ(menu().Action(I::FileOpen)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(menu().Action(I::FileClose)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));
    EXPECT_EQ(menu().Action(I::FileSave)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    EXPECT_EQ(menu().Action(I::FileSaveAs)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));
    EXPECT_EQ(menu().Action(I::FileSaveCopy)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Y));
    EXPECT_EQ(menu().Action(I::FileExit)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(menu().Action(I::Undo)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    EXPECT_EQ(menu().Action(I::Copy)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_C));
    EXPECT_EQ(menu().Action(I::Paste)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_V));
}

TEST_F(MainMenuTest, CtrlWClosesTheActivePictureFromAnywhere) {
    // Wherever the keyboard is, Ctrl+W resolves to File -> Close alone: no
    // frame of a canvas window holds a second action with the same key.
    struct TCase {
        const char* name;
        // The target is found through a function, not stored as a pointer, because the active
        // canvas is a different one in each round.
        QWidget* (*focus)(TMainWindow& window);
    };
    const TCase cases[] = {
        {"canvas", [](TMainWindow& window) -> QWidget* { return window.ActiveCanvas(); }},
        {"canvas frame",
         [](TMainWindow& window) -> QWidget* { return window.ActiveCanvas()->parentWidget(); }},
        {"main window", [](TMainWindow& window) -> QWidget* { return &window; }},
        {"brush window", [](TMainWindow& window) -> QWidget* { return window.BrushWindow(); }},
    };
    // Qt matches window shortcuts only in the active window, and activation may arrive later
    // through the event loop, hence the wait.
    FWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(FWindow.get()));
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Each round adds two pictures and closes one, so the kept ones pile up. The count is
        // therefore compared with the value taken in the same round, not with a fixed number.
        TCanvasWindow* kept = FWindow->NewCanvas(40, 30);
        TCanvasWindow* closed = FWindow->NewCanvas(50, 30);
        ASSERT_NE(kept, nullptr);
        ASSERT_NE(closed, nullptr);
        ASSERT_EQ(FWindow->ActiveCanvas(), closed);
        const int before = FWindow->CanvasCount();
        QWidget* target = test.focus(*FWindow);
        target->setFocus();
        QTest::keyClick(target, Qt::Key_W, Qt::ControlModifier);
        // Lets posted events run before the count is read, in case part of the closing goes
        // through the event loop.
        QApplication::processEvents();
        EXPECT_EQ(FWindow->CanvasCount(), before - 1);
        // The count alone would not tell which picture went. Only the address of closed is
        // compared, since the canvas may already be deleted and must not be dereferenced.
        for (QMdiSubWindow* frame : FWindow->Area()->subWindowList())
            EXPECT_NE(frame->widget(), closed);
    }
}

TEST_F(MainMenuTest, OpenedMenuShowsUndoOnlyAfterAStroke) {
    EXPECT_FALSE(menu().CurrentState(true).FCanUndo);
    EXPECT_FALSE(menu().CurrentState(false).FCanUndo);
    EXPECT_FALSE(menu().Action(I::Undo)->isEnabled());
    // Emitting the signal by hand runs the slots of an opening menu without showing a popup. No
    // update cycle runs between the stroke below and the second opening, so opening the menu must
    // itself be enough to refresh Undo.
    emit menus()[1]->aboutToShow();
    EXPECT_FALSE(menu().Action(I::Undo)->isEnabled());
    emit menus()[1]->aboutToHide();
    drawStroke();
    emit menus()[1]->aboutToShow();
    EXPECT_TRUE(menu().Action(I::Undo)->isEnabled());
    emit menus()[1]->aboutToHide();
}

TEST_F(MainMenuTest, UndoFollowsWhatTheActiveLayerHasToUndoBetweenOpenings) {
    // The item is never enabled with nothing to undo, closed menu or open:
    // the update cycle and the command itself keep it exact.
    TCanvasWindow* drawn = canvas();
    // The steps build on each other: each starts from the picture and undo state the one before it
    // left, so they cannot be reordered or run alone. The steps without UpdateCycle check that the
    // trigger or the change of active picture updates the item by itself.
    struct TStep {
        const char* name;
        std::function<void()> act;
        bool enabled;
    };
    const TStep steps[] = {
        {"blank picture", [] {}, false},
        {"a stroke, then a cycle",
         [this] {
             drawStroke();
             FWindow->UpdateCycle();
         },
         true},
        {"undone through the item", [this] { menu().Action(I::Undo)->trigger(); }, false},
        {"another stroke",
         [this] {
             drawStroke();
             FWindow->UpdateCycle();
         },
         true},
        {"a new blank picture", [this] { ASSERT_NE(FWindow->NewCanvas(40, 30), nullptr); }, false},
        {"back to the drawn one",
         [this, drawn] {
             // The canvas is the widget inside an MDI frame, and the area activates frames, so the
             // parent is what has to be passed.
             FWindow->Area()->setActiveSubWindow(
                 qobject_cast<QMdiSubWindow*>(drawn->parentWidget()));
         },
         true},
        {"undone on the canvas, then a cycle",
         [drawn, this] {
             QTest::keyClick(drawn, Qt::Key_Z, Qt::ControlModifier);
             FWindow->UpdateCycle();
         },
         false},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(menu().Action(I::Undo)->isEnabled(), step.enabled);
        // Fetched anew in each step, because the active picture changes between them. Checking the
        // layer as well as the item shows that the two agree, not just that the item has the
        // expected value.
        const TLayerStack& layers = *state().Document().FLayers;
        EXPECT_EQ(layers.CanUndo(layers.Active()), step.enabled);
    }
}

TEST_F(MainMenuTest, ReplayLeavesOnlyOpenAndCloseInTheFileMenu) {
    // An event file of a small picture with one command.
    TCanvasState source;
    ASSERT_TRUE(source.NewPicture(120, 90));
    ASSERT_TRUE(source.NegateCanvas());
    const std::string path = (FFixture.FFolder.path() + "/events.wpe").toStdString();
    TEventLog log;
    // The recorded bytes are copied into a separate log, so the end mark goes into the saved file
    // and not into the source picture's own log. The mark has to be appended before saving.
    log.FLog.WriteBytes(source.LocalLog().FLog.Memory(), source.LocalLog().FLog.WritePos());
    log.AppendEndMark();
    ASSERT_TRUE(log.SaveEventFile(path));
    // The callback turns the replay's start result into an open result: Started becomes Replaying
    // and anything else a refusal. Its start time comes from the fixture's clock, not from the
    // system's.
    TCanvasWindow* replay = FWindow->OpenCanvas([&](TCanvasWindow& window) {
        return window.State().StartReplay(path, 1.0f, FFixture.FClock.Now()) ==
                       TReplayStart::Started
                   ? TOpenResult::Replaying
                   : TOpenResult::Refused;
    });
    ASSERT_NE(replay, nullptr);
    ASSERT_TRUE(replay->State().Replaying());
    emit menus()[0]->aboutToShow();
    for (I item : {I::FileSave, I::FileSaveAs, I::FileSaveCopy, I::EventExport})
        EXPECT_FALSE(menu().Action(item)->isEnabled()) << static_cast<int>(item);
    EXPECT_TRUE(menu().Action(I::FileOpen)->isEnabled());
    EXPECT_TRUE(menu().Action(I::FileClose)->isEnabled());
    emit menus()[2]->aboutToShow();
    EXPECT_TRUE(menu().Action(I::EventStop)->isEnabled());
}

// The expected bytes are made by calling the same record writers on an empty log, so the test
// fixes which records are written and in what order without spelling out their format.
TEST_F(MainMenuTest, TransformsRecordTheirCommandAndForgetUndo) {
    struct TCase {
        I FItem;
        void (TEventLog::*FPut)();
        bool FSwapsSides;
    };
    const std::vector<TCase> cases = {
        {I::FlipVertical, &TEventLog::PutCanvasVFlip, false},
        {I::FlipHorizontal, &TEventLog::PutCanvasHFlip, false},
        {I::Rotate180, &TEventLog::PutCanvasRotate180, false},
        {I::NegaPosi, &TEventLog::PutCanvasNegaPosi, false},
        {I::RotateRight, &TEventLog::PutCanvasRotateRight, true},
        {I::RotateLeft, &TEventLog::PutCanvasRotateLeft, true},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(static_cast<int>(test.FItem));
        // Without a fresh stroke there would be nothing to undo, and the check that the command
        // forgets it would pass for no reason.
        drawStroke();
        const TLayerStack& layers = *state().Document().FLayers;
        ASSERT_TRUE(layers.CanUndo(layers.Active()));
        // Read in each round because the cases share one canvas. RotateRight turns W x H into H x
        // W, RotateLeft then starts from H x W and brings W x H back.
        const int width = state().Document().Width();
        const int height = state().Document().Height();
        // Marked after the stroke, so the comparison covers the records of the command alone.
        const int32_t before = logSize();
        menu().Action(test.FItem)->trigger();
        TEventLog expected;
        (expected.*test.FPut)();
        // The forget record follows the command's own; an extra record or the reverse order would
        // fail the byte comparison.
        expected.PutForgetUndo();
        EXPECT_EQ(writtenSince(before), bytesOf(expected));
        EXPECT_FALSE(layers.CanUndo(layers.Active()));
        EXPECT_EQ(state().Document().Width(), test.FSwapsSides ? height : width);
        EXPECT_EQ(state().Document().Height(), test.FSwapsSides ? width : height);
    }
}

TEST_F(MainMenuTest, PaperColourTakesTheBrushColour) {
    FWindow->Brush().FColor = 0x3366CC;
    const int32_t before = logSize();
    menu().Action(I::PaperColour)->trigger();
    TEventLog expected;
    expected.PutPaperColor(0x3366CC);
    EXPECT_EQ(writtenSince(before), bytesOf(expected));
    // The mask drops the top byte, so a stored 0xFF3366CC would also match 0x3366CC; only the 24
    // colour bits count.
    EXPECT_EQ(state().Document().FLayers->PaperColor() & 0xFFFFFF, 0x3366CCu);
}

TEST_F(MainMenuTest, EventWaitAndStatusText) {
    // The item is a toggle: the first trigger turns waiting on, the second turns it off again.
    menu().Action(I::EventWait)->trigger();
    EXPECT_TRUE(FWindow->EventWait());
    menu().Action(I::EventWait)->trigger();
    EXPECT_FALSE(FWindow->EventWait());
    // Refreshed just before the comparison, so that the text shows the memory figures that are
    // read from the document below.
    menu().RefreshStatus();
    const TDocument& document = state().Document();
    EXPECT_EQ(menu().StatusText().toStdString(),
              MemoryCaptionText(document.MemoryUsage()) + "   " +
                  LayerMemoryText(document.FLayers->LayerMemory(), document.FLayers->UndoMemory()));
}

}  // namespace
