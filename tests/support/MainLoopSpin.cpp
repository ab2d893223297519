/*
 * Drives the default GLib main context for tests. spinMainLoopUntil turns it, blocking, until the
 * condition holds or the deadline passes, and spinMainLoopFor is the same loop with a condition
 * that never holds. MainLoopStallWatch measures stalls with a 20 ms timer of its own: each time
 * the timer runs, it records the gap since its previous run, and the widest gap is how long the
 * context went without dispatching.
 */
#include "MainLoopSpin.h"

#include <glib.h>

namespace TestSupport {

bool spinMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A periodic wake-up so a blocking iteration rechecks the condition.
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // The condition is checked before any turn, so one that already holds returns at once and
    // nothing is dispatched.
    bool reached = done();
    while (!reached && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        reached = done();
    }
    g_source_remove(tick);
    return reached;
}

void spinMainLoopFor(std::chrono::milliseconds duration)
{
    spinMainLoopUntil([] { return false; }, duration);
}

MainLoopStallWatch::MainLoopStallWatch() : lastTurn_(std::chrono::steady_clock::now())
{
    source_ = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* watch = static_cast<MainLoopStallWatch*>(data);
            const auto now = std::chrono::steady_clock::now();
            watch->longest_ = std::max(watch->longest_, now - watch->lastTurn_);
            watch->lastTurn_ = now;
            return G_SOURCE_CONTINUE;
        },
        this);
}

MainLoopStallWatch::~MainLoopStallWatch()
{
    // The callback holds this, so the source must go before the object does.
    g_source_remove(source_);
}

std::chrono::milliseconds MainLoopStallWatch::longestStall() const
{
    // A stall still under way counts too: if the context is blocked right now, the time since the
    // last tick can exceed every recorded gap.
    const auto sinceLast = std::chrono::steady_clock::now() - lastTurn_;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(longest_, sinceLast));
}

}  // namespace TestSupport
