/*
 * Keeps an editable prompt template apart from the stored one. The constructor copies the template
 * in force, and setText and reset change only the draft. save writes to the preferences only when
 * the draft is valid and differs from the stored value. That stored value is reread on every check
 * rather than cached.
 */
#include "Features/InstantSearch/InstantSearchPromptDraft.h"

#include "Core/InstantSearch/InstantSearchPromptPreference.h"

InstantSearchPromptDraft::InstantSearchPromptDraft(Platform::Preferences& preferences)
    : preferences_(preferences), text_(InstantSearchPromptPreference::promptTemplate(preferences))
{
}

void InstantSearchPromptDraft::setText(const std::string& text)
{
    // The same text keeps didSave_, so the saved message survives a call that passes the current
    // text.
    if (text == text_) {
        return;
    }
    text_ = text;
    // Any real edit makes the message fall back to the placeholder hints.
    didSave_ = false;
}

std::string InstantSearchPromptDraft::savedTemplate() const
{
    return InstantSearchPromptPreference::promptTemplate(preferences_);
}

bool InstantSearchPromptDraft::isValid() const
{
    return InstantSearchPromptPreference::isValidPromptTemplate(text_);
}

bool InstantSearchPromptDraft::isUnchanged() const
{
    return text_ == savedTemplate();
}

bool InstantSearchPromptDraft::isDefault() const
{
    return text_ == InstantSearchPromptPreference::defaultPromptTemplate;
}

bool InstantSearchPromptDraft::canSave() const
{
    return isValid() && !isUnchanged();
}

std::string InstantSearchPromptDraft::validationMessage() const
{
    // After a successful save the confirmation takes precedence over the hints, until the next
    // text change or reset.
    if (didSave_) {
        return savedMessage;
    }
    return isValid() ? insertsTextMessage : missingPlaceholderMessage;
}

bool InstantSearchPromptDraft::save()
{
    // A failed save leaves didSave_ and the stored value as they were.
    if (!canSave()) {
        return false;
    }
    preferences_.setString(InstantSearchPromptPreference::promptTemplateKey, text_);
    didSave_ = true;
    return true;
}

void InstantSearchPromptDraft::reset()
{
    text_ = InstantSearchPromptPreference::defaultPromptTemplate;
    didSave_ = false;
}
