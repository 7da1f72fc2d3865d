/*
 * Takes a shared picture from start to end, as host or as guest. Standby and Connect create a run,
 * Cycle pumps it, and followRun reacts to the session: it opens the canvas window once there is a
 * picture, copies the caption and notices the end. Closing a shown picture goes through
 * pictureClosing, which stops the session and offers the event file. endRun then detaches the
 * callbacks, drops the run and unlocks the fields. FRun bars a second start, and FClosing bars
 * re-entry while a question is open.
 */
#include "app/network/NetworkWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/canvas/CanvasWindow.h"
#include "app/dialogs/FileChooser.h"
#include "app/dialogs/QtFileChooser.h"
#include "app/network/ChatWindow.h"
#include "app/network/NetworkHost.h"
#include "app/qt/AppTexts.h"
#include "document/CanvasState.h"
#include "document/SaveFailureText.h"
#include "document/Texts.h"
#include "net/NetSession.h"
#include "platform/MessageSink.h"
#include "platform/SettingsStore.h"
#include "platform/TcpTransport.h"

// One network run: its connections and the session on them. A shared
// picture's window holds it too, so the picture outlives a run the window
// has already left.
struct TNetworkWindow::TRun {
    explicit TRun(TClock& clock) : FTransport(clock), FSession(FTransport, clock) {}
    // Declared before the session, which is built on it: members are made in this order and
    // destroyed in reverse, so the transport is there for the session's whole life.
    TTcpTransport FTransport;
    TNetSession FSession;
};

namespace {

// A closed connection's last bytes (the host's goodbye, our last strokes)
// go out while the transport is polled a little longer.
constexpr int kGoodbyePolls = 20;
// Together with the count above this limits the wait at the end of a run to about 20 * 5 = 100
// milliseconds.
constexpr int kGoodbyePollMs = 5;

// Gap between the chat window's bottom and this window's top.
constexpr int kBelowChat = 10;

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// Program, chat and settings are held by reference and must outlive this window, since the
// destructor still uses them. The fields have to exist before readSettings fills them, and the
// texts have to be set before adjustSize measures them.
TNetworkWindow::TNetworkWindow(TNetworkHost& program, TChatWindow& chat, TSettingsStore& settings,
                               QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint),
      FProgram(program),
      FChat(chat),
      FSettings(settings) {
    buildPages();
    readSettings();
    connect(FStandbyButton, &QPushButton::clicked, this, &TNetworkWindow::Standby);
    connect(FConnectButton, &QPushButton::clicked, this, &TNetworkWindow::Connect);
    connect(&FChat, &TChatWindow::LineEntered, this, &TNetworkWindow::sendChat);
    Retitle();
    adjustSize();
    DefaultPosition();
}

TNetworkWindow::~TNetworkWindow() {
    // The fields can still be read here: child widgets are destroyed only after this body has run.
    StoreSettings();
    endRun();
}

void TNetworkWindow::buildPages() {
    FPages = new QTabWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(FPages);
    // Created under the window for now; adding a label, an edit or a box to a page's grid moves it
    // under that page.
    for (QLabel*& label : FLabels) label = new QLabel(this);
    auto nameEdit = [this](const char* text) {
        auto* edit = new QLineEdit(QString::fromLatin1(text), this);
        edit->setMaxLength(MaxNameCharacters);
        return edit;
    };
    auto passwordEdit = [this]() {
        auto* edit = new QLineEdit(this);
        edit->setMaxLength(MaxNameCharacters);
        edit->setEchoMode(QLineEdit::Password);
        edit->setAttribute(Qt::WA_InputMethodEnabled, false);
        return edit;
    };
    auto spin = [this](int low, int high, int value) {
        auto* box = new QSpinBox(this);
        // The range comes first, because setValue clamps to the range in force and a new box ends
        // at 99.
        box->setRange(low, high);
        box->setValue(value);
        return box;
    };

    // Hosting, shown first.
    auto* standby = new QWidget(FPages);
    auto* standbyForm = new QGridLayout(standby);
    FServerUser = nameEdit(DefaultServerUser);
    FServerPassword = passwordEdit();
    FStandbyButton = new QPushButton(standby);
    standbyForm->addWidget(FLabels[0], 0, 0);
    standbyForm->addWidget(FServerUser, 0, 1);
    standbyForm->addWidget(FLabels[1], 1, 0);
    standbyForm->addWidget(FServerPassword, 1, 1);
    standbyForm->addWidget(FStandbyButton, 0, 2, 2, 1);
    standbyForm->setColumnStretch(1, 1);
    // The titles stay blank until Retitle sets them by index, so the pages must be added in the
    // order it expects: hosting, joining, settings.
    FPages->addTab(standby, QString());

    // Joining.
    auto* join = new QWidget(FPages);
    auto* joinForm = new QGridLayout(join);
    FAddress = new QLineEdit(QString::fromLatin1(DefaultAddress), join);
    FAddress->setMaxLength(MaxAddressCharacters);
    // Digits and dots only, typed or pasted.
    FAddress->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]*")), FAddress));
    FClientUser = nameEdit(DefaultClientUser);
    FClientPassword = passwordEdit();
    FConnectButton = new QPushButton(join);
    joinForm->addWidget(FLabels[2], 0, 0);
    joinForm->addWidget(FAddress, 0, 1, 1, 3);
    joinForm->addWidget(FLabels[3], 1, 0);
    joinForm->addWidget(FClientUser, 1, 1);
    joinForm->addWidget(FLabels[4], 1, 2);
    joinForm->addWidget(FClientPassword, 1, 3);
    joinForm->addWidget(FConnectButton, 0, 4, 2, 1);
    joinForm->setColumnStretch(1, 1);
    joinForm->setColumnStretch(3, 1);
    FPages->addTab(join, QString());

    // The settings: the picture's (host only) and the port (both).
    auto* net = new QWidget(FPages);
    auto* netForm = new QGridLayout(net);
    FWidth = spin(TNetSettings::MinSide, TNetSettings::MaxSide, DefaultSide);
    FHeight = spin(TNetSettings::MinSide, TNetSettings::MaxSide, DefaultSide);
    FPort = spin(0, MaxPort, DefaultPort);
    FMaxMembers = spin(TNetSettings::MinMembers, TNetSettings::MaxMembersLimit, DefaultMaxMembers);
    FLayers = spin(TNetSettings::MinLayers, TNetSettings::MaxLayers, DefaultLayers);
    netForm->addWidget(FLabels[5], 0, 0);
    netForm->addWidget(FWidth, 0, 1);
    netForm->addWidget(FLabels[6], 0, 2);
    netForm->addWidget(FHeight, 0, 3);
    netForm->addWidget(FLabels[7], 0, 4);
    netForm->addWidget(FPort, 0, 5);
    netForm->addWidget(FLabels[8], 1, 0);
    netForm->addWidget(FMaxMembers, 1, 1);
    netForm->addWidget(FLabels[9], 1, 2);
    netForm->addWidget(FLayers, 1, 3);
    // The boxes keep their own width; what the window has more is left over.
    netForm->setColumnStretch(6, 1);
    FPages->addTab(net, QString());
    FPages->setCurrentIndex(0);
}

void TNetworkWindow::Retitle() {
    FPages->setTabText(0, fromStd(Text(TTextId::NetTabStandby)));
    FPages->setTabText(1, fromStd(Text(TTextId::NetTabClient)));
    FPages->setTabText(2, fromStd(Text(TTextId::NetTabSettings)));
    // Sorted by the indexes buildPages uses: 0 and 1 for hosting, 2 to 4 for joining, 5 to 9 for
    // the settings. User and password appear twice, once for each role.
    const TTextId labels[] = {TTextId::NetLabelUser,       TTextId::NetLabelPassword,
                              TTextId::NetLabelAddress,    TTextId::NetLabelUser,
                              TTextId::NetLabelPassword,   TTextId::NetLabelWidth,
                              TTextId::NetLabelHeight,     TTextId::NetLabelPort,
                              TTextId::NetLabelMaxMembers, TTextId::NetLabelLayers};
    // The number of passes, the array above and the indexes in buildPages have to change together.
    for (int i = 0; i < 10; ++i) FLabels[i]->setText(fromStd(Text(labels[i])));
    FStandbyButton->setText(fromStd(Text(TTextId::NetButtonStandby)));
    FConnectButton->setText(fromStd(AppText(TAppTextId::NetButtonConnect)));
    // The traffic figures stand in the caption while a run shows them.
    setWindowTitle(FCaption.empty() ? fromStd(Text(TTextId::NetWindowCaption)) : fromStd(FCaption));
}

// Measured from the chat window's outer frame: a top of 200 and a height of 180 put this window at
// 390. The chat window therefore has to be placed first.
void TNetworkWindow::DefaultPosition() {
    const QRect chat = FChat.frameGeometry();
    move(chat.left(), chat.top() + chat.height() + kBelowChat);
}

// ---- Settings ----

QString TNetworkWindow::FilterAddress(const QString& text) {
    // Stored and lobby addresses arrive through setText, which the edit's validator does not hold
    // back, so they are filtered here. isDigit also accepts digits of other scripts, hence the
    // limit to codes below 128.
    QString address;
    for (const QChar c : text)
        if (c.isDigit() && c.unicode() < 128)
            address.append(c);
        else if (c == QLatin1Char('.'))
            address.append(c);
    return address.left(MaxAddressCharacters);
}

// When a read fails, the field keeps the default that buildPages gave it. Sizes outside the limits
// are brought into them by the boxes.
void TNetworkWindow::readSettings() {
    std::string text;
    if (FSettings.ReadString(kSettingsKey, "NetIP", text))
        FAddress->setText(FilterAddress(fromStd(text)));
    if (FSettings.ReadString(kSettingsKey, "NetClientUser", text))
        FClientUser->setText(fromStd(text));
    if (FSettings.ReadString(kSettingsKey, "NetServerUser", text))
        FServerUser->setText(fromStd(text));
    int32_t value = 0;
    if (FSettings.ReadInteger(kSettingsKey, "NetWidth", value)) FWidth->setValue(value);
    if (FSettings.ReadInteger(kSettingsKey, "NetHeight", value)) FHeight->setValue(value);
}

// Stores the same five values under the names readSettings looks for, so the two must change
// together. Passwords, port, member limit and layers are not among them.
void TNetworkWindow::StoreSettings() {
    FSettings.WriteString(kSettingsKey, "NetIP", FAddress->text().toStdString());
    FSettings.WriteString(kSettingsKey, "NetClientUser", FClientUser->text().toStdString());
    FSettings.WriteString(kSettingsKey, "NetServerUser", FServerUser->text().toStdString());
    FSettings.WriteInteger(kSettingsKey, "NetWidth", FWidth->value());
    FSettings.WriteInteger(kSettingsKey, "NetHeight", FHeight->value());
}

// Copies the fields at the moment of the call; the session does not see later edits. The cast of
// the port relies on the box's range, whose end has to fit into 16 bits.
TNetSettings TNetworkWindow::HostSettings() const {
    TNetSettings settings;
    settings.UserName = FServerUser->text().toStdString();
    settings.Password = FServerPassword->text().toStdString();
    settings.Port = static_cast<uint16_t>(FPort->value());
    settings.Width = FWidth->value();
    settings.Height = FHeight->value();
    settings.MaxMembers = FMaxMembers->value();
    settings.LayersPerMember = FLayers->value();
    return settings;
}

// Picture size, member limit and layers are left as TNetSettings sets them, since those boxes
// count for the host only.
TNetSettings TNetworkWindow::GuestSettings() const {
    TNetSettings settings;
    settings.UserName = FClientUser->text().toStdString();
    settings.Password = FClientPassword->text().toStdString();
    settings.Address = FAddress->text().toStdString();
    settings.Port = static_cast<uint16_t>(FPort->value());
    return settings;
}

// The settings page stays open for changes during a run. Its boxes are read once, when a run
// starts, so a change there counts from the next run on.
void TNetworkWindow::lockInputs(bool locked) {
    for (QWidget* input :
         std::initializer_list<QWidget*>{FStandbyButton, FConnectButton, FServerUser,
                                         FServerPassword, FAddress, FClientUser, FClientPassword})
        input->setEnabled(!locked);
}

bool TNetworkWindow::InputsLocked() const {
    // One button can stand for all the inputs because lockInputs switches them together.
    return !FStandbyButton->isEnabled();
}

// ---- The run ----

bool TNetworkWindow::RunActive() const {
    return FRun != nullptr;
}

// Null outside a run. The pointer is not to be kept: endRun may destroy the session behind it.
TNetSession* TNetworkWindow::Session() {
    return FRun ? &FRun->FSession : nullptr;
}

uint16_t TNetworkWindow::ListeningPort() const {
    return FRun ? FRun->FTransport.ListeningPort() : 0;
}

std::shared_ptr<TNetworkWindow::TRun> TNetworkWindow::newRun() {
    auto run = std::make_shared<TRun>(FProgram.Clock());
    run->FTransport.FBindAddress = FBindAddress;
    TNetworkRun& state = run->FSession.State();
    // The callbacks hold a plain pointer to this window, while a canvas window can keep the run
    // alive for longer. A callback added here therefore has to be cleared in endRun as well.
    state.FOnMessage = [this](const std::string& line) { FChat.AddLine(line); };
    state.FOnMemberList = [this]() { showMembers(); };
    state.FOnLobbyNotice = [this](uint32_t notice) { FLobby.Notify(notice); };
    // A late joiner's picture so far arrives first: its progress shows in
    // one chat line that counts up.
    run->FSession.FOnHistoryProgress = [this](int32_t applied, int32_t total) {
        // Worked out in 64 bits, as applied * 100 leaves the 32-bit range from about 21.5 million
        // on. 50 of 200 gives 25, and a total of zero counts as done instead of dividing by it.
        const int percent = total > 0 ? static_cast<int>(int64_t{applied} * 100 / total) : 100;
        FChat.ShowProgress(Text(TTextId::NetCatchingUp), percent);
    };
    FCaption.clear();
    // Set before the session starts, because showMembers reads the list through FRun and may be
    // called during the start.
    FRun = run;
    return run;
}

void TNetworkWindow::showMembers() {
    FChat.ShowMembers(FRun ? FRun->FSession.State().FMemberList : std::vector<std::string>());
}

// Does nothing while a run exists. Hosting leaves only the chat on screen; a start that fails
// brings this window back with its fields unlocked.
void TNetworkWindow::Standby() {
    if (FRun) return;
    FChat.show();
    hide();
    // Emptied before the start, so that the notices StartHost gives stay readable.
    FChat.ClearLines();
    std::shared_ptr<TRun> run = newRun();
    lockInputs(true);
    if (!run->FSession.StartHost(HostSettings())) {
        // The notice says why (the port); the fields are there to change it.
        endRun();
        show();
        return;
    }
    // If the picture is open already, its window appears now instead of at the next cycle.
    followRun();
    FProgram.SelectIdleMode(FProgram.InputActive());
}

void TNetworkWindow::Connect() {
    if (FRun) return;
    FChat.show();
    FChat.ClearLines();
    std::shared_ptr<TRun> run = newRun();
    lockInputs(true);
    // The outcome is not read here. An attempt that fails shows up in followRun as a finished
    // session without a canvas, which ends the run.
    run->FSession.StartGuest(GuestSettings());
    followRun();
    FProgram.SelectIdleMode(FProgram.InputActive());
}

// One step of the update cycle. True means that the run is over and its canvas window has been
// closed, so the caller must not go on using that window.
bool TNetworkWindow::Cycle() {
    // The questions in pictureClosing run their own event loop, from which a cycle can arrive
    // here; it must not pump a session that is being stopped.
    if (!FRun || FClosing) return false;
    // The connections are polled first, so the session can work in the same cycle on what has just
    // come in.
    FRun->FTransport.Poll(0);
    FRun->FSession.Cycle();
    return followRun();
}

// Brings the windows in line with the session and may end the run, so callers must not assume FRun
// is still set afterwards.
bool TNetworkWindow::followRun() {
    if (!FRun) return false;
    TNetSession& session = FRun->FSession;
    if (!FCanvas && session.PictureOpen()) {
        // The window gets a share of the run itself, so the picture does not vanish under it when
        // endRun lets go of FRun.
        TCanvasWindow* canvas = FProgram.OpenSharedCanvas(*session.Canvas(), FRun);
        // Without a window FCanvas stays empty, and the next cycle tries again while the picture
        // is open.
        if (canvas != nullptr) {
            FCanvas = canvas;
            canvas->SetNetworkClose([this]() { pictureClosing(); });
        }
    }
    if (session.Caption() != FCaption) {
        FCaption = session.Caption();
        setWindowTitle(fromStd(FCaption));
    }
    if (!session.Finished()) return false;
    if (!FCanvas) {
        // Refused, not reached, or the port could not be opened: the
        // notices say which, and the fields are free again.
        endRun();
        return false;
    }
    // The host went away: the guest's picture ends with its window. Not
    // while a dialog is open, though: one that acts on the picture (the
    // close question among them) holds it on its way, and the window goes
    // once the dialog is answered (or closes itself, when it was the
    // question and its answer was yes).
    if (QApplication::activeModalWidget() != nullptr || FCanvas->CloseAsked()) return false;
    // endRun empties FCanvas, so this copy remembers the window. It turns null by itself if the
    // window is destroyed while the questions are open.
    QPointer<TCanvasWindow> canvas = FCanvas;
    // This path calls pictureClosing itself, so the window must not call it a second time.
    canvas->SetNetworkClose(nullptr);
    pictureClosing();
    // Deletes the widget around the canvas, and the canvas with it as its child.
    if (canvas) delete canvas->parentWidget();
    return true;
}

// Ends a run whose picture is shown. It is reached from the canvas window's close handler, from
// followRun when the host has gone, and from EndForExit. The steps keep their order: tell the
// user, stop the session, send the last bytes, tell the lobby, offer the event file, drop the run.
void TNetworkWindow::pictureClosing() {
    if (!FRun || FClosing) return;
    FClosing = true;
    // Holds the run to the end of this method, because the session is still used after questions
    // that let other events run.
    std::shared_ptr<TRun> run = FRun;
    TNetSession& session = run->FSession;
    TNetworkRun& state = session.State();
    if (session.HostWentAway()) {
        FProgram.Messages().Show(MessageKind::Information, Text(TTextId::MsgServerDown));
        state.AddMessage(Text(TTextId::NetServerClosed));
    }
    // Read before Stop, so the lobby notice below does not depend on what stopping leaves in the
    // state.
    const bool host = state.FIsHost;
    // The host's own notice goes into the chat as the run ends; what this
    // member drew last still goes out. The picture ends at once: what
    // arrived and was not applied yet is left out, and the merged history
    // holds what the picture shows.
    session.Stop();
    // Ends early once no connection is left; a partner that does not close its end costs no more
    // than the fixed number of polls.
    for (int poll = 0; poll < kGoodbyePolls && run->FTransport.ConnectionCount() > 0; ++poll)
        run->FTransport.Poll(kGoodbyePollMs);
    if (host) FLobby.Notify(TNetworkLobby::HostClosed);
    // Comes after Stop, when nothing more is added to the history, and before endRun lets go of
    // the run.
    offerMergedLog(session);
    FClosing = false;
    endRun();
}

// Offers to save the merged events. Cancelling the chooser saves nothing and shows no message; a
// failed save is reported and not offered again.
void TNetworkWindow::offerMergedLog(TNetSession& session) {
    std::string folder;
    // The result is not needed: the folder starts out empty, and with an empty one the dialog
    // picks its own starting place.
    FSettings.ReadString(kSettingsKey, TFileChooser::FolderSetting, folder);
    const QString path =
        chooser().ChooseFile(TFileChooser::TPurpose::ExportEvents, fromStd(folder), QString());
    if (path.isEmpty()) return;
    if (!session.SaveMergedLog(path.toStdString())) {
        FProgram.Messages().Show(MessageKind::Error, SaveFailureText());
        return;
    }
    // Remembered only after a successful save, with a closing slash: "/home/a/run.wpe" stores
    // "/home/a/".
    FSettings.WriteString(kSettingsKey, TFileChooser::FolderSetting,
                          (QFileInfo(path).absolutePath() + QLatin1Char('/')).toStdString());
    FProgram.Messages().Show(MessageKind::Information, AppText(TAppTextId::MsgEventDataSaved));
}

// Puts the window back to its state between runs. It may be called without a run; then only the
// fields, the member list, the caption and the cycle are reset.
void TNetworkWindow::endRun() {
    if (FRun) {
        // A window still showing the picture keeps the session alive; it
        // must not call back into this window any more.
        TNetworkRun& state = FRun->FSession.State();
        state.FOnMessage = nullptr;
        state.FOnMemberList = nullptr;
        state.FOnLobbyNotice = nullptr;
        FRun->FSession.FOnHistoryProgress = nullptr;
        // The callbacks are off by now, so nothing said while stopping reaches the chat. That is
        // why pictureClosing stops the session earlier, with the chat still attached; its runs get
        // a second Stop here.
        FRun->FSession.Stop();
        FRun.reset();
    }
    if (FCanvas) FCanvas->SetNetworkClose(nullptr);
    FCanvas.clear();
    FChat.ShowMembers({});
    lockInputs(false);
    // Emptied before Retitle, which shows the plain window caption only when no run caption is
    // left.
    FCaption.clear();
    Retitle();
    // Asked last, with run and canvas already dropped, so the program chooses its cycle for the
    // state without them.
    FProgram.SelectIdleMode(FProgram.InputActive());
}

// With a picture on screen, leaving the program still offers the event file. The handler comes off
// first, so that the canvas window closing later does not start the same steps again.
void TNetworkWindow::EndForExit() {
    if (!FRun) return;
    if (FCanvas) {
        FCanvas->SetNetworkClose(nullptr);
        pictureClosing();
        return;
    }
    endRun();
}

bool TNetworkWindow::HandOverFromLobby(const TSettingsStore& lobby) {
    // A canvas can still show a shared picture after its run has ended, so both are checked. A
    // refusal changes nothing in the fields.
    if (FRun || FProgram.AnyCanvasNetworked()) return false;
    const std::string key = TNetworkLobby::ConfigKey;
    show();
    // Values the lobby left out keep what the fields hold.
    bool isServer = false;
    lobby.ReadBool(key, "IsServer", isServer);
    std::string text;
    int32_t value = 0;
    // The role decides which page's name and password are filled; the other page keeps its own.
    QLineEdit* user = isServer ? FServerUser : FClientUser;
    QLineEdit* password = isServer ? FServerPassword : FClientPassword;
    if (lobby.ReadString(key, "User", text)) user->setText(fromStd(text));
    if (lobby.ReadString(key, "Password", text)) password->setText(fromStd(text));
    // The box brings a number outside its range into it, so the lobby's values stay within the
    // limits set in buildPages.
    if (lobby.ReadInteger(key, "Port", value)) FPort->setValue(value);
    if (isServer) {
        if (lobby.ReadInteger(key, "X", value)) FWidth->setValue(value);
        if (lobby.ReadInteger(key, "Y", value)) FHeight->setValue(value);
        if (lobby.ReadInteger(key, "MaxConnections", value)) FMaxMembers->setValue(value);
        if (lobby.ReadInteger(key, "Layer", value)) FLayers->setValue(value);
        // Started only after the fields are filled, because HostSettings reads them from there.
        Standby();
    } else {
        if (lobby.ReadString(key, "IPAddress", text))
            FAddress->setText(FilterAddress(fromStd(text)));
        Connect();
    }
    hide();
    FChat.show();
    // True says that the hand-over was taken, not that the run has started; a failed start shows
    // in the chat.
    return true;
}

void TNetworkWindow::sendChat(const QString& text) {
    // Between runs a typed line goes nowhere, and the chat edit has already been emptied.
    if (FRun) FRun->FSession.State().SendChatLine(text.toStdString());
}

// A chooser set in FChooser goes first. Otherwise a Qt one is made on first use and kept, with the
// program's frame as its parent, since this window is hidden while hosting.
TFileChooser& TNetworkWindow::chooser() {
    if (FChooser != nullptr) return *FChooser;
    if (!FQtChooser) FQtChooser = std::make_unique<TQtFileChooser>(&FProgram.Frame());
    return *FQtChooser;
}
