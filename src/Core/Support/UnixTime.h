#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

// Moments stored as a count since the Unix epoch, turned back into the wall
// clock's time points. The clock counts nanoseconds in 64 bits, so it holds
// the years 1677 to 2262 only: a count outside them has no time point (it
// would wrap round to another moment).
namespace UnixTime {

std::optional<std::chrono::system_clock::time_point> fromSeconds(std::int64_t seconds);
std::optional<std::chrono::system_clock::time_point> fromMilliseconds(std::int64_t milliseconds);

}  // namespace UnixTime
