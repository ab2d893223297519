#include "Core/Audio/TypingSoundPreference.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

namespace TypingSoundPreference {

namespace {

// The whole text as a finite number, blanks around it allowed.
std::optional<double> number(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    if (first == std::string::npos) {
        return std::nullopt;
    }
    double value = 0;
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

bool isEnabled(const Platform::Preferences& preferences)
{
    return preferences.getBool(enabledKey);
}

double volume(const Platform::Preferences& preferences)
{
    const auto stored = preferences.getString(volumeKey);
    return clampedVolume(stored ? number(*stored).value_or(defaultVolume) : defaultVolume);
}

TypingSoundType soundType(const Platform::Preferences& preferences)
{
    const auto stored = preferences.getString(soundTypeKey);
    return stored ? TypingSoundTypes::fromRawValue(*stored).value_or(defaultSoundType) : defaultSoundType;
}

double clampedVolume(double volume)
{
    if (std::isnan(volume)) {
        return defaultVolume;
    }
    return std::min(std::max(volume, minimumVolume), maximumVolume);
}

}  // namespace TypingSoundPreference
