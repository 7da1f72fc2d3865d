#pragma once
// The user-facing texts that the core itself needs (document, files, replay,
// network notices and chat), in both languages of the program: 0 Japanese,
// 1 English. The front end's full text table switches the language for the
// windows; the core reads its texts here at the moment it shows them, so a
// language switch takes effect at their next use.
#include <string>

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

    // Network notices shown in the chat window's message list.
    NetWaiting,            // host standby notice
    NetPortBusy,           // the port cannot be opened
    NetBadCanvas,          // the host's canvas settings are out of range
    NetServerClosed,       // the host closed the shared picture
    MsgServerDown,         // a guest lost its connection to the host
    NetConnectingPrefix,  // "<サーバに接続 (" + address + NetConnectingSuffix
    NetConnectingSuffix,
    NetCannotConnect,
    NetServerRecognised,
    NetWrongVersion,
    NetRoomFull,
    NetPasswordFailed,
    NetCanvasInfo,
    NetLayerCountPrefix,  // + layers per member + NetLayerCountSuffix
    NetLayerCountSuffix,
    NetConnected,
    NetLeftPrefix,  // "<" + name + NetLeftMiddle + count + NetLeftSuffix
    NetLeftMiddle,
    NetLeftSuffix,
    NetJoinedMiddle,  // name + "(" + address + ")" + NetJoinedMiddle + count + NetJoinedSuffix
    NetJoinedSuffix,

    // Chat and network windows.
    ChatWindowCaption,
    ChatLabelMessage,
    NetWindowCaption,

    Count
};

// 0 Japanese, 1 English; any other value is taken as 0.
void SetTextLanguage(int language);
int TextLanguage();

// The text in the current language.
const std::string& Text(TTextId id);
// The text in a given language (0 or 1; any other value reads as 0).
const std::string& Text(TTextId id, int language);
