// The free-processor rule on readings given here, and /proc/loadavg's text.
#include "Platform/FreeProcessors.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

namespace FreeProcessors = Platform::FreeProcessors;

TEST(FreeProcessorsTest, UsableProcessorsMinusTheLoadRoundedDown)
{
    struct Case {
        unsigned usable;
        double load;
        unsigned free;
        bool secondLine;
    };
    const Case cases[] = {
        {8, 0.0, 8, true},                         // a quiet machine
        {3, 0.2, 2, true},                         // three kept for the job, nearly idle
        {3, 1.0, 2, true},   {3, 1.01, 1, false},  // a processor partly taken is not free
        {8, 6.5, 1, false},  {8, 10.0, 0, false},  // a desktop building or in a call
        {3, 57.0, 0, false},                       // the affinity alone would say three
        {1, 0.0, 1, false},                        // one processor leaves no second line
        {2, 0.0, 2, true},   {4, std::numeric_limits<double>::quiet_NaN(), 4, true},  // an unknown load counts as none
        {4, -1.0, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.usable) + " usable at load " + std::to_string(c.load));
        const FreeProcessors::Reading reading{.usableProcessors = c.usable, .loadAverage = c.load};
        EXPECT_EQ(FreeProcessors::count(reading), c.free);
        EXPECT_EQ(FreeProcessors::allowSecondLine(reading), c.secondLine);
    }
}

TEST(FreeProcessorsTest, TheOneMinuteLoadIsReadFromProcLoadavg)
{
    EXPECT_EQ(FreeProcessors::parseLoadAverage("0.52 0.58 0.59 1/234 5678\n"), 0.52);
    EXPECT_EQ(FreeProcessors::parseLoadAverage("57.13 40.02 21.50 19/1873 99001\n"), 57.13);
    EXPECT_EQ(FreeProcessors::parseLoadAverage("0.00 0.01 0.05 1/80 12"), 0.0);
    EXPECT_EQ(FreeProcessors::parseLoadAverage("3"), 3.0);
    for (const char* text : {"", "\n", "abc 1 2", "-1.00 0 0 1/1 1", "1.5x 0 0", " 1.5 0 0", "nan 0 0", "inf 0 0"}) {
        EXPECT_FALSE(FreeProcessors::parseLoadAverage(text)) << '"' << text << '"';
    }
}

TEST(FreeProcessorsTest, AReadingNowHasAtLeastOneProcessorAndTheMachinesLoad)
{
    const FreeProcessors::Reading reading = FreeProcessors::readNow();
    EXPECT_GE(reading.usableProcessors, 1u);
    EXPECT_TRUE(std::isfinite(reading.loadAverage));
    EXPECT_GE(reading.loadAverage, 0.0);
}

}  // namespace
