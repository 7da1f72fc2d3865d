/*
 * Looks up the program's fixed interface texts by id in a two-language table that is built on the
 * first call and then kept, so returned references stay valid.
 */
#include "app/AppTexts.h"

#include <array>

namespace {

struct TAppTextPair {
    std::string FJapanese;
    std::string FEnglish;
};

// The entries are matched to TAppTextId by position alone, so a new text needs the same place here
// as in the enum.
const std::array<TAppTextPair, static_cast<size_t>(TAppTextId::Count)>& table() {
    static const std::array<TAppTextPair, static_cast<size_t>(TAppTextId::Count)> texts = {{
        {"Quillora1.1", "Quillora1.1"},
        {"OK", "OK"},
        {"はい", "Yes"},
        {"いいえ", "No"},
        {"ディスプレイが見つかりません。Quillora はウィンドウを表示できません。"
         "(DISPLAY または WAYLAND_DISPLAY を設定してください)",
         "No display found: Quillora cannot show its windows "
         "(set DISPLAY or WAYLAND_DISPLAY)."},
        {"Quillora は既に起動しています。", "Quillora is running already."},
        {"この形式のファイルはまだ開けません。", "This kind of file cannot be opened yet."},
    }};
    return texts;
}

}  // namespace

const std::string& AppText(TAppTextId id, TLanguage language) {
    const TAppTextPair& pair = table()[static_cast<size_t>(id)];
    // A language other than English gets the Japanese text.
    return language == TLanguage::English ? pair.FEnglish : pair.FJapanese;
}

const std::string& AppText(TAppTextId id) {
    return AppText(id, TextLanguage());
}
