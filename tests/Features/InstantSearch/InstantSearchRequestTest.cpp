/*
 * Checks the rules behind instant search: how the prompt is built from the stored template, when a
 * template counts as valid, how the search URL and its base are formed, how a JSON result picks a
 * display mode and panel size, and which navigations leave the panel. The prompt and URL cases
 * read the template from a Platform::Preferences file, so each case first writes or removes the
 * template key. The other tests call static functions with literal inputs or the environment.
 */
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Core/InstantSearch/InstantSearchDisplayMode.h"
#include "Core/InstantSearch/InstantSearchPromptPreference.h"
#include "Core/Settings/SettingsSchema.h"
#include "Features/InstantSearch/InstantSearchWebViewModel.h"
#include "Platform/Preferences.h"
#include "TestHome.h"

namespace {

using Model = InstantSearchWebViewModel;
namespace Prompt = InstantSearchPromptPreference;

// Gives each test a preferences store in a conf file under the fixture's config home.
// Prompt::prompt and Model::searchURL read the template from this store.
class InstantSearchPromptTest : public TestSupport::TestHomeFixture {
protected:
    Platform::Preferences preferences{home.configHome() / "quorvelai/quorvelai.conf"};
};

TEST_F(InstantSearchPromptTest, TemplateInForceAndPromptForText)
{
    struct Case {
        std::optional<std::string> stored;
        std::string text;
        std::string prompt;
    };
    // A missing, empty or blank template yields the default, and any other stored text is used
    // verbatim, even one without {text}, because validity is not checked here. Each exact {text}
    // is replaced by the copied text, e.g. "{text} と {text}" with "A" gives "A と A". The inserted
    // text is not scanned again for placeholders.
    const Case cases[] = {
        {std::nullopt, "りんご", "「りんご」とはなんですか？簡潔に説明してください。"},
        {"", "りんご", "「りんご」とはなんですか？簡潔に説明してください。"},
        {" \n\t　\n", "りんご", "「りんご」とはなんですか？簡潔に説明してください。"},
        // Surrounding white space of a usable template is kept.
        {"  {text} の意味\n", "apple", "  apple の意味\n"},
        {"{text} と {text}", "A", "A と A"},
        // Not a placeholder: the prompt holds no copied text.
        {"{TEXT}を説明", "apple", "{TEXT}を説明"},
        {"固定の質問", "apple", "固定の質問"},
        // A placeholder inside the copied text is inserted as it is, once.
        {"[{text}]", "{text}", "[{text}]"},
        {std::nullopt, "{text}", "「{text}」とはなんですか？簡潔に説明してください。"},
    };
    // Setting or removing the key on every row keeps one row's stored template from leaking into
    // the next.
    for (const auto& c : cases) {
        if (c.stored) {
            preferences.setString(Settings::instantSearchPromptTemplate.key, *c.stored);
        } else {
            preferences.remove(Settings::instantSearchPromptTemplate.key);
        }
        EXPECT_EQ(Prompt::prompt(c.text, preferences), c.prompt) << c.stored.value_or("(missing)");
    }
    // promptTemplate returns a usable template untrimmed, but a blank one falls back to
    // defaultPromptTemplate, as prompt() does.
    preferences.setString(Settings::instantSearchPromptTemplate.key, "  {text}\n");
    EXPECT_EQ(Prompt::promptTemplate(preferences), "  {text}\n");
    preferences.setString(Settings::instantSearchPromptTemplate.key, "   ");
    EXPECT_EQ(Prompt::promptTemplate(preferences), Prompt::defaultPromptTemplate);
}

// Valid means the exact, case-sensitive token {text} appears somewhere. "{TEXT}", "{ text }" and
// the empty string fail, and the default template itself passes.
TEST(InstantSearchPromptValidityTest, PlaceholderAnywhereCaseSensitive)
{
    EXPECT_TRUE(Prompt::isValidPromptTemplate("{text}"));
    EXPECT_TRUE(Prompt::isValidPromptTemplate("  前置き\n{text}の後 "));
    EXPECT_TRUE(Prompt::isValidPromptTemplate(Prompt::defaultPromptTemplate));
    EXPECT_FALSE(Prompt::isValidPromptTemplate("{TEXT}"));
    EXPECT_FALSE(Prompt::isValidPromptTemplate("{ text }"));
    EXPECT_FALSE(Prompt::isValidPromptTemplate("text"));
    EXPECT_FALSE(Prompt::isValidPromptTemplate(""));
}

// The base gets /search appended, and the query keeps the order udm, aep, q, hl, gl. With no
// stored template, q is the filled-in default prompt, percent-encoded as UTF-8, with a space as
// %20 and '+' as %2B rather than form encoding.
TEST_F(InstantSearchPromptTest, SearchURLKeepsKeyOrderAndEncodesEveryReservedCharacter)
{
    const auto url = Model::searchURL("C++ と 1+1", preferences, "https://www.google.com");
    ASSERT_TRUE(url);
    EXPECT_EQ(*url,
              "https://www.google.com/search?udm=50&aep=11&q="
              "%E3%80%8CC%2B%2B%20%E3%81%A8%201%2B1%E3%80%8D%E3%81%A8%E3%81%AF%E3%81%AA%E3%82%93%E3%81%A7%E3%81%99"
              "%E3%81%8B%EF%BC%9F%E7%B0%A1%E6%BD%94%E3%81%AB%E8%AA%AC%E6%98%8E%E3%81%97%E3%81%A6%E3%81%8F%E3%81%A0"
              "%E3%81%95%E3%81%84%E3%80%82&hl=ja&gl=JP");

    // "&", "#" and "=" stay inside the value; a stored template is used.
    preferences.setString(Settings::instantSearchPromptTemplate.key, "{text}");
    EXPECT_EQ(Model::searchURL("a&b#c=d e/f?", preferences, "http://127.0.0.1:8123/"),
              "http://127.0.0.1:8123/search?udm=50&aep=11&q=a%26b%23c%3Dd%20e%2Ff%3F&hl=ja&gl=JP");
    EXPECT_EQ(Model::searchURL("-._~", preferences, "https://www.google.co.jp"),
              "https://www.google.co.jp/search?udm=50&aep=11&q=-._~&hl=ja&gl=JP");

    // Without a usable base there is nothing to load.
    for (const char* base : {"", "www.google.com", "ftp://example.org", "file:///tmp", "https://",
                             "https://www.google.com/?q=1", "not a url"}) {
        // Each of these gives std::nullopt: an empty base, a base without an http or https scheme
        // or without a host, one already carrying a path or query, and plain text.
        EXPECT_EQ(Model::searchURL("x", preferences, base), std::nullopt) << base;
    }
}

// An empty value counts as unset, so the default base comes back. The variable is unset at the end
// so later tests in the process see the default.
TEST(InstantSearchSearchBaseTest, OverriddenByTheEnvironment)
{
    ::unsetenv(Model::searchBaseURLVariable);
    EXPECT_EQ(Model::searchBaseURL(), "https://www.google.com");
    ::setenv(Model::searchBaseURLVariable, "http://127.0.0.1:9/", 1);
    EXPECT_EQ(Model::searchBaseURL(), "http://127.0.0.1:9/");
    ::setenv(Model::searchBaseURLVariable, "", 1);
    EXPECT_EQ(Model::searchBaseURL(), "https://www.google.com");
    ::unsetenv(Model::searchBaseURLVariable);
}

// Each key counts as true only when it holds a JSON true. isBotCheck true forces googleFallback
// whatever else is set; otherwise isGoogle with hasAi gives googleAI and isGoogle alone gives
// googleFallback. Anything else gives standard, including non-Bool values, a non-object, null or a
// failed evaluation.
TEST(InstantSearchDisplayModeTest, ClassificationTableAndSizes)
{
    using Mode = InstantSearchDisplayMode;
    using nlohmann::json;
    struct Case {
        std::optional<json> result;
        Mode mode;
    };
    const Case cases[] = {
        {json{{"isGoogle", true}, {"hasAi", true}, {"isBotCheck", false}}, Mode::googleAI},
        {json{{"isGoogle", true}, {"hasAi", true}}, Mode::googleAI},
        {json{{"isGoogle", true}, {"hasAi", true}, {"isBotCheck", true}}, Mode::googleFallback},
        {json{{"isGoogle", true}, {"hasAi", false}, {"isBotCheck", false}}, Mode::googleFallback},
        {json{{"isGoogle", true}, {"hasAi", false}, {"isBotCheck", true}}, Mode::googleFallback},
        {json{{"isGoogle", false}, {"hasAi", true}, {"isBotCheck", true}}, Mode::googleFallback},
        {json{{"isGoogle", false}, {"hasAi", false}, {"isBotCheck", true}}, Mode::googleFallback},
        {json{{"isGoogle", false}, {"hasAi", true}, {"isBotCheck", false}}, Mode::standard},
        // Not Bools, not an object, or a failed evaluation: all false.
        {json{{"isGoogle", "true"}, {"hasAi", 1}, {"isBotCheck", false}}, Mode::standard},
        {json::array({true, true, false}), Mode::standard},
        {json(nullptr), Mode::standard},
        {std::nullopt, Mode::standard},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InstantSearchDisplayModes::classify(c.result), c.mode) << (c.result ? c.result->dump() : "(failed)");
    }

    // Only googleFallback gets the taller 700x700 panel, and only googleAI asks for the page to be
    // cropped.
    EXPECT_EQ(InstantSearchDisplayModes::panelSize(Mode::standard), (Platform::Size{700, 600}));
    EXPECT_EQ(InstantSearchDisplayModes::panelSize(Mode::googleFallback), (Platform::Size{700, 700}));
    EXPECT_EQ(InstantSearchDisplayModes::panelSize(Mode::googleAI), (Platform::Size{700, 600}));
    EXPECT_TRUE(InstantSearchDisplayModes::shouldCropGoogleAIPage(Mode::googleAI));
    EXPECT_FALSE(InstantSearchDisplayModes::shouldCropGoogleAIPage(Mode::googleFallback));
    EXPECT_FALSE(InstantSearchDisplayModes::shouldCropGoogleAIPage(Mode::standard));
}

// A URI leaves the panel only when its scheme is http or https, in any letter case, and the
// navigation is a link click or opens a new frame. Other schemes such as mailto, javascript, about
// and file stay, as does any navigation that is neither.
TEST(InstantSearchNavigationTest, OnlyHttpLinksAndNewFramesLeaveThePanel)
{
    struct Case {
        const char* uri;
        bool link;
        bool newFrame;
        bool external;
    };
    const Case cases[] = {
        {"https://example.org/a", true, false, true},
        {"HTTP://example.org/a", true, false, true},
        {"http://example.org/a", false, true, true},
        // The search itself, redirects, reloads and form submissions stay.
        {"https://www.google.com/search?q=x", false, false, false},
        {"mailto:someone@example.org", true, false, false},
        {"javascript:alert(1)", true, true, false},
        {"about:blank", false, true, false},
        {"file:///etc/passwd", true, false, false},
        {"", true, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Model::shouldOpenExternally(c.uri, c.link, c.newFrame), c.external) << c.uri;
    }
}

}  // namespace
