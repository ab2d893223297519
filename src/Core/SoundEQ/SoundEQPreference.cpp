#include "Core/SoundEQ/SoundEQPreference.h"

#include <string>

namespace SoundEQPreference {

SoundEQPreset preset(const Platform::Preferences& preferences)
{
    const auto raw = Settings::soundEQPreset.stored(preferences);
    return raw ? SoundEQPresets::fromRawValue(*raw).value_or(SoundEQPreset::flat) : SoundEQPreset::flat;
}

std::vector<double> gains(const Platform::Preferences& preferences)
{
    if (auto stored = Settings::soundEQGains.stored(preferences);
        stored && stored->size() == Settings::soundEQBandCount) {
        return *stored;
    }
    const SoundEQPreset fallback = preset(preferences);
    // `custom` means "the stored gains", which are unusable here: fall back to
    // the neutral flat table instead of asking for them again.
    return SoundEQPresets::gains(fallback == SoundEQPreset::custom ? SoundEQPreset::flat : fallback, preferences);
}

void savePresetAndGains(SoundEQPreset preset, const std::vector<double>& gains, Platform::Preferences& preferences)
{
    Settings::soundEQPreset.set(std::string(SoundEQPresets::rawValue(preset)), preferences);
    Settings::soundEQGains.set(gains, preferences);
}

double pitchCentsInRange(const Platform::Preferences& preferences)
{
    return Settings::clampedPitchCents(Settings::soundEQPitchCents.get(preferences));
}

}  // namespace SoundEQPreference
