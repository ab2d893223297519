#pragma once

#include <chrono>
#include <optional>

#include "Platform/Clock.h"
#include "Platform/ScrollGesture.h"

// Which neighbour a horizontal swipe pages to. A positive summed deltaX (a
// scroll to the left) is `previous`, any other sum is `next`.
enum class SwipeDirection { previous, next };

// One user's swipe rules; the algorithm in SwipeAccumulator is shared.
struct SwipeRules {
    // Summed horizontal distance (points) at which a gesture attempts a switch.
    double threshold = 0;
    // An event counts only when |deltaX| > dominance x |deltaY|.
    double dominance = 1;
    // An attempt that comes sooner than this after the last switch is not made:
    // the summed distance starts again from 0 and the gesture may still switch.
    Platform::Clock::Duration cooldown{};
    // Whether an attempt the caller could not carry out (no tab in that
    // direction) starts the cooldown too. It never does when the pointer was
    // over a horizontally scrollable element.
    bool cooldownAfterRefusedSwitch = false;
    // Whether the caller must ask, once per attempt, if the pointer is over an
    // element that scrolls horizontally itself, and refuse the attempt if so.
    bool probesHorizontallyScrollableElement = false;
    // Without a value, a gesture makes at most one attempt. With one, the
    // gesture may attempt again this long after its attempt.
    std::optional<Platform::Clock::Duration> unlockAfterAttempt;

    static const SwipeRules chatViews;
    static const SwipeRules memoPad;
    static const SwipeRules clipboardPanel;
};

inline constexpr SwipeRules SwipeRules::chatViews{
    .threshold = 60,
    .dominance = 1,
    .cooldown = std::chrono::milliseconds(650),
    .cooldownAfterRefusedSwitch = true,
    .probesHorizontallyScrollableElement = true,
    .unlockAfterAttempt = std::nullopt,
};

inline constexpr SwipeRules SwipeRules::memoPad{
    .threshold = 30,
    .dominance = 1,
    .cooldown = std::chrono::milliseconds(150),
    .cooldownAfterRefusedSwitch = false,
    .probesHorizontallyScrollableElement = false,
    .unlockAfterAttempt = std::nullopt,
};

inline constexpr SwipeRules SwipeRules::clipboardPanel{
    .threshold = 20,
    .dominance = 0.95,
    .cooldown = std::chrono::milliseconds(250),
    .cooldownAfterRefusedSwitch = false,
    .probesHorizontallyScrollableElement = false,
    .unlockAfterAttempt = std::chrono::milliseconds(250),
};

// An attempt to switch, as handle() answers it; the caller reports how it went
// with finishAttempt().
struct SwipeAttempt {
    SwipeDirection direction = SwipeDirection::next;
    Platform::Clock::TimePoint time{};  // the clock's time when the attempt was made

    bool operator==(const SwipeAttempt&) const = default;
};

enum class SwipeAttemptOutcome {
    switched,                           // the view changed its tab
    notSwitched,                        // no tab in that direction
    overHorizontallyScrollableElement,  // refused: the element under the pointer scrolls instead
};

// Turns phased scroll events into at most one switch attempt per gesture (or
// per unlock period), following one SwipeRules.
//
// Use: feed every event to handle(); when it answers an attempt, (probe the
// page if the rules say so, then) switch the tab and report the outcome with
// finishAttempt(), at once or later. The gesture counts as used from the
// moment handle() answers, whatever the outcome.
class SwipeAccumulator {
public:
    SwipeAccumulator(const SwipeRules& rules, Platform::Clock& clock);
    SwipeAccumulator(const SwipeAccumulator&) = delete;
    SwipeAccumulator& operator=(const SwipeAccumulator&) = delete;

    std::optional<SwipeAttempt> handle(const Platform::ScrollGestureEvent& event);
    void finishAttempt(const SwipeAttempt& attempt, SwipeAttemptOutcome outcome);

    const SwipeRules& rules() const { return rules_; }

private:
    void reset();

    SwipeRules rules_;
    Platform::Clock& clock_;
    double accumulatedDeltaX_ = 0;
    bool didSwitchTabInCurrentSwipe_ = false;
    std::optional<Platform::Clock::TimePoint> lastTabSwitchTime_;  // none: the distant past
    Platform::ClockTimer unlockSwipeTimer_;
};
