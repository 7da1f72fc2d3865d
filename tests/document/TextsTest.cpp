#include <gtest/gtest.h>

#include "document/Texts.h"

TEST(TextsTest, EveryTextExistsInBothLanguages) {
    for (int i = 0; i < static_cast<int>(TTextId::Count); ++i) {
        const auto id = static_cast<TTextId>(i);
        EXPECT_FALSE(Text(id, 0).empty()) << i;
        EXPECT_FALSE(Text(id, 1).empty()) << i;
    }
}

TEST(TextsTest, LanguageSwitch) {
    SetTextLanguage(0);
    EXPECT_EQ(Text(TTextId::MsgDangerousData), "危険なデータなのでインポートを中止します！");
    EXPECT_EQ(Text(TTextId::MsgEventPartBroken),
              "イベントデータ部が壊れています。イベントデータ出力は無効です。");
    EXPECT_EQ(Text(TTextId::NetRoomFull), "<満席の為 切断>");
    SetTextLanguage(1);
    EXPECT_EQ(TextLanguage(), 1);
    EXPECT_EQ(Text(TTextId::ChatLabelMessage), "Message");
    EXPECT_EQ(Text(TTextId::ChatLabelMessage, 0), "メッセージ");
    SetTextLanguage(7);  // anything else is Japanese
    EXPECT_EQ(TextLanguage(), 0);
    EXPECT_EQ(Text(TTextId::MsgFileNotFound), "ファイルが見つかりません！");
    EXPECT_EQ(Text(TTextId::Count), "");
}
