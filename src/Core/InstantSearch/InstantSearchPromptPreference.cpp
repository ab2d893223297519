/*
 * Fetches the prompt template through the settings schema and fills each placeholder with the
 * copied text.
 */
#include "Core/InstantSearch/InstantSearchPromptPreference.h"

#include <string_view>

namespace InstantSearchPromptPreference {

std::string promptTemplate(const Platform::Preferences& preferences)
{
    return Settings::instantSearchPromptTemplate.get(preferences);
}

std::string prompt(const std::string& text, const Platform::Preferences& preferences)
{
    const std::string source = promptTemplate(preferences);
    const std::string_view marker = placeholder;
    std::string result;
    std::size_t position = 0;
    for (;;) {
        // The search resumes after each replaced placeholder in the template, never inside the
        // inserted text: template "Q: {text}" with text "x{text}" gives "Q: x{text}".
        const std::size_t found = source.find(marker, position);
        if (found == std::string::npos) {
            // The tail after the last placeholder is appended; a template without one comes back
            // unchanged.
            result.append(source, position, std::string::npos);
            return result;
        }
        result.append(source, position, found - position);
        result += text;
        position = found + marker.size();
    }
}

bool isValidPromptTemplate(const std::string& promptTemplate)
{
    return promptTemplate.find(placeholder) != std::string::npos;
}

}  // namespace InstantSearchPromptPreference
