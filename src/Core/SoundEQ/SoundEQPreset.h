#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Support/EnumTable.h"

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

struct PresetRow {
    SoundEQPreset value;
    std::string_view raw;
    std::string_view name;
    // In dB, in band order.
    std::array<double, 10> gains;
};

// The raw value ("flat", "hipHop", …), which is also the preset's id, the
// picker's title and the gains. `custom` has no gains of its own: its
// gains are the stored ones.
inline constexpr auto table = enumTable<PresetRow>({
    {SoundEQPreset::flat, "flat", "フラット", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {SoundEQPreset::pop, "pop", "ポップ", {-1.5, -0.5, 1.5, 3, 3.5, 2.5, 1.5, 1, -0.5, -1}},
    {SoundEQPreset::rock, "rock", "ロック", {3.5, 2.5, 1.5, -0.5, -2, -1, 1.5, 3, 3.5, 2.5}},
    {SoundEQPreset::hipHop, "hipHop", "ヒップホップ", {5, 4.5, 3, 1, -1.5, -1, 1, 2, 2.5, 2}},
    {SoundEQPreset::rAndB, "rAndB", "R&B", {3, 3.5, 2, 0.5, -1, 0.5, 2, 2.5, 1.5, 0.5}},
    {SoundEQPreset::electronicDance,
     "electronicDance",
     "エレクトロニック/ダンス",
     {4.5, 4, 2, 0, -1.5, -0.5, 1.5, 3, 4, 3.5}},
    {SoundEQPreset::jazz, "jazz", "ジャズ", {1.5, 1, 0.5, 1.5, 2.5, 2, 1.5, 1, 0.5, -0.5}},
    {SoundEQPreset::classical, "classical", "クラシック", {0.5, 1, 1, 1.5, 1.5, 1, 1.5, 2, 2, 1.5}},
    {SoundEQPreset::acoustic, "acoustic", "アコースティック", {-1, 0, 1, 2, 2.5, 2, 1, 0.5, -0.5, -1}},
    {SoundEQPreset::bassBoost, "bassBoost", "低音ブースト", {6, 5, 4, 2, 0.5, 0, -0.5, -1, -1.5, -2}},
    {SoundEQPreset::custom, "custom", "カスタム", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
});

inline constexpr auto allCases = table.allCases();

// Centre frequencies of the ten bands, in Hz, in band order.
inline constexpr std::array<double, 10> bandFrequencies = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

constexpr std::string_view rawValue(SoundEQPreset preset)
{
    return table.rawValue(preset);
}
constexpr std::optional<SoundEQPreset> fromRawValue(std::string_view raw)
{
    return table.fromRawValue(raw);
}

constexpr std::string_view title(SoundEQPreset preset)
{
    return table.displayName(preset);
}

// The preset's ten gains in dB. `custom` stands for the stored gains.
std::vector<double> gains(SoundEQPreset preset, const Platform::Preferences& preferences);

// Short band label: "31", "125", "1k", "16k".
std::string title(double frequency);

}  // namespace SoundEQPresets
