// The deadline of in-process encoding: its token stops when the time comes
// (passed) or when the caller stops (not passed), for many deadlines at once
// on the one thread that watches them all, and a deadline let go as it comes
// is never touched afterwards.
#include "Core/Transforms/EncoderDeadline.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Waits, with a generous limit, until the token stops.
bool stopsWithin(const std::stop_token& token, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!token.stop_requested() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(2ms);
    }
    return token.stop_requested();
}

TEST(EncoderDeadlineTest, eachDeadlineStopsItsTokenWhenItComesAndOnlyThen)
{
    std::vector<std::unique_ptr<EncoderDeadline>> deadlines;
    // Made out of order: a later one first, then sooner ones.
    for (const auto length : {400ms, 50ms, 0ms, 200ms, 1ms}) {
        deadlines.push_back(std::make_unique<EncoderDeadline>(std::stop_token{}, length));
    }
    const EncoderDeadline distant({}, std::chrono::hours(1));
    const EncoderDeadline endless({}, std::chrono::milliseconds::max());
    for (const auto& deadline : deadlines) {
        EXPECT_TRUE(stopsWithin(deadline->token(), 30s));
        EXPECT_TRUE(deadline->passed());
    }
    EXPECT_FALSE(distant.token().stop_requested());
    EXPECT_FALSE(endless.token().stop_requested());
    EXPECT_FALSE(distant.passed());

    const EncoderDeadline already({}, -1ms);
    EXPECT_TRUE(already.token().stop_requested());
    EXPECT_TRUE(already.passed());
}

TEST(EncoderDeadlineTest, theCallersStopIsNoDeadlinePassing)
{
    std::stop_source caller;
    const EncoderDeadline deadline(caller.get_token(), 30ms);
    caller.request_stop();
    EXPECT_TRUE(deadline.token().stop_requested());
    // Its time comes and goes: still the caller's stop.
    const EncoderDeadline later({}, 60ms);
    ASSERT_TRUE(stopsWithin(later.token(), 30s));
    EXPECT_FALSE(deadline.passed());
}

// Deadlines let go of as they come, from several threads: each one's end
// waits for its action, so none runs on a deadline already gone (which the
// sanitizer build would report).
TEST(EncoderDeadlineTest, deadlinesLetGoAsTheyComeAreNeverTouchedAfterwards)
{
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                const EncoderDeadline deadline({}, std::chrono::milliseconds((i + t) % 2));
                if (i % 3 == 0) {
                    std::this_thread::yield();
                }
            }
        });
    }
    threads.clear();
    const EncoderDeadline after({}, 0ms);
    EXPECT_TRUE(stopsWithin(after.token(), 30s));
}

}  // namespace
