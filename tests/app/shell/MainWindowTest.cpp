// The main window's crash recovery on a fake clock, and the settings store
// it keeps its values in.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/canvas/CanvasWindow.h"
#include "app/dialogs/FileChooser.h"
#include "app/qt/QtSettingsStore.h"
#include "app/shell/FileCommands.h"
#include "app/shell/MainWindow.h"
#include "brush/Stroke.h"
#include "document/CanvasState.h"
#include "document/EventLog.h"
#include "document/Texts.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/SettingsStore.h"
#include "tests/app/AppTestSupport.h"

namespace {

// Answers every file question with "cancelled", counting them.
class TCancellingChooser : public TFileChooser {
public:
    // Returns a null QString, which counts as a cancelled file question. The two overrides below
    // answer false, leave their out-parameters unset and don't touch the counter, so FAsked equals
    // the number of calls made here and nothing else.
    QString ChooseFile(TPurpose, const QString&, const QString&) override {
        ++FAsked;
        return QString();
    }
    bool AskReplayScale(float&) override { return false; }
    bool AskNewPictureSize(TSettingsStore&, int&, int&) override { return false; }
    int FAsked = 0;
};

// Runs two windows in turn on one fixture. The first leaves a recovery copy behind and the second
// finds it, so the fixture has to outlive both. Time passes only through the fake clock and work
// happens through direct UpdateCycle calls, so the test never waits.
TEST(MainWindowTest, RecoveryCopyIsWrittenReportedAndDeleted) {
    TTestAppServices fixture;
    const QString recovery = QString::fromStdString(fixture.Services().FRecoveryPath);
    {
        TMainWindow window(fixture.Services());
        window.show();
        window.Start(QString());
        TCanvasWindow* canvas = window.ActiveCanvas();
        ASSERT_NE(canvas, nullptr);
        // Draws exactly AutosaveEdits strokes, the largest count that still writes no copy. The
        // argument cycles from 30 to 49 and starts again at 30 with stroke 20.
        for (int stroke = 0; stroke < TCanvasState::AutosaveEdits; ++stroke)
            drawStroke(*canvas, 30 + stroke % 20);
        // One millisecond past the idle time, so idleness is satisfied and the stroke count alone
        // holds the copy back.
        fixture.FClock.Advance(TCanvasState::AutosaveIdleMs + 1);
        window.UpdateCycle();
        EXPECT_FALSE(QFileInfo::exists(recovery)) << "50 strokes are not enough";
        // This stroke takes the count over the limit, but it is also fresh input and the clock has
        // not moved since. The two conditions are thus tested separately: first idle with too few
        // strokes, then enough strokes without idling.
        drawStroke(*canvas, 60);
        window.UpdateCycle();
        EXPECT_FALSE(QFileInfo::exists(recovery)) << "input just now";
        fixture.FClock.Advance(TCanvasState::AutosaveIdleMs + 1);
        window.UpdateCycle();
        EXPECT_TRUE(QFileInfo::exists(recovery));
        // The window is dropped without closing, as a crash would leave it.
    }
    {
        TMainWindow window(fixture.Services());
        window.show();
        // Drops whatever was reported so far, so that the size check below counts the messages of
        // this start alone.
        fixture.FMessages.FMessages.clear();
        window.Start(QString());
        ASSERT_EQ(fixture.FMessages.FMessages.size(), 1u);
        EXPECT_EQ(fixture.FMessages.FMessages[0].text, Text(TTextId::MsgRecovered));
        // The recovered picture takes the place of the blank one a plain start opens, hence one
        // canvas and not two. It goes by the untitled name instead of that of the recovery file,
        // and its width is that of the blank picture drawn on in the first window.
        ASSERT_EQ(window.CanvasCount(), 1);
        TCanvasWindow* canvas = window.ActiveCanvas();
        EXPECT_EQ(canvas->State().Document().FName, TDocument::UntitledName);
        EXPECT_EQ(canvas->State().Document().Width(), TMainWindow::DefaultNewWidth);
        // A normal close (confirmed) deletes the copy.
        EXPECT_TRUE(window.close());
        // Checked while the window object still exists, so it is the close that deletes the copy.
        // The first window was destroyed without a close and its copy stayed.
        EXPECT_FALSE(QFileInfo::exists(recovery));
    }
}

TEST(MainWindowTest, CloseIsCancelledWithoutYes) {
    TTestAppServices fixture;
    TMainWindow window(fixture.Services());
    window.show();
    window.Start(QString());
    // Set after Start, so the refusal answers the question asked on closing. QWidget::close
    // returns false when the close event is ignored, and the window stays visible.
    fixture.FMessages.FConfirmReply = false;
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
}

// ---- Placement ----

struct TPlacementCase {
    const char* name;
    // Written as integers, "Maximized" included, where 0 means a normal window and 1 a maximised
    // one.
    std::vector<std::pair<const char*, int>> stored;  // absent values are not written
    // Limits the corner but not the sides: in a 1600 x 1200 area a 1024 x 768 window may start at
    // 1200, 900 and reach beyond the edge.
    QSize workArea;
    bool maximized;
    QRect bounds;  // when not maximised
};

// Left and top are judged independently. One that is negative or beyond three quarters of the work
// area becomes 0, not the nearest limit, while a side over 5000 is cut to 5000. For the 1366 x 767
// area the limits are 341 * 3 = 1023 and 191 * 3 = 573. Multiplying before dividing would give
// 1024 and 575, and the cases with left 1024 and top 574 would then fail.
const TPlacementCase placementCases[] = {
    {"nothing stored", {}, {1600, 1200}, true, {}},
    {"maximised, bounds ignored", {{"Maximized", 1}, {"WinLeft", 50}}, {1600, 1200}, true, {}},
    {"normal, design size", {{"Maximized", 0}}, {1600, 1200}, false, {0, 0, 1024, 768}},
    {"normal, all stored",
     {{"Maximized", 0}, {"WinLeft", 100}, {"WinTop", 50}, {"WinWidth", 800}, {"WinHeight", 600}},
     {1600, 1200},
     false,
     {100, 50, 800, 600}},
    {"only some stored",
     {{"Maximized", 0}, {"WinTop", 70}},
     {1600, 1200},
     false,
     {0, 70, 1024, 768}},
    {"negative corner",
     {{"Maximized", 0}, {"WinLeft", -5}, {"WinTop", -1}},
     {1600, 1200},
     false,
     {0, 0, 1024, 768}},
    {"corner at three quarters stays",
     {{"Maximized", 0}, {"WinLeft", 1200}, {"WinTop", 900}},
     {1600, 1200},
     false,
     {1200, 900, 1024, 768}},
    {"corner beyond three quarters",
     {{"Maximized", 0}, {"WinLeft", 1201}, {"WinTop", 901}},
     {1600, 1200},
     false,
     {0, 0, 1024, 768}},
    // Three quarters of 1366 x 767, a quarter taken whole first: 1023 x 573.
    {"work area not divisible by 4, beyond",
     {{"Maximized", 0}, {"WinLeft", 1024}, {"WinTop", 573}},
     {1366, 767},
     false,
     {0, 573, 1024, 768}},
    {"work area not divisible by 4, within",
     {{"Maximized", 0}, {"WinLeft", 1023}, {"WinTop", 574}},
     {1366, 767},
     false,
     {1023, 0, 1024, 768}},
    {"sides over 5000",
     {{"Maximized", 0}, {"WinWidth", 6000}, {"WinHeight", 5001}},
     {1600, 1200},
     false,
     {0, 0, 5000, 5000}},
    {"sides of 5000 stay",
     {{"Maximized", 0}, {"WinWidth", 5000}, {"WinHeight", 4999}},
     {1600, 1200},
     false,
     {0, 0, 5000, 4999}},
};

TEST(MainWindowTest, StoredPlacementIsClamped) {
    for (const TPlacementCase& c : placementCases) {
        SCOPED_TRACE(c.name);
        // A new store for each case keeps values of earlier rows from filling in for the ones a
        // row leaves out.
        TMemorySettingsStore settings;
        for (const auto& [name, value] : c.stored) settings.WriteInteger(kSettingsKey, name, value);
        // Called on the class with the work area passed in, so the result depends on the row and
        // not on the screen the tests run on.
        const TWindowPlacement placement = TMainWindow::StoredPlacement(settings, c.workArea);
        EXPECT_EQ(placement.FMaximized, c.maximized);
        if (!c.maximized) {
            EXPECT_EQ(placement.FBounds, c.bounds);
        }
    }
}

// The first half starts with empty settings and checks what closing writes. The second half stores
// bounds, opens a window on them and checks what comes back, the oversized width included.
TEST(MainWindowTest, PlacementRoundTripsThroughTheSettings) {
    {
        TTestAppServices fixture;
        {
            TMainWindow window(fixture.Services());
            // Neither show nor Start has been called, so the constructor alone has to apply the
            // placement.
            EXPECT_TRUE(window.isMaximized()) << "no value: maximised";
            // No picture open: closing asks nothing.
            EXPECT_TRUE(window.close());
            EXPECT_TRUE(fixture.FMessages.FMessages.empty());
        }
        bool maximized = false;
        EXPECT_TRUE(fixture.FSettings.ReadBool(kSettingsKey, "Maximized", maximized));
        EXPECT_TRUE(maximized);
        // A window closed while maximised stores the flag but no bounds.
        EXPECT_FALSE(fixture.FSettings.ValueExists(kSettingsKey, "WinLeft"));
        std::string program;
        EXPECT_TRUE(fixture.FSettings.ReadString(kSettingsKey, "LastExecute", program));
        EXPECT_EQ(program, QCoreApplication::applicationFilePath().toStdString());
    }
    // A second fixture with its own settings, so nothing written by the first half is read here.
    TTestAppServices fixture;
    fixture.FSettings.WriteBool(kSettingsKey, "Maximized", false);
    fixture.FSettings.WriteInteger(kSettingsKey, "WinLeft", 30);
    fixture.FSettings.WriteInteger(kSettingsKey, "WinTop", 20);
    // Over the limit on purpose. The window opens with the clamped width, and closing writes that
    // back, so the stored 9000 is replaced by MaxWindowSide.
    fixture.FSettings.WriteInteger(kSettingsKey, "WinWidth", 9000);
    fixture.FSettings.WriteInteger(kSettingsKey, "WinHeight", 400);
    {
        TMainWindow window(fixture.Services());
        EXPECT_FALSE(window.isMaximized());
        EXPECT_TRUE(window.close());
    }
    const std::pair<const char*, int32_t> written[] = {{"WinLeft", 30},
                                                       {"WinTop", 20},
                                                       {"WinWidth", TMainWindow::MaxWindowSide},
                                                       {"WinHeight", 400}};
    for (const auto& [name, expected] : written) {
        // Starts at a value none of the rows expects, so a read that leaves it alone cannot pass
        // for a match.
        int32_t value = -1;
        EXPECT_TRUE(fixture.FSettings.ReadInteger(kSettingsKey, name, value)) << name;
        EXPECT_EQ(value, expected) << name;
    }
    bool maximized = true;
    EXPECT_TRUE(fixture.FSettings.ReadBool(kSettingsKey, "Maximized", maximized));
    EXPECT_FALSE(maximized);
}

// ---- Language ----

TEST(MainWindowTest, LanguageIsTheStoredChoiceElseTheLocale) {
    struct TCase {
        int stored;  // -1: no value
        QLocale locale;
        TLanguage language;
    };
    // Without a stored value, Japanese is chosen for the Japanese locale, and the other locales
    // tried here, the C locale among them, give English. The last two rows set the stored value
    // against the locale, and the stored value wins.
    const TCase cases[] = {
        {-1, QLocale(QLocale::Japanese, QLocale::Japan), TLanguage::Japanese},
        {-1, QLocale(QLocale::English, QLocale::UnitedStates), TLanguage::English},
        {-1, QLocale(QLocale::German, QLocale::Germany), TLanguage::English},
        {-1, QLocale::c(), TLanguage::English},
        {1, QLocale(QLocale::English, QLocale::UnitedStates), TLanguage::Japanese},
        {0, QLocale(QLocale::Japanese, QLocale::Japan), TLanguage::English},
    };
    for (const TCase& c : cases) {
        TMemorySettingsStore settings;
        // With -1 nothing is written, which differs from 0: an absent value lets the locale
        // decide, a stored false means English.
        if (c.stored >= 0) settings.WriteBool(kSettingsKey, "Japanese", c.stored == 1);
        EXPECT_EQ(TMainWindow::ChosenLanguage(settings, c.locale), c.language)
            << c.stored << " " << c.locale.name().toStdString();
    }
}

TEST(MainWindowTest, LanguageChosenAtFirstStartIsKeptForTheNext) {
    TTestAppServices fixture;
    {
        // A local copy, so the changed locale reaches this window while the settings are still
        // those of the fixture, where the second window finds them.
        TAppServices services = fixture.Services();
        services.FSystemLocale = QLocale(QLocale::French, QLocale::France);
        TMainWindow window(services);
        int changes = 0;
        // Connected before Start so that the notice of the initial choice is counted. One is
        // expected even though nobody has switched the language by hand.
        QObject::connect(&window.Notices(), &TProgramNotices::LanguageChanged,
                         [&changes]() { ++changes; });
        window.show();
        window.Start(QString());
        EXPECT_EQ(TextLanguage(), TLanguage::English);
        EXPECT_EQ(changes, 1);
        EXPECT_TRUE(window.close());
    }
    // Starts as true, so the expected false must come from the store. French led to English, and
    // that result is now a stored choice that outranks the Japanese locale of the next start.
    bool japanese = true;
    EXPECT_TRUE(fixture.FSettings.ReadBool(kSettingsKey, "Japanese", japanese));
    EXPECT_FALSE(japanese);
    {
        TAppServices services = fixture.Services();
        services.FSystemLocale = QLocale(QLocale::Japanese, QLocale::Japan);
        TMainWindow window(services);
        window.show();
        window.Start(QString());
        EXPECT_EQ(TextLanguage(), TLanguage::English) << "the stored choice wins";
        // The Help menu's switch, written at close.
        window.SetLanguage(TLanguage::Japanese);
        EXPECT_TRUE(window.close());
    }
    EXPECT_TRUE(fixture.FSettings.ReadBool(kSettingsKey, "Japanese", japanese));
    EXPECT_TRUE(japanese);
    // Still Japanese after the window is gone, so the text language lives outside the window.
    // Other tests compare messages with Text(...) and not with literal strings, which makes them
    // hold in either language.
    EXPECT_EQ(TextLanguage(), TLanguage::Japanese);
}

// ---- Files named at start-up, and saving ----

struct TFilesFixture : TTestAppServices {
    QString path(const char* name) { return FFolder.path() + QLatin1Char('/') + name; }
    // Saves a 70 x 50 picture. Tests recognise it by its width of 70, against DefaultNewWidth for
    // a blank one. The checks are EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    QString picture() {
        TCanvasState state;
        EXPECT_TRUE(state.NewPicture(70, 50));
        const QString file = path("picture.wpb");
        EXPECT_TRUE(state.SaveDocument(file.toStdString(), nullptr));
        return file;
    }
    // An event file: a 64 x 48 canvas and one stroke of eight points.
    QString events() {
        TEventLog log;
        log.PutNewCanvas(64, 48);
        TStroke brush;
        log.BeginStrokeRecord(brush, 5, 5, 0.5f);
        // Starts at 1 because BeginStrokeRecord already gave the first point at 5, 5. The seven
        // added here end at 5 + 7 * 6 = 47 and 5 + 7 * 4 = 33, still inside the 64 x 48 canvas.
        for (int point = 1; point < 8; ++point)
            log.AddStrokePoint(brush, 5 + point * 6, 5 + point * 4, 0.5f);
        log.EndStrokeRecord();
        log.AppendEndMark();
        const QString file = path("events.wpe");
        EXPECT_TRUE(log.SaveEventFile(file.toStdString()));
        return file;
    }
    // Writes the same text whatever the name, so files made here differ to the program by their
    // names alone. The text starts with the two letters of a bitmap but holds no valid one. The
    // QFile closes on return, which flushes the text before a window opens the file.
    QString other(const char* name) {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("BM not much of a picture");
        return file.fileName();
    }
};

TEST(MainWindowTest, FileNamedAtStartUp) {
    struct TCase {
        const char* name;
        // A plain function pointer, which the lambdas convert to because they capture nothing. The
        // file can be made only once the case has its fixture, since it goes into that fixture's
        // folder.
        QString (*make)(TFilesFixture&);
        int width;                       // of the active picture
        bool replaying;                  // right after the start
        std::optional<TTextId> message;  // shown at the start
    };
    const TCase cases[] = {
        {"document", [](TFilesFixture& f) { return f.picture(); }, 70, false, std::nullopt},
        {"event file", [](TFilesFixture& f) { return f.events(); }, 64, true, std::nullopt},
        {"missing document", [](TFilesFixture& f) { return f.path("missing.wpb"); },
         TMainWindow::DefaultNewWidth, false, TTextId::MsgFileNotFound},
        {"unknown kind", [](TFilesFixture& f) { return f.other("notes.txt"); },
         TMainWindow::DefaultNewWidth, false, TTextId::MsgUnknownFormat},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TFilesFixture fixture;
        const QString file = c.make(fixture);
        TMainWindow window(fixture.Services());
        window.show();
        window.Start(file);
        // Holds for the failing rows too: a file that cannot be opened is reported and a blank
        // picture opens in its place.
        ASSERT_EQ(window.CanvasCount(), 1);
        TCanvasState& state = window.ActiveCanvas()->State();
        EXPECT_EQ(state.Document().Width(), c.width);
        // Read before any UpdateCycle, so the replay of the event file cannot have advanced or
        // ended yet.
        EXPECT_EQ(state.Replaying(), c.replaying);
        if (!c.message) {
            EXPECT_TRUE(fixture.FMessages.FMessages.empty());
        } else {
            ASSERT_EQ(fixture.FMessages.FMessages.size(), 1u);
            EXPECT_EQ(fixture.FMessages.FMessages[0].text, Text(*c.message));
        }
        EXPECT_EQ(window.UpdateInterval(),
                  c.replaying ? TMainWindow::FastUpdateIntervalMs : TMainWindow::UpdateIntervalMs);
    }
}

TEST(MainWindowTest, TheCanvasOpenerLeavesPicturesOfOtherKindsToTheFileCommands) {
    // Pictures of other programs are opened by the file commands (after the
    // event export question); the opener of our own files refuses them as a
    // kind it does not know, never as a kind still to come.
    for (const char* name : {"outside.bmp", "outside.jpg", "outside.jpeg"}) {
        SCOPED_TRACE(name);
        TFilesFixture fixture;
        const QString file = fixture.other(name);
        TMainWindow window(fixture.Services());
        window.show();
        window.Start(QString());
        // Counts the blank picture from the plain start, so the later comparison shows that the
        // refused file added no canvas.
        const int before = window.CanvasCount();
        EXPECT_EQ(window.OpenFile(file), nullptr);
        EXPECT_EQ(window.CanvasCount(), before);
        ASSERT_EQ(fixture.FMessages.FMessages.size(), 1u);
        EXPECT_EQ(fixture.FMessages.FMessages[0].text, Text(TTextId::MsgUnknownFormat));
    }
}

TEST(MainWindowTest, BrokenBitmapAtStartUpIsRefusedAfterTheNoExportQuestion) {
    TFilesFixture fixture;
    TMainWindow window(fixture.Services());
    window.show();
    window.Start(fixture.other("picture.bmp"));
    // The order matters: the question about the event export comes first, then the failure to
    // load. The second message is checked only for not being another question, so its wording is
    // left open.
    ASSERT_EQ(fixture.FMessages.FMessages.size(), 2u);
    EXPECT_EQ(fixture.FMessages.FMessages[0].text, Text(TTextId::MsgNoEventExport));
    EXPECT_NE(fixture.FMessages.FMessages[1].kind, MessageKind::Confirmation);
    EXPECT_EQ(window.CanvasCount(), 1) << "a blank picture instead";
}

TEST(MainWindowTest, ReplayAndAutosaveWaitWhileTheApplicationIsInactive) {
    TFilesFixture fixture;
    TMainWindow window(fixture.Services());
    window.show();
    window.Start(fixture.events());
    TCanvasState& state = window.ActiveCanvas()->State();
    ASSERT_TRUE(state.Replaying());
    window.ApplicationActivated(false);
    EXPECT_EQ(window.UpdateInterval(), 0);
    // The read position of the event log serves as the measure of replay progress. Ticks called by
    // hand must not move it while the application is inactive.
    const int32_t position = state.MemberLog(0).FLog.ReadPos();
    for (int tick = 0; tick < 5; ++tick) window.UpdateCycle();  // a stray tick
    EXPECT_EQ(state.MemberLog(0).FLog.ReadPos(), position);

    window.ApplicationActivated(true);
    EXPECT_EQ(window.UpdateInterval(), TMainWindow::FastUpdateIntervalMs);
    // The limit of 1000 ticks turns a replay that never ends into a failed check instead of a
    // hanging test.
    for (int tick = 0; tick < 1000 && state.Replaying(); ++tick) window.UpdateCycle();
    EXPECT_FALSE(state.Replaying());
    EXPECT_EQ(window.UpdateInterval(), TMainWindow::UpdateIntervalMs) << "replay over: 20 ms";

    // The recovery copy waits too, and is written once the program is back.
    const QString recovery = QString::fromStdString(fixture.Services().FRecoveryPath);
    window.ApplicationActivated(true);
    TCanvasWindow* canvas = window.NewCanvas(80, 60);
    ASSERT_NE(canvas, nullptr);
    // With <= this draws AutosaveEdits + 1 strokes, one more than the count that is still too few.
    for (int stroke = 0; stroke <= TCanvasState::AutosaveEdits; ++stroke)
        drawStroke(*canvas, 20 + stroke % 20);
    fixture.FClock.Advance(TCanvasState::AutosaveIdleMs + 1);
    // Strokes and idle time are both sufficient by now, so inactivity is the one thing holding the
    // copy back. After reactivation a single cycle writes it, without the clock moving again.
    window.ApplicationActivated(false);
    window.UpdateCycle();
    EXPECT_FALSE(QFileInfo::exists(recovery));
    window.ApplicationActivated(true);
    window.UpdateCycle();
    EXPECT_TRUE(QFileInfo::exists(recovery));
}

TEST(MainWindowTest, RecoveryCopyThatCannotBeWrittenIsReportedOnce) {
    TTestAppServices fixture;
    TAppServices services = fixture.Services();
    // The folder does not exist, so creating the file fails with ENOENT, whose system text is
    // expected as the reason in the message.
    services.FRecoveryPath = (fixture.FFolder.path() + "/no-such-folder/$$$tmp.wpb").toStdString();
    TMainWindow window(services);
    window.show();
    window.Start(QString());
    TCanvasWindow* canvas = window.ActiveCanvas();
    // Each round meets the conditions for a copy anew and then runs ten cycles. One message after
    // all twenty shows that neither repeated ticks nor a further batch of strokes reports the
    // failure again.
    for (int round = 0; round < 2; ++round) {
        for (int stroke = 0; stroke <= TCanvasState::AutosaveEdits; ++stroke)
            drawStroke(*canvas, 20 + stroke % 20);
        fixture.FClock.Advance(TCanvasState::AutosaveIdleMs + 1);
        for (int tick = 0; tick < 10; ++tick) window.UpdateCycle();
    }
    ASSERT_EQ(fixture.FMessages.FMessages.size(), 1u);
    EXPECT_EQ(fixture.FMessages.FMessages[0].kind, MessageKind::Error);
    EXPECT_EQ(fixture.FMessages.FMessages[0].text,
              FormatText(TTextId::MsgSaveFailedReason, {{"reason", std::strerror(ENOENT)}}));
}

TEST(MainWindowTest, SaveCommandWritesANamedPictureAndAsksForAName) {
    TFilesFixture fixture;
    const QString file = fixture.picture();
    TMainWindow window(fixture.Services());
    window.show();
    window.Start(file);
    EXPECT_EQ(window.SaveAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    TCanvasWindow* canvas = window.ActiveCanvas();
    drawStroke(*canvas, 25);
    // Length of the live log in bytes, taken before saving and used below as the number of bytes
    // to compare.
    const int32_t logLength = canvas->State().MemberLog(0).FLog.WritePos();
    ASSERT_GT(logLength, 0);
    window.SaveAction()->trigger();
    ASSERT_EQ(fixture.FMessages.FMessages.size(), 1u);
    EXPECT_EQ(fixture.FMessages.FMessages[0].kind, MessageKind::Information);
    EXPECT_EQ(fixture.FMessages.FMessages[0].text, Text(TTextId::MsgImageSaved));
    std::string folder;
    EXPECT_TRUE(fixture.FSettings.ReadString(kSettingsKey, "Path", folder));
    // The folder of the saved file is remembered with its trailing slash and without the file
    // name.
    EXPECT_EQ(folder, (fixture.FFolder.path() + "/").toStdString());
    // The file holds the stroke.
    TCanvasState reloaded;
    TMemoryMessageSink quiet;
    EXPECT_EQ(reloaded.OpenDocument(file.toStdString(), &quiet), TDocumentStatus::Loaded);
    const TByteBuffer& saved = reloaded.MemberLog(0).FLog;
    // The reloaded log may be longer than the live one was, so only the common start is compared.
    // Being an ASSERT, this check also keeps memcmp from reading past the end of a shorter log.
    ASSERT_GE(saved.WritePos(), logLength);
    EXPECT_EQ(std::memcmp(saved.Memory(), canvas->State().MemberLog(0).FLog.Memory(), logLength),
              0);

    // An untitled picture asks for a name: cancelled, nothing is written.
    TCanvasWindow* untitled = window.NewCanvas(40, 40);
    ASSERT_NE(untitled, nullptr);
    TCancellingChooser chooser;
    window.FileCommands().SetChooser(&chooser);
    fixture.FMessages.FMessages.clear();
    window.SaveAction()->trigger();
    EXPECT_EQ(chooser.FAsked, 1);
    EXPECT_TRUE(fixture.FMessages.FMessages.empty());
    EXPECT_FALSE(QFileInfo::exists(QDir(fixture.FFolder.path()).filePath(TDocument::UntitledName)));
    // The chooser is declared after the window and so destroyed before it. Resetting the pointer
    // keeps the file commands from holding a dangling one.
    window.FileCommands().SetChooser(nullptr);
}

TEST(MainWindowTest, HandOverOpensTheFileAndRestoresTheWindow) {
    for (bool maximized : {false, true}) {
        TFilesFixture fixture;
        TMainWindow window(fixture.Services());
        window.show();
        window.Start(QString());
        // Qt keeps the maximised flag alongside the minimised one. Handing over a file must clear
        // the minimised flag and leave the other as it was, which is why both states are tried.
        window.setWindowState((maximized ? Qt::WindowMaximized : Qt::WindowNoState) |
                              Qt::WindowMinimized);
        window.HandOver(fixture.picture());
        EXPECT_FALSE(window.isMinimized());
        EXPECT_EQ(window.isMaximized(), maximized);
        // The blank picture from the start stays open beside the one handed over, and the new one
        // becomes active.
        EXPECT_EQ(window.CanvasCount(), 2);
        EXPECT_EQ(window.ActiveCanvas()->State().Document().Width(), 70);
    }
}

TEST(QtSettingsStoreTest, ValuesRoundTripThroughTheFile) {
    QTemporaryDir folder;
    const std::string path = (folder.path() + "/Quillora.ini").toStdString();
    const std::string pen = SettingsSubKey("pen1");
    {
        // The inner scope destroys this store before the next one opens the same path, so the
        // values read later must have come through the file.
        TQtSettingsStore store(path);
        // 12.25 has an exact binary form, so the value can be compared with == after its trip
        // through the file.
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
    bool maximized = true;
    EXPECT_TRUE(store.ReadBool(kSettingsKey, "Maximized", maximized));
    EXPECT_FALSE(maximized);
    std::string text;
    EXPECT_TRUE(store.ReadString(kSettingsKey, "Path", text));
    EXPECT_EQ(text, "/tmp/a b.wpb");
    // "Path" exists but holds no number: the read must return false and leave the variable at 7,
    // so a caller can keep its default there.
    int32_t notNumber = 7;
    EXPECT_FALSE(store.ReadInteger(kSettingsKey, "Path", notNumber));
    EXPECT_EQ(notNumber, 7);
    EXPECT_FALSE(store.ValueExists(kSettingsKey, "Missing"));
    EXPECT_TRUE(store.KeyExists(SettingsSubKey("PEN1")));
    EXPECT_FALSE(store.KeyExists(SettingsSubKey("pen2")));
}

}  // namespace
