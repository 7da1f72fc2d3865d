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

#include "document/Texts.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class TCanvasWindow;
class TMainWindow;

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

class TMainMenu : public QObject {
    Q_OBJECT
public:
    // Builds the menu bar into the window and keeps it up to date.
    explicit TMainMenu(TMainWindow& window);
    ~TMainMenu() override;

    QAction* Action(TMenuItem item) const { return FActions[static_cast<int>(item)]; }
    // The state of the window's active canvas now. `showing`: for a menu
    // being opened, with the momentary conditions (a stroke open, nothing
    // to undo) that the shortcuts between openings leave to the commands.
    TMenuState CurrentState(bool showing) const;
    // Enables and checks the items for the state now.
    void UpdateItems();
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

private:
    QAction* add(QMenu* menu, TMenuItem item);
    void applyState(const TMenuState& state);
    void fillWindowList();
    void refreshCanvas(TCanvasWindow* canvas, bool fit);

    TMainWindow& FWindow;
    std::array<QAction*, MenuItemCount> FActions{};
    std::array<QMenu*, 6> FMenus{};
    QActionGroup* FLanguages = nullptr;
    QLabel* FStatus = nullptr;
    // The open canvas windows listed at the end of the Window menu.
    QList<QAction*> FWindowList;
};
