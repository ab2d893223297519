/*
 * Routes pointer events to optional callbacks, and computes the pulse's timing and colour. A
 * refused enter latches suppression, which blocks every later enter until mouseExited clears it.
 */
#include "Features/Dock/HotZoneView.h"

#include <algorithm>
#include <array>

void HotZoneView::mouseDown()
{
    if (onMouseDown) {
        onMouseDown();
    }
}

void HotZoneView::mouseEntered(bool anyButtonPressed)
{
    // Refusal needs a held button or a suppression predicate returning true; an unset predicate
    // never refuses.
    const bool refused = anyButtonPressed || (shouldSuppressMouseEntered && shouldSuppressMouseEntered());
    if (refused) {
        suppressMouseEnteredUntilExit_ = true;
        return;
    }
    if (suppressMouseEnteredUntilExit_) {
        return;
    }
    if (onMouseEntered) {
        onMouseEntered();
    }
}

void HotZoneView::mouseExited()
{
    suppressMouseEnteredUntilExit_ = false;
    if (onMouseExited) {
        onMouseExited();
    }
}

double HotZoneView::easeInOut(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    // Quadratic easing: 0.25 maps to 0.125, and 0.75 maps to 0.875.
    return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
}

Platform::Color HotZoneView::pulseColor(double progress, const Platform::Color& resting)
{
    struct Keyframe {
        double time;
        Platform::Color color;
    };
    const std::array<Keyframe, 6> keyframes = {{
        {0.0, {0, 0, 0, 0}},
        {0.1, {0.1, 0.45, 1.0, 1.0}},
        {0.4, {0.15, 0.5, 0.95, 1.0}},
        {0.7, {0.3, 0.45, 0.75, 1.0}},
        {0.9, {0.55, 0.55, 0.55, 1.0}},
        {1.0, resting},
    }};
    progress = std::clamp(progress, 0.0, 1.0);
    for (std::size_t i = 1; i < keyframes.size(); ++i) {
        if (progress <= keyframes[i].time) {
            const auto& from = keyframes[i - 1];
            const auto& to = keyframes[i];
            // The first keyframe at or after progress bounds the segment. For example, progress
            // 0.25 lies between 0.1 and 0.4, so f is 0.5.
            const double f = (progress - from.time) / (to.time - from.time);
            auto mix = [f](double a, double b) { return a + (b - a) * f; };
            return {mix(from.color.red, to.color.red), mix(from.color.green, to.color.green),
                    mix(from.color.blue, to.color.blue), mix(from.color.alpha, to.color.alpha)};
        }
    }
    return resting;
}
