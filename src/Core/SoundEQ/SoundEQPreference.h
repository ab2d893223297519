#pragma once

#include <vector>

#include "Core/Settings/SettingsSchema.h"
#include "Core/SoundEQ/SoundEQPreset.h"
#include "Core/SoundEQ/SoundEQSharedBlock.h"
#include "Platform/Preferences.h"

// The two reads of the equaliser that take more than one stored key. Each key
// is read and written through its `Settings::soundEQ…` row, which holds the
// ranges and clamps the gains on every read and write and the pitch cents on
// every write.
namespace SoundEQPreference {

static_assert(SoundEQPresets::bandFrequencies.size() == Settings::soundEQBandCount);
// The plugin links nothing of the schema and keeps its own copy of the ranges.
static_assert(SoundEQSharedBlock::bandCount == Settings::soundEQBandCount &&
                  SoundEQSharedBlock::minimumGain == Settings::soundEQMinimumGain &&
                  SoundEQSharedBlock::maximumGain == Settings::soundEQMaximumGain &&
                  SoundEQSharedBlock::maximumPitchCents == Settings::soundEQMaximumPitchCents,
              "the plugin's ranges are the schema's");

// The stored preset, `flat` when it names none.
SoundEQPreset preset(const Platform::Preferences& preferences = Platform::Preferences::shared());
// Exactly ten stored numbers, clamped; otherwise the stored preset's table.
std::vector<double> gains(const Platform::Preferences& preferences = Platform::Preferences::shared());
void savePresetAndGains(SoundEQPreset preset, const std::vector<double>& gains,
                        Platform::Preferences& preferences = Platform::Preferences::shared());
// The stored cents held within -300…300: the store clamps only what it is
// given, so a value written from outside is held in range here.
double pitchCentsInRange(const Platform::Preferences& preferences = Platform::Preferences::shared());

}  // namespace SoundEQPreference
