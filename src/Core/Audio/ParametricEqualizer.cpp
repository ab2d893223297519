/*
 * Runs the ten-band equaliser. peakingFilter() turns a band's gain into normalised biquad
 * coefficients, and setGains() fills the main thread's spare slot with a full set and publishes
 * it. process() adopts the newest published set, then passes each interleaved sample through the
 * bands in turn. The two threads share the coefficient slots only through the middle_ index; the
 * per-channel filter memory belongs to the audio thread.
 */
#include "Core/Audio/ParametricEqualizer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Core/Audio/SoundEQPreset.h"

ParametricEqualizer::ParametricEqualizer(double sampleRate, size_t channels)
    : sampleRate_(sampleRate), channels_(std::clamp<size_t>(channels, 1, maximumChannels))
{
}

ParametricEqualizer::Biquad ParametricEqualizer::peakingFilter(double frequency, double gainDB, double sampleRate)
{
    // The default Biquad is the pass-through. At 32000 Hz the limit is 14400 Hz, so the 16000 Hz
    // band is bypassed; at 44100 Hz the limit is 19845 Hz, so that band is filtered.
    if (gainDB == 0 || !std::isfinite(gainDB) || frequency <= 0 || frequency >= highestBandRatio * sampleRate) {
        return {};
    }
    constexpr double bandwidthOctaves = 1.0;
    // Amplitude from the dB gain over 40, because the filter splits it between numerator and
    // denominator: +6 dB gives about 1.41.
    const double a = std::pow(10.0, gainDB / 40.0);
    const double w0 = 2 * std::numbers::pi * frequency / sampleRate;
    const double alpha = std::sin(w0) * std::sinh(std::numbers::ln2 / 2 * bandwidthOctaves * w0 / std::sin(w0));
    const double cosine = std::cos(w0);
    const double a0 = 1 + alpha / a;
    // Every coefficient is divided by a0, so the recursion in process() needs no a0 term.
    return {(1 + alpha * a) / a0, -2 * cosine / a0, (1 - alpha * a) / a0, -2 * cosine / a0, (1 - alpha / a) / a0,
            false};
}

void ParametricEqualizer::setGains(const std::vector<double>& gains)
{
    auto& coefficients = slots_[back_];
    for (size_t band = 0; band < bandCount; ++band) {
        const double gain = band < gains.size() ? gains[band] : 0.0;
        coefficients[band] = peakingFilter(SoundEQPresets::bandFrequencies[band], gain, sampleRate_);
    }
    // Hands the filled slot over as the middle one, marked dirty, and takes the old middle slot as
    // the next one to write. If the audio thread has not yet taken the previous set, that set is
    // overwritten unseen.
    back_ = middle_.exchange(back_ | dirtyFlag, std::memory_order_acq_rel) & ~dirtyFlag;
}

void ParametricEqualizer::process(float* samples, size_t frames)
{
    if (middle_.load(std::memory_order_acquire) & dirtyFlag) {
        // Swaps front with middle. front_ carries no flag, so the middle index is stored clean
        // until the next setGains().
        front_ = middle_.exchange(front_, std::memory_order_acq_rel) & ~dirtyFlag;
    }
    const auto& coefficients = slots_[front_];
    for (size_t band = 0; band < bandCount; ++band) {
        if (coefficients[band].passThrough) {
            // Its state restarts from rest when the band comes back.
            for (size_t c = 0; c < channels_; ++c) {
                state_[c][band] = {};
            }
        }
    }
    for (size_t f = 0; f < frames; ++f) {
        for (size_t c = 0; c < channels_; ++c) {
            float& sample = samples[f * channels_ + c];
            double x = sample;
            for (size_t band = 0; band < bandCount; ++band) {
                const Biquad& filter = coefficients[band];
                if (filter.passThrough) {
                    continue;
                }
                State& state = state_[c][band];
                // Transposed direct form II: the output uses the stored z1, then both memories are
                // updated from this input and output. Each band's output is the next band's input.
                const double y = filter.b0 * x + state.z1;
                state.z1 = filter.b1 * x - filter.a1 * y + state.z2;
                state.z2 = filter.b2 * x - filter.a2 * y;
                x = y;
            }
            sample = static_cast<float>(x);
        }
    }
}
