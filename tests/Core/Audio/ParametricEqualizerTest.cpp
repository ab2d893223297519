/*
 * Runs stereo sines through the ten-band equaliser in place and compares power before and after.
 * The tests check four things: each band alone reaches its gain at its own centre frequency,
 * all-zero gains leave samples bit-identical, bands at or above 0.45 of the sample rate are
 * bypassed rather than filtered, and the latest setGains call governs the next processed audio.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "Core/Audio/SoundEQPreset.h"
#include "Core/Audio/ParametricEqualizer.h"

namespace {

// The level change in dB of a stereo sine at `frequency` through the
// equaliser, measured after the filters have settled.
double measuredGainDB(ParametricEqualizer& equalizer, double frequency, double sampleRate)
{
    // Two seconds of signal, e.g. 96000 frames and 192000 interleaved floats at 48 kHz.
    const size_t frames = static_cast<size_t>(sampleRate * 2);
    std::vector<float> samples(frames * 2);
    for (size_t f = 0; f < frames; ++f) {
        const float value = 0.1f * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * f / sampleRate));
        samples[2 * f] = samples[2 * f + 1] = value;
    }
    // process works in place, so the untouched copy is kept for the comparison.
    const std::vector<float> input = samples;
    // Fed in 128-frame blocks; std::min shortens a final partial block so the buffer is never
    // overrun.
    for (size_t offset = 0; offset < frames; offset += 128) {
        equalizer.process(samples.data() + offset * 2, std::min<size_t>(128, frames - offset));
    }
    double in = 0, out = 0;
    // Only the second half counts, so the filters' start-up transient is excluded.
    for (size_t f = frames / 2; f < frames; ++f) {
        in += input[2 * f] * input[2 * f];
        out += samples[2 * f + 1] * samples[2 * f + 1];
        EXPECT_FALSE(std::isnan(samples[2 * f]));
    }
    // Both sums are powers, so 10·log10 of their ratio gives dB.
    return 10 * std::log10(out / in);
}

TEST(ParametricEqualizer, EachBandReachesItsGainAtItsCentre)
{
    for (double gain : {12.0, -12.0, 6.0}) {
        for (size_t band = 0; band < 10; ++band) {
            SCOPED_TRACE(testing::Message() << "band " << band << " gain " << gain);
            ParametricEqualizer equalizer(48000, 2);
            std::vector<double> gains(10, 0.0);
            gains[band] = gain;
            equalizer.setGains(gains);
            EXPECT_NEAR(measuredGainDB(equalizer, SoundEQPresets::bandFrequencies[band], 48000), gain, 0.5);
        }
    }
}

TEST(ParametricEqualizer, ZeroDecibelsIsAnExactPassThrough)
{
    ParametricEqualizer equalizer(48000, 2);
    equalizer.setGains(std::vector<double>(10, 0.0));
    std::vector<float> samples = {0.1f, -0.3f, 0.7f, 1e-7f, -1.0f, 0.333f};
    const auto input = samples;
    equalizer.process(samples.data(), 3);
    EXPECT_EQ(samples, input);
}

TEST(ParametricEqualizer, BandsNearNyquistAreBypassedNeverNaN)
{
    // 16 kHz at 32 kHz sits exactly at Nyquist: the band is left out.
    EXPECT_TRUE(ParametricEqualizer::peakingFilter(16000, 12, 32000).passThrough);
    // 14400 / 32000 is exactly 0.45, so the bypass includes that boundary, while 14000 (0.4375) is
    // still filtered.
    EXPECT_TRUE(ParametricEqualizer::peakingFilter(14400, 12, 32000).passThrough) << "0.45 of the rate";
    EXPECT_FALSE(ParametricEqualizer::peakingFilter(14000, 12, 32000).passThrough);

    ParametricEqualizer equalizer(32000, 2);
    std::vector<double> gains(10, 0.0);
    gains[9] = 12;
    equalizer.setGains(gains);
    EXPECT_NEAR(measuredGainDB(equalizer, 15000, 32000), 0.0, 1e-6);
}

TEST(ParametricEqualizer, NewGainsReachTheAudioSideOnItsNextBuffer)
{
    ParametricEqualizer equalizer(48000, 2);
    std::vector<double> gains(10, 0.0);
    gains[5] = 12;
    equalizer.setGains(gains);
    // Two setGains calls with no audio between them: only the second must take effect.
    equalizer.setGains(std::vector<double>(10, 0.0));  // the later set wins
    EXPECT_NEAR(measuredGainDB(equalizer, 1000, 48000), 0.0, 1e-6);
    gains[5] = -6;
    equalizer.setGains(gains);
    EXPECT_NEAR(measuredGainDB(equalizer, 1000, 48000), -6.0, 0.5);
}

}  // namespace
