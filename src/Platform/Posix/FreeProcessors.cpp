/*
 * Counts free processors: readNow() pairs the usable processor count with the one-minute load from
 * /proc/loadavg, and count() subtracts the load and rounds down.
 */
#include "Platform/FreeProcessors.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "Platform/Posix/UsableProcessors.h"

namespace Platform::FreeProcessors {

unsigned count(const Reading& reading)
{
    const double load = std::isfinite(reading.loadAverage) ? std::max(reading.loadAverage, 0.0) : 0.0;
    // For example, 8 usable processors at load 2.6 give floor(5.4) = 5, and a load above the count
    // gives zero.
    const double free = std::floor(double(reading.usableProcessors) - load);
    return free > 0 ? unsigned(free) : 0;
}

std::optional<double> parseLoadAverage(std::string_view procLoadavg)
{
    const char* begin = procLoadavg.data();
    const char* end = begin + procLoadavg.size();
    double value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::fixed);
    // Only the first field is taken, and it must be a plain decimal that ends the text or is
    // followed by a space.
    if (error != std::errc{} || stop == begin || !std::isfinite(value) || value < 0 || (stop != end && *stop != ' ')) {
        return std::nullopt;
    }
    return value;
}

Reading readNow()
{
    Reading reading{.usableProcessors = usableProcessorCount(), .loadAverage = 0};
    std::ifstream file("/proc/loadavg");
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // An unreadable or malformed file leaves the load at zero, so every usable processor counts as
    // free.
    if (const auto load = parseLoadAverage(text)) {
        reading.loadAverage = *load;
    }
    return reading;
}

}  // namespace Platform::FreeProcessors
