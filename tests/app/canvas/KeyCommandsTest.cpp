// The keyboard command table through real key events on a canvas window:
// each key's command, checked by the records it writes into the local log
// or the tool and view state it leaves, and the keys refused while the
// canvas replays.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "app/canvas/CanvasHost.h"
#include "app/canvas/CanvasWindow.h"
#include "app/canvas/KeyCommands.h"
#include "app/qt/KeyHeldState.h"
#include "app/qt/PointerPosition.h"
#include "brush/Stroke.h"
#include "document/CanvasState.h"
#include "document/EventLog.h"
#include "layers/LayerStack.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "selection/ToolModes.h"
#include "tests/app/AppTestSupport.h"

namespace {

// Each test starts from a shown 400 by 300 window holding a new 300 by 200 picture. A test sends a
// key with key(), then compares the tool, the view or the bytes added to the local log with what
// they were before. FHost supplies the brush and tool modes that the keys read and change, so a
// test can set them up and inspect them without going through the window.
class KeyCommandsTest : public testing::Test {
protected:
    void SetUp() override {
        // The three colour bytes all differ, so a result with swapped channels cannot pass for
        // this colour.
        FHost.FBrush.FColor = 0x2040C0;
        FCanvas = std::make_unique<TCanvasWindow>(FHost);
        FCanvas->resize(400, 300);
        FCanvas->show();
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on
        // there being a picture.
        ASSERT_TRUE(FCanvas->NewPicture(300, 200));
    }
    // sendEvent delivers at once and does not take ownership, so the events can live on the stack
    // and the key's effect is complete on return. The release follows each press, so no key is
    // still held when the next one is sent.
    void key(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, qtKey, modifiers);
        QApplication::sendEvent(FCanvas.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, modifiers);
        QApplication::sendEvent(FCanvas.get(), &release);
    }
    TCanvasState& state() { return FCanvas->State(); }
    int32_t logSize() { return state().LocalLog().FLog.WritePos(); }
    // Take `from` with logSize() before sending the key; 0 gives the whole log.
    std::vector<uint8_t> writtenSince(int32_t from) { return bytesSince(state().LocalLog(), from); }
    int activeLayer() { return state().Document().FLayers->Active(); }

    // Declared before the window so that it is destroyed after it: the window keeps working on
    // this host.
    TTestToolHost FHost;
    std::unique_ptr<TCanvasWindow> FCanvas;
};

TEST_F(KeyCommandsTest, ToolKeysChooseTheirTools) {
    struct TCase {
        int FKey;
        TTool FTool;
    };
    // Brush comes last because the Ctrl check after the loop expects the tool the loop ended on.
    const std::vector<TCase> cases = {{Qt::Key_N, TTool::Line},      {Qt::Key_I, TTool::Eyedropper},
                                      {Qt::Key_V, TTool::Move},      {Qt::Key_H, TTool::Hand},
                                      {Qt::Key_X, TTool::Rectangle}, {Qt::Key_B, TTool::Brush}};
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.FKey);
        // Switched on before each key, so that X has something to clear.
        FHost.FModes.SetFillVariant(true);
        const int32_t before = logSize();
        key(test.FKey);
        EXPECT_EQ(FHost.FModes.Tool(), test.FTool);
        if (test.FKey == Qt::Key_X) {
            EXPECT_FALSE(FHost.FModes.FillVariant()) << "X erases";
        }
        // Choosing a tool writes no record.
        EXPECT_EQ(logSize(), before);
    }
    // With Ctrl the letters are the menus'.
    key(Qt::Key_N, Qt::ControlModifier);
    // Ctrl+N taken as a plain N would have left Line here.
    EXPECT_EQ(FHost.FModes.Tool(), TTool::Brush);
}

TEST_F(KeyCommandsTest, ZoomKeysStepTheView) {
    struct TCase {
        int FKey;
        Qt::KeyboardModifiers FModifiers;
        int FStep;
    };
    // Each step counts from the zoom the row before left: three up, three down, then two rows that
    // must not move it.
    const std::vector<TCase> cases = {
        {Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, 1},
        {Qt::Key_Equal, Qt::ControlModifier, 1},
        {Qt::Key_F5, Qt::NoModifier, 1},
        {Qt::Key_Minus, Qt::ControlModifier, -1},
        {Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier, -1},
        {Qt::Key_F6, Qt::NoModifier, -1},
        // Without Ctrl, plus and minus are no commands.
        {Qt::Key_Plus, Qt::NoModifier, 0},
        {Qt::Key_Minus, Qt::NoModifier, 0},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(testing::Message() << test.FKey << " " << test.FModifiers.toInt());
        const int before = state().View().FZoom;
        const int32_t logBefore = logSize();
        key(test.FKey, test.FModifiers);
        EXPECT_EQ(state().View().FZoom, before + test.FStep);
        EXPECT_EQ(logSize(), logBefore);
    }
}

TEST_F(KeyCommandsTest, DeleteAndInsertRecordTheirLayerCommands) {
    int32_t before = logSize();
    key(Qt::Key_Insert);
    // The expected record is built in a separate log and compared byte for byte, so a surplus
    // record fails as well as a wrong one.
    TEventLog fill;
    fill.PutFillSelection(activeLayer(), 0x2040C0);
    EXPECT_EQ(writtenSince(before), bytesOf(fill));
    EXPECT_EQ(state().Document().FLayers->Layer(activeLayer())->Grid().GetPixel(10, 10) & 0xFFFFFF,
              0x2040C0u);
    // Taken again, or the fill record would be counted with the clear record.
    before = logSize();
    key(Qt::Key_Delete);
    TEventLog clear;
    clear.PutClearLayer(activeLayer());
    EXPECT_EQ(writtenSince(before), bytesOf(clear));
    // The pixel held the brush colour a moment ago, so white here comes from the clear.
    EXPECT_EQ(state().Document().FLayers->Layer(activeLayer())->Grid().GetPixel(10, 10) & 0xFFFFFF,
              0xFFFFFFu);
}

TEST_F(KeyCommandsTest, ShiftPicksTheColourUnderThePointer) {
    key(Qt::Key_Insert);  // the active layer in the brush colour
    // With the brush at 0, only a pick from the picture can bring 0x2040C0 back.
    FHost.FBrush.FColor = 0;
    // A key event carries no position, so the pointer itself has to be over the canvas; QCursor
    // works in screen coordinates, hence the mapping.
    QCursor::setPos(FCanvas->mapToGlobal(QPoint(150, 100)));
    if (FCanvas->mapFromGlobal(QCursor::pos()) != QPoint(150, 100))
        GTEST_SKIP() << "this platform does not move the pointer";
    key(Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(FHost.FBrush.FColor, 0x2040C0u);
}

TEST_F(KeyCommandsTest, PictureKeysAreRefusedWhileReplaying) {
    QTemporaryDir folder;
    TCanvasState source;
    ASSERT_TRUE(source.NewPicture(120, 90));
    ASSERT_TRUE(source.NegateCanvas());
    TEventLog events;
    // The log of a second canvas state, copied up to its write position and closed with an end
    // mark, becomes the file to replay.
    events.FLog.WriteBytes(source.LocalLog().FLog.Memory(), source.LocalLog().FLog.WritePos());
    events.AppendEndMark();
    const std::string path = (folder.path() + "/events.wpe").toStdString();
    ASSERT_TRUE(events.SaveEventFile(path));
    // A new window without a picture of its own takes the place of the one from SetUp; the old one
    // is destroyed once the new one is built.
    FCanvas = std::make_unique<TCanvasWindow>(FHost);
    FCanvas->resize(400, 300);
    FCanvas->show();
    ASSERT_EQ(state().StartReplay(path, 1.0f, 0), TReplayStart::Started);
    ASSERT_TRUE(state().Replaying());

    struct TCase {
        int FKey;
        Qt::KeyboardModifiers FModifiers;
    };
    const std::vector<TCase> refused = {{Qt::Key_Delete, Qt::NoModifier},
                                        {Qt::Key_Insert, Qt::NoModifier},
                                        {Qt::Key_Shift, Qt::ShiftModifier}};
    for (const TCase& test : refused) {
        SCOPED_TRACE(test.FKey);
        // The whole log is kept, not just its size, so changed bytes would show too.
        const std::vector<uint8_t> log = writtenSince(0);
        // Shift would replace this colour if its pick were let through.
        FHost.FBrush.FColor = 0x123456;
        key(test.FKey, test.FModifiers);
        EXPECT_EQ(writtenSince(0), log);
        EXPECT_EQ(FHost.FBrush.FColor, 0x123456u);
    }
    // The view and the tools are the window's: they still follow the keys.
    const int zoom = state().View().FZoom;
    key(Qt::Key_F5);
    EXPECT_EQ(state().View().FZoom, zoom + 1);
    key(Qt::Key_H);
    EXPECT_EQ(FHost.FModes.Tool(), TTool::Hand);
}

TEST_F(KeyCommandsTest, KeysWaitWhileAStrokeIsOpen) {
    ASSERT_TRUE(state().BeginLocalStroke(FHost.FBrush, 20, 20, 0.5f));
    // Read after the stroke has begun, so that anything its start recorded is not blamed on the
    // keys.
    const int32_t before = logSize();
    const int zoom = state().View().FZoom;
    // Two layer commands, a zoom step and a tool choice: H would leave Hand and F5 one more zoom
    // step.
    for (int qtKey : {Qt::Key_Delete, Qt::Key_Insert, Qt::Key_F5, Qt::Key_H}) key(qtKey);
    EXPECT_EQ(logSize(), before);
    EXPECT_EQ(state().View().FZoom, zoom);
    EXPECT_EQ(FHost.FModes.Tool(), TTool::Brush);
    state().FinishLocalStroke();
}

// The table is a static function of key, modifiers and the auto-repeat flag, so these checks need
// neither a window nor the fixture.
TEST(KeyCommandsTableTest, AutoRepeatChoosesNoToolAndPicksNothing) {
    EXPECT_EQ(TKeyCommands::CommandOf(Qt::Key_B, Qt::NoModifier, false), TKeyCommand::ToolBrush);
    EXPECT_EQ(TKeyCommands::CommandOf(Qt::Key_B, Qt::NoModifier, true), TKeyCommand::None);
    EXPECT_EQ(TKeyCommands::CommandOf(Qt::Key_Shift, Qt::ShiftModifier, true), TKeyCommand::None);
    EXPECT_EQ(TKeyCommands::CommandOf(Qt::Key_B, Qt::AltModifier, false), TKeyCommand::None);
}

}  // namespace
