// The first launch's notice in a Wayland session promises only what the
// session gives at that moment: history once its switch is on, screenshots
// where the desktop's portal takes them.
#include <string>

#include <gtest/gtest.h>

#include "App/WaylandSessionNotice.h"

namespace {

TEST(WaylandSessionNoticeTest, PromisesHistoryOnlyWithItsSwitchOnAndScreenshotsOnlyWhereThePortalTakesThem)
{
    struct Case {
        bool historyOn;
        const char* said;
    };
    for (const auto& [historyOn, said] :
         {Case{false, "クリップボード履歴は、設定の「クリップボード」をオンにすると記録を始めます。"},
          Case{true, "クリップボード履歴は、どのアプリのコピーも記録します。"}}) {
        SCOPED_TRACE(historyOn);
        const std::string text = WaylandSessionNotice::message(historyOn);
        EXPECT_NE(text.find(said), std::string::npos) << text;
        EXPECT_EQ(text.find("クリップボード履歴はそのまま使えます"), std::string::npos) << text;
        EXPECT_EQ(text.find("ドックとクリップボード履歴"), std::string::npos) << text;
        EXPECT_NE(text.find("デスクトップのポータルが対応していれば"), std::string::npos) << text;
        EXPECT_EQ(text.find("スクリーンショットとカラーピッカーは、デスクトップのポータルを通して動きます"),
                  std::string::npos)
            << text;
    }
}

}  // namespace
