#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include <sigc++/sigc++.h>

#include "Core/ColorEyedropper/ColorEyedropperFormat.h"
#include "Platform/Geometry.h"

namespace Platform {
class ScreenPixelReader;
class Screens;
}  // namespace Platform

enum class ScreenColorSamplerError {
    screenRecordingPermissionDenied,
    screenUnavailable,
    displayUnavailable,
    sampleUnavailable,
};

std::string description(ScreenColorSamplerError error);

// Reads the colour of the screen at one point for the colour picker, and the
// screen-reading permission it needs.
class ScreenColorSampler {
public:
    using Result = std::expected<Platform::Color, ScreenColorSamplerError>;

    ScreenColorSampler(Platform::Screens& screens, Platform::ScreenPixelReader& reader,
                       std::function<bool()> screenCaptureAccess, std::filesystem::path helpPage,
                       std::function<bool(const std::filesystem::path&)> openFile);
    static ScreenColorSampler& shared();

    // The colour at `point` (the product's coordinates). The screen is
    // looked up here, the pixel read off the main thread; `completion` runs
    // on the main loop.
    void color(Platform::Point point, sigc::slot<void(Result)> completion);
    // Nothing can be requested on X11: whether the display lets us read it.
    bool ensureScreenCaptureAccess();
    // The help page about screen reading.
    void openScreenRecordingSettings();

private:
    Platform::Screens& screens_;
    Platform::ScreenPixelReader& reader_;
    std::function<bool()> screenCaptureAccess_;
    std::filesystem::path helpPage_;
    std::function<bool(const std::filesystem::path&)> openFile_;
};
