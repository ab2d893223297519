#pragma once

#include <chrono>
#include <functional>

namespace TestSupport {

// Runs the default GLib main context until `done` answers true or `limit`
// passes. Answers whether `done` became true. Tests of real windows, pages,
// buses and processes poll with this; they never assert a wall-clock figure.
bool spinMainLoopUntil(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs the default main context for `duration` (to let nothing happen).
void spinMainLoopFor(std::chrono::milliseconds duration);

}  // namespace TestSupport
