#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// Keeps the output's queue where it settled although the capture that feeds
// it and the device that plays it run on different clocks (a null sink on the
// system clock, a sound card on its own crystal; a few hundredths of a percent
// apart, which is a gap every few minutes or latency that grows without end).
// It nudges the rate the output takes our audio at, as a sound server's
// loopback does: a queue above where it settled is played a little faster,
// one below a little slower, by at most maximumAdjustment.
class OutputDriftCompensator {
public:
    static constexpr double maximumAdjustment = 0.002;
    // How fast the queue's distance from where it settled is corrected
    // (proportional part); the integral part, critically damped with it,
    // takes up a steady drift, so the queue returns all the way.
    static constexpr double correctionSeconds = 5;
    static constexpr double integrationSeconds = 4 * correctionSeconds;

    explicit OutputDriftCompensator(uint32_t nominalRate);

    // After `frames` more were queued, with the queue measured now (in
    // microseconds, none while the server has not said): the rate to play at
    // when it changes.
    std::optional<uint32_t> observe(size_t frames, std::optional<double> queueMicroseconds);
    // The queue started over (refilled after running dry, or a new target
    // length): where it settles is learnt again. The rate stays, as the
    // clocks drift on as before.
    void restart();

    uint32_t rate() const { return rate_; }

private:
    const uint32_t nominalRate_;
    uint32_t rate_;
    // Frames queued since the last restart, and in the window being averaged.
    size_t framesSinceRestart_ = 0;
    size_t windowFrames_ = 0;
    double windowSum_ = 0;
    size_t windowSamples_ = 0;
    std::optional<double> settledMicroseconds_;
    // The integral part: the drift learnt so far, as a share of the rate.
    double learntDrift_ = 0;
};
