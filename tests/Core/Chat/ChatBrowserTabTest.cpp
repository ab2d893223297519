/*
 * Checks the ChatBrowserTabs helpers and ChatBrowserToastMessage. The tabs run in the order gpt,
 * claude, gemini, and next or previous return nullopt at the ends. Raw values round-trip and parse
 * only exact spellings. Only claude and gemini need the IME guard. Home URLs are https roots
 * unless an environment variable overrides one, and make gives distinct messages even for equal
 * text.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "Core/Chat/ChatBrowserTab.h"

namespace {

TEST(ChatBrowserTabTest, OrderRawValuesAndPaging)
{
    using ChatBrowserTabs::next;
    using ChatBrowserTabs::previous;
    EXPECT_EQ(next(ChatBrowserTab::gpt), ChatBrowserTab::claude);
    EXPECT_EQ(next(ChatBrowserTab::claude), ChatBrowserTab::gemini);
    EXPECT_EQ(next(ChatBrowserTab::gemini), std::nullopt) << "no wrap-around";
    EXPECT_EQ(previous(ChatBrowserTab::gpt), std::nullopt);
    EXPECT_EQ(previous(ChatBrowserTab::gemini), ChatBrowserTab::claude);

    for (const auto tab : ChatBrowserTabs::allCases) {
        EXPECT_EQ(ChatBrowserTabs::fromRawValue(ChatBrowserTabs::rawValue(tab)), tab);
    }
    // A changed case, an empty string, a trailing space and an unknown name are all rejected, so
    // fromRawValue does no normalizing.
    for (const char* text : {"GPT", "Claude", "", "gemini ", "bard"}) {
        EXPECT_EQ(ChatBrowserTabs::fromRawValue(text), std::nullopt) << text;
    }
    EXPECT_FALSE(ChatBrowserTabs::needsIMEGuard(ChatBrowserTab::gpt));
    EXPECT_TRUE(ChatBrowserTabs::needsIMEGuard(ChatBrowserTab::claude));
    EXPECT_TRUE(ChatBrowserTabs::needsIMEGuard(ChatBrowserTab::gemini));
}

TEST(ChatBrowserTabTest, HomePagesAreHttpsRootsUnlessOverridden)
{
    // Cleared first so a value inherited from the environment cannot replace the built-in home
    // page.
    unsetenv("QUORVELAI_CHAT_URL_CLAUDE");
    for (const auto tab : ChatBrowserTabs::allCases) {
        const auto home = ChatBrowserTabs::url(tab);
        EXPECT_TRUE(home.starts_with("https://")) << home;
        EXPECT_TRUE(home.ends_with("/")) << home;
    }
    setenv("QUORVELAI_CHAT_URL_CLAUDE", "http://127.0.0.1:8123/claude.html", 1);
    EXPECT_EQ(ChatBrowserTabs::url(ChatBrowserTab::claude), "http://127.0.0.1:8123/claude.html");
    // Unset again so later tests see the default URL.
    unsetenv("QUORVELAI_CHAT_URL_CLAUDE");
}

TEST(ChatBrowserToastMessageTest, EveryMessageIsANewOne)
{
    const auto first = ChatBrowserToastMessage::make("クリップボードのドロップに追加しました");
    const auto second = ChatBrowserToastMessage::make("クリップボードのドロップに追加しました");
    // Equality follows each made message, not only its text.
    EXPECT_NE(first, second) << "same text, still two messages";
    EXPECT_EQ(first, first);
}

}  // namespace
