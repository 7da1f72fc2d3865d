#include "document/Texts.h"

#include <array>
#include <cstddef>

namespace {

struct TTextRow {
    TTextId id;
    const char* japanese;
    const char* english;
};

// One row per text; the rows follow the order of TTextId (checked below).
constexpr TTextRow textRows[] = {
    {TTextId::MsgFileNotFound, "ファイルが見つかりません！", "File not found!"},
    {TTextId::MsgUnknownFormat, "未知の形式です！", "Unknown file format!"},
    {TTextId::MsgNoEventExport,
     "以降、イベントデータがエクスポート出来なくなりますが、宜しいですか？",
     "From now on the event data of this picture can no longer be exported. Continue?"},
    {TTextId::MsgClipboardNotBitmap, "クリップボードのデータはビットマップ形式ではありません。",
     "The clipboard does not hold a bitmap."},
    {TTextId::TextReplayFinished, "インポートファイル再生終了",
     "Replay of the imported file finished"},
    {TTextId::TextReplayStopped, "再生を停止しました", "Replay stopped"},
    {TTextId::TextReplaying, "インポートファイル再生中", "Replaying the imported file"},
    {TTextId::TextMemoryLabel, "レイヤ/ 使用メモリ ", "Layers / memory used "},
    {TTextId::MsgConfirmExit, "アプリケーションを終了しますか？", "Quit the application?"},
    {TTextId::MsgImageSaved, "画像を保存しました", "The image has been saved"},
    {TTextId::MsgEventsExported, "イベントファイルのエクスポートをしました。",
     "The event file has been exported."},
    {TTextId::MsgDangerousData, "危険なデータなのでインポートを中止します！",
     "The data is unsafe, so the import has been cancelled!"},
    {TTextId::MsgCaptured, "アクティブな画面をキャプチャしました",
     "The active picture has been captured"},
    {TTextId::MsgConfirmClose, "本当に閉じますか？", "Do you really want to close it?"},

    {TTextId::CaptionWarning, "警告", "Warning"},
    {TTextId::MsgEventPartBroken, "イベントデータ部が壊れています。イベントデータ出力は無効です。",
     "The event data part is broken. Event data export is disabled."},
    {TTextId::MsgNotDisplaySurface, "表示用画像ではありません(RiveRizereError)",
     "This is not a display image (RiveRizereError)"},
    {TTextId::MsgRecovered, "前回異常終了しましたので、ファイルを復帰します。",
     "The program did not end normally last time, so the picture is being recovered."},

    {TTextId::MsgCanvasTooLarge,
     "キャンバスの大きさが範囲外です（1～5000ピクセル）。処理を中止します。",
     "The canvas size is out of range (1 to 5000 pixels on each side). The operation has been "
     "cancelled."},
    {TTextId::MsgFileBroken, "ファイルが壊れています。読み込みを中止します。",
     "The file is damaged. Loading has been cancelled."},
    {TTextId::MsgSaveFailed, "ファイルを保存出来ませんでした。元のファイルはそのまま残っています。",
     "The file could not be saved. The previous file has been kept as it was."},
    {TTextId::MsgExportRefused, "この画像のイベントデータはエクスポート出来ません。",
     "The event data of this picture cannot be exported."},

    {TTextId::NetWaiting, "<ゲストの入場を待っています>", "<Waiting for guests>"},
    {TTextId::NetPortBusy, "<ポートを開けません>", "<Cannot open the port>"},
    {TTextId::NetBadCanvas, "<キャンバス情報が不正の為 切断>", "<Disconnected: invalid canvas settings>"},
    {TTextId::NetServerClosed, "<サーバ切断>", "<Server closed>"},
    {TTextId::MsgServerDown, "サーバが落ちたので切断します。", "The server went down; disconnecting."},
    {TTextId::NetConnectingPrefix, "<サーバに接続 (", "<Connecting to the server ("},
    {TTextId::NetConnectingSuffix, ") >", ") >"},
    {TTextId::NetCannotConnect, "<接続出来ません>", "<Cannot connect>"},
    {TTextId::NetServerRecognised, "<サーバ認識>", "<Server found>"},
    {TTextId::NetWrongVersion, "<異バージョンの為 切断>", "<Disconnected: different version>"},
    {TTextId::NetRoomFull, "<満席の為 切断>", "<Disconnected: the room is full>"},
    {TTextId::NetPasswordFailed, "<パスワード認証失敗 切断>", "<Disconnected: wrong password>"},
    {TTextId::NetCanvasInfo, "<キャンバス情報取得>", "<Canvas information received>"},
    {TTextId::NetLayerCountPrefix, "<レイヤ枚数: ", "<Layers: "},
    {TTextId::NetLayerCountSuffix, "[枚/人]>", "[per member]>"},
    {TTextId::NetConnected, "<接続完了>", "<Connected>"},
    {TTextId::NetLeftPrefix, "<", "<"},
    {TTextId::NetLeftMiddle, " が退室 : 現在", " has left : now "},
    {TTextId::NetLeftSuffix, "人>", " members>"},
    {TTextId::NetJoinedMiddle, " が入場。現在", " has joined. Now "},
    {TTextId::NetJoinedSuffix, "人。", " members."},

    {TTextId::ChatWindowCaption, "チャットウィンドウ", "Chat window"},
    {TTextId::ChatLabelMessage, "メッセージ", "Message"},
    {TTextId::NetWindowCaption, "ネットワークウィンドウ", "Network window"},
};

constexpr size_t textCount = static_cast<size_t>(TTextId::Count);
static_assert(sizeof(textRows) / sizeof(textRows[0]) == textCount, "one row per text");

constexpr bool rowsInOrder() {
    for (size_t i = 0; i < textCount; ++i) {
        if (static_cast<size_t>(textRows[i].id) != i) return false;
    }
    return true;
}
static_assert(rowsInOrder(), "rows follow the order of TTextId");

struct TTextTable {
    std::array<std::array<std::string, textCount>, 2> texts;
    TTextTable() {
        for (size_t i = 0; i < textCount; ++i) {
            texts[0][i] = textRows[i].japanese;
            texts[1][i] = textRows[i].english;
        }
    }
};

const TTextTable& table() {
    static const TTextTable instance;
    return instance;
}

int currentLanguage = 0;

const std::string& emptyText() {
    static const std::string empty;
    return empty;
}

}  // namespace

void SetTextLanguage(int language) {
    currentLanguage = language == 1 ? 1 : 0;
}

int TextLanguage() {
    return currentLanguage;
}

const std::string& Text(TTextId id) {
    return Text(id, currentLanguage);
}

const std::string& Text(TTextId id, int language) {
    const size_t index = static_cast<size_t>(id);
    if (index >= textCount) return emptyText();
    return table().texts[language == 1 ? 1 : 0][index];
}
