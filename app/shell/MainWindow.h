#pragma once
// The main window: a frame of canvas windows (one per picture), the current
// brush, the update cycle that drives replay and the crash-recovery copy,
// the start-up work (language, brush preset, recovery, the file named on the
// command line) and the settings it keeps. Its commands are actions, so the
// menus and the tool palette plug them in.
#include <QList>
#include <QLocale>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "app/network/NetworkHost.h"
#include "app/shell/MainMenu.h"
#include "brush/Stroke.h"
#include "document/Texts.h"

class QAction;
class QMdiArea;
class QMdiSubWindow;
class TClock;
class TFakeKeyState;
class TKeyHeldState;
class TBrushWindow;
class TCanvasState;
class TChatWindow;
class TColourWindow;
class TNetworkWindow;
class TLayerWindow;
class TMessageSink;
class TPointerPosition;
class TPreviewWindow;
class TSelectionWindow;
class TSettingsStore;
class TToolPalette;
enum class TOpenResult;

// What the main window runs on; tests hand in fakes.
struct TAppServices {
    TSettingsStore* FSettings = nullptr;
    TMessageSink* FMessages = nullptr;
    TClock* FClock = nullptr;
    TKeyHeldState* FKeys = nullptr;
    // The crash-recovery copy ("$$$tmp.wpb" in the user's data folder).
    std::string FRecoveryPath;
    // Input counts without the application being the active one (offscreen
    // tests, where no window system makes it active); the window then
    // follows only ApplicationActivated, not the window system.
    bool FAlwaysActive = false;
    // The user's locale, for the first choice of language.
    QLocale FSystemLocale = QLocale::system();
};

// Where the main window opens: maximised, or in the normal state with these
// bounds.
struct TWindowPlacement {
    bool FMaximized = true;
    QRect FBounds;
};

class TMainWindow : public QMainWindow, public TNetworkHost, public TMenuHost {
    Q_OBJECT
public:
    // Update cycle intervals: the ordinary timer, and the precise one while
    // a canvas replays or is shared (its pacing steps are 2 to 8 ms).
    static constexpr int UpdateIntervalMs = 20;
    static constexpr int FastUpdateIntervalMs = 1;
    // A pen that sends no proximity events counts as near this long after
    // its last event.
    static constexpr uint32_t PenNearMs = 300;

    // The 500 ms refresh of the update cycle (status texts, layer window).
    static constexpr uint32_t SlowRefreshMs = 500;

    explicit TMainWindow(const TAppServices& services, QWidget* parent = nullptr);
    ~TMainWindow() override;

    // The user's data folder's recovery copy.
    static std::string DefaultRecoveryPath();
    // The placement the settings ask for, its left and top kept within the
    // first three quarters of the screen's work area and its sides within
    // MaxWindowSide.
    static TWindowPlacement StoredPlacement(const TSettingsStore& settings, const QSize& workArea);
    // The language the settings name ("Japanese"), else the one the
    // locale suggests: Japanese for a Japanese locale, English otherwise.
    static TLanguage ChosenLanguage(const TSettingsStore& settings, const QLocale& system);

    // The deferred start-up work, once the window is shown: language, the
    // pen's preset 1, the crash-recovery copy, then the file named on the
    // command line, or a new blank picture when neither opened one.
    void Start(const QString& argument);
    // A later start handed over its argument: open it (or, for the lobby's
    // option, take the run the lobby's settings describe) and come to the
    // front, restored when minimised (to the state it had before).
    void HandOver(const QString& argument);
    // Switches every text of the program to `language` (the Help menu's two
    // items call it); LanguageChanged tells the windows to take their texts
    // again.
    void SetLanguage(TLanguage language) override;
    // The save command (Ctrl+S), the file commands' Save: a named picture
    // is written to its file, an untitled one asks for a name first.
    void SaveCommand();
    // The application became active or inactive: the update cycle and input
    // follow it.
    void ApplicationActivated(bool active);

    // TProgram
    TCanvasWindow* ActiveCanvas() const override;
    TSettingsStore& Settings() override { return *FServices.FSettings; }
    TProgramNotices& Notices() override { return *FNotices; }
    QWidget& Frame() override { return *this; }
    // TFileHost, TMenuHost
    QStatusBar* StatusBar() override { return statusBar(); }
    QMenuBar* MenuBar() override { return menuBar(); }

    int CanvasCount() const;
    // A new canvas window holding a blank picture.
    TCanvasWindow* NewCanvas(int width, int height) override;
    // Opens a file into a new canvas window; none when it was refused.
    TCanvasWindow* OpenFile(const QString& path);
    // A new canvas window that `open` fills (a document, an image, a replay);
    // the window is shown, fitted and made active, or destroyed again when
    // `open` refused.
    TCanvasWindow* OpenCanvas(const std::function<TOpenResult(TCanvasWindow&)>& open) override;
    // A new canvas window on a shared picture, whose owner `keepAlive`
    // holds it for as long as the window shows it; shown, fitted, active.
    TCanvasWindow* OpenSharedCanvas(TCanvasState& shared, std::shared_ptr<void> keepAlive) override;
    // One pass of the update cycle.
    void UpdateCycle();
    // Timer mode or fast mode, or no cycle at all when `run` is false (a
    // shared picture keeps the fast cycle even then: its members must not
    // wait for this copy's user).
    void SelectIdleMode(bool run) override;
    bool FastCycle() const;
    bool AnyCanvasReplaying() const;
    bool AnyCanvasNetworked() const override;
    // The update cycle's timer interval now; 0 while it does not run.
    int UpdateInterval() const;

    // The commands, for menus and shortcuts.
    QAction* SaveAction() const override { return FSaveAction; }
    QAction* UndoAction() const override { return FUndoAction; }
    QAction* ZoomInAction() const override { return FZoomInAction; }
    QAction* ZoomOutAction() const override { return FZoomOutAction; }
    // The file, picture and replay commands.
    TFileCommands& FileCommands() override { return *FFileCommands; }
    // The menu bar, and what its items act on: the settings, the frame of
    // the canvas windows and the replay's wait option.
    TMainMenu& Menu() { return *FMenu; }
    QMdiArea* Area() const override { return FArea; }
    bool EventWait() const override { return FEventWait; }
    void SetEventWait(bool wait) override { FEventWait = wait; }

    // TCanvasHost
    TStroke& Brush() override { return FBrush; }
    void BrushEdited() override { emit FNotices->BrushSettingsChanged(); }
    TClock& Clock() override { return *FServices.FClock; }
    TMessageSink& Messages() override { return *FServices.FMessages; }
    bool CommandKeyHeld() const override;
    bool InputActive() const override;
    bool BrushToolChosen() const override;
    TBrushKeys* BrushKeys() override;
    TToolModes* ToolModes() override { return FTools.get(); }
    bool PenNear() const override;
    void NoteTabletEvent() override;
    void EraserEndUsed() override;
    void CanvasCaptionChanged(TCanvasWindow* canvas) override;
    void CanvasPacingChanged(TCanvasWindow* canvas) override;
    void ToolChosen() override { emit FNotices->ToolChanged(); }
    // Tab: hides the tool windows that show, or brings back those it hid
    // (when it hid none, the ones the commands show and the palette).
    void ToggleToolWindows() override;

    const std::string& RecoveryPath() const { return FServices.FRecoveryPath; }

    // The floating tool windows, for hiding and showing them all at once
    // (Tab, "Show All Tools") and for putting them back in their places.
    // A window leaves the list when it is destroyed. One that no command
    // shows (`shownByCommands` false) is only hidden and brought back by Tab.
    // The windows on TToolWindow come in one pass, in the order they were
    // made, each saying itself whether commands show it; the chat and
    // network windows, which are no tool windows, come after them.
    void RegisterToolWindow(QWidget* window, bool shownByCommands = true);
    const QList<QWidget*>& ToolWindows() const { return FToolWindows; }
    // "Show All Tools": every tool window a command shows, but the palette,
    // is shown, and every one that is shown is raised.
    void ShowAllTools() override;
    // "Reset Tool Positions": each tool window goes to its default place,
    // in the order they were registered.
    void ResetToolPositions() override;
    // The tool palette, made with this window.
    TToolPalette* ToolPalette() const override { return FToolPalette; }
    // The navigator and the selection window.
    TPreviewWindow* PreviewWindow() const override { return FPreviewWindow; }
    TSelectionWindow* SelectionWindow() const override { return FSelectionWindow; }
    // The layer window, made with this window.
    TLayerWindow* LayerWindow() const override { return FLayerWindow; }
    // The brush window, made with this window.
    TBrushWindow* BrushWindow() const override { return FBrushWindow; }
    // The colour window, made with this window.
    TColourWindow* ColourWindow() const override { return FColourWindow; }
    // The chat and network windows, made with this window, hidden until used.
    TChatWindow* ChatWindow() const { return FChatWindow; }
    TNetworkWindow* NetworkWindow() const { return FNetworkWindow; }
    // The network menu's "show" item: the chat window and the network window.
    void ShowNetworkWindows() override;
    // The network menu's "end" item: every shared picture's window is closed
    // (each asks its own question).
    void CloseSharedCanvases() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Files dropped on the frame open as the open command opens them.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void chooseLanguage();
    void readPlacement();
    void writeSettings();
    void recover();
    void autosave(TCanvasWindow* canvas, uint32_t now);
    TCanvasWindow* addCanvas();
    // Puts a canvas window into the area in its own frame.
    QMdiSubWindow* addFrame(TCanvasWindow* canvas);
    void fitCanvasWindow(TCanvasWindow* canvas);
    void restoreBrushAfterEraser();
    void applicationStateChanged(Qt::ApplicationState state);

    TAppServices FServices;
    // The notices outlive this window's fields: its frame of canvas windows
    // still reports the last one closing while the children are destroyed.
    TProgramNotices* FNotices;
    QMdiArea* FArea;
    TStroke FBrush;
    QTimer FUpdateTimer;
    QAction* FSaveAction;
    QAction* FUndoAction;
    QAction* FZoomInAction;
    QAction* FZoomOutAction;
    bool FFirstActivation = true;
    bool FEventWait = false;
    bool FApplicationActive = false;
    // A message box inside the cycle runs a local event loop, whose timer
    // ticks must not start a second pass.
    bool FInUpdateCycle = false;
    uint32_t FLastSlowTick = 0;
    // A recovery copy that could not be written is tried again only after
    // as many more strokes as start an autosave, and reported once a run.
    const TCanvasWindow* FRecoveryFailedCanvas = nullptr;
    int32_t FRecoveryFailedEditCount = 0;
    bool FRecoveryFailureShown = false;
    // Tablet: the pen is in proximity (as the proximity events say), the
    // time of its last event, and the brush to go back to after the eraser
    // end was used.
    bool FPenInProximity = false;
    uint32_t FLastTabletTime = 0;
    bool FHadTabletEvent = false;
    bool FEraserSwitched = false;
    TStroke FBrushBeforeEraser;
    // The program's tool modes, until the tool palette owns them, and what
    // they read: the held keys (none held when no key state was handed in)
    // and the pointer position.
    std::unique_ptr<TFakeKeyState> FNoKeys;
    std::unique_ptr<TPointerPosition> FPointer;
    std::unique_ptr<TToolModes> FTools;
    std::unique_ptr<TFileCommands> FFileCommands;
    std::unique_ptr<TMainMenu> FMenu;
    QList<QWidget*> FToolWindows;
    QList<QWidget*> FCommandHiddenWindows;
    QList<QPointer<QWidget>> FHiddenByTab;
    TToolPalette* FToolPalette = nullptr;
    TPreviewWindow* FPreviewWindow = nullptr;
    TSelectionWindow* FSelectionWindow = nullptr;
    TLayerWindow* FLayerWindow = nullptr;
    TBrushWindow* FBrushWindow = nullptr;
    TColourWindow* FColourWindow = nullptr;
    TChatWindow* FChatWindow = nullptr;
    TNetworkWindow* FNetworkWindow = nullptr;
};
