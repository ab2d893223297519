#include "Platform/FreeProcessors.h"

#include <algorithm>
#include <cmath>

#include <stdlib.h>
#include <unistd.h>

#include "Platform/Posix/UsableProcessors.h"

namespace Platform {

unsigned freeProcessorCount(unsigned usable, unsigned online, double load)
{
    usable = std::max(usable, 1u);
    if (!std::isfinite(load) || load < 0) {
        return usable;
    }
    const double idle = double(std::max(online, 1u)) - load;
    if (idle < 1.5) {
        return 1;
    }
    return std::min(usable, unsigned(std::lround(idle)));
}

unsigned freeProcessorCount()
{
    const unsigned usable = usableProcessorCount();
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    double load = 0;
    if (online < 1 || getloadavg(&load, 1) != 1) {
        return usable;  // nothing tells how busy the machine is
    }
    return freeProcessorCount(usable, unsigned(online), load);
}

}  // namespace Platform
