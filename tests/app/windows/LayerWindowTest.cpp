// The layer window on an offscreen main window: its clicks, drags and menu
// commands, checked by the records they write into the local log and the
// layer stack they leave, and the rows following the canvas's notices.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/canvas/CanvasWindow.h"
#include "app/shell/MainWindow.h"
#include "app/windows/LayerWindow.h"
#include "document/CanvasState.h"
#include "document/RecordKinds.h"
#include "document/Texts.h"
#include "layers/LayerStack.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/SettingsStore.h"
#include "tests/app/AppTestSupport.h"

namespace {

using TBytes = std::vector<uint8_t>;

// A record's bytes: its kind (little-endian) and its one-byte fields.
TBytes record(TEventKind kind, std::initializer_list<uint8_t> fields = {}) {
    const auto value = static_cast<uint16_t>(kind);
    // The value is widened to 16 bits first, so the shift can bring out the high byte. A kind of
    // 0x0102 would give 02 01. The casts are needed because braces refuse to narrow an int to a
    // byte. A kind without fields is just these two bytes.
    TBytes bytes{static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
    bytes.insert(bytes.end(), fields);
    return bytes;
}

// Puts records end to end in the order given, for commands that leave more than one. The
// comparison covers every byte, so the order of the parts is checked too.
TBytes joined(std::initializer_list<TBytes> parts) {
    TBytes all;
    for (const TBytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The services are a base class, so they are built before the window that uses them and outlive
// it. Tests steer the window through them: the message sink's reply, the settings and the clock.
class TLayerWindowTest : public testing::Test, protected TTestAppServices {
protected:
    // A fatal failure here keeps the test body from running, so the tests use FLayers without
    // checking it again.
    void SetUp() override {
        FWindow = std::make_unique<TMainWindow>(Services());
        FWindow->show();
        FLayers = FWindow->LayerWindow();
        ASSERT_NE(FLayers, nullptr);
        // Room for every row of a few layers, so no scrolling unless a test asks.
        FLayers->resize(TLayerWindow::WindowWidth, 400);
        // Lets the show and the resize take effect, so that the list has its final size before a
        // test computes points in it.
        QApplication::processEvents();
    }
    void TearDown() override {
        // Closing asks nothing of a test: the confirmation says yes.
        FMessages.FConfirmReply = true;
        // The reply has to be set before this, since destroying the window may ask. A test that
        // stopped early could have left the reply at no.
        FWindow.reset();
    }

    // A canvas with layers of the given modes, bottom first; the top is active.
    TCanvasWindow* Canvas(std::initializer_list<uint8_t> modes = {0, 1, 2}) {
        // A new picture already has one layer, so the first mode belongs to layer 0 and only the
        // further ones add layers. {0, 1, 2} calls AddLayer(1) and AddLayer(2) and leaves layer 0
        // alone; {3, 0} would set layer 0 to 3 and add one layer.
        TCanvasWindow* canvas = FWindow->NewCanvas(64, 48);
        EXPECT_NE(canvas, nullptr);
        TCanvasState& state = canvas->State();
        bool first = true;
        for (uint8_t mode : modes) {
            if (first) {
                if (mode != 0) state.SetLayerMode(0, mode);
                first = false;
            } else {
                state.AddLayer(mode);
            }
        }
        // The layer window learns of the newly active canvas through events. The check after them
        // makes sure that the clicks to come go to this canvas and not to an earlier one.
        QApplication::processEvents();
        EXPECT_EQ(FLayers->Canvas(), canvas);
        return canvas;
    }
    // Gives the document's own stack by reference, so a caller that keeps it sees the edits made
    // later.
    const TLayerStack& Layers(TCanvasWindow* canvas) { return *canvas->State().Document().FLayers; }
    // Marks the local log's end; Since gives the bytes written after it.
    int32_t Mark(TCanvasWindow* canvas) { return canvas->State().LocalLog().FLog.WritePos(); }
    // The mark is an offset and the log's memory is asked for anew, so the log may grow in
    // between. The result is empty when nothing was written. A mark is only good for the canvas it
    // was taken from.
    TBytes Since(TCanvasWindow* canvas, int32_t mark) {
        const TByteBuffer& log = canvas->State().LocalLog().FLog;
        return TBytes(log.Memory() + mark, log.Memory() + log.WritePos());
    }

    // Sends one mouse event straight to the list area. `button` is the button that changed, so it
    // is NoButton for a move; `buttons` are those held after the event, so a release of the left
    // button passes NoButton there. sendEvent returns once the event is handled, so results can be
    // checked at once and the event may live on the stack.
    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* list = FLayers->ListArea();
        QMouseEvent event(type, QPointF(at), list->mapToGlobal(QPointF(at)), button, buttons,
                          modifiers);
        QApplication::sendEvent(list, &event);
    }
    void Click(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, modifiers);
        Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, modifiers);
    }
    // Two moves, one to the midpoint and one to the end, come between press and release, as in a
    // real drag. From Row(2, 70) to Row(0, 70) the moves go to (70, 75) and (70, 125).
    void Drag(QPoint from, QPoint to) {
        Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        Mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
    // A point in the row of a layer, with the window's three layers unscrolled.
    static QPoint Row(int layer, int x, int count = 3) {
        // The top layer has the top row, so the row index runs against the layer index. Rows are
        // 50 high and 25 is the middle: of three layers, layer 2 lies at y 25 and layer 0 at 50 *
        // 2 + 25 = 125. `count` must be the canvas's real number of layers, or the point falls
        // into another row.
        return QPoint(x, TLayerWindow::RowHeight * (count - 1 - layer) + 25);
    }
    // Resizes the window so that its list area is `height` high.
    void ListHeight(int height) {
        // What the window needs besides the list is measured and added to the wanted height. The
        // final check shows whether the window really took that size.
        const int extra = FLayers->height() - FLayers->ListArea()->height();
        FLayers->resize(TLayerWindow::WindowWidth, height + extra);
        QApplication::processEvents();
        ASSERT_EQ(FLayers->ListArea()->height(), height);
    }

    std::unique_ptr<TMainWindow> FWindow;
    // Belongs to the main window and must not be used after FWindow is reset.
    TLayerWindow* FLayers = nullptr;
};

// ---- Clicks on the rows ----

struct TClickCase {
    const char* name;
    // The bytes behind this list live as long as the case only because the tables are braced
    // arrays initialised in their declaration. Cases copied into a container would keep lists that
    // point to bytes already gone.
    std::initializer_list<uint8_t> modes;  // bottom first; the top layer is active
    QPoint at;
    Qt::KeyboardModifiers modifiers;
    // Everything the click may add to the log; empty means that it must write nothing at all.
    TBytes written;
    std::function<void(const TLayerStack&)> check;
};

// The points also pin the borders between the areas of a row: x 24 is still the eye, 25 and 49 are
// the mode, and 180 is past the row's right end. The mode goes round, 0 to 1 and 2 back to 0,
// while 3 stays as it is. A click in the slider area of an inactive layer only selects that layer
// and records no opacity.
TEST_F(TLayerWindowTest, ClicksWriteTheirRecordsAndChangeTheLayers) {
    const TClickCase cases[] = {
        {"eye hides a layer",
         {0, 1, 2},
         Row(0, 10),
         Qt::NoModifier,
         record(TEventKind::SetLayerVisible, {0, 0}),
         [](const TLayerStack& s) { EXPECT_FALSE(s.Visible(0)); }},
        {"Ctrl on the eye hides only that layer",
         {0, 1, 2},
         Row(1, 24),
         Qt::ControlModifier,
         record(TEventKind::SoloVisible, {1}),
         [](const TLayerStack& s) {
             EXPECT_TRUE(s.Visible(0));
             EXPECT_FALSE(s.Visible(1));
             EXPECT_TRUE(s.Visible(2));
         }},
        {"multiply becomes add",
         {0, 1, 2},
         Row(0, 25),
         Qt::NoModifier,
         record(TEventKind::SetLayerMode, {0, 1}),
         [](const TLayerStack& s) { EXPECT_EQ(s.Mode(0), LayerModeAdd); }},
        {"subtract becomes multiply",
         {0, 1, 2},
         Row(2, 49),
         Qt::NoModifier,
         record(TEventKind::SetLayerMode, {2, 0}),
         [](const TLayerStack& s) { EXPECT_EQ(s.Mode(2), LayerModeMultiply); }},
        {"a never-drawn layer keeps its mode",
         {0, 3, 0},
         Row(1, 30),
         Qt::NoModifier,
         {},
         [](const TLayerStack& s) { EXPECT_EQ(s.Mode(1), LayerModeHidden); }},
        {"the body chooses the active layer",
         {0, 1, 2},
         Row(0, 81),
         Qt::NoModifier,
         record(TEventKind::SelectLayer, {0}),
         [](const TLayerStack& s) { EXPECT_EQ(s.Active(), 0); }},
        {"the slider area of another layer chooses it too",
         {0, 1, 2},
         Row(1, 140),
         Qt::NoModifier,
         record(TEventKind::SelectLayer, {1}),
         [](const TLayerStack& s) { EXPECT_EQ(s.Active(), 1); }},
        {"right of the rows nothing happens",
         {0, 1, 2},
         Row(0, 180),
         Qt::NoModifier,
         {},
         [](const TLayerStack& s) { EXPECT_EQ(s.Active(), 2); }},
        {"a click on the active row alone moves nothing",
         {0, 1, 2},
         Row(2, 60),
         Qt::NoModifier,
         {},
         [](const TLayerStack& s) { EXPECT_EQ(s.Mode(2), LayerModeSubtract); }},
        {"below the rows nothing happens",
         {0, 1, 2},
         QPoint(10, 170),
         Qt::NoModifier,
         {},
         [](const TLayerStack& s) { EXPECT_TRUE(s.Visible(0)); }},
    };
    for (const TClickCase& c : cases) {
        SCOPED_TRACE(c.name);
        TCanvasWindow* canvas = Canvas(c.modes);
        // Taken after the canvas is built, because adding its layers writes records as well.
        const int32_t mark = Mark(canvas);
        Click(c.at, c.modifiers);
        EXPECT_EQ(Since(canvas, mark), c.written);
        c.check(Layers(canvas));
        // The canvas sits in its MDI subwindow, and deleting that parent deletes the canvas too.
        // Each case thus starts with no canvas left from the one before.
        delete canvas->parentWidget();
    }
}

// On a shared picture the rows of the other members' layers take no click:
// their settings are theirs, and solo would set everybody's.
TEST_F(TLayerWindowTest, OnASharedPictureOnlyTheOwnRowsTakeClicks) {
    // The picture has four layers, of which the cases take 0 and 1 as the own ones and 2 and 3 as
    // another member's. Row therefore gets a count of 4: layer 3 is at y 25 and layer 1 at y 125.
    TCanvasWindow* canvas = FWindow->OpenCanvas([](TCanvasWindow& opened) {
        return opened.State().SetUpSharedPicture(0, 64, 48, 2, 2, 0) ? TOpenResult::Opened
                                                                     : TOpenResult::Refused;
    });
    ASSERT_NE(canvas, nullptr);
    QApplication::processEvents();
    ASSERT_EQ(FLayers->Canvas(), canvas);
    const struct {
        const char* name;
        QPoint at;
        Qt::KeyboardModifiers modifiers;
        TBytes written;
    } cases[] = {
        {"the eye of another member's layer", Row(2, 10, 4), Qt::NoModifier, {}},
        {"the mode of another member's layer", Row(3, 25, 4), Qt::NoModifier, {}},
        {"the body of another member's layer", Row(3, 81, 4), Qt::NoModifier, {}},
        {"Ctrl on an own eye", Row(1, 10, 4), Qt::ControlModifier, {}},
        {"the eye of an own layer", Row(1, 10, 4), Qt::NoModifier,
         record(TEventKind::SetLayerVisible, {1, 0})},
        {"the mode of an own layer", Row(1, 25, 4), Qt::NoModifier,
         record(TEventKind::SetLayerMode, {1, 1})},
    };
    // The cases share one canvas, so their order matters. The plain click on layer 1's eye records
    // {1, 0}, hidden, which also shows that the Ctrl click before it left the layer visible.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t mark = Mark(canvas);
        Click(c.at, c.modifiers);
        EXPECT_EQ(Since(canvas, mark), c.written);
    }
    const TLayerStack& layers = Layers(canvas);
    for (int k : {2, 3}) {
        EXPECT_TRUE(layers.Visible(k)) << k;
        EXPECT_EQ(layers.Mode(k), LayerModeMultiply) << k;
    }
    // The click on the body of layer 3 has not moved the choice away from layer 0.
    EXPECT_EQ(layers.Active(), 0);
}

// Three rows of 50 fill y 0 to 149, with the top layer first. The lowest row also takes the pixel
// below it, so 150 is still layer 0 and 151 is no layer.
TEST_F(TLayerWindowTest, HitTestFollowsTheRowsAndTheScrollPosition) {
    Canvas({0, 1, 2});
    EXPECT_EQ(FLayers->LayerAt(QPoint(5, 10)), 2);
    EXPECT_EQ(FLayers->LayerAt(QPoint(5, 49)), 2);
    EXPECT_EQ(FLayers->LayerAt(QPoint(5, 50)), 1);
    EXPECT_EQ(FLayers->LayerAt(QPoint(5, 149)), 0);
    EXPECT_EQ(FLayers->LayerAt(QPoint(5, 150)), 0);
    EXPECT_EQ(FLayers->LayerAt(QPoint(5, 151)), -1);
    EXPECT_EQ(FLayers->LayerAt(QPoint(5, -1)), -1);

    // 101 is less than the 150 that three rows need, so the list has to scroll.
    ListHeight(101);
    QScrollBar* bar = FLayers->ScrollBar();
    EXPECT_TRUE(bar->isEnabled());
    // Range and page together span all the rows, 3 * 50 = 150.
    EXPECT_EQ(bar->maximum() + bar->pageStep(), 150);
    // The scroll position is added to the point's y: 10 + 30 = 40 is still in the first row, layer
    // 2, and 20 + 30 = 50 is the first pixel of the second, layer 1.
    bar->setValue(30);
    EXPECT_EQ(FLayers->LayerAt(QPoint(5, 10)), 2);
    EXPECT_EQ(FLayers->LayerAt(QPoint(5, 20)), 1);
}

// Two rows take 100 of the 101 pixels and fit; a third makes 150.
TEST_F(TLayerWindowTest, ScrollBarIsOffWhenTheRowsFit) {
    TCanvasWindow* canvas = Canvas({0, 1});
    ListHeight(101);
    QScrollBar* bar = FLayers->ScrollBar();
    EXPECT_FALSE(bar->isEnabled());
    EXPECT_EQ(bar->value(), 0);
    // A third layer no longer fits: the notice of the new list turns it on.
    canvas->State().AddLayer(0);
    // No events are processed between the edit and this check, so the window has to follow the
    // notice within the AddLayer call itself.
    EXPECT_TRUE(bar->isEnabled());
}

// ---- Drags ----

TEST_F(TLayerWindowTest, DraggingTheActiveLayerMovesIt) {
    TCanvasWindow* canvas = Canvas({0, 1, 2});
    int32_t mark = Mark(canvas);
    // The press is at x 70, on the body of the active layer, right of the eye and the mode and
    // left of the slider.
    Drag(Row(2, 70), Row(0, 70));
    // The fields are the layer's old place and its new one. Taking layer 2 out and putting it in
    // at 0 shifts the others up by one: modes 0, 1, 2 become 2, 0, 1. The active layer is still
    // the one that was dragged, now at 0.
    EXPECT_EQ(Since(canvas, mark), record(TEventKind::MoveLayer, {2, 0}));
    const TLayerStack& layers = Layers(canvas);
    EXPECT_EQ(layers.Mode(0), LayerModeSubtract);
    EXPECT_EQ(layers.Mode(1), LayerModeMultiply);
    EXPECT_EQ(layers.Mode(2), LayerModeAdd);
    EXPECT_EQ(layers.Active(), 0);

    // Back onto its own row, or off the rows: nothing.
    mark = Mark(canvas);
    // The active layer is now 0, so these drags start in its row. The first ends in the same row;
    // the second ends at y 300, below the 150 that the rows take, where there is no layer to drop
    // on.
    Drag(Row(0, 70), Row(0, 90));
    Drag(Row(0, 70), QPoint(70, 300));
    EXPECT_TRUE(Since(canvas, mark).empty());
    EXPECT_EQ(layers.Mode(0), LayerModeSubtract);
}

// A drag that starts on the active layer's slider sets its opacity from the pointer's x. The
// document and its log stay untouched until the release, so a long drag leaves one record and not
// one for each move.
TEST_F(TLayerWindowTest, OpacityDragRecordsOnceOnRelease) {
    TCanvasWindow* canvas = Canvas({0, 1, 2});
    const int32_t mark = Mark(canvas);
    Mouse(QEvent::MouseButtonPress, Row(2, 150), Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, Row(2, 120), Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, Row(2, 141), Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(Since(canvas, mark).empty());
    EXPECT_EQ(Layers(canvas).Opacity(2), 255);
    Mouse(QEvent::MouseButtonRelease, Row(2, 141), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(Since(canvas, mark), record(TEventKind::SetLayerOpacity, {2, 127}));
    EXPECT_EQ(Layers(canvas).Opacity(2), 127);

    struct TCase {
        int x;
        int opacity;
    };
    // The expected values agree with (x - 116) * 255 / 50 rounded down: 141 gives 127 and 164
    // gives 244. From 165, where that would give only 249, the layer is fully opaque. Left of 116
    // the value stays 0, even at 40, which is over another part of the row: the drag remains an
    // opacity drag wherever the pointer goes.
    for (const TCase c : {TCase{165, 255}, TCase{164, 244}, TCase{116, 0}, TCase{40, 0}}) {
        SCOPED_TRACE(c.x);
        // Starts from another opacity, so every release records.
        canvas->State().SetLayerOpacity(2, 100);
        // Marked after the opacity is set to 100, so that only the drag's own record is compared.
        const int32_t before = Mark(canvas);
        Drag(Row(2, 130), Row(2, c.x));
        EXPECT_EQ(Since(canvas, before),
                  record(TEventKind::SetLayerOpacity, {2, uint8_t(c.opacity)}));
        EXPECT_EQ(Layers(canvas).Opacity(2), c.opacity);
    }
}

// The ticks are called directly, so the test waits for no timer. Each tick moves the list one step
// towards the side on which the pointer left it: y 200 is below the 101 high list and scrolls
// down, y -5 is above it and scrolls back.
TEST_F(TLayerWindowTest, AutoScrollMovesTheListWhileDraggingOutside) {
    Canvas({0, 1, 2});
    ListHeight(101);
    QScrollBar* bar = FLayers->ScrollBar();
    Mouse(QEvent::MouseButtonPress, QPoint(70, 25), Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, QPoint(70, 200), Qt::NoButton, Qt::LeftButton);
    FLayers->AutoScrollTick();
    FLayers->AutoScrollTick();
    EXPECT_EQ(bar->value(), 2 * TLayerWindow::AutoScrollStep);
    Mouse(QEvent::MouseMove, QPoint(70, -5), Qt::NoButton, Qt::LeftButton);
    FLayers->AutoScrollTick();
    EXPECT_EQ(bar->value(), TLayerWindow::AutoScrollStep);
    // The pointer was last outside the list, so the tick after this would still scroll if the
    // release did not end the drag.
    Mouse(QEvent::MouseButtonRelease, QPoint(70, -5), Qt::LeftButton, Qt::NoButton);
    // Without a drag the ticks do nothing.
    FLayers->AutoScrollTick();
    EXPECT_EQ(bar->value(), TLayerWindow::AutoScrollStep);
}

// ---- Menu commands ----

struct TCommandCase {
    const char* name;
    std::initializer_list<uint8_t> modes;
    TLayerCommand command;
    // The answer given if the command asks for a confirmation.
    bool confirm;
    TBytes written;
    int layersAfter;
    // The kinds of all messages the command shows, in order. An empty list also checks that it
    // asks nothing.
    std::vector<MessageKind> shown;
};

// Commands on a single layer act on the active one, the top, so with two layers their records
// carry 1. The new layers' records carry the mode instead. Merging and combining are followed by a
// ForgetUndo record. Combining layers of different modes asks first and warns afterwards, and must
// leave neither a record nor a changed stack.
TEST_F(TLayerWindowTest, MenuCommandsWriteTheirRecords) {
    using K = TEventKind;
    using M = MessageKind;
    const TCommandCase cases[] = {
        {"new multiply", {0}, TLayerCommand::NewMultiply, true, record(K::AddLayer, {0}), 2, {}},
        {"new add", {0}, TLayerCommand::NewAdd, true, record(K::AddLayer, {1}), 2, {}},
        {"new subtract", {0}, TLayerCommand::NewSubtract, true, record(K::AddLayer, {2}), 2, {}},
        {"delete",
         {0, 1},
         TLayerCommand::Delete,
         true,
         record(K::DeleteLayer, {1}),
         1,
         {M::Confirmation}},
        {"delete declined", {0, 1}, TLayerCommand::Delete, false, {}, 2, {M::Confirmation}},
        {"the last layer stays", {0}, TLayerCommand::Delete, true, {}, 1, {}},
        {"duplicate",
         {0, 1},
         TLayerCommand::Duplicate,
         true,
         record(K::DuplicateLayer, {1}),
         3,
         {}},
        {"merge down",
         {0, 1},
         TLayerCommand::MergeDown,
         true,
         joined({record(K::MergeDown, {1}), record(K::ForgetUndo)}),
         1,
         {M::Confirmation}},
        {"merge down declined", {0, 1}, TLayerCommand::MergeDown, false, {}, 2, {M::Confirmation}},
        {"combine visible",
         {0, 0, 0},
         TLayerCommand::CombineVisible,
         true,
         joined({record(K::CombineVisible), record(K::ForgetUndo)}),
         1,
         {M::Confirmation}},
        {"combine of different kinds is refused and recorded not",
         {0, 1},
         TLayerCommand::CombineVisible,
         true,
         {},
         2,
         {M::Confirmation, M::Warning}},
        {"flip", {0, 1}, TLayerCommand::FlipVertical, true, record(K::LayerUpsideDown, {1}), 2, {}},
        {"mirror", {0, 1}, TLayerCommand::FlipHorizontal, true, record(K::LayerMirror, {1}), 2, {}},
        {"negate", {0, 1}, TLayerCommand::Negate, true, record(K::LayerNegaPosi, {1}), 2, {}},
        {"rotate", {0, 1}, TLayerCommand::Rotate180, true, record(K::LayerRotate180, {1}), 2, {}},
    };
    for (const TCommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        TCanvasWindow* canvas = Canvas(c.modes);
        // Drops what was shown before, so that only this command's messages are compared.
        FMessages.FMessages.clear();
        FMessages.FConfirmReply = c.confirm;
        const int32_t mark = Mark(canvas);
        // Run does not go through the menu entry, so a command has to refuse by itself. Delete on
        // a single layer gets here although its entry would be disabled, and must do nothing,
        // without a question.
        FLayers->Run(c.command);
        EXPECT_EQ(Since(canvas, mark), c.written);
        EXPECT_EQ(Layers(canvas).LayerCount(), c.layersAfter);
        std::vector<MessageKind> shown;
        for (const auto& message : FMessages.FMessages) shown.push_back(message.kind);
        EXPECT_EQ(shown, c.shown);
        // Set back before the canvas is deleted, so that a declined case does not affect the
        // clean-up or the next case.
        FMessages.FConfirmReply = true;
        delete canvas->parentWidget();
    }
}

TEST_F(TLayerWindowTest, MenuEntriesFollowTheLayers) {
    TCanvasWindow* canvas = Canvas({0});
    // Refreshes the entries before each look, so the answer fits the layers as they are at that
    // moment.
    auto enabled = [this](TLayerCommand command) {
        FLayers->UpdateMenuItems();
        return FLayers->Action(command)->isEnabled();
    };
    EXPECT_TRUE(enabled(TLayerCommand::NewAdd));
    EXPECT_FALSE(enabled(TLayerCommand::Delete));
    EXPECT_FALSE(enabled(TLayerCommand::MergeDown));
    EXPECT_FALSE(enabled(TLayerCommand::CombineVisible));
    EXPECT_TRUE(enabled(TLayerCommand::Negate));
    canvas->State().AddLayer(0);
    EXPECT_TRUE(enabled(TLayerCommand::Delete));
    EXPECT_TRUE(enabled(TLayerCommand::MergeDown));
    EXPECT_TRUE(enabled(TLayerCommand::CombineVisible));
    // Two layers exist already, so counting from 2 fills the stack to exactly MaxLayers. At that
    // limit the commands that add a layer are off.
    for (int i = 2; i < TLayerStack::MaxLayers; ++i) canvas->State().AddLayer(0);
    EXPECT_FALSE(enabled(TLayerCommand::NewMultiply));
    EXPECT_FALSE(enabled(TLayerCommand::Duplicate));
    // Without a canvas even the commands that had no need of a second layer are off.
    delete canvas->parentWidget();
    EXPECT_FALSE(enabled(TLayerCommand::Negate));
    EXPECT_FALSE(enabled(TLayerCommand::NewMultiply));
}

// ---- Following the canvas ----

TEST_F(TLayerWindowTest, FollowsTheActiveCanvas) {
    TCanvasWindow* first = Canvas({0, 1, 2});
    // The newest canvas becomes the active one, so the first click below belongs to `second` and
    // must leave the log of `first` as it was.
    TCanvasWindow* second = Canvas({0, 0, 0});
    int32_t firstMark = Mark(first);
    int32_t secondMark = Mark(second);
    Click(Row(0, 10));
    EXPECT_TRUE(Since(first, firstMark).empty());
    EXPECT_EQ(Since(second, secondMark), record(TEventKind::SetLayerVisible, {0, 0}));

    FWindow->Area()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(first->parentWidget()));
    QApplication::processEvents();
    EXPECT_EQ(FLayers->Canvas(), first);
    // Only this mark is renewed, since the click above wrote to the second log. The first log has
    // not changed, so its mark still holds.
    secondMark = Mark(second);
    Click(Row(0, 30));
    EXPECT_EQ(Since(first, firstMark), record(TEventKind::SetLayerMode, {0, 1}));
    EXPECT_TRUE(Since(second, secondMark).empty());

    // Another window's edit of the shown canvas reaches the window by notice.
    const std::string before = FLayers->StatusText().toStdString();
    // rfind with position 0 looks only at the start of the text, so this checks a prefix.
    EXPECT_EQ(before.rfind("Layer: ", 0), 0u);
    EXPECT_NE(before.find("[KB] / Undo: "), std::string::npos);

    // With both canvases gone the window must let go of its pointer to them: no layer is hit, the
    // status is empty and the title is the plain caption.
    delete first->parentWidget();
    delete second->parentWidget();
    QApplication::processEvents();
    EXPECT_EQ(FLayers->Canvas(), nullptr);
    EXPECT_EQ(FLayers->LayerAt(QPoint(5, 10)), -1);
    EXPECT_TRUE(FLayers->StatusText().isEmpty());
    EXPECT_EQ(FLayers->windowTitle().toStdString(), Text(TTextId::LayerWindowCaption));
    Click(Row(0, 10));  // nothing to act on
}

TEST_F(TLayerWindowTest, ReplayedLayerEditsReachTheRowsAndClicksWait) {
    // An event file that makes three layers and hides the lowest.
    const QString path = FFolder.path() + "/layers.wpe";
    {
        // A canvas state without a window serves to make the records, so the file holds what these
        // edits really write.
        TCanvasState source;
        ASSERT_TRUE(source.NewPicture(64, 48));
        source.AddLayer(1);
        source.AddLayer(0);
        source.SetLayerVisible(0, false);
        const TByteBuffer& log = source.LocalLog().FLog;
        // QByteArray copies the bytes, so the two appended below do not touch the log. The file is
        // closed at the end of this block, which puts its contents in place before it is opened
        // for the replay.
        QByteArray bytes(reinterpret_cast<const char*>(log.Memory()), log.WritePos());
        bytes.append('\xFF').append('\xFF');
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    TCanvasWindow* canvas = FWindow->OpenFile(path);
    ASSERT_NE(canvas, nullptr);
    QApplication::processEvents();
    ASSERT_EQ(FLayers->Canvas(), canvas);
    // Low enough that three rows will not fit, so the scroll bar checked at the end can only be on
    // if the list followed the replayed layers.
    ListHeight(101);
    ASSERT_TRUE(canvas->State().Replaying());
    const int32_t mark = Mark(canvas);
    // The replay has not yet added any layer, so the single row is addressed with a count of 1, at
    // y 25. Neither this click nor the command after it may write while the replay runs.
    Click(Row(0, 10, 1));
    FLayers->Run(TLayerCommand::NewAdd);
    EXPECT_TRUE(Since(canvas, mark).empty());
    EXPECT_FALSE(FLayers->Action(TLayerCommand::NewAdd)->isEnabled());

    // The replay moves on only with the clock and the update cycle, so both are driven by hand.
    // The bound of 1000 cycles makes a replay that never ends fail the check below instead of
    // hanging the test.
    for (int cycle = 0; cycle < 1000 && canvas->State().Replaying(); ++cycle) {
        FClock.Advance(20);
        FWindow->UpdateCycle();
    }
    ASSERT_FALSE(canvas->State().Replaying());
    EXPECT_EQ(Layers(canvas).LayerCount(), 3);
    EXPECT_FALSE(Layers(canvas).Visible(0));
    // The notices of the replay laid out the list for three rows and enabled
    // the menu again.
    EXPECT_TRUE(FLayers->ScrollBar()->isEnabled());
    EXPECT_EQ(FLayers->ScrollBar()->maximum() + FLayers->ScrollBar()->pageStep(), 150);
    EXPECT_TRUE(FLayers->Action(TLayerCommand::Delete)->isEnabled());
}

// ---- Placement and texts ----

TEST_F(TLayerWindowTest, PlacementIsRestoredAndStored) {
    FSettings.WriteInteger(kSettingsKey, "LayerX", 30);
    FSettings.WriteInteger(kSettingsKey, "LayerY", 40);
    FSettings.WriteInteger(kSettingsKey, "LayerHeight", 250);
    // The settings are written first because a window reads them when it is constructed. This is a
    // second layer window beside the main window's own.
    TLayerWindow window(*FWindow);
    EXPECT_EQ(window.frameGeometry().topLeft(), QPoint(30, 40));
    EXPECT_EQ(window.height(), 250);
    EXPECT_EQ(window.width(), TLayerWindow::WindowWidth);
    window.move(50, 60);
    window.resize(TLayerWindow::WindowWidth, 300);
    window.StorePlacement();
    int32_t value = 0;
    ASSERT_TRUE(FSettings.ReadInteger(kSettingsKey, "LayerX", value));
    // Compared with the frame's actual position and not with 50, in case the platform placed the
    // window elsewhere.
    EXPECT_EQ(value, window.frameGeometry().x());
    ASSERT_TRUE(FSettings.ReadInteger(kSettingsKey, "LayerHeight", value));
    EXPECT_EQ(value, 300);
    ASSERT_TRUE(FSettings.ReadInteger(kSettingsKey, "LayerWidth", value));
    EXPECT_EQ(value, TLayerWindow::WindowWidth);

    // A stored height no window may have falls back to the default.
    FSettings.WriteInteger(kSettingsKey, "LayerHeight", 5);
    // Only the height was replaced by one out of range, and it is not clamped to the nearest
    // allowed value but replaced by the default.
    TLayerWindow small(*FWindow);
    EXPECT_EQ(small.height(), TLayerWindow::DefaultHeight);
}

TEST_F(TLayerWindowTest, TextsFollowTheLanguage) {
    Canvas({0});
    FWindow->SetLanguage(TLanguage::English);
    // The expected text names its language, so it does not depend on which one is current.
    EXPECT_EQ(FLayers->Action(TLayerCommand::NewAdd)->text().toStdString(),
              Text(TTextId::LayerMenuNewAdd, TLanguage::English));
    // Only the beginning of the title is compared, as more text may follow the label.
    EXPECT_EQ(FLayers->windowTitle().toStdString().rfind(
                  Text(TTextId::TextMemoryLabel, TLanguage::English), 0),
              0u);
    FWindow->SetLanguage(TLanguage::Japanese);
    // Compared with the literal words, so that a lookup giving the same wrong text on both sides
    // could not pass unnoticed.
    EXPECT_EQ(FLayers->Action(TLayerCommand::NewAdd)->text().toStdString(),
              "新規作成 (加算レイヤ)");
}

}  // namespace
