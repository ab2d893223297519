#pragma once

// Platform-internal: how many processors this process may run on.
#include <sched.h>

#include <thread>

namespace Platform {

// The processors in this process's affinity mask (a task set, a container's
// CPU set), never more than the machine has and at least one: the number of
// worker threads that can run at once.
inline unsigned usableProcessorCount()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) {
            return unsigned(count);
        }
    }
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? machine : 1;
}

}  // namespace Platform
