/*
 * Implements timers on the GLib default main loop. schedule() adds a timeout whose callback runs
 * the action unless the shared ClockTimer::State was marked cancelled, and cancel() marks that
 * state and removes the GLib source through a hook stored in it. The state is shared by the
 * returned ClockTimer and the callback, so either may outlive the other.
 */
#include "Platform/Clock.h"

#include <glib.h>

namespace Platform {

ClockTimer& ClockTimer::operator=(ClockTimer&& other) noexcept
{
    if (this != &other) {
        // Assigning over a live timer cancels its pending action first.
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

void ClockTimer::cancel()
{
    // Cancelling twice, after the action ran, or on a moved-from timer with no state does nothing.
    if (!state_ || state_->cancelled || state_->finished) {
        return;
    }
    state_->cancelled = true;
    if (state_->cancelHook) {
        // Moved out before the call, so the hook can run only once.
        auto hook = std::move(state_->cancelHook);
        hook();
    }
}

namespace {

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }

    ClockTimer schedule(Duration delay, std::function<void()> action) override
    {
        struct Pending {
            std::shared_ptr<ClockTimer::State> state;
            std::function<void()> action;
        };
        auto state = std::make_shared<ClockTimer::State>();
        auto* pending = new Pending{state, std::move(action)};
        // Rounded up so the action never fires early: 1.2 ms becomes 2 ms, and a negative delay
        // becomes 0.
        const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
        const guint source = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(std::max<long long>(0, milliseconds)),
            [](gpointer data) -> gboolean {
                auto* entry = static_cast<Pending*>(data);
                if (!entry->state->cancelled) {
                    // Marked finished before the action runs, so a cancel() from inside the action
                    // returns early instead of removing the running source.
                    entry->state->finished = true;
                    entry->state->cancelHook = nullptr;
                    entry->action();
                }
                return G_SOURCE_REMOVE;
            },
            pending, [](gpointer data) { delete static_cast<Pending*>(data); });
        state->cancelHook = [source] { g_source_remove(source); };
        return ClockTimer(state);
    }
};

}  // namespace

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

}  // namespace Platform
