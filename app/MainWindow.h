#pragma once
// The main window: a frame of canvas windows (one per picture), the current
// brush, the update cycle that drives replay and the crash-recovery copy,
// the start-up work (language, brush preset, recovery, the file named on the
// command line) and the settings it keeps. Its commands are actions, so the
// menus and the tool palette plug them in.
#include <QMainWindow>
#include <QString>
#include <QTimer>
#include <memory>
#include <string>

#include "app/CanvasHost.h"
#include "brush/Stroke.h"

class QAction;
class QMdiArea;
class TClock;
class TKeyHeldState;
class TMessageSink;
class TSettingsStore;

// What the main window runs on; tests hand in fakes.
struct TAppServices {
    TSettingsStore* FSettings = nullptr;
    TMessageSink* FMessages = nullptr;
    TClock* FClock = nullptr;
    TKeyHeldState* FKeys = nullptr;
    // The crash-recovery copy ("$$$tmp.wpb" in the user's data folder).
    std::string FRecoveryPath;
    // Input counts without the application being the active one (offscreen
    // tests, where no window system makes it active).
    bool FAlwaysActive = false;
};

class TMainWindow : public QMainWindow, public TCanvasHost {
    Q_OBJECT
public:
    // Update cycle intervals: the ordinary timer, and the precise one while
    // a canvas replays or is shared (its pacing steps are 2 to 8 ms).
    static constexpr int UpdateIntervalMs = 20;
    static constexpr int FastUpdateIntervalMs = 1;
    // A pen that sends no proximity events counts as near this long after
    // its last event.
    static constexpr uint32_t PenNearMs = 300;
    // A new picture without stored size.
    static constexpr int DefaultNewWidth = 480;
    static constexpr int DefaultNewHeight = 320;

    explicit TMainWindow(const TAppServices& services, QWidget* parent = nullptr);
    ~TMainWindow() override;

    // The user's data folder's recovery copy.
    static std::string DefaultRecoveryPath();

    // The deferred start-up work, once the window is shown: language, the
    // pen's preset 1, the crash-recovery copy, then the file named on the
    // command line, or a new blank picture when neither opened one.
    void Start(const QString& argument);
    // A later start handed over its argument: open it and come to the front.
    void HandOver(const QString& argument);

    TCanvasWindow* ActiveCanvas() const;
    int CanvasCount() const;
    // A new canvas window holding a blank picture.
    TCanvasWindow* NewCanvas(int width, int height);
    // Opens a file into a new canvas window; none when it was refused.
    TCanvasWindow* OpenFile(const QString& path);
    // One pass of the update cycle.
    void UpdateCycle();
    // Timer mode or fast mode, or no cycle at all when `run` is false.
    void SelectIdleMode(bool run);
    bool FastCycle() const;

    // The commands, for menus and shortcuts.
    QAction* SaveAction() const { return FSaveAction; }
    QAction* UndoAction() const { return FUndoAction; }
    QAction* ZoomInAction() const { return FZoomInAction; }
    QAction* ZoomOutAction() const { return FZoomOutAction; }

    // TCanvasHost
    TStroke& Brush() override { return FBrush; }
    TClock& Clock() override { return *FServices.FClock; }
    TMessageSink& Messages() override { return *FServices.FMessages; }
    bool CommandKeyHeld() const override;
    bool InputActive() const override;
    bool BrushToolChosen() const override { return true; }
    bool PenNear() const override;
    void NoteTabletEvent() override;
    void EraserEndUsed() override;
    void CanvasCaptionChanged(TCanvasWindow* canvas) override;
    void CanvasPacingChanged(TCanvasWindow* canvas) override;

    const std::string& RecoveryPath() const { return FServices.FRecoveryPath; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void chooseLanguage();
    void readPlacement();
    void writeSettings();
    void recover();
    TCanvasWindow* addCanvas();
    void fitCanvasWindow(TCanvasWindow* canvas);
    void restoreBrushAfterEraser();
    void applicationStateChanged(Qt::ApplicationState state);

    TAppServices FServices;
    QMdiArea* FArea;
    TStroke FBrush;
    QTimer FUpdateTimer;
    QAction* FSaveAction;
    QAction* FUndoAction;
    QAction* FZoomInAction;
    QAction* FZoomOutAction;
    bool FFirstActivation = true;
    bool FEventWait = false;
    // Tablet: the pen is in proximity (as the proximity events say), the
    // time of its last event, and the brush to go back to after the eraser
    // end was used.
    bool FPenInProximity = false;
    uint32_t FLastTabletTime = 0;
    bool FHadTabletEvent = false;
    bool FEraserSwitched = false;
    TStroke FBrushBeforeEraser;
};
