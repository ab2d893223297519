/*
 * Tests ScrollGestureSynthesizer, which turns wheel notches and smooth GDK deltas into began,
 * changed and ended gesture events passed to a callback. The fixture records every event and
 * drives time with a FakeClock, so the 200 ms pause that ends a gesture is reached by advancing
 * the clock rather than by sleeping. A notch counts as 20 points, and smooth deltas are scaled by
 * the same 20 with their signs flipped. The synthesizer sits in an optional so a test can destroy
 * it mid-gesture and check that its timer goes with it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "FakeClock.h"
#include "Platform/ScrollGesture.h"

using namespace std::chrono_literals;
using Platform::ScrollGestureEvent;
using Platform::ScrollGesturePhase;
using Platform::ScrollGestureSynthesizer;
using Platform::ScrollNotch;

namespace {

// The suite's name keeps these with the swipe tests (`-R Swipe`).
class ScrollGestureForSwipeTest : public ::testing::Test {
protected:
    std::vector<ScrollGestureEvent> events;
    TestSupport::FakeClock clock;
    // Declared after events and clock, so it is destroyed before them and its callback never
    // reaches a destroyed vector.
    std::optional<ScrollGestureSynthesizer> synthesizer{std::in_place, clock,
                                                        [this](const ScrollGestureEvent& e) { events.push_back(e); }};

    std::vector<ScrollGesturePhase> phases() const
    {
        std::vector<ScrollGesturePhase> result;
        for (const auto& event : events) {
            result.push_back(event.phase);
        }
        return result;
    }
};

TEST_F(ScrollGestureForSwipeTest, NotchesAndSmoothDeltasBecomePointsWithFlippedSigns)
{
    struct Case {
        const char* name;
        std::optional<ScrollNotch> notch;
        double gdkX, gdkY;
        double expectedX, expectedY;
    };
    // Smooth deltas are multiplied by -20: -0.25 gives 5 and 1.5 gives -30.
    const Case cases[] = {
        {"notch left (button 6) is the previous-tab direction", ScrollNotch::left, 0, 0, 20, 0},
        {"notch right (button 7)", ScrollNotch::right, 0, 0, -20, 0},
        {"notch up (button 4)", ScrollNotch::up, 0, 0, 0, 20},
        {"notch down (button 5)", ScrollNotch::down, 0, 0, 0, -20},
        {"smooth delta scaled like a notch", std::nullopt, -0.25, 1.5, 5, -30},
        {"smooth delta of one notch's travel", std::nullopt, 1, 0, -20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that events.back() belongs to this case.
        events.clear();
        if (c.notch) {
            synthesizer->scroll(*c.notch, clock.now());
        } else {
            synthesizer->scroll(c.gdkX, c.gdkY, clock.now());
        }
        ASSERT_FALSE(events.empty());
        EXPECT_DOUBLE_EQ(events.back().deltaX, c.expectedX);
        EXPECT_DOUBLE_EQ(events.back().deltaY, c.expectedY);
        EXPECT_EQ(events.back().time, clock.now());
    }
}

TEST_F(ScrollGestureForSwipeTest, APauseOf200MillisecondsEndsTheGestureOnTheClock)
{
    const auto start = clock.now();
    synthesizer->scroll(ScrollNotch::left, clock.now());
    clock.advance(199ms);
    // Clock is at start + 199 ms, within 200 ms of the first input.
    synthesizer->scroll(ScrollNotch::left, clock.now());  // 199 ms: still the same gesture
    // Clock is at start + 398 ms, only 199 ms after the last input, so nothing ends yet.
    clock.advance(199ms);
    EXPECT_EQ(phases(), (std::vector{ScrollGesturePhase::began, ScrollGesturePhase::changed}));

    // At start + 399 ms, 200 ms have passed since the input at 199 ms, so the timer emits ended
    // with zero deltas.
    clock.advance(1ms);
    ASSERT_EQ(phases(),
              (std::vector{ScrollGesturePhase::began, ScrollGesturePhase::changed, ScrollGesturePhase::ended}));
    EXPECT_EQ(events.back(), (ScrollGestureEvent{ScrollGesturePhase::ended, 0, 0, start + 399ms}));
    EXPECT_FALSE(synthesizer->isInGesture());

    // A second without input adds nothing: the gesture has already ended.
    clock.advance(1s);
    EXPECT_EQ(events.size(), 3u) << "one ended event per gesture";
    synthesizer->scroll(ScrollNotch::right, clock.now());
    EXPECT_EQ(events.back().phase, ScrollGesturePhase::began);
    EXPECT_DOUBLE_EQ(events.back().deltaX, -20);
}

TEST_F(ScrollGestureForSwipeTest, ALateInputEndsTheOldGestureEvenBeforeItsTimerRan)
{
    // Time stamps of inputs, not only the timer, decide: the main loop may
    // deliver an input before the due timer.
    const auto start = clock.now();
    synthesizer->scroll(0.5, 0, start);
    // This input comes 250 ms after the first, so the old gesture ends, stamped at the first input
    // plus 200 ms, before a new one begins.
    synthesizer->scroll(0.5, 0, start + 250ms);
    ASSERT_EQ(phases(), (std::vector{ScrollGesturePhase::began, ScrollGesturePhase::ended, ScrollGesturePhase::began}));
    EXPECT_EQ(events[1].time, start + 200ms);

    // Clock is at start + 449 ms, 199 ms after the second input.
    clock.advance(449ms);
    EXPECT_EQ(events.size(), 3u) << "the new gesture lasts 200 ms from its own input";
    // At start + 450 ms, 200 ms after the input at 250 ms, the new gesture ends.
    clock.advance(1ms);
    EXPECT_EQ(events.back().phase, ScrollGesturePhase::ended);
}

TEST_F(ScrollGestureForSwipeTest, EndingAtOnceEmitsOneEndAndLeavesNoTimer)
{
    synthesizer->endGesture();
    EXPECT_TRUE(events.empty()) << "no gesture, nothing to end";

    synthesizer->scroll(ScrollNotch::down, clock.now());
    synthesizer->endGesture();
    // After an explicit end, no timer is left to emit a second ended.
    clock.advance(1s);
    EXPECT_EQ(phases(), (std::vector{ScrollGesturePhase::began, ScrollGesturePhase::ended}));

    synthesizer->scroll(ScrollNotch::down, clock.now());
    // Destroying the synthesizer mid-gesture cancels its timer, so no ended event follows.
    synthesizer.reset();
    EXPECT_EQ(clock.pendingCount(), 0u);
    clock.advance(1s);
    EXPECT_EQ(events.size(), 3u) << "nothing is emitted after the synthesiser is gone";
}

}  // namespace
