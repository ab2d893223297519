#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "Core/SoundEQ/DelayLinePitchShifter.h"
#include "SoundServerTools.h"

namespace {

namespace Sound = TestSupport::SoundServer;
constexpr double rate = 48000;

std::vector<float> stereoSine(double frequency, double seconds)
{
    std::vector<float> samples(static_cast<size_t>(seconds * rate) * 2);
    for (size_t f = 0; f < samples.size() / 2; ++f) {
        samples[2 * f] = samples[2 * f + 1] =
            static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * frequency * f / rate));
    }
    return samples;
}

void shift(DelayLinePitchShifter& shifter, std::vector<float>& samples, size_t from, size_t to)
{
    for (size_t offset = from; offset < to; offset += 256) {
        shifter.process(samples.data() + offset * 2, std::min<size_t>(256, to - offset));
    }
}

double cents(double heard, double asked)
{
    return 1200 * std::log2(heard / asked);
}

// A sine comes out at the shifted frequency to within a cent, up and down.
TEST(DelayLinePitchShifter, ASineComesOutAtTheShiftedFrequency)
{
    for (double shiftCents : {300.0, -300.0, 100.0, -37.0}) {
        SCOPED_TRACE(shiftCents);
        DelayLinePitchShifter shifter(rate, 2);
        shifter.setCents(static_cast<float>(shiftCents));
        auto samples = stereoSine(440, 3);
        shift(shifter, samples, 0, samples.size() / 2);
        const double heard = Sound::toneFrequency(samples, 1.0);
        EXPECT_NEAR(cents(heard, 440 * std::exp2(shiftCents / 1200)), 0, 1) << heard << " Hz";
        EXPECT_EQ(Sound::clicks(samples, 440 * std::exp2(std::max(0.0, shiftCents) / 1200), 0.1), 0);
    }
}

// How late a sound is heard: a burst after silence starts to come out of the
// shifter no more than 30 ms after it went in (the delay it reports, a little
// more than half its window).
TEST(DelayLinePitchShifter, AddsAtMostThirtyMillisecondsAsHeard)
{
    DelayLinePitchShifter shifter(rate, 2);
    shifter.setCents(300);
    std::vector<float> samples(static_cast<size_t>(rate) * 2, 0.0f);
    shift(shifter, samples, 0, samples.size() / 4);  // the fade in, on silence
    const size_t burst = samples.size() / 4;
    for (size_t f = burst; f < samples.size() / 2; ++f) {
        samples[2 * f] = samples[2 * f + 1] =
            static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * f / rate));
    }
    auto heard = samples;
    shift(shifter, heard, burst, heard.size() / 2);
    Sound::OnsetRule rule;
    rule.threshold = 0.05f;
    const auto onsets = Sound::onsets(std::vector<float>(heard.begin() + burst * 2, heard.end()), rule);
    ASSERT_FALSE(onsets.empty());
    EXPECT_LE(onsets.front() / rate, 0.030);
    EXPECT_LE(shifter.latencyFrames() / rate, 0.030);
}

// The pitch moved live (every 100 ms, as a slider does) and switched off and
// on again: the sound goes on without a click and without a silent moment.
TEST(DelayLinePitchShifter, MovingAndSwitchingThePitchNeverClicksOrFallsSilent)
{
    DelayLinePitchShifter shifter(rate, 2);
    auto samples = stereoSine(440, 4);
    const float steps[] = {300, 250, -300, 0, 120, 0, 300, -150, 0, 200};
    const size_t step = samples.size() / 2 / std::size(steps);
    for (size_t i = 0; i < std::size(steps); ++i) {
        shifter.setCents(steps[i]);
        shift(shifter, samples, i * step, (i + 1) * step);
    }
    // (The sine's own start, shifted, is left out.)
    EXPECT_EQ(Sound::clicks(samples, 440 * std::exp2(300.0 / 1200), 0.1), 0);
    EXPECT_EQ(Sound::silentGaps(samples, 0.3f, 0).count, 0);
}

TEST(DelayLinePitchShifter, NoShiftIsAnExactPassThrough)
{
    DelayLinePitchShifter shifter(rate, 2);
    shifter.setCents(std::nanf(""));
    auto samples = stereoSine(440, 0.2);
    const auto input = samples;
    shift(shifter, samples, 0, samples.size() / 2);
    EXPECT_EQ(samples, input);
}

}  // namespace
