#pragma once
// The network window: the settings for hosting or joining a shared picture,
// and the start and end of a network run. The run itself is a network
// session (the same one the command-line tool runs); the program's
// update cycle pumps it through Cycle, also while the program is inactive,
// since the other members must not wait for this copy's user. The shared
// picture shows in a canvas window on the session's canvas; closing that
// window ends the run and offers to save the merged history. Notices,
// chat lines and members go to the chat window.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "app/canvas/CanvasWindow.h"
#include "app/network/NetworkLobby.h"
#include "net/NetworkRun.h"

class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QLabel;
class TChatWindow;
class TFileChooser;
class TNetworkHost;
class TNetSession;
class TSettingsStore;

class TNetworkWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int MaxNameCharacters = 14;
    static constexpr int MaxAddressCharacters = 15;
    static constexpr const char* DefaultServerUser = "HOST";
    static constexpr const char* DefaultClientUser = "GUEST";
    static constexpr const char* DefaultAddress = "127.0.0.1";
    static constexpr int DefaultSide = 600;
    static constexpr int DefaultPort = 9001;
    static constexpr int DefaultMaxMembers = 3;
    static constexpr int DefaultLayers = 2;
    static constexpr int MaxPort = 65535;

    TNetworkWindow(TNetworkHost& program, TChatWindow& chat, TSettingsStore& settings,
                   QWidget* parent = nullptr);
    ~TNetworkWindow() override;

    // The fields, for typing into them.
    QLineEdit* ServerUserEdit() const { return FServerUser; }
    QLineEdit* ServerPasswordEdit() const { return FServerPassword; }
    QLineEdit* AddressEdit() const { return FAddress; }
    QLineEdit* ClientUserEdit() const { return FClientUser; }
    QLineEdit* ClientPasswordEdit() const { return FClientPassword; }
    QSpinBox* WidthBox() const { return FWidth; }
    QSpinBox* HeightBox() const { return FHeight; }
    QSpinBox* PortBox() const { return FPort; }
    QSpinBox* MaxMembersBox() const { return FMaxMembers; }
    QSpinBox* LayersBox() const { return FLayers; }
    QPushButton* StandbyButton() const { return FStandbyButton; }
    QPushButton* ConnectButton() const { return FConnectButton; }

    // What a run started now would use, as the fields say.
    TNetSettings HostSettings() const;
    TNetSettings GuestSettings() const;
    // The host address field takes only digits and dots: what else a text
    // holds is dropped, and it is cut to the field's length.
    static QString FilterAddress(const QString& text);

    // Hosting (the standby button) and joining (the connect button).
    void Standby();
    void Connect();
    // A run is under way (joining, waiting for guests or drawing together).
    bool RunActive() const;
    // The buttons and edits are locked while a run is under way.
    bool InputsLocked() const;
    // The session of the run under way; none without one.
    TNetSession* Session();
    // The port the host listens on (the port field may say 0: any free one).
    uint16_t ListeningPort() const;
    // The canvas window of the shared picture; none before it opens.
    TCanvasWindow* SharedCanvas() const { return FCanvas.data(); }

    // One pass of the update cycle: the connection's events, the session's
    // steps, the shared picture's window opened or, when the host went
    // away, closed. True when a shared picture ended in it (its window is
    // gone, so the rest of the cycle has nothing to do).
    bool Cycle();
    // The program ends: a shared picture ends as closing its window does
    // (without the close question, which the program's own was), any other
    // run is dropped.
    void EndForExit();
    // The lobby handed a run over: its settings group fills the fields and
    // the run starts. False (nothing done) while a picture is shared or a
    // run is under way.
    bool HandOverFromLobby(const TSettingsStore& lobbySettings);

    void StoreSettings();
    void Retitle();
    // Under the chat window.
    Q_INVOKABLE void DefaultPosition();

    // Test seams: the dialog that offers to save the merged history (none:
    // Qt's), the local address a host listens on, and the lobby's socket.
    void SetChooser(TFileChooser* chooser) { FChooser = chooser; }
    void SetBindAddress(const std::string& address) { FBindAddress = address; }
    TNetworkLobby& Lobby() { return FLobby; }

private:
    struct TRun;

    void buildPages();
    void readSettings();
    void lockInputs(bool locked);
    std::shared_ptr<TRun> newRun();
    // Follows the session after it moved: opens or closes the picture's
    // window, ends a run that finished without a picture, keeps the caption.
    bool followRun();
    // The networked close: the run ends (the host tells everybody first;
    // a guest whose host went away is told so), the merged history is
    // offered for saving, the window is reset.
    void pictureClosing();
    void offerMergedLog(TNetSession& session);
    void endRun();
    void showMembers();
    void sendChat(const QString& text);
    TFileChooser& chooser();

    TNetworkHost& FProgram;
    TChatWindow& FChat;
    TSettingsStore& FSettings;
    QTabWidget* FPages = nullptr;
    QLineEdit* FServerUser = nullptr;
    QLineEdit* FServerPassword = nullptr;
    QLineEdit* FAddress = nullptr;
    QLineEdit* FClientUser = nullptr;
    QLineEdit* FClientPassword = nullptr;
    QSpinBox* FWidth = nullptr;
    QSpinBox* FHeight = nullptr;
    QSpinBox* FPort = nullptr;
    QSpinBox* FMaxMembers = nullptr;
    QSpinBox* FLayers = nullptr;
    QPushButton* FStandbyButton = nullptr;
    QPushButton* FConnectButton = nullptr;
    QLabel* FLabels[10] = {};

    std::shared_ptr<TRun> FRun;
    QPointer<TCanvasWindow> FCanvas;
    // The run is being ended: its dialogs' event loops must not pump it.
    bool FClosing = false;
    std::string FCaption;
    std::unique_ptr<TFileChooser> FQtChooser;
    TFileChooser* FChooser = nullptr;
    std::string FBindAddress = "0.0.0.0";
    TNetworkLobby FLobby;
};
