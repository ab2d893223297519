#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Core/Audio/OutputDriftCompensator.h"

namespace {

constexpr double rate = 48000;
constexpr size_t block = 128;

// A capture on one clock feeding a device on another: each block of 128
// frames comes every 128/48000 s, while the device takes (1 + drift) × the
// asked rate of our frames per second.
struct DriftingOutput {
    double drift = 0;
    double queueFrames = 512;
    OutputDriftCompensator compensator{static_cast<uint32_t>(rate)};
    uint32_t askedRate = static_cast<uint32_t>(rate);

    double queueMilliseconds() const { return 1000 * queueFrames / rate; }

    void run(double seconds)
    {
        for (size_t b = 0; b < static_cast<size_t>(seconds * rate / block); ++b) {
            queueFrames += block - (1 + drift) * askedRate * block / rate;
            if (const auto asked = compensator.observe(block, 1e6 * queueFrames / rate)) {
                askedRate = *asked;
            }
        }
    }
};

// Left alone, 300 ppm is 36 ms more or less queue after two minutes: a gap
// every few seconds, or latency that keeps growing.
TEST(OutputDriftCompensatorTest, HoldsTheQueueWhereItSettledWhateverTheDrift)
{
    for (const double drift : {0.0, 0.0003, -0.0003, 0.0015, -0.0015}) {
        SCOPED_TRACE(drift);
        DriftingOutput output{drift};
        // It learns where the queue settled over its second half second to
        // its second and a half: the level at one second, drift and all.
        output.run(1);
        const double settled = output.queueMilliseconds();
        double furthest = 0;
        for (int second = 0; second < 180; ++second) {
            output.run(1);
            furthest = std::max(furthest, std::abs(output.queueMilliseconds() - settled));
        }
        EXPECT_NEAR(output.queueMilliseconds(), settled, 0.5);
        EXPECT_LT(furthest, 1000 * std::abs(drift) * OutputDriftCompensator::correctionSeconds + 0.5) << furthest;
        EXPECT_NEAR(output.askedRate, rate / (1 + drift), 2);
        if (drift == 0) {
            EXPECT_EQ(output.askedRate, rate) << "no drift, no change";
        }
    }
}

TEST(OutputDriftCompensatorTest, NeverMovesTheRateBeyondItsBound)
{
    DriftingOutput output{0.01};
    output.run(60);
    EXPECT_EQ(output.askedRate, std::lround(rate * (1 - OutputDriftCompensator::maximumAdjustment)));
    EXPECT_EQ(output.compensator.rate(), output.askedRate);
}

// After the queue started over at another level (refilled after running
// dry), that level is held, and the rate the drift needs is kept meanwhile.
TEST(OutputDriftCompensatorTest, ARestartLearnsTheNewLevelAndKeepsTheRate)
{
    DriftingOutput output{0.0005};
    output.run(90);
    const uint32_t rateBefore = output.askedRate;
    output.queueFrames += 256;
    output.compensator.restart();
    output.run(1.6);
    EXPECT_EQ(output.askedRate, rateBefore);
    const double settled = output.queueMilliseconds();
    output.run(60);
    EXPECT_NEAR(output.queueMilliseconds(), settled, 2);
}

TEST(OutputDriftCompensatorTest, WithoutMeasurementsTheRateStays)
{
    OutputDriftCompensator compensator(48000);
    for (int b = 0; b < 48000; ++b) {
        EXPECT_FALSE(compensator.observe(block, std::nullopt));
    }
    EXPECT_EQ(compensator.rate(), 48000u);
}

}  // namespace
