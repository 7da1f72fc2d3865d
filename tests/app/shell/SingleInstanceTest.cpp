// Two processes: the copy that runs (a stand-in with in-memory settings that
// reports what it did) and a later start of the real program. Each test has
// its own runtime, data and config folders, so the socket and the recovery
// copy are its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "app/qt/AppTexts.h"
#include "document/CanvasState.h"
#include "document/Texts.h"

namespace {

// Only a bound for a process that went wrong; a passing test never waits it.
constexpr int kProcessWaitMs = 20000;

class TwoProcessTest : public testing::Test {
protected:
    QTemporaryDir FRoot;

    QString folder(const QString& name) {
        const QString path = FRoot.path() + QLatin1Char('/') + name;
        QDir().mkpath(path);
        return path;
    }
    QProcessEnvironment environment() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Qt takes a runtime folder only when it is the user's alone.
        const QString runtime = folder("runtime");
        QFile::setPermissions(
            runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("XDG_DATA_HOME", folder("data"));
        env.insert("XDG_CONFIG_HOME", folder("config"));
        env.remove("QUILLORA_REPORT_CANVAS");
        return env;
    }
    QString socketPath() {
        return folder("runtime") + QStringLiteral("/quillora-%1.socket").arg(getuid());
    }
    QString recoveryPath() { return folder("data") + "/farrowlight/Quillora/$$$tmp.wpb"; }

    // Starts the stand-in; its lines are read with nextLine.
    void startHelper(QProcess& process, const QStringList& arguments) {
        process.setProcessEnvironment(environment());
        process.setProgram(QUILLORA_INSTANCE_HELPER);
        process.setArguments(arguments);
        process.start();
        ASSERT_TRUE(process.waitForStarted(kProcessWaitMs));
    }
    // The next whole line the process prints; empty when it ends first.
    static QString nextLine(QProcess& process) {
        while (!process.canReadLine()) {
            if (process.state() == QProcess::NotRunning) return QString();
            if (!process.waitForReadyRead(kProcessWaitMs) && !process.canReadLine())
                return QString();
        }
        return QString::fromUtf8(process.readLine()).trimmed();
    }
    // The lines up to and including the first that starts with `prefix`.
    static QString lineStarting(QProcess& process, const QString& prefix,
                                QStringList* before = nullptr) {
        for (;;) {
            const QString line = nextLine(process);
            if (line.isEmpty() || line.startsWith(prefix)) return line;
            if (before) before->append(line);
        }
    }
    static void end(QProcess& process) {
        process.kill();
        process.waitForFinished(kProcessWaitMs);
    }
    // A later start of the real program, which must hand over and end.
    void secondStart(const QStringList& arguments, const QString& workingFolder) {
        QProcess second;
        second.setProcessEnvironment(environment());
        second.setWorkingDirectory(workingFolder);
        second.start(QUILLORA_PROGRAM, arguments);
        ASSERT_TRUE(second.waitForStarted(kProcessWaitMs));
        if (!second.waitForFinished(kProcessWaitMs)) {
            end(second);
            FAIL() << "the second start opened a copy of its own";
        }
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
    }
    // A small saved picture.
    QString savePicture(const QString& path) {
        TCanvasState state;
        EXPECT_TRUE(state.NewPicture(40, 30));
        EXPECT_TRUE(state.SaveDocument(path.toStdString(), nullptr));
        return path;
    }
};

TEST_F(TwoProcessTest, SecondStartHandsOverItsFileAndTheFirstComesBackRestored) {
    struct TCase {
        const char* name;
        QStringList helperArguments;
        bool maximized;
    };
    const TCase cases[] = {
        {"minimised", {"--minimized"}, false},
        {"minimised from maximised", {"--minimized", "--maximized"}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess first;
        startHelper(first, c.helperArguments);
        ASSERT_EQ(nextLine(first), "ready");
        ASSERT_TRUE(lineStarting(first, "started").startsWith("started canvases=1"));
        // A relative name, from another working folder than the first copy's.
        const QString pictures = folder("pictures");
        const QString picture = savePicture(pictures + "/handed.wpb");
        secondStart({"handed.wpb"}, pictures);
        QStringList messages;
        const QString handover = lineStarting(first, "handover", &messages);
        EXPECT_EQ(handover, QStringLiteral("handover canvases=2 minimized=0 maximized=%1 name=%2")
                                .arg(c.maximized ? 1 : 0)
                                .arg(QFileInfo(picture).absoluteFilePath()));
        EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
        // Without a file the running copy only comes to the front.
        secondStart({}, pictures);
        EXPECT_TRUE(lineStarting(first, "handover").startsWith("handover canvases=2 minimized=0"));
        end(first);
    }
}

TEST_F(TwoProcessTest, SocketLeftByACrashDoesNotBlockTheNextStart) {
    QProcess crashed;
    startHelper(crashed, {});
    ASSERT_EQ(nextLine(crashed), "ready");
    end(crashed);
    ASSERT_TRUE(QFileInfo::exists(socketPath())) << "a killed copy leaves its socket";

    QProcess next;
    startHelper(next, {});
    EXPECT_EQ(nextLine(next), "ready");
    // And it is the copy later starts reach.
    secondStart({}, FRoot.path());
    EXPECT_TRUE(lineStarting(next, "handover").startsWith("handover canvases=1"));
    end(next);
}

TEST_F(TwoProcessTest, KilledCopyLeavesTheRecoveryCopyAndTheNextStartOpensIt) {
    QProcess killed;
    startHelper(killed, {"--autosave"});
    ASSERT_EQ(nextLine(killed), "ready");
    ASSERT_EQ(lineStarting(killed, "autosaved"), "autosaved");
    end(killed);
    ASSERT_TRUE(QFileInfo::exists(recoveryPath()));

    QProcess next;
    startHelper(next, {});
    ASSERT_EQ(nextLine(next), "ready");
    QStringList messages;
    EXPECT_EQ(lineStarting(next, "started", &messages),
              QStringLiteral("started canvases=1 name=") + TDocument::UntitledName);
    EXPECT_EQ(
        messages,
        QStringList{QStringLiteral("message ") +
                    QString::fromStdString(Text(TTextId::MsgRecovered, TLanguage::Japanese))});
    end(next);
}

// Started where no display can be reached, the program says so and ends
// with an error status, not with Qt's abort.
TEST_F(TwoProcessTest, WithoutADisplayTheProgramExitsWithItsMessage) {
    struct TCase {
        const char* name;
        QStringList set;  // NAME=value
        bool japaneseStored;
    };
    const TCase cases[] = {
        {"nothing named", {}, false},
        {"an X display that is not there", {"DISPLAY=:987", "QT_QPA_PLATFORM=xcb"}, false},
        {"a platform that does not exist", {"QT_QPA_PLATFORM=no-such-platform"}, false},
        {"the stored language", {}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = environment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        env.insert("LC_ALL", "C");
        env.insert("LANG", "C");
        for (const QString& entry : c.set)
            env.insert(entry.section('=', 0, 0), entry.section('=', 1));
        const QString ini = folder("config") + "/farrowlight/Quillora.ini";
        QFile::remove(ini);
        if (c.japaneseStored) {
            QDir().mkpath(QFileInfo(ini).path());
            QFile file(ini);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[General]\nJapanese=1\n");
        }
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QUILLORA_PROGRAM, {});
        ASSERT_TRUE(program.waitForStarted(kProcessWaitMs));
        ASSERT_TRUE(program.waitForFinished(kProcessWaitMs));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1);
        const TLanguage language = c.japaneseStored ? TLanguage::Japanese : TLanguage::English;
        const QString error = QString::fromUtf8(program.readAllStandardError());
        EXPECT_TRUE(
            error.contains(QString::fromStdString(AppText(TAppTextId::NoDisplay, language))))
            << error.toStdString();
    }
}

}  // namespace
