#include "document/Texts.h"

#include <array>
#include <cstddef>
#include <string>

namespace {

struct TTextRow {
    TTextId id;
    const char* japanese;
    const char* english;
    // English for the count 1, where it reads differently from other counts.
    const char* englishOne = nullptr;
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
    {TTextId::NetBadCanvas, "<キャンバス情報が不正の為 切断>",
     "<Disconnected: invalid canvas settings>"},
    {TTextId::NetServerClosed, "<サーバ切断>", "<Server closed>"},
    {TTextId::MsgServerDown, "サーバが落ちたので切断します。",
     "The server went down; disconnecting."},
    {TTextId::NetConnecting, "<サーバに接続 ({address}) >",
     "<Connecting to the server ({address}) >"},
    {TTextId::NetCannotConnect, "<接続出来ません>", "<Cannot connect>"},
    {TTextId::NetServerRecognised, "<サーバ認識>", "<Server found>"},
    {TTextId::NetWrongVersion, "<異バージョンの為 切断>", "<Disconnected: different version>"},
    {TTextId::NetRoomFull, "<満席の為 切断>", "<Disconnected: the room is full>"},
    {TTextId::NetPasswordFailed, "<パスワード認証失敗 切断>", "<Disconnected: wrong password>"},
    {TTextId::NetCanvasInfo, "<キャンバス情報取得>", "<Canvas information received>"},
    {TTextId::NetLayerCount, "<レイヤ枚数: {count}[枚/人]>", "<{count} layers per member>",
     "<{count} layer per member>"},
    {TTextId::NetConnected, "<接続完了>", "<Connected>"},
    {TTextId::NetLeft, "<{name} が退室 : 現在{count}人>", "<{name} has left : now {count} members>",
     "<{name} has left : now {count} member>"},
    {TTextId::NetJoined, "{name}({address}) が入場。現在{count}人。",
     "{name}({address}) has joined. Now {count} members.",
     "{name}({address}) has joined. Now {count} member."},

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

constexpr size_t languageCount = 2;

// Each text in both languages, in its general form and in the form for the
// count 1 (the same where a language does not tell them apart).
struct TTextTable {
    std::array<std::array<std::string, textCount>, languageCount> general;
    std::array<std::array<std::string, textCount>, languageCount> one;
    TTextTable() {
        const size_t japanese = static_cast<size_t>(TLanguage::Japanese);
        const size_t english = static_cast<size_t>(TLanguage::English);
        for (size_t i = 0; i < textCount; ++i) {
            general[japanese][i] = one[japanese][i] = textRows[i].japanese;
            general[english][i] = textRows[i].english;
            one[english][i] =
                textRows[i].englishOne != nullptr ? textRows[i].englishOne : textRows[i].english;
        }
    }
};

const TTextTable& table() {
    static const TTextTable instance;
    return instance;
}

TLanguage currentLanguage = TLanguage::Japanese;

const std::string& emptyText() {
    static const std::string empty;
    return empty;
}

size_t languageIndex(TLanguage language) {
    return language == TLanguage::English ? static_cast<size_t>(TLanguage::English)
                                          : static_cast<size_t>(TLanguage::Japanese);
}

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

const TTextValue* valueNamed(std::string_view name, std::initializer_list<TTextValue> values) {
    for (const TTextValue& value : values) {
        if (value.FName == name) return &value;
    }
    return nullptr;
}

}  // namespace

void SetTextLanguage(TLanguage language) {
    currentLanguage = language;
}

TLanguage TextLanguage() {
    return currentLanguage;
}

const std::string& Text(TTextId id) {
    return Text(id, currentLanguage);
}

const std::string& Text(TTextId id, TLanguage language) {
    const size_t index = static_cast<size_t>(id);
    if (index >= textCount) return emptyText();
    return table().general[languageIndex(language)][index];
}

const std::string& CountedText(TTextId id, int64_t count, TLanguage language) {
    const size_t index = static_cast<size_t>(id);
    if (index >= textCount) return emptyText();
    const TTextTable& texts = table();
    return count == 1 ? texts.one[languageIndex(language)][index]
                      : texts.general[languageIndex(language)][index];
}

TTextValue::TTextValue(std::string_view name, std::string_view text) : FName(name), FText(text) {}

TTextValue::TTextValue(std::string_view name, int64_t number)
    : FName(name), FText(std::to_string(number)), FIsNumber(true), FNumber(number) {}

std::string FillPlaceholders(std::string_view pattern, std::initializer_list<TTextValue> values) {
    std::string out;
    out.reserve(pattern.size());
    size_t at = 0;
    while (at < pattern.size()) {
        const size_t open = pattern.find('{', at);
        if (open == std::string_view::npos) break;
        size_t close = open + 1;
        while (close < pattern.size() && isNameCharacter(pattern[close])) ++close;
        const bool isPlaceholder =
            close < pattern.size() && pattern[close] == '}' && close > open + 1;
        const TTextValue* value =
            isPlaceholder ? valueNamed(pattern.substr(open + 1, close - open - 1), values)
                          : nullptr;
        if (value == nullptr) {
            // Not ours to fill: the brace stays and the search goes on after it.
            out.append(pattern, at, open + 1 - at);
            at = open + 1;
            continue;
        }
        out.append(pattern, at, open - at);
        out += value->FText;
        at = close + 1;
    }
    out.append(pattern, at, std::string_view::npos);
    return out;
}

std::string FormatText(TTextId id, std::initializer_list<TTextValue> values) {
    return FormatText(id, currentLanguage, values);
}

std::string FormatText(TTextId id, TLanguage language, std::initializer_list<TTextValue> values) {
    const TTextValue* count = valueNamed("count", values);
    const std::string& pattern = count != nullptr && count->FIsNumber
                                     ? CountedText(id, count->FNumber, language)
                                     : Text(id, language);
    return FillPlaceholders(pattern, values);
}
