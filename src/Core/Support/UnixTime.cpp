/*
 * Turns second or millisecond counts since the epoch into system_clock time points. Counts that
 * the clock's duration cannot hold give nothing.
 */
#include "Core/Support/UnixTime.h"

namespace UnixTime {

namespace {

using Clock = std::chrono::system_clock;

template <class Duration>
std::optional<Clock::time_point> fromCount(Duration sinceEpoch)
{
    // The bounds themselves are whole units within the clock's range.
    constexpr auto earliest = std::chrono::ceil<Duration>(Clock::duration::min());
    constexpr auto latest = std::chrono::floor<Duration>(Clock::duration::max());
    // Rounding the clock's limits inward to whole units keeps the cast below from overflowing; a
    // count one unit beyond either bound gives nothing.
    if (sinceEpoch < earliest || sinceEpoch > latest) {
        return std::nullopt;
    }
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(sinceEpoch));
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> fromSeconds(std::int64_t seconds)
{
    return fromCount(std::chrono::duration<std::int64_t>(seconds));
}

std::optional<std::chrono::system_clock::time_point> fromMilliseconds(std::int64_t milliseconds)
{
    return fromCount(std::chrono::duration<std::int64_t, std::milli>(milliseconds));
}

}  // namespace UnixTime
