#pragma once

#include <chrono>

namespace Gtk {
class Window;
}

// The docked window as a dialog over it needs it: the dialog taking the focus,
// and clicks inside it, are no reason for the docked window to slide away.
class CollapseExclusionWindowControl {
public:
    virtual ~CollapseExclusionWindowControl() = default;

    // Skips the next focus-loss collapse when it comes before now + duration
    // (the focus passes to the dialog as it opens).
    virtual void suppressCollapseForAuxiliaryWindowInteraction(std::chrono::milliseconds duration) = 0;
    // While the window is visible and focused no focus-loss collapse happens,
    // and a click inside it is not an outside click; until it is unregistered.
    virtual void registerCollapseExclusionWindow(Gtk::Window& window) = 0;
    virtual void unregisterCollapseExclusionWindow(Gtk::Window& window) = 0;
};
