/*
 * Checks that Clock::system() runs scheduled actions on the main loop, driven here by the spin
 * helpers, and that a ClockTimer's cancel or destruction keeps its action from running.
 */
#include <gtest/gtest.h>

#include "MainLoopSpin.h"
#include "Platform/Clock.h"

using Platform::Clock;
using namespace std::chrono_literals;

namespace {

TEST(SystemClockTest, RunsDueActionsOnTheMainLoopAndDropsCancelledOnes)
{
    auto& clock = Clock::system();
    std::vector<std::string> fired;

    auto kept = clock.schedule(20ms, [&] { fired.push_back("kept"); });
    auto cancelled = clock.schedule(10ms, [&] { fired.push_back("cancelled"); });
    cancelled.cancel();
    {
        // Leaving the block destroys the timer, which drops its action just as cancel does.
        auto dropped = clock.schedule(10ms, [&] { fired.push_back("dropped with its owner"); });
    }
    EXPECT_TRUE(kept.isPending());
    EXPECT_FALSE(cancelled.isPending());

    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return !fired.empty(); }));
    // The extra 50 ms gives the cancelled and dropped actions, which were due earlier, time to
    // show up if they had been kept.
    TestSupport::spinMainLoopFor(50ms);
    EXPECT_EQ(fired, std::vector<std::string>{"kept"});
    EXPECT_FALSE(kept.isPending());
    kept.cancel();  // harmless after it ran
}

TEST(SystemClockTest, AnActionMayDestroyItsOwnTimer)
{
    std::optional<Platform::ClockTimer> timer;
    int runs = 0;
    timer = Clock::system().schedule(1ms, [&] {
        ++runs;
        // Resetting the optional destroys the timer from inside its own action; runs staying at 1
        // shows the action ran only once.
        timer.reset();
    });
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return runs > 0; }));
    EXPECT_EQ(runs, 1);
}

TEST(SystemClockTest, TimeIsMonotonic)
{
    auto& clock = Clock::system();
    const auto before = clock.now();
    TestSupport::spinMainLoopFor(5ms);
    EXPECT_GT(clock.now(), before);
}

}  // namespace
