#pragma once

#include <array>
#include <cstddef>
#include <span>

// Ten RBJ peaking filters of one octave per channel, in double precision, at
// the equaliser's band frequencies, followed by a soft limiter: while any band
// boosts, samples above -6 dBFS bend smoothly towards full scale instead of
// clipping past it; without a boost only what is past full scale is clipped. It runs on the audio thread only: setGains() and process() neither
// lock nor allocate. A change of gains glides the coefficients (and the
// limiter's share) to their new values over rampSeconds, so a moved slider
// never clicks; every band keeps running at 0 dB, so one that leaves 0 dB
// goes on from its past rather than from rest. A band at or above 0.45 of the
// sample rate passes its input through unchanged.
class ParametricEqualizer {
public:
    static constexpr size_t bandCount = 10;
    static constexpr size_t maximumChannels = 8;
    // Bands at or above this share of the sample rate are bypassed.
    static constexpr double highestBandRatio = 0.45;
    static constexpr double rampSeconds = 0.01;
    // The limiter's knee while any band boosts (-6 dBFS); 1 without a boost.
    static constexpr double limiterKnee = 0.5;

    struct Biquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        bool passThrough = true;
    };

    ParametricEqualizer(double sampleRate, size_t channels);

    // The ten gains in dB (missing ones count as 0 dB); unchanged gains cost
    // a comparison.
    void setGains(std::span<const float> gains);
    // Filters `frames` interleaved frames in place.
    void process(float* samples, size_t frames);

    // The filter for one band (for tests and the benchmark).
    static Biquad peakingFilter(double frequency, double gainDB, double sampleRate);
    // What the ten bands together do to a sine at `frequency`, in dB: the
    // curve the settings card draws.
    static double responseDB(std::span<const double> gains, double frequency, double sampleRate);
    // The limiter's curve for one sample: the identity up to `knee`, then a
    // smooth bend that stays within full scale (a plain clip at a knee of 1).
    static double softLimit(double sample, double knee);

private:
    struct State {
        double z1 = 0, z2 = 0;
    };
    struct Coefficients {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };

    double sampleRate_;
    size_t channels_;
    size_t rampFrames_;
    std::array<float, bandCount> gains_{};
    std::array<bool, bandCount> bypassed_{};
    std::array<Coefficients, bandCount> current_{};
    std::array<Coefficients, bandCount> step_{};
    std::array<Coefficients, bandCount> target_{};
    double knee_ = 1;
    double kneeTarget_ = 1;
    double kneeStep_ = 0;
    size_t rampLeft_ = 0;
    std::array<std::array<State, bandCount>, maximumChannels> state_{};
};
