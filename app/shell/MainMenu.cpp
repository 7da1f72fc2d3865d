/*
 * Builds the main window's six menus and keeps their captions, check marks and enabled states
 * matched to the active canvas. A constant table gives the items their caption, menu and
 * separator; the constructor makes or borrows one action per item and connects it to the host, the
 * file commands or the picture commands at the end. State then flows one way: CurrentState takes a
 * snapshot, MenuItemEnabled judges it without touching a widget, and applyState writes the result
 * to the actions. The picture commands test the canvas again before they change it, then repaint
 * and refresh the items through refreshCanvas.
 */
#include "app/shell/MainMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStatusBar>

#include "app/canvas/CanvasWindow.h"
#include "app/dialogs/PreferencesDialog.h"
#include "app/dialogs/QuickHelpDialog.h"
#include "app/qt/AppTexts.h"
#include "app/shell/FileCommands.h"
#include "app/windows/BrushWindow.h"
#include "app/windows/ColourWindow.h"
#include "app/windows/LayerWindow.h"
#include "app/windows/PreviewWindow.h"
#include "app/windows/SelectionWindow.h"
#include "app/windows/ToolPalette.h"
#include "brush/Stroke.h"
#include "document/CanvasState.h"
#include "layers/LayerStack.h"

// The canvas-size and resolution dialogs (app/PictureDialogs.h). Their
// header's anchor constants have the names of the document's anchors, so
// the two cannot meet in one file; the dialogs take and give the document's
// anchor numbers.
bool AskCanvasSize(QWidget* parent, int currentWidth, int currentHeight, int& width, int& height,
                   int& anchor, const QString& fileName);
bool AskResolution(QWidget* parent, int currentWidth, int currentHeight, int& width, int& height,
                   const QString& fileName);

namespace {

// One row of the table below. Rows are found by the numeric value of TMenuItem, so their order
// must stay that of the enum: a row out of place gives an item another's caption, menu and
// separator with no error from the compiler.
struct TItemInfo {
    TTextId FCaption;
    // Indexes both FMenus and kMenuTitles, so the order of the titles must agree with these
    // numbers.
    int FMenu;  // 0 File .. 5 Help
    // Read by add() just before the item goes in, so a separator lands in the right place only if
    // the constructor adds the items of a menu in table order.
    bool FSeparatorBefore;
};

// The items in menu order, with the separators that precede them.
const TItemInfo kItems[MenuItemCount] = {
    {TTextId::MenuFileNew, 0, false},
    {TTextId::MenuFileOpen, 0, false},
    {TTextId::MenuFileClose, 0, true},
    {TTextId::MenuFileSave, 0, false},
    {TTextId::MenuFileSaveAs, 0, false},
    {TTextId::MenuFileSaveCopy, 0, false},
    {TTextId::MenuEventImport, 0, true},
    {TTextId::MenuEventExport, 0, false},
    {TTextId::MenuPreferences, 0, true},
    {TTextId::MenuFileExit, 0, false},
    {TTextId::MenuUndo, 1, false},
    {TTextId::MenuCopy, 1, true},
    {TTextId::MenuPaste, 1, false},
    {TTextId::MenuPaperResize, 1, true},
    {TTextId::MenuPaperResolution, 1, false},
    {TTextId::MenuPaperColour, 1, false},
    {TTextId::MenuViewFlipVertical, 1, true},
    {TTextId::MenuViewFlipHorizontal, 1, false},
    {TTextId::MenuViewRotate180, 1, false},
    {TTextId::MenuViewNegaPosi, 1, false},
    {TTextId::MenuRotateRight, 1, true},
    {TTextId::MenuRotateLeft, 1, false},
    {TTextId::MenuZoomIn, 2, false},
    {TTextId::MenuZoomOut, 2, false},
    {TTextId::MenuEventWait, 2, true},
    {TTextId::MenuEventStop, 2, false},
    {TTextId::MenuCaptureSave, 2, true},
    {TTextId::MenuWindowCascade, 3, false},
    {TTextId::MenuWindowTile, 3, false},
    {TTextId::MenuWindowArrange, 3, false},
    {TTextId::MenuWindowMinimize, 3, false},
    {TTextId::MenuShowAllTools, 3, true},
    {TTextId::MenuDefaultToolPositions, 3, false},
    {TTextId::MenuToolWindow, 3, true},
    {TTextId::MenuColourWindow, 3, false},
    {TTextId::MenuBrushWindow, 3, false},
    {TTextId::MenuPreviewWindow, 3, false},
    {TTextId::MenuLayerWindow, 3, false},
    {TTextId::MenuNetHomepage, 4, false},
    {TTextId::MenuNetUpload, 4, false},
    {TTextId::MenuNetClient, 4, true},
    {TTextId::MenuNetFinish, 4, false},
    {TTextId::MenuQuickHelp, 5, false},
    {TTextId::MenuJapanese, 5, true},
    {TTextId::MenuEnglish, 5, false},
};

const TTextId kMenuTitles[6] = {TTextId::MenuFile,   TTextId::MenuEdit,    TTextId::MenuShow,
                                TTextId::MenuWindow, TTextId::MenuNetwork, TTextId::MenuHelp};

// The item must be a real one: Count has no row and would read past the end of the table.
const TItemInfo& info(TMenuItem item) {
    return kItems[static_cast<int>(item)];
}

// The exit item's hint; no other item has one.
const char* const kExitHint[2] = {"ｱﾌﾟﾘｹｰｼｮﾝの終了", "Quit the application"};

}  // namespace

// ---- The rules ----

bool MenuItemEnabled(TMenuItem item, const TMenuState& state) {
    // Whether the picture may be saved or changed by a whole-picture command:
    // a replay owns the picture until it ends, a shared picture applies no
    // command the other copies would not, and no command may interleave
    // with a stroke being drawn.
    const bool canvas = state.FCanvas;
    // FAnyNetworked plays no part here: another window's shared picture does not block commands on
    // a private one. With a canvas, no replay, no stroke and FNetworked set, the result is false;
    // the same state with FNetworked clear gives true.
    const bool ownPicture = canvas && !state.FReplaying && !state.FNetworked && !state.FStrokeOpen;
    switch (item) {
        case TMenuItem::FileNew:
        case TMenuItem::FileOpen:
        case TMenuItem::EventImport:
        case TMenuItem::Preferences:
        case TMenuItem::FileExit:
        case TMenuItem::EventWait:
        case TMenuItem::QuickHelp:
        case TMenuItem::Japanese:
        case TMenuItem::English:
        case TMenuItem::NetHomepage:
        case TMenuItem::NetUpload:
        case TMenuItem::ShowAllTools:
        case TMenuItem::DefaultToolPositions:
        case TMenuItem::ToolWindow:
        case TMenuItem::ColourWindow:
        case TMenuItem::PreviewWindow:
        case TMenuItem::LayerWindow:
        case TMenuItem::BrushWindow:
            return true;
        // These need a canvas window but not a picture in it, since CurrentState sets FCanvas for
        // an empty window too. They stay available during a replay or on a shared picture.
        case TMenuItem::FileClose:
        case TMenuItem::Copy:
        case TMenuItem::ZoomIn:
        case TMenuItem::ZoomOut:
        case TMenuItem::CaptureSave:
        case TMenuItem::WindowCascade:
        case TMenuItem::WindowTile:
        case TMenuItem::WindowArrange:
        case TMenuItem::WindowMinimize:
            return canvas;
        case TMenuItem::FileSave:
        case TMenuItem::FileSaveAs:
        case TMenuItem::FileSaveCopy:
        case TMenuItem::Paste:
        case TMenuItem::PaperResize:
        case TMenuItem::PaperResolution:
        case TMenuItem::PaperColour:
        case TMenuItem::FlipVertical:
        case TMenuItem::FlipHorizontal:
        case TMenuItem::Rotate180:
        case TMenuItem::NegaPosi:
        case TMenuItem::RotateRight:
        case TMenuItem::RotateLeft:
            return ownPicture;
        case TMenuItem::EventExport:
            // A shared picture exports its merged history; a picture that
            // took in outside pixels has no history that makes it.
            if (!canvas || state.FReplaying || state.FStrokeOpen) return false;
            // The no-export mark counts for private pictures only: FNetworked true with FNoExport
            // true gives true, while FNetworked false with FNoExport true gives false.
            return state.FNetworked || !state.FNoExport;
        case TMenuItem::Undo:
            // Each member undoes on its own layers, so a shared picture keeps it.
            return canvas && !state.FReplaying && !state.FStrokeOpen && state.FCanUndo;
        // The reverse of the other replay rules: this item is live only while a replay runs in the
        // active canvas.
        case TMenuItem::EventStop:
            return canvas && state.FReplaying;
        case TMenuItem::NetClient:
            return true;
        // Asks about the open canvases as a whole, so sharing can be ended while a private
        // picture, or none, is active.
        case TMenuItem::NetFinish:
            return state.FAnyNetworked;
        // Count is the table size, not an item. It is listed so that the switch names each
        // enumerator and has no default, which lets a compiler warn when a new item is given no
        // rule.
        case TMenuItem::Count:
            return false;
    }
    // Reached only by a value cast from a number outside the enumerators; such an item stays
    // disabled.
    return false;
}

// Returns the reference that Text gives, without a copy, so the caption must not be kept beyond
// the life of that text.
const std::string& MenuItemCaption(TMenuItem item, TLanguage language) {
    return Text(info(item).FCaption, language);
}

// The hint array is indexed 0 for Japanese and 1 for English. Other items return an empty string,
// which Retitle still writes as their status tip.
std::string MenuItemHint(TMenuItem item, TLanguage language) {
    if (item != TMenuItem::FileExit) return std::string();
    return kExitHint[language == TLanguage::English ? 1 : 0];
}

// ---- The menu bar ----

TMainMenu::TMainMenu(TMenuHost& window) : FWindow(window) {
    // The menus start without titles and the actions without text; Retitle at the end of the
    // constructor fills them in, and does so again at each change of language.
    QMenuBar* bar = window.MenuBar();
    for (int menu = 0; menu < 6; ++menu) FMenus[menu] = bar->addMenu(QString());

    // Asks the host for the file commands when an item is triggered, not now. The handlers below
    // hold a copy of this lambda, because a reference to it would dangle once the constructor
    // returns.
    auto files = [this]() -> TFileCommands& { return FWindow.FileCommands(); };
    // Adds an item to the menu its table row names and connects its handler. With this object as
    // the context, the connection ends when the menu object is destroyed. It suits only items
    // whose action add() creates; a handler put on an action borrowed from the host would run
    // besides the host's own.
    auto on = [this](TMenuItem item, auto&& run) {
        QAction* made = add(FMenus[info(item).FMenu], item);
        connect(made, &QAction::triggered, this, run);
        return made;
    };
    auto keys = [](QAction* action, const QKeySequence& keys) { action->setShortcut(keys); };

    // File
    keys(on(TMenuItem::FileNew, [files]() { files().NewPicture(); }),
         QKeySequence(Qt::CTRL | Qt::Key_N));
    keys(on(TMenuItem::FileOpen, [files]() { files().Open(); }),
         QKeySequence(Qt::CTRL | Qt::Key_O));
    // Closes the frame around the canvas and not the canvas widget itself, so the subwindow goes
    // with its content. The canvas is looked up at the time of the command, and nothing happens
    // when there is none.
    QAction* close = on(TMenuItem::FileClose, [this]() {
        // The active one, or the topmost while another window has the keyboard.
        if (TCanvasWindow* canvas = FWindow.ActiveCanvas())
            if (QWidget* frame = canvas->parentWidget()) frame->close();
    });
    keys(close, QKeySequence(Qt::CTRL | Qt::Key_W));
    // The active picture closes from any of the program's windows (a tool
    // window has the keyboard as often as the frame); a modal dialog still
    // keeps the key to itself.
    close->setShortcutContext(Qt::ApplicationShortcut);
    // Added without a handler or a key: add() borrows the host's action here, and likewise for
    // Undo, Zoom In and Zoom Out below.
    add(FMenus[0], TMenuItem::FileSave);
    keys(on(TMenuItem::FileSaveAs, [files]() { files().SaveAs(); }),
         QKeySequence(Qt::CTRL | Qt::Key_A));
    keys(on(TMenuItem::FileSaveCopy, [files]() { files().SaveCopy(); }),
         QKeySequence(Qt::CTRL | Qt::Key_Y));
    on(TMenuItem::EventImport, [files]() { files().ImportEvents(); });
    on(TMenuItem::EventExport, [files]() { files().ExportEvents(); });
    on(TMenuItem::Preferences, [this]() { EditPreferences(&FWindow.Frame(), FWindow.Settings()); });
    keys(on(TMenuItem::FileExit, [this]() { FWindow.Frame().close(); }),
         QKeySequence(Qt::CTRL | Qt::Key_Q));

    // Edit
    add(FMenus[1], TMenuItem::Undo);
    keys(on(TMenuItem::Copy, [files]() { files().CopyImage(); }),
         QKeySequence(Qt::CTRL | Qt::Key_C));
    keys(on(TMenuItem::Paste, [files]() { files().PasteImage(); }),
         QKeySequence(Qt::CTRL | Qt::Key_V));
    on(TMenuItem::PaperResize, [this]() { PaperResize(); });
    on(TMenuItem::PaperResolution, [this]() { PaperResolution(); });
    on(TMenuItem::PaperColour, [this]() { PaperColour(); });
    // The item is captured by value because the loop variable is gone by the time the command
    // runs; one handler then serves the six items and Transform tells them apart.
    for (TMenuItem item : {TMenuItem::FlipVertical, TMenuItem::FlipHorizontal, TMenuItem::Rotate180,
                           TMenuItem::NegaPosi, TMenuItem::RotateRight, TMenuItem::RotateLeft})
        on(item, [this, item]() { Transform(item); });

    // View
    add(FMenus[2], TMenuItem::ZoomIn);
    add(FMenus[2], TMenuItem::ZoomOut);
    // The handler receives the new check mark. It listens to triggered, which setChecked does not
    // emit, so applyState can copy the host's value back into the mark without calling
    // SetEventWait again.
    QAction* wait =
        on(TMenuItem::EventWait, [this](bool checked) { FWindow.SetEventWait(checked); });
    wait->setCheckable(true);
    on(TMenuItem::EventStop, [files]() { files().StopReplay(); });
    on(TMenuItem::CaptureSave, [files]() { files().Capture(); });

    // Window
    on(TMenuItem::WindowCascade, [this]() { FWindow.Area()->cascadeSubWindows(); });
    on(TMenuItem::WindowTile, [this]() { FWindow.Area()->tileSubWindows(); });
    on(TMenuItem::WindowArrange, [this]() {
        // The minimised windows side by side along the bottom of the frame.
        QMdiArea* area = FWindow.Area();
        // Running x position for the next minimised frame. Two minimised frames 160 wide with an
        // open one between them go to 0 and 160, since the open one is skipped before it adds its
        // width.
        int left = 0;
        for (QMdiSubWindow* frame : area->subWindowList(QMdiArea::CreationOrder)) {
            if (!frame->isMinimized()) continue;
            // Frame positions are relative to the viewport, so its height less the frame's own
            // puts the bottom edges together: 600 less 30 gives y = 570.
            frame->move(left, area->viewport()->height() - frame->height());
            left += frame->width();
        }
    });
    // Walks the creation order backwards, so the newest window is minimised first and the oldest
    // last. The list is a copy, which the changes of activation on the way do not disturb.
    on(TMenuItem::WindowMinimize, [this]() {
        const auto frames = FWindow.Area()->subWindowList(QMdiArea::CreationOrder);
        for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame)
            (*frame)->showMinimized();
    });
    on(TMenuItem::ShowAllTools, [this]() { FWindow.ShowAllTools(); });
    on(TMenuItem::DefaultToolPositions, [this]() { FWindow.ResetToolPositions(); });
    // The five window toggles get their check marks here and their handlers one by one below. A
    // window can be shown or hidden by other means than its item, so the marks are read from the
    // real visibility each time the Window menu opens.
    for (TMenuItem item : {TMenuItem::ToolWindow, TMenuItem::ColourWindow, TMenuItem::BrushWindow,
                           TMenuItem::PreviewWindow, TMenuItem::LayerWindow})
        add(FMenus[3], item)->setCheckable(true);
    // Connected to triggered rather than toggled: the setChecked in the aboutToShow handler must
    // only update the mark and not show or hide the window. The window may not exist, hence the
    // null test, which the other toggles repeat.
    connect(Action(TMenuItem::ToolWindow), &QAction::triggered, this, [this](bool shown) {
        if (TToolPalette* palette = FWindow.ToolPalette()) palette->setVisible(shown);
    });
    connect(FMenus[3], &QMenu::aboutToShow, this, [this]() {
        TToolPalette* palette = FWindow.ToolPalette();
        Action(TMenuItem::ToolWindow)->setChecked(palette != nullptr && palette->isVisible());
    });
    connect(Action(TMenuItem::LayerWindow), &QAction::triggered, this, [this](bool shown) {
        if (TLayerWindow* layers = FWindow.LayerWindow()) layers->setVisible(shown);
    });
    connect(Action(TMenuItem::ColourWindow), &QAction::triggered, this, [this](bool shown) {
        if (TColourWindow* colours = FWindow.ColourWindow()) colours->setVisible(shown);
    });
    connect(FMenus[3], &QMenu::aboutToShow, this, [this]() {
        TColourWindow* colours = FWindow.ColourWindow();
        Action(TMenuItem::ColourWindow)->setChecked(colours != nullptr && colours->isVisible());
    });
    connect(FMenus[3], &QMenu::aboutToShow, this, [this]() {
        TLayerWindow* layers = FWindow.LayerWindow();
        Action(TMenuItem::LayerWindow)->setChecked(layers != nullptr && layers->isVisible());
    });
    connect(Action(TMenuItem::PreviewWindow), &QAction::triggered, this, [this](bool shown) {
        if (TPreviewWindow* preview = FWindow.PreviewWindow()) preview->setVisible(shown);
    });
    connect(Action(TMenuItem::BrushWindow), &QAction::triggered, this, [this](bool shown) {
        if (TBrushWindow* brushes = FWindow.BrushWindow()) brushes->setVisible(shown);
    });
    connect(FMenus[3], &QMenu::aboutToShow, this, [this]() {
        TBrushWindow* brushes = FWindow.BrushWindow();
        Action(TMenuItem::BrushWindow)->setChecked(brushes != nullptr && brushes->isVisible());
    });
    // The selection window has no item of the menu table: it follows the
    // window toggles, with its own caption and check mark.
    QAction* selectionToggle = FMenus[3]->addAction(QString());
    // Since this action is not in FActions, applyState and Retitle pass it by. It therefore stays
    // enabled and needs its own caption handler and visibility check below.
    selectionToggle->setCheckable(true);
    connect(selectionToggle, &QAction::triggered, this, [this](bool shown) {
        if (TSelectionWindow* selections = FWindow.SelectionWindow()) selections->setVisible(shown);
    });
    // Captures the pointer by value, as the lambda is called now and again from the language
    // signal after the constructor has returned.
    auto retitleSelectionToggle = [selectionToggle]() {
        selectionToggle->setText(QString::fromStdString(Text(TTextId::MenuSelectionWindow)));
    };
    retitleSelectionToggle();
    // The action itself is the context object, so this connection disappears with the action and
    // the lambda cannot run on a deleted one.
    connect(&FWindow.Notices(), &TProgramNotices::LanguageChanged, selectionToggle,
            retitleSelectionToggle);
    // Also sets the mark of the preview window, whose toggle above has no aboutToShow handler of
    // its own.
    connect(FMenus[3], &QMenu::aboutToShow, selectionToggle, [this, selectionToggle]() {
        TPreviewWindow* preview = FWindow.PreviewWindow();
        Action(TMenuItem::PreviewWindow)->setChecked(preview != nullptr && preview->isVisible());
        TSelectionWindow* selections = FWindow.SelectionWindow();
        selectionToggle->setChecked(selections != nullptr && selections->isVisible());
    });

    // Network
    on(TMenuItem::NetHomepage, [files]() { files().OpenWebPage(0); });
    on(TMenuItem::NetUpload, [files]() { files().OpenWebPage(1); });
    on(TMenuItem::NetClient, [this]() { FWindow.ShowNetworkWindows(); });
    on(TMenuItem::NetFinish, [this]() { FWindow.CloseSharedCanvases(); });

    // Help
    on(TMenuItem::QuickHelp, [this]() { ShowQuickHelp(&FWindow.Frame()); });
    // Exclusive, so choosing the language already in use leaves its mark set instead of clearing
    // it. The marks are set again from the current text language in applyState.
    FLanguages = new QActionGroup(this);
    FLanguages->setExclusive(true);
    QAction* japanese =
        on(TMenuItem::Japanese, [this]() { FWindow.SetLanguage(TLanguage::Japanese); });
    QAction* english =
        on(TMenuItem::English, [this]() { FWindow.SetLanguage(TLanguage::English); });
    for (QAction* language : {japanese, english}) {
        language->setCheckable(true);
        FLanguages->addAction(language);
    }

    // A menu being opened shows the exact state of the active canvas.
    for (QMenu* menu : FMenus) {
        // The menu is captured by value, as the loop variable ends with each turn. The window list
        // is rebuilt only for menu 3, the one that shows it.
        connect(menu, &QMenu::aboutToShow, this, [this, menu]() {
            // Passing true includes an open stroke, so while a menu is down its items tell
            // precisely what is allowed.
            applyState(CurrentState(true));
            if (menu == FMenus[3]) fillWindowList();
        });
        // Takes the open stroke out of the state again. Without this an item disabled for a stroke
        // would keep its shortcut dead after the menu closed, until some other refresh came.
        connect(menu, &QMenu::aboutToHide, this, [this]() { UpdateItems(); });
    }
    // Activating another canvas changes what is allowed, and shortcuts obey the enabled state even
    // while no menu is open.
    connect(FWindow.Area(), &QMdiArea::subWindowActivated, this, [this]() { UpdateItems(); });
    // The empty area of the frame is the viewport's own surface, so double clicks there arrive at
    // the viewport and not at the QMdiArea; eventFilter picks them up.
    FWindow.Area()->viewport()->installEventFilter(this);
    // The regular refresh catches changes that send no notice of their own to the menu, such as a
    // replay ending or memory use growing.
    connect(&FWindow.Notices(), &TProgramNotices::SlowRefresh, this, [this]() {
        UpdateItems();
        RefreshStatus();
    });
    connect(&FWindow.Notices(), &TProgramNotices::LanguageChanged, this, [this]() {
        Retitle();
        RefreshStatus();
    });

    // The label starts empty and is filled by the first RefreshStatus, which comes from a notice
    // or a picture command.
    FStatus = new QLabel(&FWindow.Frame());
    FWindow.StatusBar()->addPermanentWidget(FStatus);
    // Must follow the last add(): Retitle and UpdateItems walk the whole of FActions and would
    // follow an unset pointer for an item not yet added.
    Retitle();
    UpdateItems();
}

TMainMenu::~TMainMenu() = default;

// Turns a left double click on the bare frame into File Open. Events it does not use go on to the
// base class, so the viewport behaves as before.
bool TMainMenu::eventFilter(QObject* watched, QEvent* event) {
    QWidget* empty = FWindow.Area()->viewport();
    if (watched == empty && event->type() == QEvent::MouseButtonDblClick) {
        const auto* click = static_cast<QMouseEvent*>(event);
        // A click a canvas window passed on (its frame's border) is not one
        // on the empty frame.
        if (click->button() == Qt::LeftButton &&
            empty->childAt(click->position().toPoint()) == nullptr) {
            // The File menu's own command, so its rules (enabled or not) hold.
            QAction* open = Action(TMenuItem::FileOpen);
            // The click counts as handled even when the item is disabled and nothing opens.
            if (open->isEnabled()) open->trigger();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Puts one item into a menu, with its separator, and records its action in FActions. It must run
// once for each item, since Action() and the loops over the table rely on that entry. It sets no
// caption; Retitle does.
QAction* TMainMenu::add(QMenu* menu, TMenuItem item) {
    if (info(item).FSeparatorBefore) menu->addSeparator();
    QAction* action = nullptr;
    // The commands the window had before its menus keep their one action, so
    // their shortcuts stay single.
    switch (item) {
        case TMenuItem::FileSave:
            action = FWindow.SaveAction();
            break;
        case TMenuItem::Undo:
            action = FWindow.UndoAction();
            break;
        case TMenuItem::ZoomIn:
            action = FWindow.ZoomInAction();
            break;
        case TMenuItem::ZoomOut:
            action = FWindow.ZoomOutAction();
            break;
        default:
            // Owned by the menu and deleted with it. The borrowed actions above are only listed in
            // the menu and keep the owner the host gave them.
            action = new QAction(menu);
            break;
    }
    menu->addAction(action);
    FActions[static_cast<int>(item)] = action;
    return action;
}

// Takes the snapshot that MenuItemEnabled judges. Pass true when a menu is about to be seen and
// false for the refreshes in between; the two differ only in whether an open stroke is reported.
TMenuState TMainMenu::CurrentState(bool showing) const {
    TMenuState state;
    // Filled in before the early return below, because the item that ends sharing must work
    // without an active picture.
    state.FAnyNetworked = FWindow.AnyCanvasNetworked();
    TCanvasWindow* canvas = FWindow.ActiveCanvas();
    if (canvas == nullptr || !canvas->State().HasPicture()) {
        // An empty canvas window counts as a canvas, so it can be closed or arranged. The picture
        // flags keep their initial values, as there is no document to read them from.
        state.FCanvas = canvas != nullptr;
        return state;
    }
    const TCanvasState& picture = canvas->State();
    state.FCanvas = true;
    state.FReplaying = picture.Replaying();
    state.FNetworked = picture.Networked();
    state.FNoExport = picture.Document().FNoExport;
    // The layers are reached only after HasPicture has held.
    const TLayerStack& layers = *picture.Document().FLayers;
    // Undo is kept per layer, so the item can change when another layer becomes active although
    // the picture has not changed.
    state.FCanUndo = layers.CanUndo(layers.Active());
    // Between openings a stroke being drawn leaves the items live: their
    // commands refuse by themselves while it is open, and the state would
    // flicker with every stroke.
    if (showing) state.FStrokeOpen = picture.LocalStrokeOpen();
    return state;
}

// The one place that writes the enabled state of the whole table. A borrowed action changes with
// it wherever else it is shown, and a disabled action also ignores its shortcut.
void TMainMenu::applyState(const TMenuState& state) {
    for (int item = 0; item < MenuItemCount; ++item)
        FActions[item]->setEnabled(MenuItemEnabled(static_cast<TMenuItem>(item), state));
    Action(TMenuItem::EventWait)->setChecked(FWindow.EventWait());
    const bool english = TextLanguage() == TLanguage::English;
    // Both marks come from the language in force and not from the last click, so a change made
    // elsewhere shows here too.
    Action(TMenuItem::Japanese)->setChecked(!english);
    Action(TMenuItem::English)->setChecked(english);
}

void TMainMenu::UpdateItems() {
    applyState(CurrentState(false));
}

// The narrow form of UpdateItems for when only the undo steps changed: it sets one action rather
// than the whole table, by the same rule.
void TMainMenu::RefreshUndo() {
    Action(TMenuItem::Undo)->setEnabled(MenuItemEnabled(TMenuItem::Undo, CurrentState(false)));
}

// Rewrites the texts in place and keeps the actions, so shortcuts, handlers and check marks
// survive a change of language.
void TMainMenu::Retitle() {
    const TLanguage language = TextLanguage();
    for (int menu = 0; menu < 6; ++menu)
        FMenus[menu]->setTitle(QString::fromStdString(Text(kMenuTitles[menu], language)));
    for (int item = 0; item < MenuItemCount; ++item) {
        const auto which = static_cast<TMenuItem>(item);
        FActions[item]->setText(QString::fromStdString(MenuItemCaption(which, language)));
        const QString hint = QString::fromStdString(MenuItemHint(which, language));
        FActions[item]->setStatusTip(hint);
    }
    // Needed for the language marks, which must move along with the texts.
    applyState(CurrentState(false));
}

// Rebuilds the numbered list of canvas windows at the foot of the Window menu. FWindowList holds
// what the last call added, the separator included, so old entries go first and repeated openings
// do not pile them up.
void TMainMenu::fillWindowList() {
    for (QAction* listed : FWindowList) {
        FMenus[3]->removeAction(listed);
        delete listed;
    }
    FWindowList.clear();
    QMdiArea* area = FWindow.Area();
    const auto frames = area->subWindowList(QMdiArea::CreationOrder);
    // Leaves before the separator is added, so that a menu without canvas windows does not end in
    // a stray line.
    if (frames.isEmpty()) return;
    FWindowList.append(FMenus[3]->addSeparator());
    int number = 1;
    for (QMdiSubWindow* frame : frames) {
        // The ampersand makes the digit the entry's key: a third window titled Sketch reads "&3
        // Sketch" and answers to 3. The title is put in last, so a title that itself contains %1
        // is not taken for a place to fill.
        QAction* entry =
            FMenus[3]->addAction(QStringLiteral("&%1 %2").arg(number++).arg(frame->windowTitle()));
        entry->setCheckable(true);
        entry->setChecked(frame == area->activeSubWindow());
        // Holds the frame by pointer, which is why the entries are made afresh at each opening and
        // not kept in step with windows that come and go.
        connect(entry, &QAction::triggered, this,
                [area, frame]() { area->setActiveSubWindow(frame); });
        FWindowList.append(entry);
    }
}

// Shows the memory use of the active picture, with layer and undo memory apart; without a picture
// the label is emptied so that figures of a closed one do not linger.
void TMainMenu::RefreshStatus() {
    TCanvasWindow* canvas = FWindow.ActiveCanvas();
    if (canvas == nullptr || !canvas->State().HasPicture()) {
        FStatus->clear();
        return;
    }
    const TDocument& document = canvas->State().Document();
    FStatus->setText(QString::fromStdString(
        MemoryCaptionText(document.MemoryUsage()) + "   " +
        LayerMemoryText(document.FLayers->LayerMemory(), document.FLayers->UndoMemory())));
}

QString TMainMenu::StatusText() const {
    return FStatus->text();
}

// ---- The picture commands ----

namespace {

// The active canvas when it may take a whole-picture command now.
TCanvasWindow* commandCanvas(TMenuHost& window) {
    // Applies the conditions of ownPicture to the live state. The enabled items are not enough,
    // because UpdateItems leaves an open stroke out: a shortcut pressed in the middle of a stroke
    // arrives here and is turned away.
    TCanvasWindow* canvas = window.ActiveCanvas();
    if (canvas == nullptr || !canvas->State().HasPicture()) return nullptr;
    const TCanvasState& state = canvas->State();
    if (state.Replaying() || state.Networked() || state.LocalStrokeOpen()) return nullptr;
    return canvas;
}

}  // namespace

// The common end of the picture commands, called only after a change was made. Pass fit when the
// change can alter the picture's outline, so that RepaintWindow runs before the repaint; a change
// of colours or a flip does without it.
void TMainMenu::refreshCanvas(TCanvasWindow* canvas, bool fit) {
    if (fit) canvas->State().RepaintWindow();
    canvas->RepaintAll();
    canvas->CaptionChanged();
    RefreshStatus();
    UpdateItems();
}

void TMainMenu::PaperColour() {
    TCanvasWindow* canvas = commandCanvas(FWindow);
    if (canvas == nullptr) return;
    // The paper takes the colour chosen for the brush (in the colour window
    // or picked from the picture).
    const uint32_t colour = FWindow.Brush().FColor & 0xFFFFFF;
    // The mask above keeps the low 24 bits, so 0xFF3366CC becomes 0x3366CC. When SetPaperColor
    // returns false nothing is repainted.
    if (canvas->State().SetPaperColor(colour)) refreshCanvas(canvas, false);
}

void TMainMenu::PaperResize() {
    TCanvasWindow* canvas = commandCanvas(FWindow);
    if (canvas == nullptr) return;
    const TDocument& document = canvas->State().Document();
    // Start as the present size and are overwritten by the dialog. The document's size is also
    // passed separately, so the dialog has both the current values and the places for its answers.
    int width = document.Width();
    int height = document.Height();
    int anchor = 0;
    const QString name = QString::fromStdString(document.FName);
    if (!AskCanvasSize(&FWindow.Frame(), document.Width(), document.Height(), width, height, anchor,
                       name))
        return;
    // Reached only when the dialog was accepted. The window is fitted again because the picture's
    // size may differ.
    if (canvas->State().ResizeCanvas(width, height, anchor)) refreshCanvas(canvas, true);
}

// Follows the same steps as PaperResize but resamples the picture to the new size, so there is no
// anchor to ask for.
void TMainMenu::PaperResolution() {
    TCanvasWindow* canvas = commandCanvas(FWindow);
    if (canvas == nullptr) return;
    const TDocument& document = canvas->State().Document();
    int width = document.Width();
    int height = document.Height();
    const QString name = QString::fromStdString(document.FName);
    if (!AskResolution(&FWindow.Frame(), document.Width(), document.Height(), width, height, name))
        return;
    if (canvas->State().ResampleCanvas(width, height)) refreshCanvas(canvas, true);
}

// Runs one of the six whole-picture changes. The canvas is tested before the wait cursor is set,
// so a refused command leaves the cursor alone.
void TMainMenu::Transform(TMenuItem item) {
    TCanvasWindow* canvas = commandCanvas(FWindow);
    if (canvas == nullptr) return;
    TCanvasState& state = canvas->State();
    // Override cursors stack up, so this must be matched by the restore below; a return added
    // between the two would leave the wait cursor on.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    bool done = false;
    bool fit = false;
    switch (item) {
        case TMenuItem::FlipVertical:
            done = state.FlipCanvasVertical();
            break;
        case TMenuItem::FlipHorizontal:
            done = state.FlipCanvasHorizontal();
            break;
        case TMenuItem::NegaPosi:
            done = state.NegateCanvas();
            break;
        case TMenuItem::Rotate180:
            done = state.RotateCanvas180();
            fit = true;
            break;
        // One call serves both quarter turns, with true for the right. A quarter turn swaps the
        // sides, 480 by 320 becoming 320 by 480, so the window must be fitted again.
        case TMenuItem::RotateRight:
        case TMenuItem::RotateLeft:
            done = state.RotateCanvas(item == TMenuItem::RotateRight);
            fit = true;
            break;
        default:
            break;
    }
    // The undo steps were taken of the picture before the change: undoing
    // one now would paste it back where it no longer belongs.
    if (done) state.ForgetUndo();
    // Restored whether or not the change was made, and ahead of the repaint.
    QGuiApplication::restoreOverrideCursor();
    if (done) refreshCanvas(canvas, fit);
}
