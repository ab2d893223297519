#pragma once

#include <vector>

#include "Core/Audio/SoundEQPreset.h"
#include "Core/Settings/SettingsSchema.h"
#include "Platform/Preferences.h"

// The equaliser's stored settings, as the settings schema declares them:
// gains are clamped on every read and write, pitch cents on every write.
namespace SoundEQPreference {

inline constexpr const char* enabledKey = Settings::soundEQEnabled.key;
inline constexpr const char* presetKey = Settings::soundEQPreset.key;
inline constexpr const char* gainsKey = Settings::soundEQGains.key;
inline constexpr const char* pitchEnabledKey = Settings::soundEQPitchEnabled.key;
inline constexpr const char* pitchCentsKey = Settings::soundEQPitchCents.key;

inline constexpr double minimumGain = -12;
inline constexpr double maximumGain = 12;
inline constexpr double maximumPitchCents = 300;

// Registers the five defaults: off, "flat", ten zero gains, pitch off, 0 cents.
void registerDefaults(Platform::Preferences& preferences = Platform::Preferences::shared());

bool isEnabled(const Platform::Preferences& preferences = Platform::Preferences::shared());
void saveEnabled(bool enabled, Platform::Preferences& preferences = Platform::Preferences::shared());

SoundEQPreset preset(const Platform::Preferences& preferences = Platform::Preferences::shared());
// Exactly ten stored numbers, clamped; otherwise the stored preset's table.
std::vector<double> gains(const Platform::Preferences& preferences = Platform::Preferences::shared());
void savePresetAndGains(SoundEQPreset preset, const std::vector<double>& gains,
                        Platform::Preferences& preferences = Platform::Preferences::shared());

bool isPitchEnabled(const Platform::Preferences& preferences = Platform::Preferences::shared());
void savePitchEnabled(bool enabled, Platform::Preferences& preferences = Platform::Preferences::shared());
double pitchCents(const Platform::Preferences& preferences = Platform::Preferences::shared());
void savePitchCents(double cents, Platform::Preferences& preferences = Platform::Preferences::shared());

// -12…12 dB; a value that is not a number gives -12.
double clampedGain(double gain);
// -300…300 cents.
double clampedPitchCents(double cents);

}  // namespace SoundEQPreference
