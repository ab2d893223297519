// The instant search card's prompt editor as a real widget on the display:
// the template it opens on, what may be saved, and what a search then asks.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/InstantSearch/InstantSearchPromptPreference.h"
#include "Features/InstantSearch/InstantSearchSettingsPopover.h"
#include "Features/InstantSearch/InstantSearchWebViewModel.h"
#include "SettingsCardFixture.h"

namespace {

using TestSupport::click;
using TestSupport::hasClass;
using TestSupport::red;
using TestSupport::sameColor;
using TestSupport::textColor;

// Helpers that read and replace the prompt editor's whole text through its buffer, so each draft
// reaches the card as typing or a paste would.
class InstantSearchCardTest : public TestSupport::SettingsCardFixture {
protected:
    std::string editorText(InstantSearchSettingsPopover& card) { return card.promptEditor().get_buffer()->get_text(); }
    // Replaces the prompt editor's text as typing would.
    void type(InstantSearchSettingsPopover& card, const std::string& text)
    {
        card.promptEditor().get_buffer()->set_text(text);
    }
};

// Rows cover no stored template, a blank one and a custom one, and blank behaves like none. Reset
// is enabled only in the custom row, because only there does the draft differ from the default
// template.
TEST_F(InstantSearchCardTest, ThePromptEditorOpensOnTheTemplateInForce)
{
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::string shown;
        bool resetEnabled;
    };
    const std::string defaultTemplate = "「{text}」とはなんですか？簡潔に説明してください。";
    const std::vector<Case> cases = {
        {"fresh install", std::nullopt, defaultTemplate, false},
        {"only blanks stored", " \n\t ", defaultTemplate, false},
        {"custom stored", " {text}を英訳して ", " {text}を英訳して ", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.stored) {
            preferences.setString(InstantSearchPromptPreference::promptTemplateKey, *row.stored);
        } else {
            preferences.remove(InstantSearchPromptPreference::promptTemplateKey);
        }
        // A new card for each row, so it reads the template in force when it is built.
        InstantSearchSettingsPopover card(shortcutEnvironment());
        show(card);
        EXPECT_EQ(card.promptTitleLabel().get_text(), "プロンプト");
        EXPECT_EQ(editorText(card), row.shown);
        // While the draft equals the template in force, the editor carries the "unchanged" class
        // and the dimmed secondary colour, and Save stays disabled.
        EXPECT_TRUE(hasClass(card.promptEditor(), "unchanged"));
        EXPECT_NEAR(textColor(card.promptEditor()).get_alpha(), 0.55, 0.01) << "secondary colour";
        EXPECT_EQ(card.validationLabel().get_text(), "{text} に選択テキストを差し込みます。");
        EXPECT_FALSE(hasClass(card.validationLabel(), "error"));
        EXPECT_FALSE(card.saveButton().get_sensitive());
        EXPECT_EQ(card.resetButton().get_sensitive(), row.resetEnabled);
        EXPECT_EQ(card.promptEditor().get_parent()->get_allocated_height(), InstantSearchSettingsPopover::editorHeight);
        // Resets the fixture's window so the next row starts without this row's window.
        window.reset();
    }
}

// Validity follows isValidPromptTemplate. Any edit, valid or not, drops the unchanged styling and
// enables Reset, since every draft here differs from the default.
TEST_F(InstantSearchCardTest, APromptWithoutThePlaceholderCannotBeSaved)
{
    struct Case {
        const char* draft;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"{text}について簡潔に説明して", true},
        {"日本語で: {text}", true},
        {"{text}と{text}", true},
        {"「{TEXT}」とはなんですか？", false},
        {"「{ text }」とはなんですか？", false},
        {"「text」とはなんですか？", false},
        {"", false},
    };
    // One card is reused, so each row's typed draft replaces the previous row's.
    InstantSearchSettingsPopover card(shortcutEnvironment());
    show(card);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.draft);
        type(card, row.draft);
        EXPECT_FALSE(hasClass(card.promptEditor(), "unchanged"));
        EXPECT_NEAR(textColor(card.promptEditor()).get_alpha(), 1.0, 0.01) << "primary colour";
        EXPECT_EQ(card.saveButton().get_sensitive(), row.valid);
        EXPECT_TRUE(card.resetButton().get_sensitive());
        if (row.valid) {
            EXPECT_EQ(card.validationLabel().get_text(), "{text} に選択テキストを差し込みます。");
            EXPECT_NEAR(textColor(card.validationLabel()).get_alpha(), 0.55, 0.01);
        } else {
            EXPECT_EQ(card.validationLabel().get_text(), "{text} を含める必要があります。");
            EXPECT_TRUE(sameColor(textColor(card.validationLabel()), red))
                << textColor(card.validationLabel()).to_string();
        }
        // Clicking the insensitive Save must neither store the key nor replace the error message.
        if (!row.valid) {
            // The click of a disabled button does not get through either.
            card.saveButton().clicked();
            EXPECT_FALSE(preferences.hasStoredValue(InstantSearchPromptPreference::promptTemplateKey));
            EXPECT_EQ(card.validationLabel().get_text(), "{text} を含める必要があります。");
        }
    }
}

// A saved draft is stored exactly as typed, leading spaces and trailing newline included, and both
// the prompt and the search URL use it at once. The later part checks that unsaved edits are
// dropped and that Reset only changes the draft.
TEST_F(InstantSearchCardTest, ASavedPromptIsStoredUntrimmedAndUsedByTheNextSearch)
{
    const std::string edited = "  {text}の意味は？\n";
    {
        InstantSearchSettingsPopover card(shortcutEnvironment());
        show(card);
        type(card, edited);
        ASSERT_TRUE(card.saveButton().get_sensitive());
        // After saving, the stored value equals the draft, so the card treats the draft as
        // unchanged. Save is disabled and the label shows the saved notice in the secondary
        // colour.
        card.saveButton().clicked();
        EXPECT_EQ(preferences.getString(InstantSearchPromptPreference::promptTemplateKey), edited);
        EXPECT_EQ(card.validationLabel().get_text(), "保存しました。");
        EXPECT_NEAR(textColor(card.validationLabel()).get_alpha(), 0.55, 0.01);
        EXPECT_TRUE(hasClass(card.promptEditor(), "unchanged")) << "the saved draft is the stored one";
        EXPECT_FALSE(card.saveButton().get_sensitive());

        EXPECT_EQ(InstantSearchPromptPreference::promptTemplate(preferences), edited);
        EXPECT_EQ(InstantSearchPromptPreference::prompt("猫", preferences), "  猫の意味は？\n");
        // The leading spaces and the newline survive into q as %20%20 and %0A.
        EXPECT_EQ(InstantSearchWebViewModel::searchURL("猫", preferences, "https://www.google.com"),
                  "https://www.google.com/search?udm=50&aep=11&q=%20%20%E7%8C%AB%E3%81%AE%E6%84%8F%E5%91%B3"
                  "%E3%81%AF%EF%BC%9F%0A&hl=ja&gl=JP");

        // One more character: the validity message is back.
        type(card, edited + "!");
        // Any edit after saving replaces the saved notice with the usual hint. Because the draft
        // now differs from the stored template, Save is enabled again.
        EXPECT_EQ(card.validationLabel().get_text(), "{text} に選択テキストを差し込みます。");
        EXPECT_TRUE(card.saveButton().get_sensitive());
        window.reset();
    }

    // Opened again: the unsaved character is gone. The default goes into
    // the draft only; saving stores it.
    InstantSearchSettingsPopover card(shortcutEnvironment());
    show(card);
    // The card reopens on the stored template, and the unsaved "!" was never written.
    EXPECT_EQ(editorText(card), edited);
    // Reset fills the draft with the default template and disables itself, since the draft now
    // equals the default. Save becomes enabled because the draft differs from the stored template.
    card.resetButton().clicked();
    EXPECT_EQ(editorText(card), "「{text}」とはなんですか？簡潔に説明してください。");
    EXPECT_FALSE(hasClass(card.promptEditor(), "unchanged"));
    EXPECT_TRUE(card.saveButton().get_sensitive());
    EXPECT_FALSE(card.resetButton().get_sensitive());
    // Reset alone leaves the stored template untouched; only the following save writes the
    // default.
    EXPECT_EQ(preferences.getString(InstantSearchPromptPreference::promptTemplateKey), edited);
    card.saveButton().clicked();
    EXPECT_EQ(preferences.getString(InstantSearchPromptPreference::promptTemplateKey),
              "「{text}」とはなんですか？簡潔に説明してください。");
    EXPECT_EQ(card.validationLabel().get_text(), "保存しました。");
}

}  // namespace
