/*
 * Reads the typing-sound settings through their schema entries, which supply each missing value's
 * default; volume clamping is left to the schema's helper.
 */
#include "Core/Audio/TypingSoundPreference.h"

#include <string>

namespace TypingSoundPreference {

bool isEnabled(const Platform::Preferences& preferences)
{
    return Settings::typingSoundEnabled.get(preferences);
}

double volume(const Platform::Preferences& preferences)
{
    return Settings::typingSoundVolume.get(preferences);
}

TypingSoundType soundType(const Platform::Preferences& preferences)
{
    const auto stored = Settings::typingSoundType.stored(preferences);
    // Both an absent key and a stored name matching no sound type yield the default sound.
    return stored ? TypingSoundTypes::fromRawValue(*stored).value_or(defaultSoundType) : defaultSoundType;
}

double clampedVolume(double volume)
{
    return Settings::clampedTypingVolume(volume);
}

}  // namespace TypingSoundPreference
