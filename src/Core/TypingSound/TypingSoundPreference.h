#pragma once

#include "Core/Settings/SettingsSchema.h"
#include "Core/TypingSound/TypingSoundType.h"
#include "Platform/Preferences.h"

// The typing sounds' volume range and the pack as a type. Each key is read
// and written through its `Settings::typingSound…` row; nothing is
// registered, so a missing key means the default.
namespace TypingSoundPreference {

inline constexpr double defaultVolume = Settings::typingSoundVolume.defaultValue;
inline constexpr double minimumVolume = Settings::typingSoundMinimumVolume;
inline constexpr double maximumVolume = Settings::typingSoundMaximumVolume;
inline constexpr TypingSoundType defaultSoundType = TypingSoundType::crystal;

// The pack named exactly by the stored raw value; `crystal` otherwise.
TypingSoundType soundType(const Platform::Preferences& preferences = Platform::Preferences::shared());

}  // namespace TypingSoundPreference
