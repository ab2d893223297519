// The pitch stage's delay as it reports it, against where a click pushed
// long after it was made comes out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "Platform/TimePitchShifter.h"

namespace {

constexpr uint32_t sampleRate = 48000;
constexpr size_t block = 128;

// Frames pushed, counted from the click's first frame, until the block that
// brings its loudest sample out; the click follows a second of a quiet tone.
size_t heardDelay(Platform::TimePitchShifter& shifter)
{
    const size_t click = sampleRate;
    std::vector<float> input(block * 2);
    std::vector<float> output(4096 * 2);
    float loudest = 0;
    size_t heardAfter = 0;
    for (size_t pushed = 0; pushed < click + sampleRate / 2; pushed += block) {
        for (size_t f = 0; f < block; ++f) {
            const size_t n = pushed + f;
            const double tone = 0.01 * std::sin(2 * M_PI * 220.0 * double(n) / sampleRate);
            const double pulse = n >= click && n < click + 48 ? 0.8 * std::sin(2 * M_PI * double(n - click) / 48.0) : 0;
            input[2 * f] = input[2 * f + 1] = static_cast<float>(tone + pulse);
        }
        shifter.push(input.data(), block);
        while (const size_t got = shifter.pull(output.data(), 4096)) {
            for (size_t f = 0; f < got; ++f) {
                if (pushed >= click && std::abs(output[2 * f]) > loudest) {
                    loudest = std::abs(output[2 * f]);
                    heardAfter = pushed + block - click;
                }
            }
        }
    }
    return heardAfter;
}

TEST(TimePitchShifterTest, TheDelayItReportsIsWhereAClickComesOut)
{
    for (const double cents : {300.0, -300.0, 100.0}) {
        SCOPED_TRACE(cents);
        Platform::TimePitchShifter shifter(sampleRate, 2, cents);
        const size_t heard = heardDelay(shifter);
        EXPECT_GT(heard, 480U) << "longer than the 10 ms a stage with a short window could take";
        EXPECT_LE(std::abs(static_cast<long>(shifter.latencyFrames()) - static_cast<long>(heard)), long(block))
            << "reported " << shifter.latencyFrames() << " frames, heard after " << heard;
    }
}

}  // namespace
