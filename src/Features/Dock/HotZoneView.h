#pragma once

#include <functional>
#include <optional>

#include "Platform/Color.h"

// What an edge panel of the docked window does with the pointer: it reports
// mouse-down, mouse-entered and mouse-exited, and can refuse an enter (then
// it ignores further enters until the pointer has left). It also knows its
// look: resting colour, rounded corners and the colour pulse.
class HotZoneView {
public:
    enum Corner : unsigned {
        minXMinYCorner = 0x1,
        maxXMinYCorner = 0x2,
        minXMaxYCorner = 0x4,
        maxXMaxYCorner = 0x8,
    };

    struct Style {
        std::optional<Platform::Color> backgroundColor;
        double cornerRadius = 0;
        unsigned roundedCorners = 0xF;
        double backgroundAnimationDuration = 0;
    };

    explicit HotZoneView(Style style) : style_(style) {}

    std::function<void()> onMouseDown;
    std::function<void()> onMouseEntered;
    std::function<void()> onMouseExited;
    std::function<bool()> shouldSuppressMouseEntered;

    void mouseDown();
    // `anyButtonPressed`: some mouse button is held as the pointer enters.
    void mouseEntered(bool anyButtonPressed);
    void mouseExited();

    const Style& style() const { return style_; }
    bool suppressMouseEnteredUntilExit() const { return suppressMouseEnteredUntilExit_; }

    // The colour of the pulse at `progress` (0…1, after the ease-in-out
    // timing): from clear through blues and grey to the resting colour.
    static Platform::Color pulseColor(double progress, const Platform::Color& resting);
    // The ease-in-out timing of the pulse.
    static double easeInOut(double t);

private:
    Style style_;
    bool suppressMouseEnteredUntilExit_ = false;
};
