/*
 * Lists a preset's ten gains and shortens band frequencies into labels.
 */
#include "Core/SoundEQ/SoundEQPreset.h"

#include <cmath>

#include "Core/SoundEQ/SoundEQPreference.h"

namespace SoundEQPresets {

std::vector<double> gains(SoundEQPreset preset, const Platform::Preferences& preferences)
{
    if (preset == SoundEQPreset::custom) {
        // SoundEQPreference::gains() never passes `custom` back here, so this cannot loop.
        return SoundEQPreference::gains(preferences);
    }
    const auto& presetGains = table.row(preset).gains;
    return {presetGains.begin(), presetGains.end()};
}

std::string title(double frequency)
{
    if (frequency >= 1000) {
        // Truncated, not rounded: 1000 gives "1k", 16000 "16k".
        return std::to_string(static_cast<long long>(std::trunc(frequency / 1000))) + "k";
    }
    return std::to_string(static_cast<long long>(std::trunc(frequency)));
}

}  // namespace SoundEQPresets
