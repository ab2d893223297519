#pragma once

#include <array>

#include "Core/Settings/SettingsSchema.h"
#include "Platform/Preferences.h"

// The docked window's size as fractions of the screen's visible frame,
// snapped to the schema's option lists.
struct WindowSizePreference {
    double widthRatio = defaultWidthRatio;
    double heightRatio = defaultHeightRatio;

    static constexpr std::array widthRatioOptions = Settings::windowWidthRatioOptions;
    static constexpr std::array heightRatioOptions = Settings::windowHeightRatioOptions;
    static constexpr double defaultWidthRatio = Settings::windowWidthRatio.defaultValue;
    static constexpr double defaultHeightRatio = Settings::windowHeightRatio.defaultValue;
    static constexpr double matchingTolerance = Settings::windowRatioMatchingTolerance;

    // The stored pair (Settings::windowWidthRatio and windowHeightRatio), each
    // value snapped to its options; read anew each time.
    static WindowSizePreference current(const Platform::Preferences& preferences);
    // Snaps both values and stores them; a value that matches no option is
    // stored as the default.
    static void save(double widthRatio, double heightRatio, Platform::Preferences& preferences);

    bool operator==(const WindowSizePreference&) const = default;
};
