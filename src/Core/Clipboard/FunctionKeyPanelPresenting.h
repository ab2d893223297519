#pragma once

#include <cstdint>
#include <string>

// What the global shortcuts ask of the floating fn-key panel.
class FunctionKeyPanelPresenting {
public:
    virtual ~FunctionKeyPanelPresenting() = default;
    // `eventTime` is the X server time of the key event that asked for the
    // panel, so a window manager lets the panel take the focus.

    // Hides a visible panel; otherwise shows the clipboard panel near the pointer.
    virtual void toggleNearMouse(std::uint32_t eventTime) = 0;
    // Shows the instant search for the copied text near the pointer.
    virtual void showInstantSearchNearMouse(const std::string& copiedText, std::uint32_t eventTime) = 0;
    virtual void hide() = 0;
};
