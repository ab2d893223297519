/*
 * Describes the three chat tabs through one constant table, looked up per tab, holding each tab's
 * id, title, home page, override variable and IME-guard flag. next() and previous() step along
 * allCases. The home page can be replaced at call time by a non-empty environment variable. Each
 * toast message gets a fresh identifier when it is made.
 */
#include "Core/Chat/ChatBrowserTab.h"

#include <cstdlib>

#include "Core/Support/EnumTable.h"
#include "Core/Support/Text.h"

namespace ChatBrowserTabs {

namespace {

struct TabEntry {
    ChatBrowserTab value;
    std::string_view raw;
    std::string_view title;
    std::string_view homePage;
    const char* overrideVariable;
    bool needsIMEGuard;
};

constexpr auto entries = enumTable<TabEntry>({
    {ChatBrowserTab::gpt, "gpt", "GPT", "https://chatgpt.com/", "QUORVELAI_CHAT_URL_GPT", false},
    {ChatBrowserTab::claude, "claude", "Claude", "https://claude.ai/", "QUORVELAI_CHAT_URL_CLAUDE", true},
    {ChatBrowserTab::gemini, "gemini", "Gemini", "https://gemini.google.com/", "QUORVELAI_CHAT_URL_GEMINI", true},
});

const TabEntry& entry(ChatBrowserTab tab)
{
    return entries.row(tab);
}

}  // namespace

std::string_view rawValue(ChatBrowserTab tab)
{
    return entry(tab).raw;
}

std::optional<ChatBrowserTab> fromRawValue(std::string_view raw)
{
    return entries.fromRawValue(raw);
}

std::string_view title(ChatBrowserTab tab)
{
    return entry(tab).title;
}

std::string url(ChatBrowserTab tab)
{
    // The variable is read on every call, so a change to the environment applies to the next
    // url(). An empty value counts as unset and falls back to the built-in home page.
    const char* overridden = std::getenv(entry(tab).overrideVariable);
    if (overridden != nullptr && *overridden != '\0') {
        return overridden;
    }
    return std::string(entry(tab).homePage);
}

bool needsIMEGuard(ChatBrowserTab tab)
{
    return entry(tab).needsIMEGuard;
}

std::optional<ChatBrowserTab> next(ChatBrowserTab tab)
{
    const auto index = static_cast<std::size_t>(tab);
    // Relies on each enumerator's value equalling its position in allCases. For example, gpt (0)
    // gives claude, and gemini (2) gives nothing because 3 is not below the size 3.
    return index + 1 < allCases.size() ? std::optional(allCases[index + 1]) : std::nullopt;
}

std::optional<ChatBrowserTab> previous(ChatBrowserTab tab)
{
    const auto index = static_cast<std::size_t>(tab);
    return index > 0 ? std::optional(allCases[index - 1]) : std::nullopt;
}

}  // namespace ChatBrowserTabs

// The id comes from Text::makeUUID, so two toasts with the same text still differ under the
// defaulted ==.
ChatBrowserToastMessage ChatBrowserToastMessage::make(std::string text)
{
    return ChatBrowserToastMessage{Text::makeUUID(), std::move(text)};
}
