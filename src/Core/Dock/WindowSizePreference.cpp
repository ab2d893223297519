/*
 * Reads and writes the docked window's width and height ratios through the schema's
 * windowWidthRatio and windowHeightRatio entries, keeping no state of its own between calls.
 */
#include "Core/Dock/WindowSizePreference.h"

WindowSizePreference WindowSizePreference::current(const Platform::Preferences& preferences)
{
    return WindowSizePreference{
        Settings::windowWidthRatio.get(preferences),
        Settings::windowHeightRatio.get(preferences),
    };
}

void WindowSizePreference::save(double widthRatio, double heightRatio, Platform::Preferences& preferences)
{
    Settings::windowWidthRatio.set(widthRatio, preferences);
    Settings::windowHeightRatio.set(heightRatio, preferences);
}
