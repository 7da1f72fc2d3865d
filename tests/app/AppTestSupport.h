#pragma once
// What the window tests share: a canvas host with the program's own key
// state and pointer position, the services a main window is built on
// (settings in memory, a fake clock, a temporary folder for the recovery
// copy), a plain mouse stroke, and the local log's bytes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/canvas/CanvasHost.h"
#include "app/canvas/CanvasWindow.h"
#include "app/qt/KeyHeldState.h"
#include "app/qt/PointerPosition.h"
#include "app/shell/MainWindow.h"
#include "brush/Stroke.h"
#include "document/EventLog.h"
#include "document/Texts.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/SettingsStore.h"
#include "selection/ToolModes.h"

// A host with the program's own key state and pointer position, so the
// tools and key commands read exactly what the events said.
class TTestToolHost : public TCanvasHost {
public:
    TTestToolHost() {
        FKeys.Install();
        FPointer.Install();
    }
    TStroke& Brush() override { return FBrush; }
    TClock& Clock() override { return FClock; }
    TMessageSink& Messages() override { return FMessages; }
    bool CommandKeyHeld() const override { return FKeys.CommandKeyHeld(); }
    bool InputActive() const override { return true; }
    bool BrushToolChosen() const override { return FModes.Tool() == TTool::Brush; }
    TToolModes* ToolModes() override { return &FModes; }

    TStroke FBrush;
    TFakeClock FClock;
    TMemoryMessageSink FMessages;
    TKeyHeldState FKeys;
    TPointerPosition FPointer;
    TToolModes FModes{FKeys, FPointer};
};

// The services of a main window under test. Declared before the window it
// serves, so it outlives it.
struct TTestAppServices {
    QTemporaryDir FFolder;
    TMemorySettingsStore FSettings;
    TMemoryMessageSink FMessages;
    TFakeClock FClock;

    TAppServices Services() {
        TAppServices services;
        services.FSettings = &FSettings;
        services.FMessages = &FMessages;
        services.FClock = &FClock;
        services.FRecoveryPath = (FFolder.path() + "/$$$tmp.wpb").toStdString();
        services.FAlwaysActive = true;
        // Japanese unless a test chooses otherwise, whatever the machine's
        // locale.
        services.FSystemLocale = QLocale(QLocale::Japanese, QLocale::Japan);
        return services;
    }
};

// A shown main window of the program in Japanese, with the services above,
// for the tests of its floating windows.
class TShownMainWindowTest : public testing::Test, protected TTestAppServices {
protected:
    void SetUp() override {
        SetTextLanguage(TLanguage::Japanese);
        FWindow = std::make_unique<TMainWindow>(Services());
        FWindow->show();
        settle();
    }
    void TearDown() override {
        FWindow.reset();
        SetTextLanguage(TLanguage::Japanese);
    }
    // Lets the queued events (layouts, paints, notices) run.
    void settle() {
        for (int pass = 0; pass < 3; ++pass) QApplication::processEvents();
    }
    TCanvasWindow* NewCanvas(int width, int height) {
        TCanvasWindow* canvas = FWindow->NewCanvas(width, height);
        settle();
        return canvas;
    }

    std::unique_ptr<TMainWindow> FWindow;
};

// A left-button stroke from x = 20 through 40 to 60 along row y of the
// canvas window.
inline void drawStroke(TCanvasWindow& canvas, int y) {
    auto send = [&](QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPointF at(x, y);
        QMouseEvent event(type, at, canvas.mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&canvas, &event);
    };
    send(QEvent::MouseButtonPress, 20, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, 40, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 60, Qt::LeftButton, Qt::NoButton);
}

// Every byte written into the log so far.
inline std::vector<uint8_t> bytesOf(const TEventLog& log) {
    return std::vector<uint8_t>(log.FLog.Memory(), log.FLog.Memory() + log.FLog.WritePos());
}

// The bytes written into the log since position `from`.
inline std::vector<uint8_t> bytesSince(const TEventLog& log, int32_t from) {
    return std::vector<uint8_t>(log.FLog.Memory() + from, log.FLog.Memory() + log.FLog.WritePos());
}
