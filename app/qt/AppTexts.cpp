/*
 * Looks up window texts in a fixed table of Japanese and English pairs and builds two memory
 * readouts. A lookup turns the text's id into a row and the language into one of its two strings.
 * When no language is given, the core's current one is asked for on each call, so a switch shows
 * at the next lookup.
 */
#include "app/qt/AppTexts.h"

#include <array>

namespace {

struct TAppTextPair {
    std::string FJapanese;
    std::string FEnglish;
};

const std::array<TAppTextPair, static_cast<size_t>(TAppTextId::Count)>& table() {
    // The rows must stand in the order of TAppTextId, since the id is the index. Being static, the
    // array keeps the returned references valid between calls.
    static const std::array<TAppTextPair, static_cast<size_t>(TAppTextId::Count)> texts = {{
        {"Quillora1.1", "Quillora1.1"},
        {"Quillora1.1 - b71", "Quillora1.1 - b71"},
        {"OK", "OK"},
        {"キャンセル", "Cancel"},
        {"はい", "Yes"},
        {"いいえ", "No"},
        {"ディスプレイに接続できないため、Quillora はウィンドウを表示できません。"
         "デスクトップのセッションから起動してください"
         "(DISPLAY または WAYLAND_DISPLAY が動いているディスプレイを指している必要があります)。",
         "No display could be reached, so Quillora cannot show its windows. Start it from a "
         "desktop session (DISPLAY or WAYLAND_DISPLAY must name a running display)."},
        {"Quillora は既に起動しています。", "Quillora is running already."},
        {"接続", "Connect"},
        {"イベントデータを保存しました。", "The event data has been saved."},
    }};
    return texts;
}

}  // namespace

const std::string& AppText(TAppTextId id, TLanguage language) {
    const TAppTextPair& pair = table()[static_cast<size_t>(id)];
    return language == TLanguage::English ? pair.FEnglish : pair.FJapanese;
}

const std::string& AppText(TAppTextId id) {
    return AppText(id, TextLanguage());
}

std::string MemoryCaptionText(int64_t memoryBytes) {
    // Whole kilobytes, rounded down: 1536 bytes show as 1KB.
    return Text(TTextId::TextMemoryLabel) + std::to_string(memoryBytes / 1024) + "KB";
}

std::string LayerMemoryText(int64_t layerBytes, int64_t undoBytes) {
    return "Layer: " + std::to_string(layerBytes / 1024) +
           "[KB] / Undo: " + std::to_string(undoBytes / 1024) + "[KB]";
}
