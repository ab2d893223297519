#pragma once

#include <string>

#include "Platform/Preferences.h"

// The prompt template as the instant search card edits it: a draft that
// starts as the template in force and is stored only by save(), only when it
// holds the placeholder and differs from what is stored. The stored value is
// read live, so a write from elsewhere changes what counts as unchanged.
class InstantSearchPromptDraft {
public:
    static constexpr const char* insertsTextMessage = "{text} に選択テキストを差し込みます。";
    static constexpr const char* missingPlaceholderMessage = "{text} を含める必要があります。";
    static constexpr const char* savedMessage = "保存しました。";

    explicit InstantSearchPromptDraft(Platform::Preferences& preferences);

    const std::string& text() const { return text_; }
    // A change of the text clears didSave(); the same text changes nothing.
    void setText(const std::string& text);

    // The stored template when it holds more than white space, else the
    // default; what an unchanged draft equals.
    std::string savedTemplate() const;
    bool isValid() const;
    bool isUnchanged() const;
    bool isDefault() const;
    bool canSave() const;
    bool didSave() const { return didSave_; }

    std::string validationMessage() const;
    // The message is an error (drawn in red) while the draft is not valid.
    bool showsValidationError() const { return !isValid(); }

    // Stores the draft as it is (untrimmed) when canSave(); answers whether
    // it did.
    bool save();
    // The default template into the draft; nothing is stored.
    void reset();

private:
    Platform::Preferences& preferences_;
    std::string text_;
    bool didSave_ = false;
};
