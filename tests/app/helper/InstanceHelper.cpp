// A stand-in for quillora in the tests that need two processes. It claims
// the single instance as the program does and runs a main window on
// in-memory settings, collected messages and a fake clock, so the test can
// see through its output what the running copy did:
//
//   ready                                  it listens as the first copy
//   handed-over                            another copy runs; it gave it its argument
//   message <text>                         a message the window showed
//   started canvases=<n> name=<name>       the start-up work is done
//   autosaved                              (--autosave) the recovery copy is written
//   handover canvases=<n> minimized=<0|1> maximized=<0|1> name=<active picture>
//
// Arguments: [--minimized] [--maximized] [--autosave] [file]
#include <QApplication>
#include <QFileInfo>
#include <QMouseEvent>
#include <QStringList>
#include <cstdio>

#include "app/canvas/CanvasWindow.h"
#include "app/shell/MainWindow.h"
#include "app/shell/SingleInstance.h"
#include "document/CanvasState.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/SettingsStore.h"

namespace {

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

class TPrintingMessageSink : public TMessageSink {
public:
    bool Show(MessageKind kind, const std::string& text) override {
        say(QStringLiteral("message ") + QString::fromStdString(text));
        return true;
    }
};

QString activeName(TMainWindow& window) {
    TCanvasWindow* canvas = window.ActiveCanvas();
    return canvas ? QString::fromStdString(canvas->State().Document().FName) : QString();
}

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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication::setOrganizationName(QStringLiteral("farrowlight"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillora"));
    QApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const bool minimized = arguments.removeAll(QStringLiteral("--minimized")) > 0;
    const bool maximized = arguments.removeAll(QStringLiteral("--maximized")) > 0;
    const bool autosave = arguments.removeAll(QStringLiteral("--autosave")) > 0;
    QString argument = arguments.isEmpty() ? QString() : arguments.first();
    if (!argument.isEmpty()) argument = QFileInfo(argument).absoluteFilePath();

    TSingleInstance instance;
    if (!instance.Claim(argument)) {
        say(QStringLiteral("handed-over"));
        return 0;
    }
    say(QStringLiteral("ready"));

    TMemorySettingsStore settings;
    settings.WriteBool(kSettingsKey, "Japanese", true);
    settings.WriteBool(kSettingsKey, "Maximized", maximized);
    TPrintingMessageSink messages;
    TFakeClock clock;
    TAppServices services;
    services.FSettings = &settings;
    services.FMessages = &messages;
    services.FClock = &clock;
    services.FRecoveryPath = TMainWindow::DefaultRecoveryPath();
    services.FAlwaysActive = true;
    TMainWindow window(services);
    window.show();
    window.Start(argument);
    say(QStringLiteral("started canvases=%1 name=%2")
            .arg(window.CanvasCount())
            .arg(activeName(window)));
    if (minimized) window.setWindowState(window.windowState() | Qt::WindowMinimized);
    QObject::connect(&instance, &TSingleInstance::HandedOver, &window,
                     [&window](const QString& handed) {
                         window.HandOver(handed);
                         say(QStringLiteral("handover canvases=%1 minimized=%2 maximized=%3 "
                                            "name=%4")
                                 .arg(window.CanvasCount())
                                 .arg(window.isMinimized() ? 1 : 0)
                                 .arg(window.isMaximized() ? 1 : 0)
                                 .arg(activeName(window)));
                     });
    if (autosave) {
        TCanvasWindow* canvas = window.ActiveCanvas();
        if (canvas == nullptr) return 2;
        for (int stroke = 0; stroke <= TCanvasState::AutosaveEdits; ++stroke)
            drawStroke(*canvas, 30 + stroke % 20);
        clock.Advance(TCanvasState::AutosaveIdleMs + 1);
        window.UpdateCycle();
        if (QFileInfo::exists(QString::fromStdString(services.FRecoveryPath)))
            say(QStringLiteral("autosaved"));
    }
    // Runs until the test ends it.
    return application.exec();
}
