// The network and chat windows on real loopback connections: two program
// windows in one process, one hosting and one joining, pumped by their own
// update cycles. The checks read what the sessions hold, what the windows
// list, the files written and the messages shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMdiSubWindow>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/canvas/CanvasWindow.h"
#include "app/dialogs/FileChooser.h"
#include "app/network/ChatWindow.h"
#include "app/network/NetworkLobby.h"
#include "app/network/NetworkWindow.h"
#include "app/qt/AppTexts.h"
#include "app/shell/MainMenu.h"
#include "app/shell/MainWindow.h"
#include "app/shell/SingleInstance.h"
#include "document/CanvasState.h"
#include "document/EventLog.h"
#include "document/Texts.h"
#include "layers/LayerStack.h"
#include "net/NetSession.h"
#include "platform/SettingsStore.h"
#include "tests/app/AppTestSupport.h"
#include "tests/document/PixelHash.h"

namespace {

// Answers the save dialog from a list: an empty answer (or none left)
// cancels it.
class TAnsweringChooser : public TFileChooser {
public:
    std::deque<QString> FAnswers;
    std::vector<TPurpose> FAsked;
    QString ChooseFile(TPurpose purpose, const QString&, const QString&) override {
        FAsked.push_back(purpose);
        if (FAnswers.empty()) return QString();
        QString answer = FAnswers.front();
        FAnswers.pop_front();
        return answer;
    }
    bool AskReplayScale(float&) override { return false; }
    bool AskNewPictureSize(TSettingsStore&, int&, int&) override { return false; }
};

// Messages that may run the program on while a question waits for its
// answer, as a dialog's own event loop does.
class TWaitingMessageSink : public TMemoryMessageSink {
public:
    std::function<void()> FWhileAsking;
    bool Show(MessageKind kind, const std::string& text) override {
        const bool answer = TMemoryMessageSink::Show(kind, text);
        if (kind == MessageKind::Confirmation && FWhileAsking) {
            std::function<void()> run = std::move(FWhileAsking);
            run();
        }
        return answer;
    }
};

// One copy of the program: its services, its main window and its answers.
struct TCopy : TTestAppServices {
    std::unique_ptr<TMainWindow> FWindow;
    TAnsweringChooser FChooser;
    TWaitingMessageSink FWaitingMessages;

    void Make() {
        TAppServices services = Services();
        services.FMessages = &FWaitingMessages;
        FWindow = std::make_unique<TMainWindow>(services);
        FWindow->show();
        Net().SetChooser(&FChooser);
        Net().SetBindAddress("127.0.0.1");
        // No lobby of the machine's user may hear the tests.
        Net().Lobby().SetServerName(FFolder.path() + "/no-lobby");
    }
    TNetworkWindow& Net() { return *FWindow->NetworkWindow(); }
    TChatWindow& Chat() { return *FWindow->ChatWindow(); }
    TNetSession* Session() { return Net().Session(); }
    TCanvasWindow* Canvas() { return Net().SharedCanvas(); }
    bool Shown(const std::string& text) const {
        for (const auto& entry : FWaitingMessages.FMessages)
            if (entry.text == text) return true;
        return false;
    }
    int Count(TFileChooser::TPurpose purpose) const {
        int count = 0;
        for (TFileChooser::TPurpose asked : FChooser.FAsked) count += asked == purpose;
        return count;
    }
};

bool hasLine(const QStringList& lines, const std::string& line) {
    return lines.contains(QString::fromStdString(line));
}

// The picture an event file replays to.
std::vector<std::string> replayed(const QString& path) {
    TCanvasState state;
    if (state.StartReplay(path.toStdString(), 1.0f, 0) != TReplayStart::Started) return {};
    if (!state.ReplayToEnd()) return {};
    return pictureDump(state.Document());
}

// Lines the lobby's socket received so far.
QStringList lobbyLines(QLocalServer& server) {
    QStringList lines;
    for (int pass = 0; pass < 5; ++pass) {
        QApplication::processEvents();
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            socket->waitForReadyRead(500);
            if (socket->state() == QLocalSocket::ConnectedState) socket->waitForDisconnected(500);
            const QString text = QString::fromLatin1(socket->readAll());
            for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                lines.append(line);
            delete socket;
        }
    }
    return lines;
}

class NetworkWindowPairTest : public testing::Test {
protected:
    void SetUp() override {
        SetTextLanguage(TLanguage::Japanese);
        FHost.Make();
        FGuest.Make();
    }
    void TearDown() override {
        FGuest.FWindow.reset();
        FHost.FWindow.reset();
        SetTextLanguage(TLanguage::Japanese);
    }

    // Both copies' update cycles, with their clocks moving on, until `done`
    // (false when it did not come within a generous real time).
    bool pump(const std::function<bool()>& done) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done()) {
            if (elapsed.elapsed() > 20000) return false;
            for (TCopy* copy : {&FHost, &FGuest}) {
                if (!copy->FWindow) continue;
                copy->FClock.Advance(5);
                copy->FWindow->UpdateCycle();
            }
            QApplication::processEvents();
        }
        return true;
    }
    static void removeClosedWindows() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }

    // Host "Alice" waits (through its button), guest "Bob" joins; both have
    // the picture and both list both members.
    void join(int maxMembers = 3) {
        TNetworkWindow& host = FHost.Net();
        host.ServerUserEdit()->setText("Alice");
        host.WidthBox()->setValue(120);
        host.HeightBox()->setValue(80);
        host.PortBox()->setValue(0);
        host.MaxMembersBox()->setValue(maxMembers);
        host.LayersBox()->setValue(1);
        host.StandbyButton()->click();
        ASSERT_TRUE(host.RunActive());
        ASSERT_NE(host.ListeningPort(), 0);
        TNetworkWindow& guest = FGuest.Net();
        guest.ClientUserEdit()->setText("Bob");
        guest.PortBox()->setValue(host.ListeningPort());
        guest.ConnectButton()->click();
        ASSERT_TRUE(pump([&] {
            return FGuest.Canvas() != nullptr && FHost.Chat().Members().size() == 2 &&
                   FGuest.Chat().Members().size() == 2;
        }));
    }
    // Both have sent and applied everything.
    bool settled() {
        return pump([&] { return FHost.Session()->Drained() && FGuest.Session()->Drained(); });
    }

    TCopy FHost;
    TCopy FGuest;
};

TEST_F(NetworkWindowPairTest, StandbyAndConnectShareOnePictureChatAndMembers) {
    join();
    // The host's window gave way to the chat; both sides' inputs are locked.
    EXPECT_FALSE(FHost.Net().isVisible());
    EXPECT_TRUE(FHost.Chat().isVisible());
    EXPECT_TRUE(FGuest.Chat().isVisible());
    EXPECT_TRUE(FHost.Net().InputsLocked());
    EXPECT_TRUE(FGuest.Net().InputsLocked());
    const QStringList hostLines = FHost.Chat().Lines();
    ASSERT_FALSE(hostLines.isEmpty());
    EXPECT_EQ(hostLines[0].toStdString(), Text(TTextId::NetWaiting));
    EXPECT_TRUE(hasLine(FGuest.Chat().Lines(),
                        FormatText(TTextId::NetConnecting, {{"address", "127.0.0.1"}})));
    EXPECT_TRUE(hasLine(FGuest.Chat().Lines(), Text(TTextId::NetConnected)));
    // The host is listed last, marked.
    EXPECT_EQ(FHost.Chat().Members(), QStringList({"Bob", "@Alice"}));
    EXPECT_EQ(FGuest.Chat().Members(), QStringList({"Bob", "@Alice"}));

    // Both show the host's picture, shared.
    for (TCopy* copy : {&FHost, &FGuest}) {
        ASSERT_NE(copy->Canvas(), nullptr);
        const TCanvasState& state = copy->Canvas()->State();
        EXPECT_TRUE(state.Networked());
        EXPECT_EQ(state.Document().Width(), 120);
        EXPECT_EQ(state.Document().Height(), 80);
        EXPECT_EQ(copy->FWindow->ActiveCanvas(), copy->Canvas());
        EXPECT_TRUE(
            MenuItemEnabled(TMenuItem::NetFinish, copy->FWindow->Menu().CurrentState(true)));
    }
    EXPECT_EQ(FGuest.Session()->LocalMember(), 1);

    // Chat both ways: Enter sends and shows the line, an empty Enter sends
    // nothing, and the edit is emptied every time.
    QLineEdit* edit = FGuest.Chat().ChatEdit();
    // Typed through an input method: the text arrives whole.
    edit->insert(QStringLiteral("こんにちは"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(edit->text().isEmpty());
    const int guestLines = static_cast<int>(FGuest.Chat().Lines().size());
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(FGuest.Chat().Lines().size(), guestLines);
    EXPECT_TRUE(hasLine(FGuest.Chat().Lines(), "[Bob] こんにちは"));
    ASSERT_TRUE(pump([&] { return hasLine(FHost.Chat().Lines(), "[Bob] こんにちは"); }));
    // The host's line goes out now that a guest is logged in.
    QTest::keyClicks(FHost.Chat().ChatEdit(), QStringLiteral("hi"));
    QTest::keyClick(FHost.Chat().ChatEdit(), Qt::Key_Return);
    ASSERT_TRUE(pump([&] { return hasLine(FGuest.Chat().Lines(), "[Alice] hi"); }));
    // A line that would drive a terminal or a text view reaches the other
    // window as plain text.
    ASSERT_TRUE(
        FGuest.Session()->State().SendChatLine("a\x1b[2J\xff"
                                               "b"));
    ASSERT_TRUE(pump([&] {
        return hasLine(FHost.Chat().Lines(),
                       "[Bob] a\xEF\xBF\xBD[2J\xEF\xBF\xBD"
                       "b");
    }));
    // The edit holds at most 200 characters.
    QTest::keyClicks(edit, QString(250, QLatin1Char('x')));
    EXPECT_EQ(edit->text().size(), TChatWindow::MaxChatCharacters);

    // Strokes drawn in either window reach the other: the pictures agree.
    drawStroke(*FHost.Canvas(), 20);
    drawStroke(*FGuest.Canvas(), 40);
    ASSERT_TRUE(settled());
    const std::vector<std::string> picture = pictureDump(FHost.Canvas()->State().Document());
    EXPECT_EQ(pictureDump(FGuest.Canvas()->State().Document()), picture);
    EXPECT_GT(FHost.Canvas()->State().MemberLog(1).FLog.ReadPos(), 0);
    // The caption carries the traffic figures.
    EXPECT_EQ(FHost.Net().windowTitle().left(9), QStringLiteral("<Server> "));
    EXPECT_EQ(FGuest.Net().windowTitle().left(9), QStringLiteral("<Client> "));
}

// A guest that joins after the host has drawn sees that drawing: the
// picture so far arrives first, its progress counting up in one chat line.
TEST_F(NetworkWindowPairTest, LateJoinerSeesThePictureSoFarWithItsProgress) {
    TNetworkWindow& host = FHost.Net();
    host.WidthBox()->setValue(120);
    host.HeightBox()->setValue(80);
    host.PortBox()->setValue(0);
    host.LayersBox()->setValue(1);
    host.StandbyButton()->click();
    ASSERT_NE(FHost.Canvas(), nullptr);
    for (int stroke = 0; stroke < 3; ++stroke) drawStroke(*FHost.Canvas(), 15 + 20 * stroke);

    FGuest.Net().PortBox()->setValue(host.ListeningPort());
    FGuest.Net().ConnectButton()->click();
    ASSERT_TRUE(pump([&] {
        return FGuest.Canvas() != nullptr &&
               hasLine(FGuest.Chat().Lines(), Text(TTextId::NetCaughtUp));
    }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(pictureDump(FGuest.Canvas()->State().Document()),
              pictureDump(FHost.Canvas()->State().Document()));
    const QString label = QString::fromStdString(Text(TTextId::NetCatchingUp));
    const QStringList progress = FGuest.Chat().Lines().filter(label);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), label + QStringLiteral(" 100%"))
        << "the line counts up in place and ends at the whole";
    EXPECT_EQ(FGuest.Chat().Lines().filter(QStringLiteral("%")).size(), 1);
}

// A copy whose user works in another application keeps its part: the
// cycle runs on (also while a guest is still joining) and the records go
// both ways.
TEST_F(NetworkWindowPairTest, InactiveCopiesKeepExchanging) {
    FHost.FWindow->ApplicationActivated(false);
    FGuest.FWindow->ApplicationActivated(false);
    FHost.Net().PortBox()->setValue(0);
    FHost.Net().Standby();
    EXPECT_GT(FHost.FWindow->UpdateInterval(), 0);
    FGuest.Net().PortBox()->setValue(FHost.Net().ListeningPort());
    FGuest.Net().Connect();
    EXPECT_GT(FGuest.FWindow->UpdateInterval(), 0) << "joining runs in the cycle too";
    ASSERT_TRUE(pump([&] { return FGuest.Canvas() != nullptr; }));
    FHost.FWindow->ApplicationActivated(true);
    drawStroke(*FHost.Canvas(), 30);
    FHost.FWindow->ApplicationActivated(false);
    ASSERT_TRUE(settled());
    EXPECT_EQ(pictureDump(FGuest.Canvas()->State().Document()),
              pictureDump(FHost.Canvas()->State().Document()));
    EXPECT_GT(FGuest.Canvas()->State().MemberLog(0).FLog.ReadPos(), 0);
    EXPECT_GT(FGuest.FWindow->UpdateInterval(), 0);
}

// The host closes the shared picture: its chat says so, the merged history
// is offered for saving (saved, or the dialog cancelled), the run ends; the
// guest's picture ends too, with the notice and the same offer.
TEST_F(NetworkWindowPairTest, HostClosingThePictureEndsTheRunOnBothSides) {
    for (const bool save : {true, false}) {
        SCOPED_TRACE(save ? "saved" : "cancelled");
        QLocalServer lobby;
        QTemporaryDir folder;
        ASSERT_TRUE(lobby.listen(folder.path() + "/TGHMain"));
        FHost.Net().Lobby().SetServerName(lobby.fullServerName());
        join();
        drawStroke(*FHost.Canvas(), 20);
        drawStroke(*FGuest.Canvas(), 50);
        ASSERT_TRUE(settled());
        const std::vector<std::string> picture = pictureDump(FHost.Canvas()->State().Document());

        const QString hostFile = folder.path() + "/host.wpe";
        const QString guestFile = folder.path() + "/guest.wpe";
        if (save) FHost.FChooser.FAnswers.push_back(hostFile);
        if (save) FGuest.FChooser.FAnswers.push_back(guestFile);
        FHost.FWaitingMessages.FMessages.clear();
        FGuest.FWaitingMessages.FMessages.clear();
        const int hostOffers = FHost.Count(TFileChooser::TPurpose::ExportEvents);
        const int guestOffers = FGuest.Count(TFileChooser::TPurpose::ExportEvents);

        ASSERT_TRUE(FHost.Canvas()->parentWidget()->close());
        removeClosedWindows();
        EXPECT_TRUE(FHost.Shown(Text(TTextId::MsgConfirmClose)));
        EXPECT_EQ(FHost.Count(TFileChooser::TPurpose::ExportEvents), hostOffers + 1);
        EXPECT_EQ(FHost.Shown(AppText(TAppTextId::MsgEventDataSaved)), save);
        EXPECT_EQ(QFileInfo::exists(hostFile), save);
        EXPECT_TRUE(hasLine(FHost.Chat().Lines(), Text(TTextId::NetServerClosed)));
        EXPECT_FALSE(FHost.Net().RunActive());
        EXPECT_FALSE(FHost.Net().InputsLocked());
        EXPECT_EQ(FHost.FWindow->CanvasCount(), 0);
        EXPECT_TRUE(FHost.Chat().Members().isEmpty());
        EXPECT_TRUE(lobbyLines(lobby).contains(QStringLiteral("0x602")));

        ASSERT_TRUE(pump([&] { return !FGuest.Net().RunActive(); }));
        removeClosedWindows();
        EXPECT_TRUE(FGuest.Shown(Text(TTextId::MsgServerDown)));
        EXPECT_FALSE(FGuest.Shown(Text(TTextId::MsgConfirmClose))) << "no question: it is over";
        EXPECT_TRUE(hasLine(FGuest.Chat().Lines(), Text(TTextId::NetServerClosed)));
        EXPECT_EQ(FGuest.Count(TFileChooser::TPurpose::ExportEvents), guestOffers + 1);
        EXPECT_EQ(QFileInfo::exists(guestFile), save);
        EXPECT_EQ(FGuest.FWindow->CanvasCount(), 0);
        EXPECT_FALSE(FGuest.Net().InputsLocked());
        if (save) {
            // Each saved history replays to the picture both had.
            EXPECT_EQ(replayed(hostFile), picture);
            EXPECT_EQ(replayed(guestFile), picture);
        }
    }
}

// The host's program ends while a guest draws: the guest keeps what it
// had, is told, and may keep the shared history.
TEST_F(NetworkWindowPairTest, GuestWhoseHostGoesAwayIsToldAndKeepsTheHistory) {
    join();
    drawStroke(*FGuest.Canvas(), 30);
    drawStroke(*FHost.Canvas(), 60);
    ASSERT_TRUE(settled());
    const std::vector<std::string> picture = pictureDump(FGuest.Canvas()->State().Document());
    QTemporaryDir folder;
    const QString kept = folder.path() + "/kept.wpe";
    FGuest.FChooser.FAnswers.push_back(kept);
    // The host program ends (asked once, its picture's history offered).
    EXPECT_TRUE(FHost.FWindow->close());
    EXPECT_EQ(FHost.Count(TFileChooser::TPurpose::ExportEvents), 1);
    FHost.FWindow.reset();

    ASSERT_TRUE(pump([&] { return !FGuest.Net().RunActive(); }));
    removeClosedWindows();
    EXPECT_TRUE(FGuest.Shown(Text(TTextId::MsgServerDown)));
    EXPECT_TRUE(hasLine(FGuest.Chat().Lines(), Text(TTextId::NetServerClosed)));
    EXPECT_TRUE(FGuest.Shown(AppText(TAppTextId::MsgEventDataSaved)));
    EXPECT_EQ(replayed(kept), picture);
    EXPECT_EQ(FGuest.FWindow->CanvasCount(), 0);
    EXPECT_FALSE(FGuest.Net().InputsLocked());
    EXPECT_TRUE(FGuest.Chat().Members().isEmpty());
}

// The host goes away while the guest's own close question waits for its
// answer: the window is not pulled away under the question, and whatever
// the answer, the picture ends once, told and offered as always.
TEST_F(NetworkWindowPairTest, HostGoingAwayDuringTheGuestsCloseQuestion) {
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        join();
        FGuest.FWaitingMessages.FConfirmReply = yes;
        FGuest.FWaitingMessages.FWhileAsking = [&] {
            ASSERT_TRUE(FHost.Canvas()->parentWidget()->close());
            ASSERT_TRUE(pump([&] { return FGuest.Session()->HostWentAway(); }));
            // More cycles while the question is still open.
            for (int pass = 0; pass < 20; ++pass) FGuest.FWindow->UpdateCycle();
            EXPECT_NE(FGuest.Canvas(), nullptr);
        };
        const int offers = FGuest.Count(TFileChooser::TPurpose::ExportEvents);
        FGuest.FWaitingMessages.FMessages.clear();
        FGuest.Canvas()->parentWidget()->close();
        ASSERT_TRUE(pump([&] { return !FGuest.Net().RunActive(); }));
        removeClosedWindows();
        EXPECT_EQ(FGuest.FWindow->CanvasCount(), 0);
        EXPECT_TRUE(FGuest.Shown(Text(TTextId::MsgServerDown)));
        EXPECT_EQ(FGuest.Count(TFileChooser::TPurpose::ExportEvents), offers + 1);
        removeClosedWindows();
        ASSERT_TRUE(pump([&] { return !FHost.Net().RunActive(); }));
        FHost.FWaitingMessages.FConfirmReply = true;
    }
}

// The network menu shows both windows and ends every shared picture.
TEST_F(NetworkWindowPairTest, NetworkMenuShowsTheWindowsAndEndsTheSharedPicture) {
    FGuest.Net().hide();
    FGuest.Chat().hide();
    FGuest.FWindow->Menu().Action(TMenuItem::NetClient)->trigger();
    EXPECT_TRUE(FGuest.Net().isVisible());
    EXPECT_TRUE(FGuest.Chat().isVisible());
    join();
    FGuest.FWindow->Menu().Action(TMenuItem::NetFinish)->trigger();
    removeClosedWindows();
    EXPECT_TRUE(FGuest.Shown(Text(TTextId::MsgConfirmClose)));
    EXPECT_EQ(FGuest.Count(TFileChooser::TPurpose::ExportEvents), 1);
    EXPECT_FALSE(FGuest.Net().RunActive());
    EXPECT_EQ(FGuest.FWindow->CanvasCount(), 0);
    // The host sees the guest leave and keeps drawing alone.
    ASSERT_TRUE(pump([&] { return FHost.Chat().Members() == QStringList({"@Alice"}); }));
    EXPECT_TRUE(FHost.Net().RunActive());
    EXPECT_TRUE(FHost.Canvas()->State().Networked());
}

// A join the host refuses ends the guest's run at once: the notice is in
// the chat and the fields are free again.
TEST_F(NetworkWindowPairTest, RefusedJoinFreesTheFields) {
    FHost.Net().PortBox()->setValue(0);
    FHost.Net().ServerPasswordEdit()->setText("secret");
    FHost.Net().Standby();
    FGuest.Net().PortBox()->setValue(FHost.Net().ListeningPort());
    FGuest.Net().ClientPasswordEdit()->setText("wrong");
    FGuest.Net().Connect();
    ASSERT_TRUE(pump([&] { return !FGuest.Net().RunActive(); }));
    EXPECT_TRUE(hasLine(FGuest.Chat().Lines(), Text(TTextId::NetPasswordFailed)));
    EXPECT_FALSE(FGuest.Net().InputsLocked());
    EXPECT_EQ(FGuest.FWindow->CanvasCount(), 0);
}

// The lobby hears of a join that fills the room and of a member leaving,
// one line each.
TEST_F(NetworkWindowPairTest, LobbyHearsJoinsAndDepartures) {
    QLocalServer lobby;
    QTemporaryDir folder;
    ASSERT_TRUE(lobby.listen(folder.path() + "/TGHMain"));
    FHost.Net().Lobby().SetServerName(lobby.fullServerName());
    join(2);
    EXPECT_EQ(lobbyLines(lobby), QStringList({"0x603"}));
    ASSERT_TRUE(FGuest.Canvas()->parentWidget()->close());
    QStringList heard;
    ASSERT_TRUE(pump([&] {
        heard += lobbyLines(lobby);
        return !heard.isEmpty();
    }));
    EXPECT_EQ(heard, QStringList({"0x604"}));
    EXPECT_EQ(FHost.Chat().Members(), QStringList({"@Alice"}));
}

// ---- The network window alone ----

class NetworkWindowTest : public TShownMainWindowTest {
protected:
    TNetworkWindow& Net() { return *FWindow->NetworkWindow(); }
};

TEST_F(NetworkWindowTest, FieldsStartWithTheirDefaultsAndKeepTheirLimits) {
    const TNetSettings host = Net().HostSettings();
    EXPECT_EQ(host.UserName, "HOST");
    EXPECT_EQ(host.Port, 9001);
    EXPECT_EQ(host.Width, 600);
    EXPECT_EQ(host.Height, 600);
    EXPECT_EQ(host.MaxMembers, 3);
    EXPECT_EQ(host.LayersPerMember, 2);
    const TNetSettings guest = Net().GuestSettings();
    EXPECT_EQ(guest.UserName, "GUEST");
    EXPECT_EQ(guest.Address, "127.0.0.1");
    EXPECT_EQ(Net().ServerPasswordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Net().ClientPasswordEdit()->echoMode(), QLineEdit::Password);

    // Names and passwords take 14 characters, the address 15.
    for (QLineEdit* edit : {Net().ServerUserEdit(), Net().ClientUserEdit(),
                            Net().ServerPasswordEdit(), Net().ClientPasswordEdit()}) {
        edit->clear();
        QTest::keyClicks(edit, QStringLiteral("abcdefghijklmnopqrst"));
        EXPECT_EQ(edit->text().size(), 14);
    }
    EXPECT_EQ(Net().HostSettings().UserName, "abcdefghijklmn");
    EXPECT_EQ(Net().GuestSettings().Password, "abcdefghijklmn");

    // The ranges: sides 1..3000, port 0..65535, members 2..4, layers 1..4.
    struct TRange {
        QSpinBox* FBox;
        int FLow, FHigh;
    };
    for (const TRange& range :
         {TRange{Net().WidthBox(), 1, 3000}, TRange{Net().HeightBox(), 1, 3000},
          TRange{Net().PortBox(), 0, 65535}, TRange{Net().MaxMembersBox(), 2, 4},
          TRange{Net().LayersBox(), 1, 4}}) {
        range.FBox->setValue(range.FLow - 1);
        EXPECT_EQ(range.FBox->value(), range.FLow);
        range.FBox->setValue(range.FHigh + 1);
        EXPECT_EQ(range.FBox->value(), range.FHigh);
    }
    const TNetSettings most = Net().HostSettings();
    EXPECT_EQ(most.Width, 3000);
    EXPECT_EQ(most.Port, 65535);
    EXPECT_EQ(most.MaxMembers, 4);
    EXPECT_EQ(most.LayersPerMember, 4);
    EXPECT_TRUE(most.PictureValid());
}

TEST_F(NetworkWindowTest, AddressTakesDigitsAndDotsOnly) {
    QLineEdit* address = Net().AddressEdit();
    address->clear();
    QTest::keyClicks(address, QStringLiteral("1a9 2.-1x68.0,.7"));
    EXPECT_EQ(address->text(), QStringLiteral("192.168.0.7"));
    QTest::keyClick(address, Qt::Key_Backspace);
    QTest::keyClick(address, Qt::Key_Backspace);
    EXPECT_EQ(Net().GuestSettings().Address, "192.168.0");
    QTest::keyClicks(address, QStringLiteral(".255.255"));
    EXPECT_EQ(address->text().size(), TNetworkWindow::MaxAddressCharacters);

    // The same filter for addresses from the settings and the lobby.
    const std::vector<std::pair<QString, QString>> cases = {
        {"127.0.0.1", "127.0.0.1"},
        {"10.0.0.1; rm -rf /", "10.0.0.1"},
        {"١٢٧.0.0.1", ".0.0.1"},  // digits of other scripts are not ours
        {"1234567890123456789", "123456789012345"},
        {"", ""},
    };
    for (const auto& [text, filtered] : cases)
        EXPECT_EQ(TNetworkWindow::FilterAddress(text), filtered) << text.toStdString();
}

TEST_F(NetworkWindowTest, StoresAddressNamesAndSizeButNoPortCountsOrPasswords) {
    Net().AddressEdit()->setText("10.1.2.3");
    Net().ClientUserEdit()->setText("Carol");
    Net().ServerUserEdit()->setText("Dave");
    Net().ServerPasswordEdit()->setText("pw1");
    Net().ClientPasswordEdit()->setText("pw2");
    Net().WidthBox()->setValue(800);
    Net().HeightBox()->setValue(450);
    Net().PortBox()->setValue(9100);
    Net().MaxMembersBox()->setValue(4);
    Net().LayersBox()->setValue(3);
    FWindow.reset();

    std::string text;
    int32_t value = 0;
    EXPECT_TRUE(FSettings.ReadString(kSettingsKey, "NetIP", text));
    EXPECT_EQ(text, "10.1.2.3");
    EXPECT_TRUE(FSettings.ReadInteger(kSettingsKey, "NetWidth", value));
    EXPECT_EQ(value, 800);
    for (const char* absent : {"NetPort", "Port", "NetMaxMember", "NetLayer", "Password"})
        EXPECT_FALSE(FSettings.ValueExists(kSettingsKey, absent)) << absent;
    for (const char* name : {"pw1", "pw2"})
        for (const char* value : {"NetIP", "NetClientUser", "NetServerUser"}) {
            FSettings.ReadString(kSettingsKey, value, text);
            EXPECT_NE(text, name);
        }

    FWindow = std::make_unique<TMainWindow>(Services());
    const TNetSettings host = Net().HostSettings();
    const TNetSettings guest = Net().GuestSettings();
    EXPECT_EQ(guest.Address, "10.1.2.3");
    EXPECT_EQ(guest.UserName, "Carol");
    EXPECT_EQ(host.UserName, "Dave");
    EXPECT_EQ(host.Width, 800);
    EXPECT_EQ(host.Height, 450);
    EXPECT_EQ(host.Port, 9001);
    EXPECT_EQ(host.MaxMembers, 3);
    EXPECT_EQ(host.LayersPerMember, 2);
    EXPECT_TRUE(host.Password.empty());
    EXPECT_TRUE(guest.Password.empty());

    // Stored values a hand edit made wrong come back within the limits.
    FWindow.reset();
    FSettings.WriteString(kSettingsKey, "NetIP", "1.2.3.4x; evil");
    FSettings.WriteInteger(kSettingsKey, "NetWidth", 99999);
    FWindow = std::make_unique<TMainWindow>(Services());
    EXPECT_EQ(Net().GuestSettings().Address, "1.2.3.4");
    EXPECT_EQ(Net().HostSettings().Width, 3000);
}

TEST_F(NetworkWindowTest, CaptionsInBothLanguages) {
    for (const TLanguage language : {TLanguage::Japanese, TLanguage::English}) {
        FWindow->SetLanguage(language);
        EXPECT_EQ(Net().windowTitle().toStdString(), Text(TTextId::NetWindowCaption, language));
        EXPECT_EQ(FWindow->ChatWindow()->windowTitle().toStdString(),
                  Text(TTextId::ChatWindowCaption, language));
        EXPECT_EQ(Net().ConnectButton()->text().toStdString(),
                  AppText(TAppTextId::NetButtonConnect, language));
        EXPECT_EQ(Net().StandbyButton()->text().toStdString(),
                  Text(TTextId::NetButtonStandby, language));
    }
    EXPECT_EQ(AppText(TAppTextId::NetButtonConnect, TLanguage::Japanese), "接続");
    EXPECT_EQ(AppText(TAppTextId::MsgEventDataSaved, TLanguage::Japanese),
              "イベントデータを保存しました。");
}

// ---- The lobby ----

TEST(NetworkLobbyTest, StartArgumentAndNoticeLines) {
    const QString here = QDir::currentPath();
    const std::vector<std::pair<QStringList, QString>> cases = {
        {{"quillora"}, ""},
        {{"quillora", "--lobby"}, "--lobby"},
        {{"quillora", "--lobby", "x.wpb"}, "--lobby"},
        {{"quillora", "a.wpb"}, here + "/a.wpb"},
        {{"quillora", "/tmp/b.wpe"}, "/tmp/b.wpe"},
        // Only the option itself: a file of a similar name opens.
        {{"quillora", "--lobbyx"}, here + "/--lobbyx"},
    };
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(TNetworkLobby::StartArgument(arguments), expected)
            << arguments.join(' ').toStdString();
    EXPECT_EQ(TNetworkLobby::NoticeLine(TNetworkLobby::HostClosed), "0x602");
    EXPECT_EQ(TNetworkLobby::NoticeLine(TNetworkLobby::RoomFilling), "0x603");
    EXPECT_EQ(TNetworkLobby::NoticeLine(TNetworkLobby::MemberLeft), "0x604");
    EXPECT_EQ(TNetworkLobby().ServerName(), "TGHMain");
    // Nobody listening: nothing happens.
    QTemporaryDir folder;
    EXPECT_FALSE(TNetworkLobby(folder.path() + "/nobody").Notify(TNetworkLobby::HostClosed));
    QLocalServer server;
    ASSERT_TRUE(server.listen(folder.path() + "/lobby"));
    EXPECT_TRUE(TNetworkLobby(server.fullServerName()).Notify(TNetworkLobby::MemberLeft));
    EXPECT_EQ(lobbyLines(server), QStringList({"0x604"}));
}

class NetworkLobbyHandOverTest : public NetworkWindowPairTest {
protected:
    static void writeHost(TSettingsStore& settings) {
        const std::string key = TNetworkLobby::ConfigKey;
        settings.WriteBool(key, "IsServer", true);
        settings.WriteString(key, "User", "LobbyHost-with-a-long-name");
        settings.WriteString(key, "Password", "room");
        settings.WriteInteger(key, "X", 64);
        settings.WriteInteger(key, "Y", 48);
        settings.WriteInteger(key, "Port", 0);
        settings.WriteInteger(key, "MaxConnections", 2);
        settings.WriteInteger(key, "Layer", 1);
    }
};

TEST_F(NetworkLobbyHandOverTest, HostAndGuestStartFromTheLobbySettings) {
    writeHost(FHost.FSettings);
    FHost.FWindow->HandOver(QStringLiteral("--lobby"));
    ASSERT_TRUE(FHost.Net().RunActive());
    EXPECT_FALSE(FHost.Net().isVisible());
    EXPECT_TRUE(FHost.Chat().isVisible());
    const TNetSettings host = FHost.Net().HostSettings();
    EXPECT_EQ(host.UserName, "LobbyHost-with");  // the field's 14 characters
    EXPECT_EQ(host.Password, "room");
    EXPECT_EQ(host.MaxMembers, 2);
    ASSERT_NE(FHost.Canvas(), nullptr);
    EXPECT_EQ(FHost.Canvas()->State().Document().Width(), 64);
    EXPECT_EQ(FHost.Canvas()->State().Document().Height(), 48);
    EXPECT_EQ(FHost.Canvas()->State().LayersPerMember(), 1);
    // A second hand-over while the picture is shared is ignored.
    EXPECT_FALSE(FHost.Net().HandOverFromLobby(FHost.FSettings));

    const std::string key = TNetworkLobby::ConfigKey;
    FGuest.FSettings.WriteBool(key, "IsServer", false);
    FGuest.FSettings.WriteString(key, "User", "LobbyGuest");
    FGuest.FSettings.WriteString(key, "Password", "room");
    FGuest.FSettings.WriteString(key, "IPAddress", "127.0.0.1 && reboot");
    FGuest.FSettings.WriteInteger(key, "Port", FHost.Net().ListeningPort());
    FGuest.FWindow->HandOver(QStringLiteral("--lobby"));
    EXPECT_EQ(FGuest.Net().GuestSettings().Address, "127.0.0.1");
    EXPECT_FALSE(FGuest.Net().isVisible());
    EXPECT_TRUE(FGuest.Chat().isVisible());
    ASSERT_TRUE(pump([&] { return FGuest.Canvas() != nullptr; }));
    EXPECT_EQ(FGuest.Chat().Members(), QStringList({"LobbyGuest", "@LobbyHost-with"}));
}

TEST_F(NetworkLobbyHandOverTest, RunningCopyTakesTheOptionThroughTheSingleInstanceChannel) {
    writeHost(FHost.FSettings);
    TSingleInstance instance;
    ASSERT_TRUE(instance.Claim(QString()));
    QObject::connect(&instance, &TSingleInstance::HandedOver, FHost.FWindow.get(),
                     &TMainWindow::HandOver);
    QProcess second;
    second.start(QStringLiteral(QUILLORA_PROGRAM), {QStringLiteral("--lobby")});
    ASSERT_TRUE(second.waitForStarted(10000));
    ASSERT_TRUE(pump([&] { return FHost.Net().RunActive(); }));
    EXPECT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_NE(FHost.Canvas(), nullptr);
    EXPECT_EQ(FHost.Canvas()->State().Document().Width(), 64);
}

}  // namespace
