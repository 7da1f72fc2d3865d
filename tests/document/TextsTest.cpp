/*
 * Compares the program's texts with tables of expected strings in Japanese and English: plain
 * lookup by id, the form chosen for a count, the filling of named placeholders, the stored
 * language number and the quick help lines. The table tests walk their rows and stream the row's
 * text or number into the failure message, so a failure tells which row it came from. Most lookups
 * name their language. Only LanguageSwitch relies on the current language, which is shared by the
 * whole program; it sets that language before it looks anything up and leaves it at Japanese.
 */
#include <gtest/gtest.h>

#include "document/Texts.h"

namespace {

constexpr TLanguage japanese = TLanguage::Japanese;
constexpr TLanguage english = TLanguage::English;

// Walks the ids as numbers from 0 up to Count, so Count has to remain the last enumerator and the
// values before it have to run without gaps. An id added without a text in one of the languages
// fails here with its number.
TEST(TextsTest, EveryTextExistsInBothLanguages) {
    for (int i = 0; i < static_cast<int>(TTextId::Count); ++i) {
        const auto id = static_cast<TTextId>(i);
        for (TLanguage language : {japanese, english}) {
            EXPECT_FALSE(Text(id, language).empty()) << i;
            // A count of 1 asks for the singular form. Texts that have no such form must still
            // give something, so the lookup has to fall back to the general text.
            EXPECT_FALSE(CountedText(id, 1, language).empty()) << i;
        }
    }
    // Count is one past the last text. All three functions answer it with an empty string, even
    // when values are handed over to be filled in.
    EXPECT_EQ(Text(TTextId::Count, english), "");
    EXPECT_EQ(CountedText(TTextId::Count, 1, english), "");
    EXPECT_EQ(FormatText(TTextId::Count, english, {{"count", 1}}), "");
}

TEST(TextsTest, LanguageSwitch) {
    // Set explicitly, so the result does not depend on which tests ran before.
    SetTextLanguage(japanese);
    EXPECT_EQ(Text(TTextId::MsgDangerousData), "危険なデータなのでインポートを中止します！");
    EXPECT_EQ(Text(TTextId::MsgEventPartBroken),
              "イベントデータ部が壊れています。イベントデータ出力は無効です。");
    EXPECT_EQ(Text(TTextId::NetRoomFull), "<満席の為 切断>");
    // Without a language argument FormatText follows the current language, just as Text does; the
    // same call gives the English sentence further down.
    EXPECT_EQ(FormatText(TTextId::NetLeft, {{"name", "B"}, {"count", 1}}), "<B が退室 : 現在1人>");
    SetTextLanguage(english);
    EXPECT_EQ(TextLanguage(), english);
    EXPECT_EQ(Text(TTextId::ChatLabelMessage), "Message");
    // A language given in the call applies to that call alone: the next lookup, which names none,
    // is in English again.
    EXPECT_EQ(Text(TTextId::ChatLabelMessage, japanese), "メッセージ");
    EXPECT_EQ(FormatText(TTextId::NetLeft, {{"name", "B"}, {"count", 1}}),
              "<B has left : now 1 member>");
    // 7 is not a stored value, so the conversion yields Japanese and the switch leaves English.
    SetTextLanguage(LanguageFromSetting(7));  // anything else is Japanese
    EXPECT_EQ(TextLanguage(), japanese);
    EXPECT_EQ(Text(TTextId::MsgFileNotFound), "ファイルが見つかりません！");
}

// The stored setting keeps its numbers: 0 Japanese, 1 English.
TEST(TextsTest, LanguageSettingValues) {
    // These numbers are kept in users' settings. Reordering the enumerators must not change them,
    // or a stored choice would come back as the other language.
    EXPECT_EQ(LanguageSetting(japanese), 0);
    EXPECT_EQ(LanguageSetting(english), 1);
    struct TCase {
        int setting;
        TLanguage language;
    };
    // Besides the two valid numbers this tries one just above the range, one below it and one far
    // outside; all three give Japanese rather than an error.
    for (const TCase& c : {TCase{0, japanese}, TCase{1, english}, TCase{2, japanese},
                           TCase{-1, japanese}, TCase{7, japanese}})
        EXPECT_EQ(LanguageFromSetting(c.setting), c.language) << c.setting;
    // Writing a language and reading it back must give the same one, whatever numbers are used.
    for (TLanguage language : {japanese, english})
        EXPECT_EQ(LanguageFromSetting(LanguageSetting(language)), language);
}

// The notices that carry a name, an address or a number. The Japanese ones
// read exactly as they always have; the English ones are whole sentences
// with the number in the singular or the plural.
struct TNoticeCase {
    TLanguage language;
    TTextId id;
    // Each row passes all three values to FormatText, whether its text uses them or not; those it
    // has no use for are empty or 0. A value without a matching placeholder is ignored, as the
    // rows for the full room show.
    const char* name;
    const char* address;
    // Has to stay a number: the singular is chosen from a numeric count, and the same digits
    // passed as text would give the plural.
    int64_t count;
    const char* expected;
};

// The English rows with 0, 1, 3 and 11 fix the rule for the number: only exactly 1 takes the
// singular. 0 gives "0 members", and 11 gives "11 members" although it ends in 1. The Japanese
// rows keep one wording for each count.
const TNoticeCase noticeCases[] = {
    {japanese, TTextId::NetConnecting, "", "192.168.1.10", 0, "<サーバに接続 (192.168.1.10) >"},
    {english, TTextId::NetConnecting, "", "192.168.1.10", 0,
     "<Connecting to the server (192.168.1.10) >"},

    {japanese, TTextId::NetLeft, "B", "", 1, "<B が退室 : 現在1人>"},
    {japanese, TTextId::NetLeft, "太郎", "", 3, "<太郎 が退室 : 現在3人>"},
    {english, TTextId::NetLeft, "B", "", 1, "<B has left : now 1 member>"},
    {english, TTextId::NetLeft, "B", "", 3, "<B has left : now 3 members>"},
    {english, TTextId::NetLeft, "B", "", 0, "<B has left : now 0 members>"},
    {english, TTextId::NetLeft, "B", "", 11, "<B has left : now 11 members>"},

    {japanese, TTextId::NetJoined, "B", "192.168.1.20", 2, "B(192.168.1.20) が入場。現在2人。"},
    {english, TTextId::NetJoined, "B", "192.168.1.20", 2,
     "B(192.168.1.20) has joined. Now 2 members."},
    {english, TTextId::NetJoined, "B", "192.168.1.20", 1,
     "B(192.168.1.20) has joined. Now 1 member."},

    {japanese, TTextId::NetLayerCount, "", "", 1, "<レイヤ枚数: 1[枚/人]>"},
    {japanese, TTextId::NetLayerCount, "", "", 2, "<レイヤ枚数: 2[枚/人]>"},
    {english, TTextId::NetLayerCount, "", "", 1, "<1 layer per member>"},
    {english, TTextId::NetLayerCount, "", "", 4, "<4 layers per member>"},

    // A name is put in as it stands, even when it looks like a placeholder.
    {english, TTextId::NetLeft, "{count}", "", 2, "<{count} has left : now 2 members>"},
    {japanese, TTextId::NetJoined, "{address}", "10.0.0.1", 2,
     "{address}(10.0.0.1) が入場。現在2人。"},

    // Texts without placeholders come out as they are.
    {japanese, TTextId::NetRoomFull, "B", "", 1, "<満席の為 切断>"},
    {english, TTextId::NetRoomFull, "B", "", 1, "<Disconnected: the room is full>"},
};

TEST(TextsTest, NoticesWithValues) {
    for (const TNoticeCase& c : noticeCases) {
        // The values are matched by name, so the order of the pairs does not have to follow the
        // order of the placeholders in a text, which can differ between languages.
        EXPECT_EQ(FormatText(c.id, c.language,
                             {{"name", c.name}, {"address", c.address}, {"count", c.count}}),
                  c.expected)
            << c.expected;
    }
}

// The text "1" is filled in like a name and does not select the singular, hence "1 members".
// Callers that want the right form must pass a number.
TEST(TextsTest, CountGivenAsTextTakesTheGeneralForm) {
    EXPECT_EQ(FormatText(TTextId::NetLeft, english, {{"name", "B"}, {"count", "1"}}),
              "<B has left : now 1 members>");
    // This text has one form in Japanese, so a count of 1 gives the same pattern as the plain
    // lookup, with its placeholders still unfilled.
    EXPECT_EQ(CountedText(TTextId::NetLeft, 1, japanese), Text(TTextId::NetLeft, japanese));
}

// Each pattern is filled with exactly two values, named a and b; other names in a pattern are
// unknown on purpose.
struct TFillCase {
    const char* pattern;
    const char* a;
    const char* b;
    const char* expected;
};

// A placeholder is a known name directly between braces, and everything else is copied as it
// stands: unknown names, empty braces, names with spaces, an unclosed brace, other letter case. In
// "{{a}}" only the inner part matches, so the outer braces remain and the result is "{1}". Filled
// values are not searched again: "{a}" with the value "{b}" gives "{b}", not "x". Without that, a
// user's name could pull in other values.
const TFillCase fillCases[] = {
    {"{a} and {b}", "1", "x", "1 and x"},
    {"{a}{a}-{b}", "ab", "", "abab-"},
    {"no placeholder", "1", "2", "no placeholder"},
    {"", "1", "2", ""},
    {"{missing} and {a}", "1", "2", "{missing} and 1"},
    {"{} { a } {a", "1", "2", "{} { a } {a"},
    {"a} }{b}", "1", "2", "a} }2"},
    {"{{a}}", "1", "2", "{1}"},
    {"{a}", "{b}", "x", "{b}"},
    {"{A}{a_1}", "1", "2", "{A}{a_1}"},
    {"<{a}人>", "太郎", "", "<太郎人>"},
};

TEST(TextsTest, FillPlaceholders) {
    for (const TFillCase& c : fillCases)
        EXPECT_EQ(FillPlaceholders(c.pattern, {{"a", c.a}, {"b", c.b}}), c.expected) << c.pattern;
    // Numbers are written in plain decimal with their sign and without grouping. 1 shifted left by
    // 40 is 1099511627776, which does not fit into 32 bits, so a narrower conversion on the way
    // would show here.
    EXPECT_EQ(FillPlaceholders("{n} {m}", {{"n", -3}, {"m", int64_t{1} << 40}}),
              "-3 1099511627776");
}

}  // namespace

// The window texts in Japanese, exactly as the program has always shown
// them: messages and labels, the main window's and the layer window's
// menus, and the other windows' captions, labels and hints.
struct TFixedText {
    TTextId id;
    // Has the same name as the language constant above: row.japanese is the expected text,
    // japanese alone is the language.
    const char* japanese;
};

// The comparison is byte for byte. Half-width katakana, the spaces at the end of some labels (two
// after the maximum width), ampersands, tabs and full-width brackets all belong to the expected
// text, so an editor that trims or normalises strings would break rows.
const TFixedText fixedJapanese[] = {
    {TTextId::MsgFileNotFound, "ファイルが見つかりません！"},
    {TTextId::MsgUnknownFormat, "未知の形式です！"},
    {TTextId::MsgNoEventExport,
     "以降、イベントデータがエクスポート出来なくなりますが、宜しいですか？"},
    {TTextId::MsgClipboardNotBitmap, "クリップボードのデータはビットマップ形式ではありません。"},
    {TTextId::TextReplayFinished, "インポートファイル再生終了"},
    {TTextId::TextReplayStopped, "再生を停止しました"},
    {TTextId::TextReplaying, "インポートファイル再生中"},
    {TTextId::TextMemoryLabel, "レイヤ/ 使用メモリ "},
    {TTextId::MsgConfirmExit, "アプリケーションを終了しますか？"},
    {TTextId::MsgImageSaved, "画像を保存しました"},
    {TTextId::MsgEventsExported, "イベントファイルのエクスポートをしました。"},
    {TTextId::MsgDangerousData, "危険なデータなのでインポートを中止します！"},
    {TTextId::MsgCaptured, "アクティブな画面をキャプチャしました"},
    {TTextId::TextSizeTitle, "サイズ変更"},
    {TTextId::TextResolutionTitle, "解像度変更"},
    {TTextId::TextSettingSaved, "「設定を保存しました」"},
    {TTextId::MsgConfirmDeleteLayer, "アンドゥ出来ませんが、宜しいですか？"},
    {TTextId::MsgConfirmClose, "本当に閉じますか？"},
    {TTextId::TextPressureSizeOn, "筆圧サイズON"},
    {TTextId::TextPressureSizeOff, "筆圧サイズOFF"},
    {TTextId::TextPressureAlphaOn, "筆圧透明度ON"},
    {TTextId::TextPressureAlphaOff, "筆圧透明度OFF"},
    {TTextId::TextSmoothEdgeOn, "縁を滑らかにする"},
    {TTextId::TextSmoothEdgeOff, "縁を滑らかにしない"},
    {TTextId::TextMinSize, "最小サイズ "},
    {TTextId::TextMaxWidth, "最大筆幅  "},
    {TTextId::TextEffect, "効果 "},
    {TTextId::TextEnvironment, "環境影響 "},
    {TTextId::TextSoakSpeed, "浸透速度 "},
    {TTextId::TextPressureCorrection, "筆圧補正 "},
    {TTextId::TextBrushPen, "『鉛筆/ペン』"},
    {TTextId::TextBrushWatercolour, "『水彩風』"},
    {TTextId::TextBrushOldBlur, "『旧ぼかし』"},
    {TTextId::TextBrushNewBlur, "『新ぼかし』"},
    {TTextId::TextBrushEraser, "『消しゴム』"},
    {TTextId::TextBrushInfo, "筆情報 : "},

    {TTextId::MenuFile, "ﾌｧｲﾙ(&F)"},
    {TTextId::MenuFileNew, "新規作成(&N)..."},
    {TTextId::MenuFileOpen, "開く(&O)..."},
    {TTextId::MenuFileClose, "閉じる(&C)"},
    {TTextId::MenuFileSave, "保存(&S)"},
    {TTextId::MenuFileSaveAs, "名前を付けて保存(&A)..."},
    {TTextId::MenuFileSaveCopy, "複製の保存(&Y)..."},
    {TTextId::MenuEventImport, "イベントファイルのインポート(&I)..."},
    {TTextId::MenuEventExport, "イベントファイルのエクスポート(&E)..."},
    {TTextId::MenuPreferences, "環境設定(&P)..."},
    {TTextId::MenuFileExit, "終了(&X)"},
    {TTextId::MenuEdit, "編集(&E)"},
    {TTextId::MenuUndo, "取り消し(&Z)"},
    {TTextId::MenuPaperResize, "用紙サイズ変更..."},
    {TTextId::MenuPaperResolution, "用紙解像度変更..."},
    {TTextId::MenuPaperColour, "現在の選択色を用紙色に設定(&P)"},
    {TTextId::MenuPaste, "クリップボードから貼り付け(&V)"},
    {TTextId::MenuViewFlipVertical, "表示部分の上下反転"},
    {TTextId::MenuViewFlipHorizontal, "表示部分の左右反転"},
    {TTextId::MenuViewRotate180, "表示部分の180度回転"},
    {TTextId::MenuViewNegaPosi, "表示部分のネガポジ反転"},
    {TTextId::MenuRotateRight, "画像の右回転"},
    {TTextId::MenuRotateLeft, "画像の左回転"},
    {TTextId::MenuShow, "表示(&V)"},
    {TTextId::MenuZoomIn, "拡大表示\tCtrl+\"+\""},
    {TTextId::MenuZoomOut, "縮小表示\tCtrl+\"-\""},
    {TTextId::MenuEventWait, "イベント再生にウェイトを掛ける"},
    {TTextId::MenuEventStop, "イベント再生の停止"},
    {TTextId::MenuCopy, "表示画面のコピー（クリップボードへ）"},
    {TTextId::MenuCaptureSave, "デフォルトパスに年月日番号でBITMAP保存"},
    {TTextId::MenuWindow, "ｳｨﾝﾄﾞｳ(&W)"},
    {TTextId::MenuWindowCascade, "重ねて表示(&C)"},
    {TTextId::MenuWindowTile, "並べて表示(&C)"},
    {TTextId::MenuWindowArrange, "ｱｲｺﾝの整列(&A)"},
    {TTextId::MenuWindowMinimize, "すべてをｱｲｺﾝ(&M)"},
    {TTextId::MenuShowAllTools, "全てのツールを表示"},
    {TTextId::MenuDefaultToolPositions, "ツール位置の初期化"},
    {TTextId::MenuToolWindow, "ツールボックス表示"},
    {TTextId::MenuColourWindow, "カラーパレット表示"},
    {TTextId::MenuBrushWindow, "ブラシツール表示"},
    {TTextId::MenuPreviewWindow, "プレビュー表示"},
    {TTextId::MenuLayerWindow, "レイヤーウィンドウ表示"},
    {TTextId::MenuNetwork, "ﾈｯﾄﾜｰｸ(&N)"},
    {TTextId::MenuNetHomepage, "QuilloraのWebPageをブラウザで開く"},
    {TTextId::MenuNetUpload, "画像イベントデータのアップロードをブラウザで行う"},
    {TTextId::MenuNetClient, "ネットワークウィンドウ表示 (&N)..."},
    {TTextId::MenuNetFinish, "ネットワークの終了 (&E)"},
    {TTextId::MenuHelp, "ﾍﾙﾌﾟ(&H)"},
    {TTextId::MenuQuickHelp, "簡易ヘルプウィンドウ表示(&H)..."},

    {TTextId::ChatWindowCaption, "チャットウィンドウ"},
    {TTextId::NetWindowCaption, "ネットワークウィンドウ"},
    {TTextId::NetTabStandby, "サーバ待機"},
    {TTextId::NetTabClient, "クライアント接続"},
    {TTextId::NetTabSettings, "ネットワーク設定"},
    {TTextId::ChatLabelMessage, "メッセージ"},
    {TTextId::NetLabelWidth, "幅"},
    {TTextId::NetLabelHeight, "高さ"},
    {TTextId::NetLabelPort, "ポート番号"},
    {TTextId::NetButtonStandby, "待機"},
    {TTextId::NetLabelAddress, "接続先IP"},
    {TTextId::NetLabelMaxMembers, "最大人数"},
    {TTextId::NetLabelLayers, "レイヤ数"},
    {TTextId::NetLabelUser, "ユーザ名"},
    {TTextId::NetLabelPassword, "パスワード"},
    {TTextId::NewPictureCaption, "新規作成"},
    {TTextId::NewPictureLabelWidth, "幅"},
    {TTextId::NewPictureLabelHeight, "高さ"},
    {TTextId::ColourWindowCaption, "カラーパレット"},
    {TTextId::ColourStockHint,
     "良く使う色を保存出来ます。左クリックで取り出し、右クリックで現在の色をストック出来ます。"},
    {TTextId::LayerWindowCaption, "レイヤー管理ウィンドウ"},
    {TTextId::PreviewWindowCaption, "プレビュー表示"},
    {TTextId::QuickHelpCaption, "簡易ヘルプウィンドウ"},
    {TTextId::PreferencesCaption, "環境設定"},
    {TTextId::PreferencesLabelJpeg, "JPEG保存品質"},
    {TTextId::ResolutionLabelWidth, "新規幅"},
    {TTextId::ResolutionLabelHeight, "新規高さ"},
    {TTextId::ResolutionKeepAspect, "画像の縦横比の固定"},
    {TTextId::ResolutionCaution, "(注) 主に、画像の縮小に使ってください。"},
    {TTextId::CanvasSizeLabelWidth, "幅"},
    {TTextId::CanvasSizeLabelHeight, "高さ"},
    {TTextId::CanvasSizeAnchorTopLeft, "左上寄せ"},
    {TTextId::CanvasSizeAnchorTop, "上寄せ"},
    {TTextId::CanvasSizeAnchorTopRight, "右上寄せ"},
    {TTextId::CanvasSizeAnchorLeft, "左寄せ"},
    {TTextId::CanvasSizeAnchorCentre, "中央"},
    {TTextId::CanvasSizeAnchorRight, "右寄せ"},
    {TTextId::CanvasSizeAnchorBottomLeft, "左下寄せ"},
    {TTextId::CanvasSizeAnchorBottom, "下寄せ"},
    {TTextId::CanvasSizeAnchorBottomRight, "右下寄せ"},
    {TTextId::QuickHelpTabShortcuts, "ショートカット"},

    {TTextId::LayerMenu, "レイヤー"},
    {TTextId::LayerMenuNewMultiply, "新規作成 (乗算レイヤ / 標準)"},
    {TTextId::LayerMenuNewAdd, "新規作成 (加算レイヤ)"},
    {TTextId::LayerMenuNewSubtract, "新規作成 (減算レイヤ)"},
    {TTextId::LayerMenuDelete, "アクティブレイヤの削除"},
    {TTextId::LayerMenuEdit, "編集"},
    {TTextId::LayerMenuCombineVisible, "表示部分の統合"},
    {TTextId::LayerMenuDuplicate, "アクティブレイヤの複製"},
    {TTextId::LayerMenuCombineLower, "下のレイヤに統合"},
    {TTextId::LayerMenuFilter, "フィルタ"},
    {TTextId::LayerMenuUpsideDown, "アクティブレイヤの上下反転"},
    {TTextId::LayerMenuMirror, "アクティブレイヤの左右反転"},
    {TTextId::LayerMenuNegaPosi, "アクティブレイヤのネガポジ反転"},
    {TTextId::LayerMenuRotate180, "アクティブレイヤの180度回転"},
};

TEST(TextsTest, WindowTextsReadExactlyInJapaneseAndHaveEnglish) {
    for (const TFixedText& row : fixedJapanese) {
        EXPECT_EQ(Text(row.id, japanese), row.japanese) << static_cast<int>(row.id);
        // For most rows the English text only has to exist, so its wording can change without
        // touching this table; the few that are fixed are compared below.
        EXPECT_FALSE(Text(row.id, english).empty()) << static_cast<int>(row.id);
    }
    // The English texts that are fixed, and the menu keys (Ctrl and "+" or
    // "-" after a tab) in both languages.
    EXPECT_EQ(Text(TTextId::ChatLabelMessage, english), "Message");
    EXPECT_EQ(Text(TTextId::ColourStockHint, english),
              "You can stock colors. Click to get, RightClick to stock brush color.");
    EXPECT_EQ(Text(TTextId::MenuZoomIn, english), "Zoom In\tCtrl+\"+\"");
    EXPECT_EQ(Text(TTextId::MenuZoomOut, english), "Zoom Out\tCtrl+\"-\"");
    // The two language choices name themselves, whatever the language.
    for (TTextId id : {TTextId::MenuJapanese, TTextId::MenuEnglish})
        EXPECT_EQ(Text(id, japanese), Text(id, english));
}

TEST(TextsTest, QuickHelpLines) {
    // The array takes its size from QuickHelpLineCount. Too many rows do not compile, but missing
    // ones become null pointers, which cannot be compared with a string, so raising the count
    // means adding rows here and in the table of keys.
    const char* const japaneseLines[QuickHelpLineCount] = {
        "[Ctrl][+] / [F5] 『ズームイン』",
        "[Ctrl][-] / [F6] 『ズームアウト』",
        "[SPACE][Ctrl][クリック] 『ズームイン』",
        "[SPACE][Ctrl][Alt][クリック] 『ズームアウト』",
        "",
        "[Ctrl][Alt][+] 『ズームイン（ウィンドウサイズ自動変更）』",
        "[Ctrl][Alt][-] 『ズームアウト（ウィンドウサイズ自動変更）』",
        "[Ctrl][Z] 『アンドゥ （各レイヤに対して最大８回）』",
        "",
        "[Delete] 『アクティブレイヤを無色化する』",
        "[Insert] 『アクティブレイヤを描画色で塗りつぶす』",
        "",
        "[SPACE][ドラッグ] 『表示画面のスクロール』",
        "[Alt][ドラッグ] 『表示画面の一時的な回転 ([Alt]で戻る)』",
        "[Ctrl][Alt][ドラッグ] 『横移動で、ペンサイズを変更』",
        "[右クリック] 又は [Shift]『スポイト：カーソル位置の色を、描画色に取り込む』",
        "[Ctrl+スポイト] 『アクティブレイヤの色を取り込む』",
        "",
        "[Tab]  『ツールウィンドウの表示・非表示切り替え』",
        "[A] 『描画ツール・ペンに切り替え』",
        "[S] 『描画ツール・水彩に切り替え』",
        "[D] 『描画ツール・水滴に切り替え』",
        "[F] 『描画ツール・消しゴムに切り替え』",
        "[E] 『描画ツールの、ひとつ左の設定にする』",
        "[R] 『描画ツールの、ひとつ右の設定にする』",
        "[ぼかし筆にダブルクリックで切りかえ] 『旧ぼかし筆に』",
        "",
        "[Ctrl+レイヤ可視/不可視ボタンのクリック] 可視/不可視状態の全体反転』",
    };
    // The English lines begin with the same keys (nullptr: our own words).
    const char* const englishKeys[QuickHelpLineCount] = {
        "[Ctrl][+] / [F5]  ",
        "[Ctrl][-] / [F6]  ",
        "[SPACE][Ctrl][Click] ",
        "[SPACE][Ctrl][Alt][Click] ",
        "",
        "[Ctrl][Alt][+] ",
        "[Ctrl][Alt][-] ",
        "[Ctrl][Z] ",
        "",
        "[Delete] ",
        "[Insert] ",
        "",
        "[SPACE][Drag] ",
        "[Alt][Drag] ",
        "[Ctrl][Alt][Drag] ",
        "[Right click] or [Shift] ",
        "[Ctrl+Spoit] ",
        "",
        "[Tab] ",
        "[A] ",
        "[S] ",
        "[D] ",
        "[F] ",
        "[E] ",
        "[R] ",
        nullptr,
        "",
        nullptr,
    };
    const std::vector<std::string>& inJapanese = QuickHelpLines(japanese);
    const std::vector<std::string>& inEnglish = QuickHelpLines(english);
    // Both sizes are asserted before the loop, which indexes the two lists up to
    // QuickHelpLineCount.
    ASSERT_EQ(inJapanese.size(), static_cast<size_t>(QuickHelpLineCount));
    ASSERT_EQ(inEnglish.size(), static_cast<size_t>(QuickHelpLineCount));
    for (int line = 0; line < QuickHelpLineCount; ++line) {
        // The messages number the lines from 1, while the index starts at 0.
        EXPECT_EQ(inJapanese[line], japaneseLines[line]) << line + 1;
        const std::string& text = inEnglish[line];
        // An empty line separates groups, and both languages must have theirs at the same places.
        // It has no keys or quotes, so the remaining checks are skipped.
        if (inJapanese[line].empty()) {
            EXPECT_EQ(text, "") << line + 1;
            continue;
        }
        // Keys, then the description in double quotes.
        const std::string keys = englishKeys[line] != nullptr ? englishKeys[line] : "";
        // Compares only the beginning of the line. For "[A] " these are its first four characters;
        // a line shorter than its keys counts as different. Where the table holds a null pointer,
        // keys is empty and this check holds for any text.
        EXPECT_EQ(text.compare(0, keys.size(), keys), 0) << line + 1 << ": " << text;
        const size_t open = text.find('"');
        // Has to stop the test: npos is the largest value, so the next check would accept it, and
        // in the one after it npos + 2 wraps round to 1.
        ASSERT_NE(open, std::string::npos) << line + 1;
        // The first quote must not lie within the keys; it may follow them directly.
        EXPECT_GE(open, keys.size()) << line + 1;
        EXPECT_GT(text.size(), open + 2) << line + 1;
        // Nothing may follow the closing quote, not even a space.
        EXPECT_EQ(text.back(), '"') << line + 1;
    }
}
