#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace Platform {

// A pending action of a Clock. Destroying or cancelling it drops the action,
// so an owner that keeps its timers as members is never called back after it
// is gone.
class ClockTimer {
public:
    struct State {
        bool cancelled = false;
        bool finished = false;
        std::function<void()> cancelHook;
    };

    ClockTimer() = default;
    explicit ClockTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ClockTimer(ClockTimer&&) noexcept = default;
    ClockTimer& operator=(ClockTimer&& other) noexcept;
    ClockTimer(const ClockTimer&) = delete;
    ClockTimer& operator=(const ClockTimer&) = delete;
    ~ClockTimer() { cancel(); }

    void cancel();
    bool isPending() const { return state_ && !state_->cancelled && !state_->finished; }

private:
    std::shared_ptr<State> state_;
};

// Monotonic time and delayed actions on the main loop. Everything that waits,
// times out or debounces takes a Clock, so tests drive time by hand.
class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Runs `action` once on the main loop after `delay`.
    [[nodiscard]] virtual ClockTimer schedule(Duration delay, std::function<void()> action) = 0;

    // The real monotonic clock with GLib timeouts.
    static Clock& system();
};

}  // namespace Platform
