/*
 * Reads and writes the equaliser's settings through a Platform::Preferences store, with
 * clampedGain and clampedPitchCents bounding the numeric values. gains() falls back on preset()
 * and on SoundEQPresets::gains, and that function in turn calls gains() for the custom preset.
 */
#include "Core/Audio/SoundEQPreference.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace SoundEQPreference {

namespace {

// Ten, taken from the band frequency table. Stored gain lists of any other length are not used.
constexpr std::size_t bandCount = SoundEQPresets::bandFrequencies.size();

}  // namespace

void registerDefaults(Platform::Preferences& preferences)
{
    preferences.registerDefaults({
        {enabledKey, false},
        {presetKey, std::string(SoundEQPresets::rawValue(SoundEQPreset::flat))},
        {gainsKey, std::vector<double>(bandCount, 0.0)},
        {pitchEnabledKey, false},
        {pitchCentsKey, 0.0},
    });
}

bool isEnabled(const Platform::Preferences& preferences)
{
    return preferences.getBool(enabledKey);
}

void saveEnabled(bool enabled, Platform::Preferences& preferences)
{
    preferences.setBool(enabledKey, enabled);
}

SoundEQPreset preset(const Platform::Preferences& preferences)
{
    const auto raw = preferences.getString(presetKey);
    // A missing value, or one that matches no preset's raw value, reads as flat.
    return raw ? SoundEQPresets::fromRawValue(*raw).value_or(SoundEQPreset::flat) : SoundEQPreset::flat;
}

std::vector<double> gains(const Platform::Preferences& preferences)
{
    // Only a list of exactly bandCount values is used, and each value is clamped in place before
    // it is returned.
    if (auto stored = preferences.getDoubleList(gainsKey); stored && stored->size() == bandCount) {
        std::ranges::transform(*stored, stored->begin(), clampedGain);
        return *stored;
    }
    // With custom, SoundEQPresets::gains would call back into this function, find the same
    // unusable list and recurse.
    const SoundEQPreset fallback = preset(preferences);
    // `custom` means "the stored gains", which are unusable here: fall back to
    // the neutral flat table instead of asking for them again.
    return SoundEQPresets::gains(fallback == SoundEQPreset::custom ? SoundEQPreset::flat : fallback, preferences);
}

void savePresetAndGains(SoundEQPreset preset, const std::vector<double>& gains, Platform::Preferences& preferences)
{
    preferences.setString(presetKey, std::string(SoundEQPresets::rawValue(preset)));
    // Each value is clamped but the length is kept, so a list of other than ten values is saved as
    // is and later ignored by gains() in favour of the preset's table.
    std::vector<double> clamped(gains.size());
    std::ranges::transform(gains, clamped.begin(), clampedGain);
    preferences.setDoubleList(gainsKey, std::move(clamped));
}

bool isPitchEnabled(const Platform::Preferences& preferences)
{
    return preferences.getBool(pitchEnabledKey);
}

void savePitchEnabled(bool enabled, Platform::Preferences& preferences)
{
    preferences.setBool(pitchEnabledKey, enabled);
}

double pitchCents(const Platform::Preferences& preferences)
{
    // Returned as stored, with no clamping.
    return preferences.getDouble(pitchCentsKey);
}

void savePitchCents(double cents, Platform::Preferences& preferences)
{
    preferences.setDouble(pitchCentsKey, clampedPitchCents(cents));
}

double clampedGain(double gain)
{
    if (std::isnan(gain)) {
        return minimumGain;
    }
    // Infinities land on the nearest bound: +inf gives 12 and -inf gives -12.
    return std::clamp(gain, minimumGain, maximumGain);
}

double clampedPitchCents(double cents)
{
    if (std::isnan(cents)) {
        return 0;
    }
    // A NaN gives 0 cents rather than a bound; 450 gives 300 and -450 gives -300.
    return std::clamp(cents, -maximumPitchCents, maximumPitchCents);
}

}  // namespace SoundEQPreference
