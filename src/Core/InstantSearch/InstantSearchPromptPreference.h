#pragma once

#include <string>

#include "Core/Settings/SettingsSchema.h"
#include "Platform/Preferences.h"

// The template the instant search builds its query from: the copied text is
// put in place of the placeholder. The settings card writes the template;
// without one (or with only white space stored) the built-in default applies.
namespace InstantSearchPromptPreference {

inline constexpr const char* placeholder = "{text}";
inline constexpr const char* defaultPromptTemplate = Settings::instantSearchDefaultPromptTemplate;

// The template in force: the stored one unchanged (surrounding white space
// kept) unless it is missing or blank, then the built-in default.
std::string promptTemplate(const Platform::Preferences& preferences = Platform::Preferences::shared());

// The template with every placeholder replaced by `text`, literally and in
// one pass: a placeholder inside `text` stays as it is.
std::string prompt(const std::string& text, const Platform::Preferences& preferences = Platform::Preferences::shared());

// Whether the template holds the placeholder (case-sensitive, untrimmed).
bool isValidPromptTemplate(const std::string& promptTemplate);

}  // namespace InstantSearchPromptPreference
