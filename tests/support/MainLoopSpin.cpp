#include "MainLoopSpin.h"

#include <glib.h>

namespace TestSupport {

bool spinMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A periodic wake-up so a blocking iteration rechecks the condition.
    const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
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

}  // namespace TestSupport
