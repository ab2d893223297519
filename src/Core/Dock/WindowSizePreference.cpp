#include "Core/Dock/WindowSizePreference.h"

#include <cmath>

namespace {

std::optional<double> storedDouble(const Platform::Preferences& preferences, const char* key)
{
    if (!preferences.hasStoredValue(key)) {
        return std::nullopt;
    }
    return preferences.getDouble(key);
}

}  // namespace

WindowSizePreference WindowSizePreference::current(const Platform::Preferences& preferences)
{
    return WindowSizePreference{
        allowedRatio(storedDouble(preferences, widthRatioKey), widthRatioOptions, defaultWidthRatio),
        allowedRatio(storedDouble(preferences, heightRatioKey), heightRatioOptions, defaultHeightRatio),
    };
}

void WindowSizePreference::save(double widthRatio, double heightRatio, Platform::Preferences& preferences)
{
    preferences.setDouble(widthRatioKey, allowedRatio(widthRatio, widthRatioOptions, defaultWidthRatio));
    preferences.setDouble(heightRatioKey, allowedRatio(heightRatio, heightRatioOptions, defaultHeightRatio));
}
