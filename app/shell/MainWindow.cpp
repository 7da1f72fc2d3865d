#include "app/shell/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/canvas/CanvasToolInput.h"
#include "app/canvas/CanvasWindow.h"
#include "app/canvas/KeyCommands.h"
#include "app/network/ChatWindow.h"
#include "app/network/NetworkLobby.h"
#include "app/network/NetworkWindow.h"
#include "app/qt/AppTexts.h"
#include "app/qt/KeyHeldState.h"
#include "app/qt/PointerPosition.h"
#include "app/shell/FileCommands.h"
#include "app/shell/MainMenu.h"
#include "app/windows/BrushWindow.h"
#include "app/windows/ColourWindow.h"
#include "app/windows/LayerWindow.h"
#include "app/windows/PreviewWindow.h"
#include "app/windows/SelectionWindow.h"
#include "app/windows/ToolPalette.h"
#include "document/CanvasState.h"
#include "document/SaveFailureText.h"
#include "document/Texts.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/SettingsStore.h"
#include "selection/ToolModes.h"

namespace {

// The crash-recovery copy, named as the program has always named it.
const char* const kRecoveryFileName = "$$$tmp.wpb";

}  // namespace

TMainWindow::TMainWindow(const TAppServices& services, QWidget* parent)
    : QMainWindow(parent),
      FServices(services),
      FNotices(new TProgramNotices()),
      FArea(new QMdiArea(this)) {
    connect(this, &QObject::destroyed, [notices = FNotices]() { delete notices; });
    setWindowTitle(QString::fromStdString(AppText(TAppTextId::MainCaption)));
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setCentralWidget(FArea);
    // The floating windows follow the active canvas (none when the last one
    // closes, or while a window that is no canvas is active).
    connect(FArea, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* window) {
        if (window == nullptr && FArea->subWindowList().isEmpty()) {
            emit FNotices->ActiveCanvasChanged(nullptr);
        } else if (window != nullptr) {
            emit FNotices->ActiveCanvasChanged(qobject_cast<TCanvasWindow*>(window->widget()));
        }
    });
    FBrush.FColor = 0;
    FBrush.FKind = kBrushPen;
    FPointer = std::make_unique<TPointerPosition>();
    FPointer->Install();
    const TKeyState* keys = FServices.FKeys;
    if (keys == nullptr) {
        FNoKeys = std::make_unique<TFakeKeyState>();
        keys = FNoKeys.get();
    }
    FTools = std::make_unique<TToolModes>(*keys, *FPointer);
    FFileCommands = std::make_unique<TFileCommands>(*this, *FServices.FSettings);
    setAcceptDrops(true);

    FUpdateTimer.setTimerType(Qt::PreciseTimer);
    connect(&FUpdateTimer, &QTimer::timeout, this, &TMainWindow::UpdateCycle);
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            &TMainWindow::applicationStateChanged);
    FApplicationActive =
        FServices.FAlwaysActive || QGuiApplication::applicationState() == Qt::ApplicationActive;
    // Proximity events go to the application object, not to a widget.
    qApp->installEventFilter(this);

    auto action = [this](const QKeySequence& keys, auto&& run) {
        QAction* made = new QAction(this);
        made->setShortcut(keys);
        made->setShortcutContext(Qt::WindowShortcut);
        connect(made, &QAction::triggered, this, run);
        addAction(made);
        return made;
    };
    FSaveAction = action(QKeySequence(Qt::CTRL | Qt::Key_S), [this]() { SaveCommand(); });
    FUndoAction = action(QKeySequence(Qt::CTRL | Qt::Key_Z), [this]() {
        if (TCanvasWindow* canvas = ActiveCanvas()) canvas->State().UndoActiveLayer();
        if (FMenu) FMenu->RefreshUndo();
    });
    FZoomInAction = action(QKeySequence(Qt::Key_F5), [this]() {
        if (TCanvasWindow* canvas = ActiveCanvas()) {
            int x = 0, y = 0;
            canvas->ViewCentre(x, y);
            canvas->ZoomInAt(x, y);
        }
    });
    FZoomOutAction = action(QKeySequence(Qt::Key_F6), [this]() {
        if (TCanvasWindow* canvas = ActiveCanvas()) {
            int x = 0, y = 0;
            canvas->ViewCentre(x, y);
            canvas->ZoomOutAt(x, y);
        }
    });

    TSettingsStore& settings = *FServices.FSettings;
    settings.CreateKey(kSettingsKey);
    settings.WriteString(kSettingsKey, "LastExecute",
                         QCoreApplication::applicationFilePath().toStdString());
    settings.ReadBool(kSettingsKey, "EventWait", FEventWait);
    readPlacement();
    // The navigator (shown from the start) and the selection slots (hidden
    // until asked for, left of where the tool palette goes below the navigator).
    FPreviewWindow = new TPreviewWindow(*this, settings, this);
    FPreviewWindow->RestorePosition();
    FSelectionWindow = new TSelectionWindow(*this, settings, this);
    FSelectionWindow->PlaceBeside(FPreviewWindow);
    FSelectionWindow->RestorePosition();
    connect(FNotices, &TProgramNotices::LanguageChanged, FPreviewWindow, &TPreviewWindow::Retitle);
    connect(FNotices, &TProgramNotices::LanguageChanged, FSelectionWindow,
            &TSelectionWindow::Retitle);
    FPreviewWindow->show();
    // The tool palette: under the navigator unless placed, shown from the start.
    FToolPalette = new TToolPalette(*this, FPreviewWindow, this);
    FToolPalette->RestorePosition();
    FToolPalette->show();
    FMenu = std::make_unique<TMainMenu>(*this);
    FLayerWindow = new TLayerWindow(*this);
    // The brush window: bottom right unless placed, shown from the start.
    FBrushWindow = new TBrushWindow(*this, settings, this);
    FBrushWindow->RestorePosition();
    connect(FNotices, &TProgramNotices::LanguageChanged, FBrushWindow, &TBrushWindow::Retitle);
    connect(FNotices, &TProgramNotices::BrushSettingsChanged, FBrushWindow,
            [this]() { FBrushWindow->ShowBrush(true); });
    FBrushWindow->show();
    // The colour window: just above the brush window unless placed.
    FColourWindow = new TColourWindow(*this, FBrushWindow, this);
    FColourWindow->show();
    // The tool windows in the order they were made: Tab, "Show All Tools"
    // and "Reset Tool Positions" go through them in it, and they follow the
    // active canvas in it (each observes a new canvas in that order).
    TToolWindow* const toolWindows[] = {FPreviewWindow, FSelectionWindow, FToolPalette,
                                        FLayerWindow,   FBrushWindow,     FColourWindow};
    for (TToolWindow* window : toolWindows) {
        RegisterToolWindow(window, window->ShownByCommands());
        window->FollowActiveCanvas(*FNotices);
    }
    // The chat window and the network window under it, hidden until the
    // network menu or the lobby asks for them.
    FChatWindow = new TChatWindow(this);
    FNetworkWindow = new TNetworkWindow(*this, *FChatWindow, settings, this);
    RegisterToolWindow(FChatWindow, false);
    RegisterToolWindow(FNetworkWindow, false);
    connect(FNotices, &TProgramNotices::LanguageChanged, FChatWindow, &TChatWindow::Retitle);
    connect(FNotices, &TProgramNotices::LanguageChanged, FNetworkWindow, &TNetworkWindow::Retitle);
}

TMainWindow::~TMainWindow() {
    qApp->removeEventFilter(this);
    // The network window ends its run through this window, which must
    // still be whole then.
    delete FNetworkWindow;
    FNetworkWindow = nullptr;
    // The canvas windows go while this window is whole too: the floating
    // windows that follow a canvas read the program's brush as it closes.
    delete FArea;
    FArea = nullptr;
    // The tool windows are children, destroyed after this window's fields.
    for (QWidget* window : FToolWindows) disconnect(window, nullptr, this, nullptr);
}

std::string TMainWindow::DefaultRecoveryPath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    return (folder + QLatin1Char('/') + QLatin1String(kRecoveryFileName)).toStdString();
}

// ---- Placement and settings ----

TWindowPlacement TMainWindow::StoredPlacement(const TSettingsStore& settings,
                                              const QSize& workArea) {
    TWindowPlacement placement;
    settings.ReadBool(kSettingsKey, "Maximized", placement.FMaximized);
    QRect bounds(0, 0, DesignWidth, DesignHeight);
    if (!placement.FMaximized) {
        int32_t value = 0;
        if (settings.ReadInteger(kSettingsKey, "WinLeft", value)) bounds.moveLeft(value);
        if (settings.ReadInteger(kSettingsKey, "WinTop", value)) bounds.moveTop(value);
        if (settings.ReadInteger(kSettingsKey, "WinWidth", value)) bounds.setWidth(value);
        if (settings.ReadInteger(kSettingsKey, "WinHeight", value)) bounds.setHeight(value);
    }
    // A window whose corner lies beyond three quarters of the screen would
    // open (nearly) out of sight, as after a change to a smaller screen.
    int left = bounds.left();
    int top = bounds.top();
    if (left < 0 || left > (workArea.width() / 4) * 3) left = 0;
    if (top < 0 || top > (workArea.height() / 4) * 3) top = 0;
    const int width = std::clamp(bounds.width(), 1, MaxWindowSide);
    const int height = std::clamp(bounds.height(), 1, MaxWindowSide);
    placement.FBounds = QRect(left, top, width, height);
    return placement;
}

void TMainWindow::readPlacement() {
    QSize workArea(DesignWidth, DesignHeight);
    if (QScreen* primary = QGuiApplication::primaryScreen())
        workArea = primary->availableGeometry().size();
    const TWindowPlacement placement = StoredPlacement(*FServices.FSettings, workArea);
    if (placement.FMaximized) {
        // The design size is what un-maximising gives.
        resize(DesignWidth, DesignHeight);
        setWindowState(Qt::WindowMaximized);
        return;
    }
    setGeometry(placement.FBounds);
}

void TMainWindow::writeSettings() {
    TSettingsStore& settings = *FServices.FSettings;
    FPreviewWindow->StorePosition();
    FSelectionWindow->StorePosition();
    FToolPalette->StorePosition();
    FBrushWindow->StorePosition();
    FColourWindow->StoreSettings();
    FNetworkWindow->StoreSettings();
    settings.WriteBool(kSettingsKey, "EventWait", FEventWait);
    settings.WriteBool(kSettingsKey, "Japanese", TextLanguage() == TLanguage::Japanese);
    if (isMaximized()) {
        settings.WriteBool(kSettingsKey, "Maximized", true);
        return;
    }
    const QRect bounds = normalGeometry().isValid() ? normalGeometry() : geometry();
    settings.WriteBool(kSettingsKey, "Maximized", false);
    settings.WriteInteger(kSettingsKey, "WinLeft", bounds.left());
    settings.WriteInteger(kSettingsKey, "WinTop", bounds.top());
    settings.WriteInteger(kSettingsKey, "WinWidth", bounds.width());
    settings.WriteInteger(kSettingsKey, "WinHeight", bounds.height());
}

TLanguage TMainWindow::ChosenLanguage(const TSettingsStore& settings, const QLocale& system) {
    bool japanese = true;
    if (!settings.ReadBool(kSettingsKey, "Japanese", japanese))
        japanese = system.language() == QLocale::Japanese;
    return japanese ? TLanguage::Japanese : TLanguage::English;
}

void TMainWindow::chooseLanguage() {
    SetLanguage(ChosenLanguage(*FServices.FSettings, FServices.FSystemLocale));
}

void TMainWindow::SetLanguage(TLanguage language) {
    SetTextLanguage(language);
    setWindowTitle(QString::fromStdString(AppText(TAppTextId::MainCaption)));
    emit FNotices->LanguageChanged();
}

// ---- Start-up ----

// Runs once the windows exist (main creates every window before it), so
// whatever the start-up work opens reaches them all.
void TMainWindow::Start(const QString& argument) {
    if (!FFirstActivation) return;
    FFirstActivation = false;
    chooseLanguage();
    FBrush.LoadPreset(*FServices.FSettings, kBrushPen, 1);
    BrushEdited();
    recover();
    // The lobby's run brings its own picture; no blank one is made for it.
    const bool lobby = TNetworkLobby::IsLobbyArgument(argument);
    if (lobby)
        FNetworkWindow->HandOverFromLobby(*FServices.FSettings);
    else if (!argument.isEmpty())
        FFileCommands->OpenFiles({argument}, TFileCommands::TOpenOrigin::CommandLine);
    if (CanvasCount() == 0 && !lobby) {
        int32_t width = DefaultNewWidth;
        int32_t height = DefaultNewHeight;
        FServices.FSettings->ReadInteger(kSettingsKey, "NewWidth0", width);
        FServices.FSettings->ReadInteger(kSettingsKey, "NewHeight0", height);
        if (!NewCanvas(width, height)) NewCanvas(DefaultNewWidth, DefaultNewHeight);
    }
    activateWindow();
    SelectIdleMode(InputActive());
}

void TMainWindow::recover() {
    const QString path = QString::fromStdString(FServices.FRecoveryPath);
    if (path.isEmpty() || !QFileInfo::exists(path)) return;
    Messages().Show(MessageKind::Information, Text(TTextId::MsgRecovered));
    if (TCanvasWindow* canvas = OpenFile(path)) {
        canvas->State().SetName(TDocument::UntitledName);
        canvas->CaptionChanged();
    }
}

void TMainWindow::HandOver(const QString& argument) {
    if (TNetworkLobby::IsLobbyArgument(argument))
        FNetworkWindow->HandOverFromLobby(*FServices.FSettings);
    else if (!argument.isEmpty())
        FFileCommands->OpenFiles({argument}, TFileCommands::TOpenOrigin::CommandLine);
    // Restoring keeps a maximised window maximised.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TMainWindow::SaveCommand() {
    FFileCommands->Save();
}

// ---- Canvas windows ----

TBrushKeys* TMainWindow::BrushKeys() {
    return FBrushWindow;
}

TCanvasWindow* TMainWindow::ActiveCanvas() const {
    QMdiSubWindow* active = FArea->activeSubWindow();
    if (active == nullptr) {
        // Without an active child (the frame itself is not active) the
        // topmost one counts.
        const auto windows = FArea->subWindowList(QMdiArea::StackingOrder);
        if (windows.isEmpty()) return nullptr;
        active = windows.last();
    }
    return qobject_cast<TCanvasWindow*>(active->widget());
}

int TMainWindow::CanvasCount() const {
    return static_cast<int>(FArea->subWindowList().size());
}

TCanvasWindow* TMainWindow::addCanvas() {
    auto* canvas = new TCanvasWindow(*this);
    addFrame(canvas);
    return canvas;
}

QMdiSubWindow* TMainWindow::addFrame(TCanvasWindow* canvas) {
    QMdiSubWindow* frame = FArea->addSubWindow(canvas);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    // The frame's own menu closes it on Ctrl+W as well: with two actions on
    // one key neither runs, and File -> Close is the one the key belongs to.
    const QKeySequence closeKey(Qt::CTRL | Qt::Key_W);
    if (QMenu* menu = frame->systemMenu()) {
        for (QAction* action : menu->actions()) {
            QList<QKeySequence> keys = action->shortcuts();
            if (keys.removeAll(closeKey) > 0) action->setShortcuts(keys);
        }
    }
    return frame;
}

void TMainWindow::fitCanvasWindow(TCanvasWindow* canvas) {
    const TDocument& document = canvas->State().Document();
    const double ratio = canvas->devicePixelRatioF();
    const double scale = canvas->State().View().Scale();
    // The picture at its zoom plus room for the scroll bars, within the frame.
    const QSize area = FArea->viewport()->size();
    QMdiSubWindow* frame = qobject_cast<QMdiSubWindow*>(canvas->parentWidget());
    // The frame lays out its canvas only once shown; its border is known then.
    if (frame) frame->show();
    const QSize border = frame ? frame->size() - canvas->size() : QSize(0, 0);
    const int width = static_cast<int>(std::ceil(document.Width() * scale / ratio)) +
                      static_cast<int>(std::ceil(kScrollBarAllowance / ratio));
    const int height = static_cast<int>(std::ceil(document.Height() * scale / ratio)) +
                       static_cast<int>(std::ceil(kScrollBarAllowance / ratio));
    const QSize client(std::min(width, std::max(64, area.width() - border.width())),
                       std::min(height, std::max(64, area.height() - border.height())));
    if (frame) {
        frame->resize(client + border);
        frame->move(0, 0);
    } else {
        canvas->resize(client);
    }
    TCanvasState& state = canvas->State();
    state.View().ZoomAt(canvas->Screen(), false, document.Width() / 2, document.Height() / 2,
                        document.Width(), document.Height());
    // Centring counts the scroll bars' strip as client area; a picture that
    // fits is shown from its top left corner instead, so none of it hides
    // under the scroll bars.
    TCanvasScreen& screen = canvas->Screen();
    const int margin = screen.ScrollMargin();
    if (document.Width() * scale <= screen.ClientWidth() - kScrollBarAllowance)
        screen.FHorzBar.FPosition = margin;
    if (document.Height() * scale <= screen.ClientHeight() - kScrollBarAllowance)
        screen.FVertBar.FPosition = margin;
    canvas->RepaintAll();
}

TCanvasWindow* TMainWindow::NewCanvas(int width, int height) {
    TCanvasWindow* canvas = addCanvas();
    if (!canvas->NewPicture(width, height)) {
        delete canvas->parentWidget();
        return nullptr;
    }
    canvas->show();
    fitCanvasWindow(canvas);
    FArea->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(canvas->parentWidget()));
    return canvas;
}

TCanvasWindow* TMainWindow::OpenFile(const QString& path) {
    const std::string name = path.toStdString();
    return OpenCanvas([&name](TCanvasWindow& canvas) { return canvas.OpenFile(name); });
}

TCanvasWindow* TMainWindow::OpenCanvas(const std::function<TOpenResult(TCanvasWindow&)>& open) {
    TCanvasWindow* canvas = addCanvas();
    const TOpenResult result = open(*canvas);
    if (result == TOpenResult::Refused) {
        delete canvas->parentWidget();
        return nullptr;
    }
    canvas->show();
    fitCanvasWindow(canvas);
    FArea->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(canvas->parentWidget()));
    if (result == TOpenResult::Replaying) SelectIdleMode(InputActive());
    return canvas;
}

TCanvasWindow* TMainWindow::OpenSharedCanvas(TCanvasState& shared,
                                             std::shared_ptr<void> keepAlive) {
    auto* canvas = new TCanvasWindow(*this, shared, std::move(keepAlive));
    QMdiSubWindow* frame = addFrame(canvas);
    shared.Recompose();
    canvas->show();
    fitCanvasWindow(canvas);
    canvas->CaptionChanged();
    FArea->setActiveSubWindow(frame);
    SelectIdleMode(InputActive());
    return canvas;
}

void TMainWindow::ShowNetworkWindows() {
    FChatWindow->show();
    FNetworkWindow->show();
    FNetworkWindow->raise();
}

void TMainWindow::CloseSharedCanvases() {
    for (QMdiSubWindow* frame : FArea->subWindowList()) {
        auto* canvas = qobject_cast<TCanvasWindow*>(frame->widget());
        if (canvas && canvas->State().Networked()) frame->close();
    }
}

void TMainWindow::CanvasCaptionChanged(TCanvasWindow* canvas) {
    if (QWidget* frame = canvas->parentWidget()) frame->setWindowTitle(canvas->CaptionText());
    // The caption follows the zoom, and so does the brush window's size preview.
    if (FBrushWindow && canvas == ActiveCanvas()) FBrushWindow->ViewChanged();
}

void TMainWindow::CanvasPacingChanged(TCanvasWindow* canvas) {
    SelectIdleMode(InputActive());
}

void TMainWindow::RegisterToolWindow(QWidget* window, bool shownByCommands) {
    if (window == nullptr || FToolWindows.contains(window)) return;
    FToolWindows.append(window);
    if (!shownByCommands) FCommandHiddenWindows.append(window);
    connect(window, &QObject::destroyed, this, [this, window]() {
        FToolWindows.removeAll(window);
        FCommandHiddenWindows.removeAll(window);
    });
}

void TMainWindow::ShowAllTools() {
    // Raised too: a window that is shown already may be under another
    // program's window or, under some window managers, under this frame.
    for (QWidget* window : FToolWindows) {
        if (window != FToolPalette && !FCommandHiddenWindows.contains(window)) window->show();
        if (window->isVisible()) window->raise();
    }
}

void TMainWindow::ToggleToolWindows() {
    QList<QPointer<QWidget>> shown;
    for (QWidget* window : FToolWindows)
        if (window->isVisible()) shown.append(window);
    if (!shown.isEmpty()) {
        FHiddenByTab = shown;
        for (QWidget* window : shown) window->hide();
        // The keys go on to the frame, which stays.
        activateWindow();
        return;
    }
    // Tab brings back what it hid; when it hid nothing (the windows were
    // closed one by one), the windows the commands show and the palette.
    QList<QPointer<QWidget>> back;
    for (const QPointer<QWidget>& window : FHiddenByTab)
        if (!window.isNull()) back.append(window);
    if (back.isEmpty())
        for (QWidget* window : FToolWindows)
            if (!FCommandHiddenWindows.contains(window)) back.append(window);
    FHiddenByTab.clear();
    for (const QPointer<QWidget>& window : back) window->show();
}

void TMainWindow::ResetToolPositions() {
    // A window's default place may follow another's (the palette goes under
    // the navigator), so they go in the order they were made.
    // The network and chat windows, which are no tool windows, each have
    // a DefaultPosition() of their own.
    for (QWidget* window : FToolWindows) {
        if (auto* tool = qobject_cast<TToolWindow*>(window))
            tool->MoveToDefaultPlace();
        else if (window->metaObject()->indexOfMethod("DefaultPosition()") >= 0)
            QMetaObject::invokeMethod(window, "DefaultPosition", Qt::DirectConnection);
    }
}

// ---- Input state ----

bool TMainWindow::CommandKeyHeld() const {
    return FServices.FKeys != nullptr && FServices.FKeys->CommandKeyHeld();
}

bool TMainWindow::BrushToolChosen() const {
    return FTools->Tool() == TTool::Brush;
}

bool TMainWindow::InputActive() const {
    // The application, not the main window: a click in a floating tool
    // window must not cost the next stroke.
    return FApplicationActive;
}

bool TMainWindow::PenNear() const {
    if (FPenInProximity) return true;
    return FHadTabletEvent && FServices.FClock->Now() - FLastTabletTime < PenNearMs;
}

void TMainWindow::NoteTabletEvent() {
    // A pen that sends no proximity events has left when it was silent for
    // a while: the eraser end's switch ends as if it had left proximity.
    if (!PenNear()) restoreBrushAfterEraser();
    FHadTabletEvent = true;
    FLastTabletTime = FServices.FClock->Now();
}

void TMainWindow::EraserEndUsed() {
    if (FBrush.FKind == kBrushEraser || FEraserSwitched) return;
    FEraserSwitched = true;
    FBrushBeforeEraser.CopySettingsFrom(FBrush);
    // A preset holds the settings of its kind, not the kind itself.
    FBrush.SetKind(kBrushEraser);
    FBrush.LoadPreset(*FServices.FSettings, kBrushEraser, 1);
    BrushEdited();
}

void TMainWindow::restoreBrushAfterEraser() {
    if (!FEraserSwitched) return;
    FEraserSwitched = false;
    FBrush.CopySettingsFrom(FBrushBeforeEraser);
    BrushEdited();
}

bool TMainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::TabletEnterProximity) {
        FPenInProximity = true;
        NoteTabletEvent();
    } else if (event->type() == QEvent::TabletLeaveProximity) {
        FPenInProximity = false;
        FHadTabletEvent = false;
        restoreBrushAfterEraser();
    } else if (event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab && watched->isWidgetType()) {
        // Tab in the frame or a tool window is the keyboard table's, before
        // the focus chain takes it to move the focus; dialogs keep theirs.
        QWidget* window = static_cast<QWidget*>(watched)->window();
        auto* key = static_cast<QKeyEvent*>(event);
        if ((window == this || FToolWindows.contains(window)) &&
            TKeyCommands::CommandOf(key->key(), key->modifiers(), key->isAutoRepeat()) ==
                TKeyCommand::ToggleToolWindows) {
            TKeyCommands::Run(*this, ActiveCanvas(), key->key(), key->modifiers(),
                              key->isAutoRepeat());
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- The update cycle ----

bool TMainWindow::AnyCanvasReplaying() const {
    for (QMdiSubWindow* frame : FArea->subWindowList()) {
        auto* canvas = qobject_cast<TCanvasWindow*>(frame->widget());
        if (canvas && canvas->State().Replaying()) return true;
    }
    return false;
}

bool TMainWindow::AnyCanvasNetworked() const {
    for (QMdiSubWindow* frame : FArea->subWindowList()) {
        auto* canvas = qobject_cast<TCanvasWindow*>(frame->widget());
        if (canvas && canvas->State().Networked()) return true;
    }
    return false;
}

bool TMainWindow::FastCycle() const {
    return AnyCanvasReplaying() || AnyCanvasNetworked();
}

int TMainWindow::UpdateInterval() const {
    return FUpdateTimer.isActive() ? FUpdateTimer.interval() : 0;
}

void TMainWindow::SelectIdleMode(bool run) {
    FUpdateTimer.stop();
    // A run that is joining or waiting for guests has no picture yet, but
    // its handshake runs in the cycle too.
    const bool networked =
        AnyCanvasNetworked() || (FNetworkWindow != nullptr && FNetworkWindow->RunActive());
    if (!run && !networked) return;
    FUpdateTimer.start(networked || AnyCanvasReplaying() ? FastUpdateIntervalMs : UpdateIntervalMs);
}

void TMainWindow::applicationStateChanged(Qt::ApplicationState state) {
    if (FServices.FAlwaysActive) return;
    ApplicationActivated(state == Qt::ApplicationActive);
}

void TMainWindow::ApplicationActivated(bool active) {
    FApplicationActive = active;
    SelectIdleMode(active);
}

void TMainWindow::autosave(TCanvasWindow* canvas, uint32_t now) {
    TCanvasState& state = canvas->State();
    if (FServices.FRecoveryPath.empty() || !state.AutosaveDue(now, CommandKeyHeld())) return;
    if (canvas == FRecoveryFailedCanvas &&
        state.EditCount() <= FRecoveryFailedEditCount + TCanvasState::AutosaveEdits)
        return;
    // The copy goes through the replacing writer: a crash while it is
    // written leaves the previous copy whole.
    if (state.SaveRecoveryCopy(FServices.FRecoveryPath, nullptr)) {
        FRecoveryFailedCanvas = nullptr;
        return;
    }
    // Tried again only after as many strokes again, and said once a run:
    // a full disk must not bring a message box every cycle.
    FRecoveryFailedCanvas = canvas;
    FRecoveryFailedEditCount = state.EditCount();
    if (FRecoveryFailureShown) return;
    FRecoveryFailureShown = true;
    Messages().Show(MessageKind::Error, SaveFailureText());
}

void TMainWindow::UpdateCycle() {
    if (FInUpdateCycle) return;
    FInUpdateCycle = true;
    struct TLeave {
        bool& FFlag;
        ~TLeave() { FFlag = false; }
    } leave{FInUpdateCycle};

    if (!PenNear()) restoreBrushAfterEraser();
    // The network run first, whatever is active and whether the program
    // is: the others must not wait for this copy. A shared picture that
    // ended took its window with it.
    if (FNetworkWindow != nullptr && FNetworkWindow->Cycle()) return;
    TCanvasWindow* canvas = ActiveCanvas();
    if (canvas == nullptr) return;
    if (FMenu) FMenu->RefreshUndo();
    TCanvasState& state = canvas->State();
    const uint32_t now = FServices.FClock->Now();
    // While another application is active the user is not watching: the
    // recovery copy and the replay wait. A shared picture's exchange does
    // not (the network steps plug in after the autosave).
    const bool active = InputActive();
    if (active) autosave(canvas, now);
    if (state.LocalStrokeOpen() && !state.Replaying()) return;
    canvas->ToolInput().RunDrags();
    if (now - FLastSlowTick > SlowRefreshMs) {
        FLastSlowTick = now;
        emit FNotices->SlowRefresh();
    }
    if (active && state.Replaying()) {
        const TReplayStepResult step = state.ReplayStep(0, FEventWait, now);
        if (step.refresh) {
            state.Recompose();
            canvas->RepaintAll();
        }
        if (step.refused) Messages().Show(MessageKind::Error, Text(TTextId::MsgCanvasTooLarge));
        if (step.ended || step.stopped || step.refused) {
            canvas->CaptionChanged();
            SelectIdleMode(InputActive());
        }
        if (step.stepped)
            emit FNotices->ReplayStepped(canvas, step.ended || step.stopped || step.refused,
                                         step.stopped);
    }
}

// ---- Dropped files ----

void TMainWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    if (data->hasUrls() || data->hasImage() || !TFileCommands::ImageBytes(*data).isEmpty())
        event->acceptProposedAction();
}

void TMainWindow::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    QStringList paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    // A dropped image without a file goes the way a pasted one goes.
    const QByteArray image = paths.isEmpty() ? TFileCommands::ImageBytes(*data) : QByteArray();
    const bool imageOnly = paths.isEmpty() && (data->hasImage() || !image.isEmpty());
    event->acceptProposedAction();
    // The files open after the drop has been answered: their questions and
    // messages must not hold the source application's drag loop.
    QTimer::singleShot(0, this, [this, paths, image, imageOnly]() {
        if (imageOnly)
            FFileCommands->OpenImageBytes(image);
        else
            FFileCommands->OpenFiles(paths);
    });
}

// ---- Closing ----

void TMainWindow::closeEvent(QCloseEvent* event) {
    if (CanvasCount() > 0 &&
        !Messages().Show(MessageKind::Confirmation, Text(TTextId::MsgConfirmExit))) {
        event->ignore();
        return;
    }
    // A shared picture ends as closing its window ends it (the merged
    // history is offered for saving).
    FNetworkWindow->EndForExit();
    FUpdateTimer.stop();
    FLayerWindow->StorePlacement();
    writeSettings();
    if (!FServices.FRecoveryPath.empty()) std::remove(FServices.FRecoveryPath.c_str());
    event->accept();
}
