#pragma once

#include <optional>
#include <string_view>

// How many processors are free for a job's extra threads or helper programs:
// the processors this process may run on (the online ones in its affinity
// mask) minus the machine's one-minute load average. The affinity alone
// says nothing on a desktop that is building, rendering or in a call: there
// a second thread or program only races the first for the same processors.
// A job reads it once when it starts and decides every split from that one
// reading.
namespace Platform::FreeProcessors {

struct Reading {
    unsigned usableProcessors = 1;  // online processors in the affinity mask, at least one
    double loadAverage = 0;         // the first figure of /proc/loadavg

    bool operator==(const Reading&) const = default;
};

// The rule: usable processors minus the load, rounded down, never below zero
// (a processor partly taken by others is not free).
unsigned count(const Reading& reading);

// A job that runs a second line of work beside its own needs this many free
// processors: one for itself, one for the other.
inline constexpr unsigned forSecondLine = 2;
inline bool allowSecondLine(const Reading& reading)
{
    return count(reading) >= forSecondLine;
}

// The one-minute load average from the text of /proc/loadavg; nothing for
// text that does not start with a finite, non-negative number.
std::optional<double> parseLoadAverage(std::string_view procLoadavg);

// Both figures, read now. A load average that cannot be read counts as none,
// so the affinity alone decides, as it did before the load was read.
Reading readNow();

}  // namespace Platform::FreeProcessors
