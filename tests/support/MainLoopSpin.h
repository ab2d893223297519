#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

namespace TestSupport {

// Runs the default GLib main context until `done` answers true or `limit`
// passes. Answers whether `done` became true. Tests of real windows, pages,
// buses and processes poll with this; they never assert a wall-clock figure.
bool spinMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs the default main context for `duration` (to let nothing happen).
void spinMainLoopFor(std::chrono::milliseconds duration);

// How long the default main context went at most without turning, from the
// watch's creation on: a timer of its own notes every turn. A user sees a
// long stall as a frozen window.
class MainLoopStallWatch {
public:
    MainLoopStallWatch();
    ~MainLoopStallWatch();
    MainLoopStallWatch(const MainLoopStallWatch&) = delete;
    MainLoopStallWatch& operator=(const MainLoopStallWatch&) = delete;

    std::chrono::milliseconds longestStall() const;

private:
    unsigned source_ = 0;
    std::chrono::steady_clock::time_point lastTurn_;
    std::chrono::steady_clock::duration longest_{};
};

}  // namespace TestSupport
