// quillora: the painting program. One copy runs per user; a later start
// hands its first argument to that copy and ends.
#include <QApplication>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "app/AppTexts.h"
#include "app/KeyHeldState.h"
#include "app/MainWindow.h"
#include "app/QtMessageSink.h"
#include "app/QtSettingsStore.h"
#include "app/SingleInstance.h"
#include "document/Texts.h"
#include "platform/Clock.h"

namespace {

// Without a display Qt would abort with its own message; say ours instead.
bool displayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0') return true;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace

int main(int argc, char** argv) {
    if (!displayAvailable()) {
        std::fprintf(stderr, "quillora: %s\n",
                     AppText(TAppTextId::NoDisplay, TLanguage::English).c_str());
        return 1;
    }
    // Compression merges tablet and pointer samples: strokes would lose
    // points and turn jagged.
    QCoreApplication::setAttribute(Qt::AA_CompressTabletEvents, false);
    QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
    QCoreApplication::setOrganizationName(QStringLiteral("farrowlight"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillora"));
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(
        QString::fromStdString(AppText(TAppTextId::ApplicationTitle)));

    const QStringList arguments = QCoreApplication::arguments();
    const QString argument = arguments.size() > 1 ? arguments[1] : QString();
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
