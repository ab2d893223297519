#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {
class Preferences;
}

// The equaliser's presets, in the order the preset picker shows them.
enum class SoundEQPreset {
    flat,
    pop,
    rock,
    hipHop,
    rAndB,
    electronicDance,
    jazz,
    classical,
    acoustic,
    bassBoost,
    custom,
};

namespace SoundEQPresets {

inline constexpr std::array<SoundEQPreset, 11> allCases = {
    SoundEQPreset::flat,    SoundEQPreset::pop,       SoundEQPreset::rock,      SoundEQPreset::hipHop,
    SoundEQPreset::rAndB,   SoundEQPreset::electronicDance, SoundEQPreset::jazz, SoundEQPreset::classical,
    SoundEQPreset::acoustic, SoundEQPreset::bassBoost, SoundEQPreset::custom,
};

// Centre frequencies of the ten bands, in Hz, in band order.
inline constexpr std::array<double, 10> bandFrequencies = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

// The raw value ("flat", "hipHop", …), which is also the preset's id.
std::string_view rawValue(SoundEQPreset preset);
std::optional<SoundEQPreset> fromRawValue(std::string_view raw);

std::string_view title(SoundEQPreset preset);

// The preset's ten gains in dB. `custom` stands for the stored gains.
std::vector<double> gains(SoundEQPreset preset, const Platform::Preferences& preferences);

// Short band label: "31", "125", "1k", "16k".
std::string title(double frequency);

}  // namespace SoundEQPresets
