/*
 * Checks how SwipeAccumulator turns horizontal scroll gestures into page-switch attempts under
 * each of the three rule presets. The Swiper helper stamps every phased event with a fake clock's
 * time and hands it to handle. It reports any attempt straight back through finishAttempt with a
 * chosen outcome and records its direction. The tests cover thresholds, cooldowns, one attempt per
 * gesture, refused attempts, horizontal dominance and gesture resets. Some feed notches through
 * Platform::ScrollGestureSynthesizer, which produces the phased events itself. A positive delta
 * asks for the previous page and a negative one for the next.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Core/Support/SwipeAccumulator.h"
#include "FakeClock.h"
#include "Platform/ScrollGesture.h"

using namespace std::chrono_literals;
using Platform::ScrollGestureEvent;
using Platform::ScrollGesturePhase;
using Platform::ScrollNotch;

namespace {

// Pairs a preset's rules with the name used in trace messages. It holds only a reference, which
// stays valid because the rules are static members of SwipeRules.
struct Preset {
    const char* name;
    const SwipeRules& rules;
};
// The tests pick presets by index: 0 is the chat views, 1 the memo pad and 2 the clipboard panel.
const Preset presets[] = {
    {"chat views", SwipeRules::chatViews},
    {"memo pad", SwipeRules::memoPad},
    {"clipboard panel", SwipeRules::clipboardPanel},
};

// An accumulator on a fake clock that plays the caller: every attempt is
// reported at once with `outcome`.
class Swiper {
public:
    // The accumulator takes the clock by reference. This works only because clock is declared
    // before accumulator and so is constructed first; swapping the two fields would hand it an
    // unconstructed clock.
    explicit Swiper(const SwipeRules& rules) : accumulator(rules, clock) {}

    TestSupport::FakeClock clock;
    SwipeAccumulator accumulator;
    // Most tests report every attempt as switched. Setting notSwitched instead models an attempt
    // that found no tab to go to.
    SwipeAttemptOutcome outcome = SwipeAttemptOutcome::switched;
    // Every direction the accumulator asked for, in order, whatever outcome was reported.
    std::vector<SwipeDirection> attempts;

    // Sends one event at the clock's current time. Any attempt is first checked to carry that same
    // time, because cooldowns count from it. It is then recorded and finished at once, so no
    // attempt made through Swiper is ever left pending.
    std::optional<SwipeDirection> event(ScrollGesturePhase phase, double dx, double dy = 0)
    {
        const auto attempt = accumulator.handle({phase, dx, dy, clock.now()});
        if (!attempt) {
            return std::nullopt;
        }
        EXPECT_EQ(attempt->time, clock.now());
        attempts.push_back(attempt->direction);
        accumulator.finishAttempt(*attempt, outcome);
        return attempt->direction;
    }
    std::optional<SwipeDirection> began(double dx, double dy = 0) { return event(ScrollGesturePhase::began, dx, dy); }
    std::optional<SwipeDirection> changed(double dx, double dy = 0)
    {
        return event(ScrollGesturePhase::changed, dx, dy);
    }
    // An end carries no movement, so it only closes the gesture and clears its distance.
    void ended() { event(ScrollGesturePhase::ended, 0); }
};

TEST(SwipeAccumulatorTest, ThresholdPerPresetAndDirectionBySign)
{
    struct Case {
        const Preset& preset;
        double threshold;
    };
    // Thresholds of 60, 30 and 20 points. For the memo pad, began 15 and then 14.75 makes 29.75,
    // which gives no attempt. A further 0.25 makes exactly 30 and switches, so reaching the
    // threshold is enough.
    const Case cases[] = {{presets[0], 60}, {presets[1], 30}, {presets[2], 20}};
    for (const auto& c : cases) {
        for (const double sign : {1.0, -1.0}) {
            SCOPED_TRACE(std::string(c.preset.name) + (sign > 0 ? ", positive" : ", negative"));
            Swiper swiper(c.preset.rules);
            EXPECT_EQ(swiper.began(sign * (c.threshold / 2)), std::nullopt);
            // Quarters add up exactly in binary floating point.
            EXPECT_EQ(swiper.changed(sign * (c.threshold / 2 - 0.25)), std::nullopt) << "just below the threshold";
            // The sign alone picks the direction: positive gives previous, negative gives next.
            EXPECT_EQ(swiper.changed(sign * 0.25), sign > 0 ? SwipeDirection::previous : SwipeDirection::next)
                << "reaching it exactly switches";
        }
    }
}

// The whole path from GDK's input: a scroll-left notch is a
// positive delta and pages to the previous tab; one notch is 20 points.
TEST(SwipeAccumulatorTest, GdkNotchesThroughTheSynthesizer)
{
    struct Case {
        const Preset& preset;
        int notchesToSwitch;
    };
    // One notch is 20 points, so it takes 3 notches to reach the chat views' 60, 2 for the memo
    // pad's 30 and 1 for the panel's 20.
    const Case cases[] = {{presets[0], 3}, {presets[1], 2}, {presets[2], 1}};
    for (const auto& c : cases) {
        for (const auto notch : {ScrollNotch::left, ScrollNotch::right}) {
            SCOPED_TRACE(std::string(c.preset.name) + (notch == ScrollNotch::left ? ", left" : ", right"));
            Swiper swiper(c.preset.rules);
            Platform::ScrollGestureSynthesizer synthesizer(
                swiper.clock, [&](const ScrollGestureEvent& e) { swiper.event(e.phase, e.deltaX, e.deltaY); });
            for (int i = 1; i <= c.notchesToSwitch; ++i) {
                // This is checked before each notch, so the single attempt must come exactly on
                // the last one.
                EXPECT_TRUE(swiper.attempts.empty()) << "before notch " << i;
                synthesizer.scroll(notch, swiper.clock.now());
                // 10 ms between notches stays well under the 200 ms pause that ends a synthesised
                // gesture, so all the notches form one gesture.
                swiper.clock.advance(10ms);
            }
            EXPECT_EQ(swiper.attempts,
                      std::vector{notch == ScrollNotch::left ? SwipeDirection::previous : SwipeDirection::next});
        }
    }
}

TEST(SwipeAccumulatorTest, OneSwitchPerGestureExceptAfterThePanelsUnlock)
{
    // 300 points over one second, 20 points every 50 ms.
    struct Case {
        const Preset& preset;
        std::size_t switches;
    };
    // The panel unlocks 0.25 s after each attempt, and its cooldown is 0.25 s:
    // attempts at 0, 0.25, 0.5, 0.75 and 1 s.
    const Case cases[] = {{presets[0], 1}, {presets[1], 1}, {presets[2], 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset.name);
        Swiper swiper(c.preset.rules);
        // The gesture travels 40 + 20 × 20 = 440 points, far past every threshold. The chat views
        // and memo pad still attempt once, while the panel attempts each time its unlock and
        // cooldown allow.
        swiper.began(-40);
        for (int i = 1; i <= 20; ++i) {
            swiper.clock.advance(50ms);
            swiper.changed(-20);
        }
        EXPECT_EQ(swiper.attempts, std::vector(c.switches, SwipeDirection::next));
    }
}

TEST(SwipeAccumulatorTest, CooldownAfterASwitchRestartsTheDistance)
{
    struct Case {
        const Preset& preset;
        std::chrono::milliseconds cooldown;
        double threshold;
    };
    // The cooldowns are 650, 150 and 250 ms. For the chat views: the switch comes at 0 ms, and a
    // new began of 60 at 649 ms is ignored with its points dropped. 59 more at 650 ms is still
    // short, and 1 more reaches 60.
    const Case cases[] = {{presets[0], 650ms, 60}, {presets[1], 150ms, 30}, {presets[2], 250ms, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset.name);
        Swiper swiper(c.preset.rules);
        ASSERT_EQ(swiper.began(c.threshold), SwipeDirection::previous);
        swiper.ended();

        swiper.clock.advance(c.cooldown - 1ms);
        EXPECT_EQ(swiper.began(c.threshold), std::nullopt) << "1 ms inside the cooldown";
        swiper.clock.advance(1ms);
        EXPECT_EQ(swiper.changed(c.threshold - 1), std::nullopt) << "the distance started again from 0";
        EXPECT_EQ(swiper.changed(1), SwipeDirection::previous) << "the same gesture switches once the cooldown is over";
        EXPECT_EQ(swiper.attempts.size(), 2u);
    }
}

TEST(SwipeAccumulatorTest, ASwitchWithoutATabThere)
{
    struct Case {
        const Preset& preset;
        // When the same gesture may try again (the panel's unlock).
        std::optional<std::chrono::milliseconds> sameGestureAgainAfter;
        // How long a new gesture cannot switch (only the chat views count the
        // refused attempt as a switch).
        std::chrono::milliseconds newGestureWaits;
    };
    // Only the panel lets the same gesture try again, 250 ms after a refused attempt. Only the
    // chat views make a new gesture wait, 650 ms, as after a real switch.
    const Case cases[] = {{presets[0], std::nullopt, 650ms}, {presets[1], std::nullopt, 0ms}, {presets[2], 250ms, 0ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset.name);
        const double threshold = c.preset.rules.threshold;
        {
            Swiper swiper(c.preset.rules);
            swiper.outcome = SwipeAttemptOutcome::notSwitched;
            ASSERT_EQ(swiper.began(-threshold), SwipeDirection::next);
            // Without an unlock the wait is 1 s, longer than any cooldown here, to show the
            // gesture stays used up for good.
            swiper.clock.advance(c.sameGestureAgainAfter.value_or(1s) - 1ms);
            EXPECT_EQ(swiper.changed(-threshold), std::nullopt) << "the gesture is used up";
            swiper.clock.advance(1ms);
            EXPECT_EQ(swiper.changed(-threshold).has_value(), c.sameGestureAgainAfter.has_value());
        }
        {
            Swiper swiper(c.preset.rules);
            swiper.outcome = SwipeAttemptOutcome::notSwitched;
            ASSERT_EQ(swiper.began(-threshold), SwipeDirection::next);
            swiper.ended();
            swiper.clock.advance(1ms);
            // 1 ms later, a gesture the other way may switch only where no wait applies.
            EXPECT_EQ(swiper.began(threshold).has_value(), c.newGestureWaits == 0ms) << "a new gesture at once";
            swiper.ended();
            // For the chat views this brings the time since the refused attempt to exactly 650 ms.
            // The other presets add nothing, as they never waited.
            swiper.clock.advance(std::max(c.newGestureWaits - 1ms, 0ms));
            EXPECT_EQ(swiper.began(threshold), SwipeDirection::previous) << "a new gesture after the cooldown";
        }
    }
}

TEST(SwipeAccumulatorTest, ChatViewsRefuseOverAHorizontallyScrollableElement)
{
    // Only the chat views ask whether a horizontally scrollable element lies under the pointer.
    ASSERT_TRUE(SwipeRules::chatViews.probesHorizontallyScrollableElement);
    ASSERT_FALSE(SwipeRules::memoPad.probesHorizontallyScrollableElement);
    ASSERT_FALSE(SwipeRules::clipboardPanel.probesHorizontallyScrollableElement);

    TestSupport::FakeClock clock;
    SwipeAccumulator accumulator(SwipeRules::chatViews, clock);
    accumulator.handle({ScrollGesturePhase::began, 40, 0, clock.now()});
    const auto attempt = accumulator.handle({ScrollGesturePhase::changed, 40, 0, clock.now()});
    // 40 + 40 reaches the 60 threshold. The attempt is left unfinished here, as it would be while
    // the probe runs.
    ASSERT_EQ(attempt, (SwipeAttempt{SwipeDirection::previous, clock.now()}));

    // The probe answers later; meanwhile and afterwards the gesture asks no more.
    clock.advance(30ms);
    // While an attempt is unfinished, even 200 more points give no second one.
    EXPECT_EQ(accumulator.handle({ScrollGesturePhase::changed, 200, 0, clock.now()}), std::nullopt);
    accumulator.finishAttempt(*attempt, SwipeAttemptOutcome::overHorizontallyScrollableElement);
    clock.advance(1s);
    // After the refusal the gesture stays used up, even a second later.
    EXPECT_EQ(accumulator.handle({ScrollGesturePhase::changed, 200, 0, clock.now()}), std::nullopt);

    // The refusal started no cooldown: a new gesture right away may switch.
    accumulator.handle({ScrollGesturePhase::ended, 0, 0, clock.now()});
    clock.advance(200ms);
    // 200 ms after the refused gesture ended, a new one switches at once, because
    // overHorizontallyScrollableElement started no cooldown.
    const auto next = accumulator.handle({ScrollGesturePhase::began, -60, 0, clock.now()});
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->direction, SwipeDirection::next);

    // A switch reported late counts from the time of its attempt.
    clock.advance(600ms);
    // This is reported 600 ms after the attempt, yet the 650 ms cooldown is measured from the
    // attempt's own time.
    accumulator.finishAttempt(*next, SwipeAttemptOutcome::switched);
    accumulator.handle({ScrollGesturePhase::ended, 0, 0, clock.now()});
    clock.advance(49ms);
    // This is 649 ms after the attempt, still inside the cooldown, so this began's 60 points are
    // dropped.
    EXPECT_EQ(accumulator.handle({ScrollGesturePhase::began, -60, 0, clock.now()}), std::nullopt);
    clock.advance(1ms);
    // At 650 ms the cooldown is over, and 60 fresh points reach the threshold.
    EXPECT_NE(accumulator.handle({ScrollGesturePhase::changed, -60, 0, clock.now()}), std::nullopt);
}

TEST(SwipeAccumulatorTest, OnlyHorizontallyDominantEventsCount)
{
    struct Case {
        const Preset& preset;
        double dx, dy;
        bool counts;
    };
    // Equal horizontal and vertical movement does not count for the chat views or the memo pad.
    // The panel admits steeper events: with 20 points across, a vertical 21 or 21.05 counts while
    // 21.06 does not. A zero event never counts.
    const Case cases[] = {
        {presets[0], 60, 60, false},     {presets[0], 60, -59.9, true},  {presets[0], -60, 59.9, true},
        {presets[1], 30, 30, false},     {presets[1], 30, 29.9, true},   {presets[2], 20, 21, true},
        {presets[2], 20, -21.06, false}, {presets[2], -20, 21.05, true}, {presets[2], 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.preset.name << " dx " << c.dx << " dy " << c.dy);
        Swiper swiper(c.preset.rules);
        EXPECT_EQ(swiper.began(c.dx, c.dy).has_value(), c.counts);
        // An event that does not count adds nothing either.
        EXPECT_EQ(swiper.changed(c.preset.rules.threshold - 1).has_value(), false);
    }
}

TEST(SwipeAccumulatorTest, ANewGestureStartsFromZero)
{
    for (const auto& preset : presets) {
        SCOPED_TRACE(preset.name);
        const double threshold = preset.rules.threshold;
        Swiper swiper(preset.rules);
        swiper.began(threshold - 1);
        swiper.ended();
        EXPECT_EQ(swiper.changed(1), std::nullopt) << "the end cleared the distance";
        EXPECT_EQ(swiper.began(threshold - 1), std::nullopt) << "so did the beginning";
        EXPECT_EQ(swiper.changed(1), SwipeDirection::previous);

        // 1 s is past every preset's cooldown, so only a used-up gesture could stop this began;
        // the new gesture frees it.
        swiper.clock.advance(1s);
        EXPECT_EQ(swiper.began(-threshold), SwipeDirection::next) << "a used gesture is freed by the next one";
    }
}

TEST(SwipeAccumulatorTest, ThePanelsUnlockDoesNotReachIntoTheNextGesture)
{
    Swiper swiper(SwipeRules::clipboardPanel);
    swiper.outcome = SwipeAttemptOutcome::notSwitched;
    ASSERT_EQ(swiper.began(20), SwipeDirection::previous);  // unlock due at 250 ms
    swiper.ended();
    swiper.clock.advance(100ms);
    // A new gesture 100 ms in, with 15 of the panel's 20 points.
    swiper.began(15);
    swiper.clock.advance(200ms);  // past the first gesture's unlock
    EXPECT_EQ(swiper.changed(5), SwipeDirection::previous) << "the new gesture kept its 15 points";
}

// X11 has no phases: the synthesiser's 200 ms pause ends a gesture, and the
// next notches begin a new one that may switch again.
TEST(SwipeAccumulatorTest, APauseEndsTheGestureAndTheNextOneSwitchesAgain)
{
    struct Case {
        const Preset& preset;
        int notches;
        std::chrono::milliseconds gap;
        bool switchesAgain;
    };
    // Two notches reach the memo pad's 30 and three reach the chat views' 60, so the first swipe
    // always switches once. For the memo pad, a 190 ms gap leaves the used gesture open, while 200
    // ms ends it after its 150 ms cooldown. For the chat views the attempt was at 20 ms. After a
    // 200 ms gap the second swipe falls at 220–240 ms, inside the 650 ms cooldown; after 650 ms it
    // lies outside.
    const Case cases[] = {
        {presets[1], 2, 190ms, false},  // still the same gesture
        {presets[1], 2, 200ms, true},
        {presets[0], 3, 200ms, false},  // a new gesture, but inside the 0.65 s cooldown
        {presets[0], 3, 650ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.preset.name << " gap " << c.gap.count() << " ms");
        Swiper swiper(c.preset.rules);
        Platform::ScrollGestureSynthesizer synthesizer(
            swiper.clock, [&](const ScrollGestureEvent& e) { swiper.event(e.phase, e.deltaX, e.deltaY); });
        // The first notch comes at once and each later one 10 ms after it, all within one gesture.
        auto swipeLeft = [&] {
            for (int i = 0; i < c.notches; ++i) {
                if (i > 0) {
                    swiper.clock.advance(10ms);
                }
                synthesizer.scroll(ScrollNotch::left, swiper.clock.now());
            }
        };
        swipeLeft();
        ASSERT_EQ(swiper.attempts.size(), 1u);
        swiper.clock.advance(c.gap);
        swipeLeft();
        EXPECT_EQ(swiper.attempts.size(), c.switchesAgain ? 2u : 1u);
    }
}

}  // namespace
