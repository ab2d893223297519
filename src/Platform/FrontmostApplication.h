#pragma once

#include <memory>
#include <optional>
#include <string>

typedef struct _GdkDisplay GdkDisplay;

namespace Platform {

// The application that owns the active window.
struct ApplicationInfo {
    // The name users know it by: the desktop entry's name, else the window
    // class, else the program name.
    std::string localizedName;
    // A stable identifier: the desktop entry's id (without ".desktop"), else
    // the window class.
    std::string bundleIdentifier;
    // Its icon as a 48 × 48 PNG: the window's own icon, else the desktop
    // entry's themed icon.
    std::optional<std::string> iconPNG;
};

class FrontmostApplication {
public:
    virtual ~FrontmostApplication() = default;

    // Nothing when no window is active.
    virtual std::optional<ApplicationInfo> current() const = 0;

    // From _NET_ACTIVE_WINDOW (or the focused window where no window manager
    // maintains it): _NET_WM_PID, WM_CLASS, the desktop entry, _NET_WM_ICON.
    static FrontmostApplication& system();
    // The same on another open display (a test's own X server), which stays
    // open at least as long as the object.
    static std::unique_ptr<FrontmostApplication> forDisplay(GdkDisplay* display);
};

}  // namespace Platform
