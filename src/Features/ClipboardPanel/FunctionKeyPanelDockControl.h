#pragma once

namespace Gtk {
class Window;
}

// The docked window as the fn-key panel needs it: the panel taking the focus,
// and clicks inside it, are no reason for the docked window to slide away.
class FunctionKeyPanelDockControl {
public:
    virtual ~FunctionKeyPanelDockControl() = default;

    // Skips the focus-loss collapse that presenting the panel causes.
    virtual void suppressCollapseForFunctionPanelPresentation() = 0;
    // While the panel is visible a click inside it is not an outside click;
    // until it is unregistered.
    virtual void registerCollapseExclusionWindow(Gtk::Window& window) = 0;
    virtual void unregisterCollapseExclusionWindow(Gtk::Window& window) = 0;
    // Shown over the docked window, the panel stays above it; with the
    // docked window away it stands on its own.
    virtual void keepAboveDockedWindow(Gtk::Window& window) = 0;
};
