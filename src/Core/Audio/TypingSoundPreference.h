#pragma once

#include "Core/Audio/TypingSoundType.h"
#include "Core/Settings/SettingsSchema.h"
#include "Platform/Preferences.h"

// The three typing-sound settings as the settings schema declares them.
// Nothing is registered: a missing key means the default.
namespace TypingSoundPreference {

inline constexpr const char* enabledKey = Settings::typingSoundEnabled.key;
inline constexpr const char* volumeKey = Settings::typingSoundVolume.key;
inline constexpr const char* soundTypeKey = Settings::typingSoundType.key;

inline constexpr double defaultVolume = Settings::typingSoundVolume.defaultValue;
inline constexpr double minimumVolume = 0.1;
inline constexpr double maximumVolume = 1.0;
inline constexpr TypingSoundType defaultSoundType = TypingSoundType::crystal;

// False when missing.
bool isEnabled(const Platform::Preferences& preferences = Platform::Preferences::shared());
// The stored number held within 0.1…1.0; 0.7 when missing or not a number.
double volume(const Platform::Preferences& preferences = Platform::Preferences::shared());
// The pack named exactly by the stored raw value; `crystal` otherwise.
TypingSoundType soundType(const Platform::Preferences& preferences = Platform::Preferences::shared());
// Raised to at least 0.1, then lowered to at most 1.0.
double clampedVolume(double volume);

}  // namespace TypingSoundPreference
