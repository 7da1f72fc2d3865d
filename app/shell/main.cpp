// quillora: the painting program. One copy runs per user; a later start
// hands its first argument to that copy and ends (the menu entry starts one
// per file, so several chosen files all reach the running copy). The first
// argument may also be --lobby: the lobby program wrote the settings of a
// shared picture to host or join, and the (running) copy takes them.
#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "app/canvas/CanvasGeometryReport.h"
#include "app/network/NetworkLobby.h"
#include "app/qt/AppTexts.h"
#include "app/qt/KeyHeldState.h"
#include "app/qt/QtMessageSink.h"
#include "app/qt/QtSettingsStore.h"
#include "app/shell/MainWindow.h"
#include "app/shell/SingleInstance.h"
#include "document/Texts.h"
#include "platform/Clock.h"
#include "platform/OpenFileLimit.h"

namespace {

// Without a display Qt would abort with its own message; say ours instead.
bool displayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0') return true;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// The message in the language the user chose last (the program's settings
// are readable before the application object exists).
void reportNoDisplay() {
    TQtSettingsStore settings;
    const TLanguage language = TMainWindow::ChosenLanguage(settings, QLocale::system());
    std::fprintf(stderr, "quillora: %s\n", AppText(TAppTextId::NoDisplay, language).c_str());
}

// A display that is named but cannot be reached makes Qt give up while the
// application object is made, with a fatal message and an abort: that one
// becomes our message and an ordinary exit (Qt's warnings before it, which
// name the display, stay).
QtMessageHandler qtMessages = nullptr;
void startUpMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        reportNoDisplay();
        std::fflush(stderr);
        std::_Exit(1);
    }
    qtMessages(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    // A host keeps a descriptor per connection; a burst must not run it out.
    RaiseOpenFileLimit();
    QCoreApplication::setOrganizationName(QStringLiteral("farrowlight"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillora"));
    if (!displayAvailable()) {
        reportNoDisplay();
        return 1;
    }
    // Compression merges tablet and pointer samples: strokes would lose
    // points and turn jagged.
    QCoreApplication::setAttribute(Qt::AA_CompressTabletEvents, false);
    QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
    qtMessages = qInstallMessageHandler(startUpMessages);
    QApplication application(argc, argv);
    qInstallMessageHandler(qtMessages);
    // Desktops match the window to the installed menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("quillora"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quillora")));
    TCanvasGeometryReport::InstallIfAsked(application);
    // No application display name: Qt would append it to the main window's
    // caption, which names the program already.

    // The running copy may have another working folder: a relative name is
    // made whole here.
    const QString argument = TNetworkLobby::StartArgument(QCoreApplication::arguments());
    TSingleInstance instance;
    if (!instance.Claim(argument)) return 0;

    TQtSettingsStore settings;
    SetSettings(&settings);
    TQtMessageSink messages;
    SetMessageSink(&messages);
    TKeyHeldState keys;
    keys.Install();

    TAppServices services;
    services.FSettings = &settings;
    services.FMessages = &messages;
    services.FClock = &SystemClock();
    services.FKeys = &keys;
    services.FRecoveryPath = TMainWindow::DefaultRecoveryPath();
    TMainWindow window(services);
    messages.SetParent(&window);
    QObject::connect(&instance, &TSingleInstance::HandedOver, &window, &TMainWindow::HandOver);
    window.show();
    window.Start(argument);
    const int status = application.exec();
    SetMessageSink(nullptr);
    SetSettings(nullptr);
    return status;
}
