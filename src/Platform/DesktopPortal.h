#pragma once

#include <expected>
#include <functional>
#include <string>

namespace Platform::DesktopPortal {

// The desktop portal (org.freedesktop.portal.Desktop on the session bus):
// the way to the screen's pixels where the application cannot read them
// itself, as in a Wayland session. The desktop may ask the user once.
struct Error {
    enum class Kind {
        unavailable,  // no portal, or it offers no such call
        cancelled,    // the user or the desktop declined
        failed,
    };
    Kind kind = Kind::failed;
    // For logs; never shown to the user.
    std::string detail;
};

// The whole screen, non-interactively, as the image file's bytes (PNG). The
// portal hands back a file: it is read and deleted at once, so no picture of
// the screen is left on disk. Completes on the main loop.
void takeScreenshot(std::function<void(std::expected<std::string, Error>)> completion);

// A colour the user picks on screen with the desktop's own picker, each
// channel 0 … 1. Completes on the main loop.
struct PickedColor {
    double red = 0;
    double green = 0;
    double blue = 0;
};
void pickColor(std::function<void(std::expected<PickedColor, Error>)> completion);

}  // namespace Platform::DesktopPortal
