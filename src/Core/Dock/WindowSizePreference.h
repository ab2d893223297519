#pragma once

#include <array>
#include <cmath>
#include <optional>

#include "Core/Settings/SettingsSchema.h"
#include "Platform/Preferences.h"

// The docked window's size as fractions of the screen's visible frame,
// snapped to fixed option lists.
struct WindowSizePreference {
    double widthRatio = defaultWidthRatio;
    double heightRatio = defaultHeightRatio;

    static constexpr std::array<double, 5> widthRatioOptions = {0.5, 0.45, 0.4, 0.35, 0.3};
    static constexpr std::array<double, 3> heightRatioOptions = {0.95, 0.9, 0.85};
    static constexpr double defaultWidthRatio = Settings::windowWidthRatio.defaultValue;
    static constexpr double defaultHeightRatio = Settings::windowHeightRatio.defaultValue;
    static constexpr double matchingTolerance = 0.0001;

    // The stored pair (Settings::windowWidthRatio and windowHeightRatio), each
    // value snapped to its options; read anew each time.
    static WindowSizePreference current(const Platform::Preferences& preferences);
    // Snaps both values and stores them; a value that matches no option is
    // stored as the default.
    static void save(double widthRatio, double heightRatio, Platform::Preferences& preferences);

    template <std::size_t N>
    static double allowedRatio(std::optional<double> value, const std::array<double, N>& options, double defaultRatio)
    {
        if (!value) {
            return defaultRatio;
        }
        for (double option : options) {
            if (std::abs(*value - option) < matchingTolerance) {
                return option;
            }
        }
        return defaultRatio;
    }

    bool operator==(const WindowSizePreference&) const = default;
};
