// The main window's crash recovery on a fake clock, and the settings store
// it keeps its values in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QMouseEvent>
#include <QTemporaryDir>

#include "app/CanvasWindow.h"
#include "app/MainWindow.h"
#include "app/QtSettingsStore.h"
#include "document/CanvasState.h"
#include "document/Texts.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"

namespace {

// Crash recovery is played through with real windows on a fake clock, and the settings store is
// checked against a file of its own. drawStroke() makes edits through mouse events; the test then
// moves the clock and calls UpdateCycle() itself to decide when a recovery copy is due.
// TServicesFixture outlives the windows built on it, so a second window finds the copy that the
// first one left in the shared temporary folder.
void drawStroke(TCanvasWindow& canvas, int y) {
    auto send = [&](QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPointF at(x, y);
        QMouseEvent event(type, at, canvas.mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&canvas, &event);
    };
    send(QEvent::MouseButtonPress, 20, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, 40, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 60, Qt::LeftButton, Qt::NoButton);
}

struct TServicesFixture {
    QTemporaryDir FFolder;
    TMemorySettingsStore FSettings;
    TMemoryMessageSink FMessages;
    TFakeClock FClock;
    // The returned struct points into this fixture, so the fixture must outlive the windows that
    // use it. Repeated calls give the same recovery path, which is what lets a second window find
    // the first one's copy.
    TAppServices Services() {
        TAppServices services;
        services.FSettings = &FSettings;
        services.FMessages = &FMessages;
        services.FClock = &FClock;
        services.FRecoveryPath = (FFolder.path() + "/$$$tmp.wpb").toStdString();
        services.FAlwaysActive = true;
        return services;
    }
};

TEST(MainWindowTest, RecoveryCopyIsWrittenReportedAndDeleted) {
    TServicesFixture fixture;
    const QString recovery = QString::fromStdString(fixture.Services().FRecoveryPath);
    {
        TMainWindow window(fixture.Services());
        window.show();
        window.Start(QString());
        TCanvasWindow* canvas = window.ActiveCanvas();
        ASSERT_NE(canvas, nullptr);
        // Makes exactly AutosaveEdits edits. The rows run from 30 to 49 and then start again
        // (stroke 20 is back on row 30), which keeps the strokes in a small band of the canvas.
        for (int stroke = 0; stroke < TCanvasState::AutosaveEdits; ++stroke)
            drawStroke(*canvas, 30 + stroke % 20);
        // The idle time has passed, so the edit count alone holds the copy back: it must be above
        // AutosaveEdits, not equal to it.
        fixture.FClock.Advance(TCanvasState::AutosaveIdleMs + 1);
        window.UpdateCycle();
        EXPECT_FALSE(QFileInfo::exists(recovery)) << "50 strokes are not enough";
        // This stroke takes the count over the limit, but the clock has not moved since, so the
        // idle condition now fails instead.
        drawStroke(*canvas, 60);
        window.UpdateCycle();
        EXPECT_FALSE(QFileInfo::exists(recovery)) << "input just now";
        // Now both conditions hold: enough edits, and more than AutosaveIdleMs without input.
        fixture.FClock.Advance(TCanvasState::AutosaveIdleMs + 1);
        window.UpdateCycle();
        EXPECT_TRUE(QFileInfo::exists(recovery));
        // The window is dropped without closing, as a crash would leave it.
    }
    {
        TMainWindow window(fixture.Services());
        window.show();
        // Cleared just before Start(), so the single message expected below can come from the
        // recovery alone.
        fixture.FMessages.FMessages.clear();
        window.Start(QString());
        ASSERT_EQ(fixture.FMessages.FMessages.size(), 1u);
        EXPECT_EQ(fixture.FMessages.FMessages[0].text, Text(TTextId::MsgRecovered));
        ASSERT_EQ(window.CanvasCount(), 1);
        TCanvasWindow* canvas = window.ActiveCanvas();
        // The recovered picture comes back as untitled and does not take the name of the recovery
        // file.
        EXPECT_EQ(canvas->State().Document().FName, TDocument::UntitledName);
        EXPECT_EQ(canvas->State().Document().Width(), TMainWindow::DefaultNewWidth);
        // A normal close (confirmed) deletes the copy.
        EXPECT_TRUE(window.close());
        EXPECT_FALSE(QFileInfo::exists(recovery));
    }
}

TEST(MainWindowTest, CloseIsCancelledWithoutYes) {
    TServicesFixture fixture;
    TMainWindow window(fixture.Services());
    window.show();
    window.Start(QString());
    // The sink answers the closing question with no. The recovery test leaves the reply as it is,
    // and there close() succeeds.
    fixture.FMessages.FConfirmReply = false;
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
}

// The first store is destroyed at the end of its block, before a second one opens the same path,
// so the values read back have to come from the file.
TEST(QtSettingsStoreTest, ValuesRoundTripThroughTheFile) {
    QTemporaryDir folder;
    const std::string path = (folder.path() + "/Quillora.ini").toStdString();
    const std::string pen = SettingsSubKey("pen1");
    {
        TQtSettingsStore store(path);
        EXPECT_TRUE(store.WriteReal(pen, "WIDTH", 12.25));
        EXPECT_TRUE(store.WriteInteger(kSettingsKey, "WinLeft", -40));
        EXPECT_TRUE(store.WriteBool(kSettingsKey, "Maximized", false));
        EXPECT_TRUE(store.WriteString(kSettingsKey, "Path", "/tmp/a b.wpb"));
    }
    TQtSettingsStore store(path);
    double width = 0;
    EXPECT_TRUE(store.ReadReal(pen, "width", width)) << "names compare without case";
    EXPECT_EQ(width, 12.25);
    int32_t left = 0;
    EXPECT_TRUE(store.ReadInteger(kSettingsKey, "WinLeft", left));
    EXPECT_EQ(left, -40);
    // Starts as the opposite of the stored value, so a read that changes nothing would be noticed.
    bool maximized = true;
    EXPECT_TRUE(store.ReadBool(kSettingsKey, "Maximized", maximized));
    EXPECT_FALSE(maximized);
    std::string text;
    EXPECT_TRUE(store.ReadString(kSettingsKey, "Path", text));
    EXPECT_EQ(text, "/tmp/a b.wpb");
    // A text that is no number makes the read fail, and the caller's value must stay as it was.
    int32_t notNumber = 7;
    EXPECT_FALSE(store.ReadInteger(kSettingsKey, "Path", notNumber));
    EXPECT_EQ(notNumber, 7);
    EXPECT_FALSE(store.ValueExists(kSettingsKey, "Missing"));
    // Key names ignore case just as value names do: the key was written as pen1.
    EXPECT_TRUE(store.KeyExists(SettingsSubKey("PEN1")));
    EXPECT_FALSE(store.KeyExists(SettingsSubKey("pen2")));
}

}  // namespace
