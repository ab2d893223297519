#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// The three chat services, one per tab, in the order of the header's buttons
// and of swipe paging.
enum class ChatBrowserTab {
    gpt,
    claude,
    gemini,
};

namespace ChatBrowserTabs {

inline constexpr std::array<ChatBrowserTab, 3> allCases = {ChatBrowserTab::gpt, ChatBrowserTab::claude,
                                                           ChatBrowserTab::gemini};

// "gpt", "claude", "gemini": the raw value, also the tab's id.
std::string_view rawValue(ChatBrowserTab tab);
// Exactly the three raw values (case-sensitive); nothing for any other text.
std::optional<ChatBrowserTab> fromRawValue(std::string_view raw);

// The header button's label.
std::string_view title(ChatBrowserTab tab);

// The service's home page. Tests point the three at loopback pages through
// QUORVELAI_CHAT_URL_GPT, QUORVELAI_CHAT_URL_CLAUDE and QUORVELAI_CHAT_URL_GEMINI.
std::string url(ChatBrowserTab tab);

// The input-method Enter guard is installed in this tab's pages.
bool needsIMEGuard(ChatBrowserTab tab);

// One step along the order, without wrapping around.
std::optional<ChatBrowserTab> next(ChatBrowserTab tab);
std::optional<ChatBrowserTab> previous(ChatBrowserTab tab);

}  // namespace ChatBrowserTabs

// One toast of the chat browser. Every message is new, even with the same text.
struct ChatBrowserToastMessage {
    std::string id;  // a fresh UUID
    std::string text;

    static ChatBrowserToastMessage make(std::string text);
    bool operator==(const ChatBrowserToastMessage&) const = default;
};
