#pragma once

#include <chrono>
#include <functional>

#include "Platform/Clock.h"

namespace Platform {

// X11 scroll input has no gesture phases; ScrollGestureSynthesizer makes them.
//
// Units and signs of the events it emits ("points"):
// - one discrete scroll notch is 20 points, and a smooth-scroll delta is
//   scaled the same way (a smooth delta of 1.0 is one notch's travel);
// - both axes are flipped against GDK: deltaX = -20 x GDK delta_x and
//   deltaY = -20 x GDK delta_y. So a positive deltaX is a scroll to the left
//   (GDK scroll-left, negative delta_x, X button 6), which pages to the
//   previous tab, and a positive deltaY is a scroll up (GDK scroll-up,
//   negative delta_y, X button 4). The swipe rules only compare magnitudes on
//   the vertical axis; its sign is flipped so that both axes follow the same
//   convention.
inline constexpr double pointsPerScrollNotch = 20;
// A pause this long without input ends the gesture; the next input begins a new one.
inline constexpr std::chrono::milliseconds scrollGesturePause{200};

enum class ScrollGesturePhase { began, changed, ended };

struct ScrollGestureEvent {
    ScrollGesturePhase phase = ScrollGesturePhase::changed;
    double deltaX = 0;  // points, positive = towards the previous tab (scroll left)
    double deltaY = 0;  // points, positive = scroll up
    Clock::TimePoint time{};

    bool operator==(const ScrollGestureEvent&) const = default;
};

// A discrete scroll step as GDK reports it without smooth deltas.
enum class ScrollNotch { up, down, left, right };

class ScrollGestureSynthesizer {
public:
    using Handler = std::function<void(const ScrollGestureEvent&)>;

    // `handler` receives every event, the `ended` ones from a timer on `clock`.
    ScrollGestureSynthesizer(Clock& clock, Handler handler);
    ScrollGestureSynthesizer(const ScrollGestureSynthesizer&) = delete;
    ScrollGestureSynthesizer& operator=(const ScrollGestureSynthesizer&) = delete;

    // One scroll input with GDK's deltas (smooth deltas, or +-1.0 on one axis
    // for a notch) at `time`, a time point of the same clock. The first input
    // of a gesture is `began`, the following ones `changed`; an input that
    // comes 200 ms or more after the previous one ends that gesture first
    // (also when the timer has not run yet) and begins a new one.
    void scroll(double gdkDeltaX, double gdkDeltaY, Clock::TimePoint time);
    void scroll(ScrollNotch notch, Clock::TimePoint time);

    // Ends the current gesture at once (GDK's scroll-stop event, or the view
    // losing its pointer); nothing when no gesture runs.
    void endGesture();

    bool isInGesture() const { return inGesture_; }

private:
    void endGestureAt(Clock::TimePoint time);
    void emit(ScrollGesturePhase phase, double deltaX, double deltaY, Clock::TimePoint time);

    Clock& clock_;
    Handler handler_;
    bool inGesture_ = false;
    Clock::TimePoint lastInputTime_{};
    ClockTimer pauseTimer_;
};

}  // namespace Platform
