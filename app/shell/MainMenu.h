#pragma once
// The main window's menu bar: every item with its caption in the current
// language (retitled when the language changes), the rules that enable its
// items for the state of the active canvas, and the status texts of the
// slow refresh. Which items are enabled is a pure function of a small state,
// so the rules can be read and checked as one table.
#include <QList>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <string>

#include "app/shell/FileCommands.h"
#include "document/Texts.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class TCanvasWindow;
class QMdiArea;
class QMenuBar;
class TBrushWindow;
class TColourWindow;
class TLayerWindow;
class TPreviewWindow;
class TSelectionWindow;
class TToolPalette;

enum class TMenuItem {
    // File
    FileNew,
    FileOpen,
    FileClose,
    FileSave,
    FileSaveAs,
    FileSaveCopy,
    EventImport,
    EventExport,
    Preferences,
    FileExit,
    // Edit
    Undo,
    Copy,
    Paste,
    PaperResize,
    PaperResolution,
    PaperColour,
    FlipVertical,
    FlipHorizontal,
    Rotate180,
    NegaPosi,
    RotateRight,
    RotateLeft,
    // View
    ZoomIn,
    ZoomOut,
    EventWait,
    EventStop,
    CaptureSave,
    // Window
    WindowCascade,
    WindowTile,
    WindowArrange,
    WindowMinimize,
    ShowAllTools,
    DefaultToolPositions,
    ToolWindow,
    ColourWindow,
    BrushWindow,
    PreviewWindow,
    LayerWindow,
    // Network
    NetHomepage,
    NetUpload,
    NetClient,
    NetFinish,
    // Help
    QuickHelp,
    Japanese,
    English,
    Count
};

inline constexpr int MenuItemCount = static_cast<int>(TMenuItem::Count);

// What the enabling of the items depends on.
struct TMenuState {
    bool FCanvas = false;        // a canvas window is active
    bool FReplaying = false;     // it replays an event file
    bool FNetworked = false;     // its picture is shared
    bool FStrokeOpen = false;    // a local stroke is being drawn on it
    bool FNoExport = false;      // its picture may not be exported as events
    bool FCanUndo = false;       // its active layer holds an undo step
    bool FAnyNetworked = false;  // some canvas window is shared
};

// Whether an item is enabled in a state.
bool MenuItemEnabled(TMenuItem item, const TMenuState& state);
// The caption an item shows in a language.
const std::string& MenuItemCaption(TMenuItem item, TLanguage language);
// The hint an item shows in the status bar (empty for most).
std::string MenuItemHint(TMenuItem item, TLanguage language);

// What the menus act on: the program with its file commands, its frame of
// canvas windows and floating windows, its commands and options. The main
// window is the host.
class TMenuHost : public TFileHost {
public:
    virtual QMenuBar* MenuBar() = 0;
    virtual QMdiArea* Area() const = 0;
    virtual TFileCommands& FileCommands() = 0;
    virtual QAction* SaveAction() const = 0;
    virtual QAction* UndoAction() const = 0;
    virtual QAction* ZoomInAction() const = 0;
    virtual QAction* ZoomOutAction() const = 0;
    virtual bool EventWait() const = 0;
    virtual void SetEventWait(bool wait) = 0;
    virtual void SetLanguage(TLanguage language) = 0;
    virtual bool AnyCanvasNetworked() const = 0;
    virtual void ShowAllTools() = 0;
    virtual void ResetToolPositions() = 0;
    virtual void ShowNetworkWindows() = 0;
    virtual void CloseSharedCanvases() = 0;
    virtual TToolPalette* ToolPalette() const = 0;
    virtual TPreviewWindow* PreviewWindow() const = 0;
    virtual TSelectionWindow* SelectionWindow() const = 0;
    virtual TLayerWindow* LayerWindow() const = 0;
    virtual TBrushWindow* BrushWindow() const = 0;
    virtual TColourWindow* ColourWindow() const = 0;
};

class TMainMenu : public QObject {
    Q_OBJECT
public:
    // Builds the menu bar into the window and keeps it up to date.
    explicit TMainMenu(TMenuHost& window);
    ~TMainMenu() override;

    QAction* Action(TMenuItem item) const { return FActions[static_cast<int>(item)]; }
    // The state of the window's active canvas now. `showing`: for a menu
    // being opened, with the momentary condition (a stroke open) that the
    // shortcuts between openings leave to the commands.
    TMenuState CurrentState(bool showing) const;
    // Enables and checks the items for the state now.
    void UpdateItems();
    // Enables Undo for what the active layer has to undo now; the update
    // cycle calls it, since strokes, undos and another active layer change
    // that without a notice.
    void RefreshUndo();
    // Takes the captions of the current language.
    void Retitle();
    // The status texts from the active canvas's memory figures.
    void RefreshStatus();
    QString StatusText() const;

    // The picture commands of the Edit menu on the active canvas.
    void PaperColour();
    void PaperResize();
    void PaperResolution();
    void Transform(TMenuItem item);

protected:
    // A double-click on the area where no canvas window lies opens a file.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* add(QMenu* menu, TMenuItem item);
    void applyState(const TMenuState& state);
    void fillWindowList();
    void refreshCanvas(TCanvasWindow* canvas, bool fit);

    TMenuHost& FWindow;
    std::array<QAction*, MenuItemCount> FActions{};
    std::array<QMenu*, 6> FMenus{};
    QActionGroup* FLanguages = nullptr;
    QLabel* FStatus = nullptr;
    // The open canvas windows listed at the end of the Window menu.
    QList<QAction*> FWindowList;
};
