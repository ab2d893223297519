/*
 * Turns separate scroll inputs (smooth deltas or discrete notches) into gestures with began,
 * changed and ended phases, passed to a handler. A gesture ends when scrollGesturePause passes
 * without input. That end is noticed either by a timer on the clock or, when the next input's time
 * stamp shows the gap, at that next input. inGesture_, lastInputTime_ and pauseTimer_ hold the
 * state of the gesture in progress.
 */
#include "Platform/ScrollGesture.h"

#include <algorithm>

namespace Platform {

ScrollGestureSynthesizer::ScrollGestureSynthesizer(Clock& clock, Handler handler)
    : clock_(clock), handler_(std::move(handler))
{
}

void ScrollGestureSynthesizer::scroll(double gdkDeltaX, double gdkDeltaY, Clock::TimePoint time)
{
    // A stale gesture is ended at the moment its pause ran out, not at this input's time, so its
    // ended event is stamped before the new began.
    if (inGesture_ && time - lastInputTime_ >= scrollGesturePause) {
        endGestureAt(lastInputTime_ + scrollGesturePause);
    }
    const ScrollGesturePhase phase = inGesture_ ? ScrollGesturePhase::changed : ScrollGesturePhase::began;
    inGesture_ = true;
    lastInputTime_ = time;
    // Due 200 ms after this input, counted on the clock even when the input's
    // time stamp lags behind it.
    const Clock::Duration wait =
        std::max<Clock::Duration>(Clock::Duration::zero(), time + scrollGesturePause - clock_.now());
    // The timer is scheduled again on every input, so the gesture ends only after a full pause
    // following the latest input.
    pauseTimer_ = clock_.schedule(wait, [this] { endGesture(); });
    // GDK deltas are negated and scaled, so a notch down (0, 1) is emitted with deltaY of minus
    // pointsPerScrollNotch.
    emit(phase, -pointsPerScrollNotch * gdkDeltaX, -pointsPerScrollNotch * gdkDeltaY, time);
}

void ScrollGestureSynthesizer::scroll(ScrollNotch notch, Clock::TimePoint time)
{
    switch (notch) {
    // Each notch is a unit step on one axis, in the same sign convention as GDK's smooth deltas.
    case ScrollNotch::up: scroll(0, -1, time); break;
    case ScrollNotch::down: scroll(0, 1, time); break;
    case ScrollNotch::left: scroll(-1, 0, time); break;
    case ScrollNotch::right: scroll(1, 0, time); break;
    }
}

void ScrollGestureSynthesizer::endGesture()
{
    endGestureAt(clock_.now());
}

void ScrollGestureSynthesizer::endGestureAt(Clock::TimePoint time)
{
    // This guard lets the timer and a late input both try to end the gesture, while only one ended
    // event is sent.
    if (!inGesture_) {
        return;
    }
    inGesture_ = false;
    // Cancelling stops a timer from ending an already ended gesture.
    pauseTimer_.cancel();
    emit(ScrollGesturePhase::ended, 0, 0, time);
}

void ScrollGestureSynthesizer::emit(ScrollGesturePhase phase, double deltaX, double deltaY, Clock::TimePoint time)
{
    // With no handler the events are dropped, but the gesture state is still tracked.
    if (handler_) {
        handler_({phase, deltaX, deltaY, time});
    }
}

}  // namespace Platform
