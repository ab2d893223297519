/*
 * Holds one constant table of preset rows and answers the preset lookups from it. rawValue and
 * title index it by the enum's value, fromRawValue searches it by raw string, and gains copies a
 * row or, for custom, defers to the stored settings. title(double) stands apart and turns a band
 * frequency into its short label.
 */
#include "Core/Audio/SoundEQPreset.h"

#include <cmath>

#include "Core/Audio/SoundEQPreference.h"

namespace SoundEQPresets {

namespace {

struct PresetEntry {
    SoundEQPreset preset;
    std::string_view raw;
    std::string_view title;
    std::array<double, 10> gains;
};

// `custom` has no table: its gains are the stored ones.
constexpr std::array<PresetEntry, 11> entries = {{
    {SoundEQPreset::flat, "flat", "フラット", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {SoundEQPreset::pop, "pop", "ポップ", {-1.5, -0.5, 1.5, 3, 3.5, 2.5, 1.5, 1, -0.5, -1}},
    {SoundEQPreset::rock, "rock", "ロック", {3.5, 2.5, 1.5, -0.5, -2, -1, 1.5, 3, 3.5, 2.5}},
    {SoundEQPreset::hipHop, "hipHop", "ヒップホップ", {5, 4.5, 3, 1, -1.5, -1, 1, 2, 2.5, 2}},
    {SoundEQPreset::rAndB, "rAndB", "R&B", {3, 3.5, 2, 0.5, -1, 0.5, 2, 2.5, 1.5, 0.5}},
    {SoundEQPreset::electronicDance, "electronicDance", "エレクトロニック/ダンス",
     {4.5, 4, 2, 0, -1.5, -0.5, 1.5, 3, 4, 3.5}},
    {SoundEQPreset::jazz, "jazz", "ジャズ", {1.5, 1, 0.5, 1.5, 2.5, 2, 1.5, 1, 0.5, -0.5}},
    {SoundEQPreset::classical, "classical", "クラシック", {0.5, 1, 1, 1.5, 1.5, 1, 1.5, 2, 2, 1.5}},
    {SoundEQPreset::acoustic, "acoustic", "アコースティック", {-1, 0, 1, 2, 2.5, 2, 1, 0.5, -0.5, -1}},
    {SoundEQPreset::bassBoost, "bassBoost", "低音ブースト", {6, 5, 4, 2, 0.5, 0, -0.5, -1, -1.5, -2}},
    {SoundEQPreset::custom, "custom", "カスタム", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
}};

// Indexes by the enum's underlying value, so the rows must stay in the enum's order, flat first
// and custom last; a value outside 0–10 has no row.
const PresetEntry& entry(SoundEQPreset preset)
{
    return entries[static_cast<std::size_t>(preset)];
}

}  // namespace

std::string_view rawValue(SoundEQPreset preset)
{
    return entry(preset).raw;
}

std::optional<SoundEQPreset> fromRawValue(std::string_view raw)
{
    // A linear, case-sensitive, exact match over the eleven rows; an unknown string gives none.
    for (const auto& candidate : entries) {
        if (candidate.raw == raw) {
            return candidate.preset;
        }
    }
    return std::nullopt;
}

std::string_view title(SoundEQPreset preset)
{
    return entry(preset).title;
}

std::vector<double> gains(SoundEQPreset preset, const Platform::Preferences& preferences)
{
    if (preset == SoundEQPreset::custom) {
        // Custom's zero row is never read here; the stored list, or the fallback that gains()
        // chooses, is returned instead.
        return SoundEQPreference::gains(preferences);
    }
    const auto& table = entry(preset).gains;
    return {table.begin(), table.end()};
}

std::string title(double frequency)
{
    // Truncates instead of rounding: 16000 gives "16k", 1500 gives "1k", and 62.9 gives "62".
    if (frequency >= 1000) {
        return std::to_string(static_cast<long long>(std::trunc(frequency / 1000))) + "k";
    }
    return std::to_string(static_cast<long long>(std::trunc(frequency)));
}

}  // namespace SoundEQPresets
