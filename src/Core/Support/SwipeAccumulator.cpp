/*
 * Sums the horizontal part of phased scroll events into tab-switch attempts. handle() clears the
 * state when a gesture begins or ends, drops events that are not horizontal enough, and answers
 * one attempt once the sum reaches the threshold. finishAttempt() then records when the cooldown
 * starts. The optional unlock timer lifts the per-gesture lock from the clock's callback.
 */
#include "Core/Support/SwipeAccumulator.h"

#include <cmath>

using Platform::ScrollGesturePhase;

SwipeAccumulator::SwipeAccumulator(const SwipeRules& rules, Platform::Clock& clock) : rules_(rules), clock_(clock) {}

void SwipeAccumulator::reset()
{
    unlockSwipeTimer_.cancel();
    accumulatedDeltaX_ = 0;
    didSwitchTabInCurrentSwipe_ = false;
}

std::optional<SwipeAttempt> SwipeAccumulator::handle(const Platform::ScrollGestureEvent& event)
{
    if (event.phase == ScrollGesturePhase::began) {
        reset();
    } else if (event.phase == ScrollGesturePhase::ended) {
        reset();
        return std::nullopt;
    }
    if (didSwitchTabInCurrentSwipe_) {
        return std::nullopt;
    }
    // Written as a negation so a NaN delta is dropped too; with dominance 1, deltaX 3 against
    // deltaY 3 is dropped, since 3 > 3 fails.
    if (!(std::abs(event.deltaX) > rules_.dominance * std::abs(event.deltaY))) {
        return std::nullopt;
    }
    accumulatedDeltaX_ += event.deltaX;
    if (std::abs(accumulatedDeltaX_) < rules_.threshold) {
        return std::nullopt;
    }
    const auto now = clock_.now();
    // Within the cooldown the sum restarts but the gesture stays unlocked, so further scrolling
    // can attempt again once the cooldown has passed.
    if (lastTabSwitchTime_ && now - *lastTabSwitchTime_ < rules_.cooldown) {
        accumulatedDeltaX_ = 0;
        return std::nullopt;
    }
    const SwipeAttempt attempt{accumulatedDeltaX_ > 0 ? SwipeDirection::previous : SwipeDirection::next, now};
    accumulatedDeltaX_ = 0;
    didSwitchTabInCurrentSwipe_ = true;
    if (rules_.unlockAfterAttempt) {
        // reset() cancels this timer, so a gesture that ends or begins again is not unlocked by an
        // earlier attempt's timer.
        unlockSwipeTimer_ = clock_.schedule(*rules_.unlockAfterAttempt, [this] {
            accumulatedDeltaX_ = 0;
            didSwitchTabInCurrentSwipe_ = false;
        });
    }
    return attempt;
}

void SwipeAccumulator::finishAttempt(const SwipeAttempt& attempt, SwipeAttemptOutcome outcome)
{
    const bool startsCooldown = outcome == SwipeAttemptOutcome::switched ||
                                (outcome == SwipeAttemptOutcome::notSwitched && rules_.cooldownAfterRefusedSwitch);
    // Only moves forward, so an older attempt reported after a newer one cannot shorten the
    // cooldown.
    if (startsCooldown && (!lastTabSwitchTime_ || *lastTabSwitchTime_ < attempt.time)) {
        lastTabSwitchTime_ = attempt.time;
    }
}
