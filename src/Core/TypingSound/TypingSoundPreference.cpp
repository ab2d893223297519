/*
 * Turns the stored pack raw value into a pack; an absent key, or a value that names no pack
 * exactly, gives crystal.
 */
#include "Core/TypingSound/TypingSoundPreference.h"

#include <string>

namespace TypingSoundPreference {

TypingSoundType soundType(const Platform::Preferences& preferences)
{
    const auto stored = Settings::typingSoundType.stored(preferences);
    return stored ? TypingSoundTypes::fromRawValue(*stored).value_or(defaultSoundType) : defaultSoundType;
}

}  // namespace TypingSoundPreference
