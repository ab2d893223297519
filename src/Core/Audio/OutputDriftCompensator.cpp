#include "Core/Audio/OutputDriftCompensator.h"

#include <algorithm>
#include <cmath>

namespace {

// Half a second for the queue to settle after it starts over; then the
// queue is averaged over windows of a second (its level moves by a block at
// every write and every read, the average hardly at all).
constexpr double settleSeconds = 0.5;
constexpr double windowSeconds = 1;

}  // namespace

OutputDriftCompensator::OutputDriftCompensator(uint32_t nominalRate) : nominalRate_(nominalRate), rate_(nominalRate) {}

void OutputDriftCompensator::restart()
{
    framesSinceRestart_ = 0;
    windowFrames_ = 0;
    windowSum_ = 0;
    windowSamples_ = 0;
    settledMicroseconds_.reset();
}

std::optional<uint32_t> OutputDriftCompensator::observe(size_t frames, std::optional<double> queueMicroseconds)
{
    framesSinceRestart_ += frames;
    if (framesSinceRestart_ < static_cast<size_t>(settleSeconds * nominalRate_)) {
        return std::nullopt;
    }
    windowFrames_ += frames;
    if (queueMicroseconds) {
        windowSum_ += *queueMicroseconds;
        ++windowSamples_;
    }
    if (windowFrames_ < static_cast<size_t>(windowSeconds * nominalRate_)) {
        return std::nullopt;
    }
    const std::optional<double> average =
        windowSamples_ > 0 ? std::optional(windowSum_ / static_cast<double>(windowSamples_)) : std::nullopt;
    windowFrames_ = 0;
    windowSum_ = 0;
    windowSamples_ = 0;
    if (!average) {
        return std::nullopt;
    }
    if (!settledMicroseconds_) {
        settledMicroseconds_ = average;
        return std::nullopt;
    }
    // A longer queue than settled: our audio comes faster than the device
    // plays it, so it is taken at a higher rate (and the other way round).
    const double excessSeconds = (*average - *settledMicroseconds_) / 1e6;
    learntDrift_ = std::clamp(learntDrift_ + excessSeconds * windowSeconds / (correctionSeconds * integrationSeconds),
                              -maximumAdjustment, maximumAdjustment);
    const double adjustment =
        std::clamp(excessSeconds / correctionSeconds + learntDrift_, -maximumAdjustment, maximumAdjustment);
    const auto rate = static_cast<uint32_t>(std::lround(nominalRate_ * (1 + adjustment)));
    if (rate == rate_) {
        return std::nullopt;
    }
    rate_ = rate;
    return rate;
}
