#include <gtest/gtest.h>

#include "Core/Audio/OutputQueuePlanner.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t rate = 48000;
constexpr uint32_t period = 128;

// A capture of 128-frame blocks every 128/48000 s from `start`, for `seconds`.
Clock::time_point captureSteadily(OutputQueuePlanner& planner, Clock::time_point start, double seconds)
{
    const auto blockTime = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(period) / rate));
    auto now = start;
    for (size_t b = 0; b < static_cast<size_t>(seconds * rate / period); ++b) {
        planner.captured(now, period);
        now += blockTime;
    }
    return now;
}

// After an underrun the queue covers the longest pause of the capture with
// headroom, in whole periods; a capture without pauses asks nothing more of
// a queue that already holds, and the maximum bounds it.
TEST(OutputQueuePlannerTest, AnUnderrunAfterAPauseAsksForAQueueThatRidesItOut)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds pause;
        uint32_t current;
        uint32_t maximum;
        std::optional<uint32_t> expected;
    };
    const Case cases[] = {
        // The capture's blocks 40 ms + one block (2.67 ms) apart: a queue
        // of 1.5 × that, 64 ms, in a length of twice as much, 128 ms = 6144
        // frames = 48 periods.
        {"a 40 ms pause", 40ms, 512, 7168, 48 * period},
        {"steady capture, the queue holds", 0ms, 512, 7168, std::nullopt},
        {"a pause the queue already covers", 4ms, 1024, 7168, std::nullopt},
        {"a pause past the maximum", 300ms, 512, 7168, 7168},
        {"already at the maximum", 300ms, 7168, 7168, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutputQueuePlanner planner(rate, period, c.maximum);
        auto now = captureSteadily(planner, Clock::time_point{}, 2);
        now = captureSteadily(planner, now + c.pause, 0.5);
        EXPECT_EQ(planner.targetAfterUnderrun(c.current), c.expected);
    }
}

// Starting pauses the capture once by itself (the virtual sink's clock is
// restarted): that pause never sizes the queue. Each underrun measures the
// pauses since the one before.
TEST(OutputQueuePlannerTest, MeasuresOnlySettledPausesSinceTheLastUnderrun)
{
    OutputQueuePlanner planner(rate, period, 7168);
    auto now = captureSteadily(planner, Clock::time_point{}, 0.2);
    now = captureSteadily(planner, now + 80ms, 2);
    EXPECT_EQ(planner.targetAfterUnderrun(512), std::nullopt) << "the start's own pause";

    now = captureSteadily(planner, now + 40ms, 1);
    EXPECT_EQ(planner.targetAfterUnderrun(512), 48 * period);
    now = captureSteadily(planner, now, 1);
    EXPECT_EQ(planner.targetAfterUnderrun(512), std::nullopt) << "that pause is used up";
}

}  // namespace
