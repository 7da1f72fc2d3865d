#pragma once
// The user-facing texts that the core itself needs (document, files, replay,
// network notices and chat), in both languages of the program. The front
// end's full text table switches the language for the windows; the core reads
// its texts here at the moment it shows them, so a language switch takes
// effect at their next use.
//
// A text that carries a name or a number is one whole sentence with
// placeholders ("<{name} has left : now {count} members>"), filled by
// FormatText, so that each language orders its sentence its own way. Where a
// language words the sentence differently by the number (English "1 member",
// "3 members"), the text has a form for each, chosen by the value named
// "count".
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// The languages of the program, by the number its language setting stores.
enum class TLanguage { Japanese = 0, English = 1 };

// The number the setting stores for a language.
constexpr int LanguageSetting(TLanguage language) {
    return static_cast<int>(language);
}
// The language a stored setting names: 1 English, any other value Japanese.
constexpr TLanguage LanguageFromSetting(int setting) {
    return setting == LanguageSetting(TLanguage::English) ? TLanguage::English
                                                          : TLanguage::Japanese;
}

enum class TTextId {
    // Program-wide message texts.
    MsgFileNotFound,        // "ファイルが見つかりません！"
    MsgUnknownFormat,       // "未知の形式です！"
    MsgNoEventExport,       // confirmation before bringing in outside pixels
    MsgClipboardNotBitmap,  // clipboard holds no bitmap
    TextReplayFinished,     // caption part after a replay ended
    TextReplayStopped,      // caption part after a replay was stopped
    TextReplaying,          // caption part while replaying
    TextMemoryLabel,        // layer window memory figure prefix
    MsgConfirmExit,
    MsgImageSaved,
    MsgEventsExported,
    MsgDangerousData,  // an event file refused by validation
    MsgCaptured,
    MsgConfirmClose,

    // Document file and surfaces.
    CaptionWarning,        // caption of the unknown-format warning box
    MsgEventPartBroken,    // the embedded history of a document is broken
    MsgNotDisplaySurface,  // a surface without a drawing context
    MsgRecovered,          // crash-recovery file found at start-up

    // Outcomes the core reports that have no text of their own in the
    // program's table; ours, in both languages.
    MsgCanvasTooLarge,  // a record or a replay scale asks for a canvas over 5000 pixels
    MsgFileBroken,      // a document file whose lengths or sizes do not fit its bytes
    MsgSaveFailed,      // a file could not be written; the old file is kept
    MsgExportRefused,   // the document's history does not describe its picture
    MsgOutOfMemory,     // a record could not be applied for want of memory

    // Network notices shown in the chat window's message list.
    NetWaiting,       // host standby notice
    NetPortBusy,      // the port cannot be opened
    NetBadCanvas,     // the host's canvas settings are out of range
    NetServerClosed,  // the host closed the shared picture
    MsgServerDown,    // a guest lost its connection to the host
    NetConnecting,    // {address}: the host being joined
    NetCannotConnect,
    NetServerRecognised,
    NetWrongVersion,
    NetRoomFull,
    NetPasswordFailed,
    NetCanvasInfo,
    NetLayerCount,  // {count}: layers per member
    NetConnected,
    NetLeft,            // {name} has left; {count}: the members now
    NetDroppedStalled,  // {name} was disconnected for not taking its data; {count}
    NetJoined,          // {name} at {address} has joined; {count}: the members now
    NetDroppedBroken,   // host: {name} was disconnected for sending data that is no record
    NetDroppedFlood,    // host: {name} was disconnected for sending past its allowance; {count}
    NetDroppedFull,     // host: {name}'s records would pass the picture's log limit; {count}
    NetPictureFull,     // the shared picture reached its log limit ({size}); it takes no more
    NetBrokenData,      // guest: {name}'s data is no record; nothing more of it is applied
    NetForeignLayer,    // {name} changed a layer outside its own block; left out
    NetCatchingUp,      // a newcomer receives the picture drawn before it arrived
    NetCaughtUp,        // ... and has applied it

    // Chat and network windows.
    ChatWindowCaption,
    ChatLabelMessage,
    NetWindowCaption,

    // Canvas-size and resolution dialogs, brush window and layer window.
    TextSizeTitle,          // the canvas-size dialog's caption starts with it
    TextResolutionTitle,    // the resolution dialog's caption starts with it
    TextSettingSaved,       // brush window: a preset was stored
    MsgConfirmDeleteLayer,  // layer window: a step that cannot be undone
    TextPressureSizeOn,     // brush window switches and labels
    TextPressureSizeOff,
    TextPressureAlphaOn,
    TextPressureAlphaOff,
    TextSmoothEdgeOn,
    TextSmoothEdgeOff,
    TextMinSize,  // label prefixes, followed by the value
    TextMaxWidth,
    TextEffect,
    TextEnvironment,
    TextSoakSpeed,
    TextPressureCorrection,
    TextBrushPen,  // brush kind names in the brush window's caption
    TextBrushWatercolour,
    TextBrushOldBlur,
    TextBrushNewBlur,
    TextBrushEraser,
    TextBrushInfo,  // the brush window's caption prefix

    // The main window's menus.
    MenuFile,
    MenuFileNew,
    MenuFileOpen,
    MenuFileClose,
    MenuFileSave,
    MenuFileSaveAs,
    MenuFileSaveCopy,
    MenuEventImport,
    MenuEventExport,
    MenuPreferences,
    MenuFileExit,
    MenuEdit,
    MenuUndo,
    MenuPaperResize,
    MenuPaperResolution,
    MenuPaperColour,
    MenuPaste,
    MenuViewFlipVertical,
    MenuViewFlipHorizontal,
    MenuViewRotate180,
    MenuViewNegaPosi,
    MenuRotateRight,
    MenuRotateLeft,
    MenuShow,
    MenuZoomIn,  // the caption, a tab, then the keys it names
    MenuZoomOut,
    MenuEventWait,
    MenuEventStop,
    MenuCopy,
    MenuCaptureSave,
    MenuWindow,
    MenuWindowCascade,
    MenuWindowTile,
    MenuWindowArrange,
    MenuWindowMinimize,
    MenuShowAllTools,
    MenuDefaultToolPositions,
    MenuToolWindow,
    MenuColourWindow,
    MenuBrushWindow,
    MenuPreviewWindow,
    MenuLayerWindow,
    MenuNetwork,
    MenuNetHomepage,
    MenuNetUpload,
    MenuNetClient,
    MenuNetFinish,
    MenuHelp,
    MenuQuickHelp,
    MenuJapanese,  // the two language choices, each named in its own language
    MenuEnglish,

    // The other windows' captions, labels, tabs, buttons and hints.
    NetTabStandby,
    NetTabClient,
    NetTabSettings,
    NetLabelWidth,
    NetLabelHeight,
    NetLabelPort,
    NetButtonStandby,
    NetLabelAddress,
    NetLabelMaxMembers,
    NetLabelLayers,
    NetLabelUser,
    NetLabelPassword,
    NewPictureCaption,
    NewPictureLabelWidth,
    NewPictureLabelHeight,
    ColourWindowCaption,
    ColourStockHint,
    LayerWindowCaption,
    PreviewWindowCaption,
    QuickHelpCaption,
    PreferencesCaption,
    PreferencesLabelJpeg,
    ResolutionLabelWidth,
    ResolutionLabelHeight,
    ResolutionKeepAspect,
    ResolutionCaution,
    CanvasSizeLabelWidth,
    CanvasSizeLabelHeight,
    CanvasSizeAnchorTopLeft,  // where the old picture sits on the new canvas
    CanvasSizeAnchorTop,
    CanvasSizeAnchorTopRight,
    CanvasSizeAnchorLeft,
    CanvasSizeAnchorCentre,
    CanvasSizeAnchorRight,
    CanvasSizeAnchorBottomLeft,
    CanvasSizeAnchorBottom,
    CanvasSizeAnchorBottomRight,
    QuickHelpTabShortcuts,

    // The layer window's menu.
    LayerMenu,
    LayerMenuNewMultiply,
    LayerMenuNewAdd,
    LayerMenuNewSubtract,
    LayerMenuDelete,
    LayerMenuEdit,
    LayerMenuCombineVisible,
    LayerMenuDuplicate,
    LayerMenuCombineLower,
    LayerMenuFilter,
    LayerMenuUpsideDown,
    LayerMenuMirror,
    LayerMenuNegaPosi,
    LayerMenuRotate180,

    // The picture size dialogs, the preferences and the replay options.
    NewPictureTabPreset,     // {number}: one of the five remembered sizes
    NewPictureTabClipboard,  // the size of the picture on the clipboard
    UnitPixels,              // the unit after a size in pixels
    UnitPercent,             // the unit after a size in percent
    CanvasSizeAnchorGroup,   // the box of the nine anchor choices
    ResolutionTabPixels,
    ResolutionTabPercent,
    PreferencesBrushOutline,  // the brush outline as the canvas cursor
    PreferencesTabletNote,    // the tablet rectangle cannot take effect here
    ReplayCaption,
    ReplayScaleGroup,
    ReplayPlain,
    ReplayScaled,
    ReplayScaleBox,
    ReplayScaleTimes,  // after the scale list: "times"
    ReplayNoteScaled,  // red notes below the choices
    ReplayNoteAppend,
    ReplayCancel,

    // The layer window's confirmation before a merge and its refusal.
    MsgConfirmCombine,
    MsgCombineRefused,

    // The brush window's hints over its bars.
    BrushHintEffectWatercolour,
    BrushHintEffectBlur,
    BrushHintEnvironment,
    BrushHintSpeed,

    // Files that cannot be read or written, with the reason.
    MsgNotRegularFile,    // a pipe, a socket or a device: never read, never written
    MsgFolderNotFile,     // the name given as a file is a folder
    MsgFileUnreadable,    // the system refused to open the file
    MsgSaveFailedReason,  // {reason}: the system's; no file of the name was there
    MsgSaveFailedKept,    // {reason}: the system's; the previous file is kept

    // The selection window's caption and the Window menu item that shows it.
    SelectionWindowCaption,
    MenuSelectionWindow,

    // The colour window: its swatch's hint, and the colour typed as numbers.
    ColourSwatchHint,
    ColourComponentHint,  // hint of the red, green and blue fields
    ColourHexHint,        // hint of the hexadecimal field
    MsgColourBadComponent,
    MsgColourBadHex,

    // The tool palette: its caption and the hint of each cell.
    ToolPaletteCaption,
    ToolHintBrush,
    ToolHintMove,
    ToolHintEyedropper,
    ToolHintLine,
    ToolHintFillRect,
    ToolHintEraseRect,
    ToolHintFillPolygon,
    ToolHintErasePolygon,
    ToolHintHand,
    ToolHintRotate,
    ToolHintZoomIn,
    ToolHintZoomOut,
    Count
};

void SetTextLanguage(TLanguage language);
TLanguage TextLanguage();

// The text in the current language, or in a given one. A text with forms by
// count reads in its general form (English: the plural).
const std::string& Text(TTextId id);
const std::string& Text(TTextId id, TLanguage language);

// The quick-help window's text, line by line (empty lines included), in
// the current language or in a given one.
inline constexpr int QuickHelpLineCount = 28;
const std::vector<std::string>& QuickHelpLines();
const std::vector<std::string>& QuickHelpLines(TLanguage language);

// The form of a text that goes with a number: English tells 1 from any other
// number; Japanese words every number alike.
const std::string& CountedText(TTextId id, int64_t count, TLanguage language);

// A value for the placeholder {name} of a text: some text, or a number
// written in decimal. The name is not copied; it is a literal at the call.
struct TTextValue {
    TTextValue(std::string_view name, std::string_view text);
    TTextValue(std::string_view name, int64_t number);

    std::string_view FName;
    std::string FText;
    bool FIsNumber = false;
    int64_t FNumber = 0;
};

// Each {name} of the pattern replaced by the value of that name, as it
// stands: a value is never searched for placeholders itself. A placeholder
// without a value, and a brace that opens no placeholder, stay as written.
std::string FillPlaceholders(std::string_view pattern, std::initializer_list<TTextValue> values);

// The text in the current language, or in a given one, with its placeholders
// filled; a text with forms by count takes the form for the number named
// "count".
std::string FormatText(TTextId id, std::initializer_list<TTextValue> values);
std::string FormatText(TTextId id, TLanguage language, std::initializer_list<TTextValue> values);
