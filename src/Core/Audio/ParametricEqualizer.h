#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <vector>

// Ten RBJ peaking filters of one octave per channel, in double precision, at
// the equaliser's band frequencies. Gains are set on the main thread and reach
// the audio thread through a lock-free triple buffer of coefficient sets, so
// process() neither locks nor allocates. A band at 0 dB, or at or above 0.45 of
// the sample rate, passes its input through unchanged.
class ParametricEqualizer {
public:
    static constexpr size_t bandCount = 10;
    static constexpr size_t maximumChannels = 8;
    // Bands at or above this share of the sample rate are bypassed.
    static constexpr double highestBandRatio = 0.45;

    struct Biquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        bool passThrough = true;
    };

    ParametricEqualizer(double sampleRate, size_t channels);

    // Main thread: the ten gains in dB (missing ones count as 0 dB).
    void setGains(const std::vector<double>& gains);
    // Audio thread: filters `frames` interleaved frames in place.
    void process(float* samples, size_t frames);

    // The filter for one band (for tests and the benchmark).
    static Biquad peakingFilter(double frequency, double gainDB, double sampleRate);

private:
    using Coefficients = std::array<Biquad, bandCount>;
    struct State {
        double z1 = 0, z2 = 0;
    };

    static constexpr int dirtyFlag = 4;

    double sampleRate_;
    size_t channels_;
    std::array<Coefficients, 3> slots_{};
    // The slot handed over last, with dirtyFlag while the audio thread has not taken it.
    std::atomic<int> middle_{1};
    int front_ = 0;  // audio thread
    int back_ = 2;   // main thread
    std::array<std::array<State, bandCount>, maximumChannels> state_{};
};
