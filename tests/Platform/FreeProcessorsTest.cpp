// How many workers a batch of work takes: the machine's idle processors
// within this process's affinity, at least one.
#include "Platform/FreeProcessors.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <sched.h>

namespace {

TEST(FreeProcessorsTest, theIdleProcessorsWithinTheAffinityAndAtLeastOne)
{
    struct Case {
        unsigned usable;
        unsigned online;
        double load;
        unsigned expected;
    };
    const Case cases[] = {
        {8, 8, 0.2, 8},  // a quiet machine: every processor
        {3, 8, 0.2, 3},  // never beyond the affinity
        {3, 8, 4.4, 3},  // 3.6 idle, three of them ours
        {8, 8, 5.4, 3},  // 2.6 idle
        {8, 8, 6.4, 2},  // 1.6 idle
        {8, 8, 6.6, 1},  // less than one and a half idle
        {8, 8, 16, 1},   // a desktop twice as busy as its processors
        {8, 8, 57, 1},
        {0, 8, 0, 1},                                         // at least one
        {4, 0, 0, 1},                                         // a machine that counts no processor online
        {4, 8, std::numeric_limits<double>::quiet_NaN(), 4},  // an unreadable load: the affinity
        {4, 8, -1, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Platform::freeProcessorCount(c.usable, c.online, c.load), c.expected)
            << c.usable << " usable, " << c.online << " online, load " << c.load;
    }
}

TEST(FreeProcessorsTest, thisMachinesCountLiesWithinTheAffinity)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    const unsigned count = Platform::freeProcessorCount();
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, unsigned(CPU_COUNT(&allowed)));
}

}  // namespace
