/*
 * Runs each channel through ten cascaded peaking biquads and then the soft limiter. setGains()
 * works out target coefficients and a per-frame increment from wherever the coefficients now are.
 * process() adds one increment per frame until rampLeft_ reaches zero, then filters every sample
 * through the bands that are not bypassed. Which bands are bypassed is fixed at construction from
 * the sample rate alone. The static peakingFilter() is also the design responseDB() evaluates, so
 * the drawn curve is the one the filters apply.
 */
#include "Core/SoundEQ/ParametricEqualizer.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "Core/SoundEQ/SoundEQPreset.h"

ParametricEqualizer::ParametricEqualizer(double sampleRate, size_t channels)
    : sampleRate_(sampleRate),
      channels_(std::clamp<size_t>(channels, 1, maximumChannels)),
      rampFrames_(std::max<size_t>(1, static_cast<size_t>(rampSeconds * sampleRate)))
{
    for (size_t band = 0; band < bandCount; ++band) {
        // Any finite gain would do: passThrough is set only when the band's frequency is out of
        // range for this sample rate, e.g. 16000 Hz at a rate of 32000 Hz, whose limit is 14400
        // Hz.
        bypassed_[band] = peakingFilter(SoundEQPresets::bandFrequencies[band], 1, sampleRate_).passThrough;
        const Biquad flat = peakingFilter(SoundEQPresets::bandFrequencies[band], 0, sampleRate_);
        // Both start at 0 dB, so the first process() without a ramp passes sound through exactly.
        current_[band] = target_[band] = {flat.b0, flat.b1, flat.b2, flat.a1, flat.a2};
    }
}

// At 0 dB the filter is its own inverse (b = a): an exact pass-through from
// rest, and a neighbour in coefficients of the small gains around it.
ParametricEqualizer::Biquad ParametricEqualizer::peakingFilter(double frequency, double gainDB, double sampleRate)
{
    if (!std::isfinite(gainDB) || frequency <= 0 || frequency >= highestBandRatio * sampleRate) {
        // The default Biquad is the identity (b0 = 1, the rest 0) and is marked passThrough.
        return {};
    }
    constexpr double bandwidthOctaves = 1.0;
    // The square root of the peak's linear gain: +6 dB gives a ≈ 1.413, and the centre is lifted
    // by a² ≈ 2.
    const double a = std::pow(10.0, gainDB / 40.0);
    const double w0 = 2 * std::numbers::pi * frequency / sampleRate;
    // The sinh term turns the bandwidth in octaves into the filter's width at this digital
    // frequency.
    const double alpha = std::sin(w0) * std::sinh(std::numbers::ln2 / 2 * bandwidthOctaves * w0 / std::sin(w0));
    const double cosine = std::cos(w0);
    const double a0 = 1 + alpha / a;
    // Everything is divided by a0 so the denominator's leading term is 1; b1 and a1 are always
    // equal.
    return {(1 + alpha * a) / a0, -2 * cosine / a0,     (1 - alpha * a) / a0,
            -2 * cosine / a0,     (1 - alpha / a) / a0, false};
}

double ParametricEqualizer::responseDB(std::span<const double> gains, double frequency, double sampleRate)
{
    // z is e^(−jω): the cascade's response multiplies, so each band's magnitude in dB is summed.
    const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * frequency / sampleRate);
    double decibels = 0;
    for (size_t band = 0; band < bandCount && band < gains.size(); ++band) {
        const Biquad filter = peakingFilter(SoundEQPresets::bandFrequencies[band], gains[band], sampleRate);
        if (filter.passThrough) {
            continue;
        }
        const auto numerator = filter.b0 + filter.b1 * z + filter.b2 * z * z;
        const auto denominator = 1.0 + filter.a1 * z + filter.a2 * z * z;
        decibels += 20 * std::log10(std::abs(numerator / denominator));
    }
    return decibels;
}

double ParametricEqualizer::softLimit(double sample, double knee)
{
    const double magnitude = std::abs(sample);
    // Written as a negation so a NaN sample also comes back unchanged.
    if (!(magnitude > knee)) {
        return sample;
    }
    if (knee >= 1) {
        return std::copysign(1.0, sample);
    }
    // Continuous in value and slope at the knee, approaching 1 from below; as
    // the knee nears 1 it nears the plain clip, so a gliding knee never jumps.
    return std::copysign(knee + (1 - knee) * std::tanh((magnitude - knee) / (1 - knee)), sample);
}

void ParametricEqualizer::setGains(std::span<const float> gains)
{
    std::array<float, bandCount> next{};
    // Missing bands stay 0 dB and extra values are ignored.
    std::copy_n(gains.begin(), std::min(gains.size(), bandCount), next.begin());
    if (next == gains_) {
        return;
    }
    gains_ = next;
    bool boosts = false;
    for (size_t band = 0; band < bandCount; ++band) {
        if (bypassed_[band]) {
            continue;
        }
        const Biquad filter = peakingFilter(SoundEQPresets::bandFrequencies[band], gains_[band], sampleRate_);
        target_[band] = {filter.b0, filter.b1, filter.b2, filter.a1, filter.a2};
        const auto& from = current_[band];
        const auto& to = target_[band];
        const double frames = static_cast<double>(rampFrames_);
        // Steps start from current_, so a call in mid-ramp restarts a full ramp from the
        // coefficients reached so far.
        step_[band] = {(to.b0 - from.b0) / frames, (to.b1 - from.b1) / frames, (to.b2 - from.b2) / frames,
                       (to.a1 - from.a1) / frames, (to.a2 - from.a2) / frames};
        boosts = boosts || gains_[band] > 0;
    }
    kneeTarget_ = boosts ? limiterKnee : 1.0;
    kneeStep_ = (kneeTarget_ - knee_) / static_cast<double>(rampFrames_);
    rampLeft_ = rampFrames_;
}

void ParametricEqualizer::process(float* samples, size_t frames)
{
    for (size_t f = 0; f < frames; ++f) {
        if (rampLeft_ > 0) {
            // The stability triangle of (a1, a2) is convex: every step between
            // two stable filters is stable too.
            --rampLeft_;
            for (size_t band = 0; band < bandCount; ++band) {
                auto& c = current_[band];
                // The last frame takes the target exactly, so rounding in the summed steps never
                // remains.
                if (rampLeft_ == 0) {
                    c = target_[band];
                    continue;
                }
                const auto& s = step_[band];
                c.b0 += s.b0;
                c.b1 += s.b1;
                c.b2 += s.b2;
                c.a1 += s.a1;
                c.a2 += s.a2;
            }
            knee_ = rampLeft_ == 0 ? kneeTarget_ : knee_ + kneeStep_;
        }
        for (size_t channel = 0; channel < channels_; ++channel) {
            float& sample = samples[f * channels_ + channel];
            double x = sample;
            for (size_t band = 0; band < bandCount; ++band) {
                if (bypassed_[band]) {
                    continue;
                }
                const Coefficients& filter = current_[band];
                State& state = state_[channel][band];
                // Transposed direct form II: z1 and z2 hold the partial sums for the next two
                // frames.
                const double y = filter.b0 * x + state.z1;
                state.z1 = filter.b1 * x - filter.a1 * y + state.z2;
                state.z2 = filter.b2 * x - filter.a2 * y;
                x = y;
            }
            // Limited once per sample, after all bands.
            sample = static_cast<float>(softLimit(x, knee_));
        }
    }
    // After a sound ends, the filters' memory decays towards zero for ever
    // and would reach subnormal numbers, which cost the processor many times
    // more; far below anything audible it is cut to zero.
    for (size_t channel = 0; channel < channels_; ++channel) {
        for (auto& state : state_[channel]) {
            state.z1 = std::abs(state.z1) < 1e-200 ? 0.0 : state.z1;
            state.z2 = std::abs(state.z2) < 1e-200 ? 0.0 : state.z2;
        }
    }
}
