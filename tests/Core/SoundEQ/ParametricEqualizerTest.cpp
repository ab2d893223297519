#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "Core/SoundEQ/ParametricEqualizer.h"
#include "Core/SoundEQ/SoundEQPreset.h"
#include "SoundServerTools.h"

namespace {

std::array<float, 10> gainsWith(size_t band, float gain)
{
    std::array<float, 10> gains{};
    gains[band] = gain;
    return gains;
}

std::vector<float> stereoSine(double frequency, double amplitude, double seconds, double sampleRate)
{
    const size_t frames = static_cast<size_t>(sampleRate * seconds);
    std::vector<float> samples(frames * 2);
    for (size_t f = 0; f < frames; ++f) {
        const auto value = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * f / sampleRate));
        samples[2 * f] = samples[2 * f + 1] = value;
    }
    return samples;
}

void processInBuffers(ParametricEqualizer& equalizer, std::vector<float>& samples, size_t from = 0,
                      size_t to = SIZE_MAX)
{
    const size_t frames = std::min(samples.size() / 2, to);
    for (size_t offset = from; offset < frames; offset += 128) {
        equalizer.process(samples.data() + offset * 2, std::min<size_t>(128, frames - offset));
    }
}

// The level change in dB of a stereo sine at `frequency` through the
// equaliser, measured after the filters have settled.
double measuredGainDB(ParametricEqualizer& equalizer, double frequency, double sampleRate)
{
    auto samples = stereoSine(frequency, 0.1, 2, sampleRate);
    const std::vector<float> input = samples;
    processInBuffers(equalizer, samples);
    double in = 0, out = 0;
    for (size_t f = samples.size() / 4; f < samples.size() / 2; ++f) {
        in += input[2 * f] * input[2 * f];
        out += samples[2 * f + 1] * samples[2 * f + 1];
        EXPECT_FALSE(std::isnan(samples[2 * f]));
    }
    return 10 * std::log10(out / in);
}

TEST(ParametricEqualizer, EachBandReachesItsGainAtItsCentre)
{
    for (float gain : {12.0f, -12.0f, 6.0f}) {
        for (size_t band = 0; band < 10; ++band) {
            SCOPED_TRACE(testing::Message() << "band " << band << " gain " << gain);
            ParametricEqualizer equalizer(48000, 2);
            equalizer.setGains(gainsWith(band, gain));
            EXPECT_NEAR(measuredGainDB(equalizer, SoundEQPresets::bandFrequencies[band], 48000), gain, 0.5);
        }
    }
}

TEST(ParametricEqualizer, ZeroDecibelsIsAnExactPassThrough)
{
    ParametricEqualizer equalizer(48000, 2);
    equalizer.setGains(std::array<float, 10>{});
    std::vector<float> samples = {0.1f, -0.3f, 0.7f, 1e-7f, -1.0f, 0.333f};
    const auto input = samples;
    equalizer.process(samples.data(), 3);
    EXPECT_EQ(samples, input);
}

TEST(ParametricEqualizer, BandsNearNyquistAreBypassedNeverNaN)
{
    // 16 kHz at 32 kHz sits exactly at Nyquist: the band is left out.
    EXPECT_TRUE(ParametricEqualizer::peakingFilter(16000, 12, 32000).passThrough);
    EXPECT_TRUE(ParametricEqualizer::peakingFilter(14400, 12, 32000).passThrough) << "0.45 of the rate";
    EXPECT_FALSE(ParametricEqualizer::peakingFilter(14000, 12, 32000).passThrough);

    ParametricEqualizer equalizer(32000, 2);
    equalizer.setGains(gainsWith(9, 12));
    EXPECT_NEAR(measuredGainDB(equalizer, 15000, 32000), 0.0, 1e-6);
}

// The curve the card draws is what the filters do, neighbouring bands
// included: measured through the equaliser between and on the bands.
TEST(ParametricEqualizer, TheDrawnResponseIsTheMeasuredOne)
{
    const std::array<float, 10> gains{6, -4, 9, 12, -12, 3, 0, -6, 8, 12};
    const std::vector<double> asDouble(gains.begin(), gains.end());
    for (double frequency : {31.0, 45.0, 180.0, 250.0, 350.0, 700.0, 1000.0, 5600.0, 12000.0}) {
        SCOPED_TRACE(frequency);
        ParametricEqualizer equalizer(48000, 2);
        equalizer.setGains(gains);
        EXPECT_NEAR(measuredGainDB(equalizer, frequency, 48000),
                    ParametricEqualizer::responseDB(asDouble, frequency, 48000), 0.1);
    }
}

// A slider moved while a tone plays: each new gain glides in, so the tone
// never clicks, whether the gain steps every 100 ms or jumps across the whole
// range, at the tone's own band or far above it (where a switched filter's
// jump would be heard at once); the level follows the gain.
TEST(ParametricEqualizer, GainStepsWhileATonePlaysNeverClick)
{
    struct Case {
        const char* name;
        double tone;
        size_t band;
        float low, high;
        double expectedDB;
    };
    const Case cases[] = {
        {"1 kHz band ±6 dB", 1000, 5, -6, 6, 6},
        {"1 kHz band -12 to +12 dB", 1000, 5, -12, 12, 12},
        {"8 kHz band under a 100 Hz tone", 100, 8, -12, 12, 0},
        {"16 kHz band from 0 dB under a 300 Hz tone", 300, 9, 0, 12, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParametricEqualizer equalizer(48000, 2);
        auto samples = stereoSine(c.tone, 0.1, 4, 48000);
        for (size_t step = 0; step < 40; ++step) {
            const float gain = step % 2 ? c.high : c.low;
            equalizer.setGains(gainsWith(c.band, gain));
            processInBuffers(equalizer, samples, step * 4800, (step + 1) * 4800);
        }
        EXPECT_EQ(TestSupport::SoundServer::clicks(samples, c.tone, 0), 0);
        const std::vector<float> lastStep(samples.end() - 2400 * 2, samples.end());
        EXPECT_NEAR(TestSupport::SoundServer::levelDB(lastStep, 0) - (20 * std::log10(0.1) - 3.0103), c.expectedDB,
                    0.3);
    }
}

// Full-scale input with every band boosted by 12 dB: the output bends below
// full scale instead of clipping; without a boost nothing is limited.
TEST(ParametricEqualizer, ABoostNeverClips)
{
    ParametricEqualizer boosted(48000, 2);
    boosted.setGains(std::array<float, 10>{12, 12, 12, 12, 12, 12, 12, 12, 12, 12});
    auto loud = stereoSine(1000, 1.0, 1, 48000);
    processInBuffers(boosted, loud);
    float peak = 0;
    for (float sample : loud) {
        peak = std::max(peak, std::abs(sample));
    }
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(peak, 0.9f);
    // Nor while the boost glides in: a loud tone as the slider moves.
    ParametricEqualizer moving(48000, 2);
    auto during = stereoSine(1000, 1.0, 0.1, 48000);
    moving.setGains(gainsWith(5, 12));
    processInBuffers(moving, during);
    for (float sample : during) {
        ASSERT_LE(std::abs(sample), 1.0f);
    }

    ParametricEqualizer flat(48000, 2);
    flat.setGains(gainsWith(5, -3));
    auto quiet = stereoSine(1000, 1.0, 1, 48000);
    processInBuffers(flat, quiet);
    EXPECT_NEAR(TestSupport::SoundServer::levelDB(quiet, 0.5), -3.0103 - 3, 0.2) << "a cut is not limited";
    for (double knee : {0.5, 0.75, 0.999, 1.0}) {
        EXPECT_EQ(ParametricEqualizer::softLimit(0.5, knee), 0.5);
        EXPECT_EQ(ParametricEqualizer::softLimit(-0.25, knee), -0.25);
        EXPECT_LE(ParametricEqualizer::softLimit(8, knee), 1.0);
        EXPECT_GE(ParametricEqualizer::softLimit(-8, knee), -1.0);
    }
}

}  // namespace
