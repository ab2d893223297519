#pragma once

#include <functional>

// The docked window as a screen capture needs it: out of the way while the
// capture runs, back afterwards.
class ScreenCaptureWindowControl {
public:
    virtual ~ScreenCaptureWindowControl() = default;

    // Moves the window and its edge panels off the screen; `ready` runs once
    // they are gone (the capture may start then).
    virtual void collapse(std::function<void()> ready) = 0;
    // Brings the window back and activates the application, also when it was
    // collapsed before the capture.
    virtual void restore() = 0;
};
