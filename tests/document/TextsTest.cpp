#include <gtest/gtest.h>

#include "document/Texts.h"

namespace {

constexpr TLanguage japanese = TLanguage::Japanese;
constexpr TLanguage english = TLanguage::English;

TEST(TextsTest, EveryTextExistsInBothLanguages) {
    for (int i = 0; i < static_cast<int>(TTextId::Count); ++i) {
        const auto id = static_cast<TTextId>(i);
        for (TLanguage language : {japanese, english}) {
            EXPECT_FALSE(Text(id, language).empty()) << i;
            EXPECT_FALSE(CountedText(id, 1, language).empty()) << i;
        }
    }
    EXPECT_EQ(Text(TTextId::Count, english), "");
    EXPECT_EQ(CountedText(TTextId::Count, 1, english), "");
    EXPECT_EQ(FormatText(TTextId::Count, english, {{"count", 1}}), "");
}

TEST(TextsTest, LanguageSwitch) {
    SetTextLanguage(japanese);
    EXPECT_EQ(Text(TTextId::MsgDangerousData), "危険なデータなのでインポートを中止します！");
    EXPECT_EQ(Text(TTextId::MsgEventPartBroken),
              "イベントデータ部が壊れています。イベントデータ出力は無効です。");
    EXPECT_EQ(Text(TTextId::NetRoomFull), "<満席の為 切断>");
    EXPECT_EQ(FormatText(TTextId::NetLeft, {{"name", "B"}, {"count", 1}}), "<B が退室 : 現在1人>");
    SetTextLanguage(english);
    EXPECT_EQ(TextLanguage(), english);
    EXPECT_EQ(Text(TTextId::ChatLabelMessage), "Message");
    EXPECT_EQ(Text(TTextId::ChatLabelMessage, japanese), "メッセージ");
    EXPECT_EQ(FormatText(TTextId::NetLeft, {{"name", "B"}, {"count", 1}}),
              "<B has left : now 1 member>");
    SetTextLanguage(LanguageFromSetting(7));  // anything else is Japanese
    EXPECT_EQ(TextLanguage(), japanese);
    EXPECT_EQ(Text(TTextId::MsgFileNotFound), "ファイルが見つかりません！");
}

// The stored setting keeps its numbers: 0 Japanese, 1 English.
TEST(TextsTest, LanguageSettingValues) {
    EXPECT_EQ(LanguageSetting(japanese), 0);
    EXPECT_EQ(LanguageSetting(english), 1);
    struct TCase {
        int setting;
        TLanguage language;
    };
    for (const TCase& c : {TCase{0, japanese}, TCase{1, english}, TCase{2, japanese},
                           TCase{-1, japanese}, TCase{7, japanese}})
        EXPECT_EQ(LanguageFromSetting(c.setting), c.language) << c.setting;
    for (TLanguage language : {japanese, english})
        EXPECT_EQ(LanguageFromSetting(LanguageSetting(language)), language);
}

// The notices that carry a name, an address or a number. The Japanese ones
// read exactly as they always have; the English ones are whole sentences
// with the number in the singular or the plural.
struct TNoticeCase {
    TLanguage language;
    TTextId id;
    const char* name;
    const char* address;
    int64_t count;
    const char* expected;
};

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
        EXPECT_EQ(FormatText(c.id, c.language,
                             {{"name", c.name}, {"address", c.address}, {"count", c.count}}),
                  c.expected)
            << c.expected;
    }
}

TEST(TextsTest, CountGivenAsTextTakesTheGeneralForm) {
    EXPECT_EQ(FormatText(TTextId::NetLeft, english, {{"name", "B"}, {"count", "1"}}),
              "<B has left : now 1 members>");
    EXPECT_EQ(CountedText(TTextId::NetLeft, 1, japanese), Text(TTextId::NetLeft, japanese));
}

struct TFillCase {
    const char* pattern;
    const char* a;
    const char* b;
    const char* expected;
};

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
    EXPECT_EQ(FillPlaceholders("{n} {m}", {{"n", -3}, {"m", int64_t{1} << 40}}),
              "-3 1099511627776");
}

}  // namespace
