/*
 * Tracks the longest gap between capture callbacks and turns it into an output queue length when
 * the output runs dry. captured() records the timing of every block, and targetAfterUnderrun()
 * reads and then clears the longest gap, so each underrun sizes the queue from the pauses seen
 * since the previous one.
 */
#include "Core/Audio/OutputQueuePlanner.h"

#include <algorithm>
#include <cmath>

// A period of 0 becomes 1, so the division in targetAfterUnderrun never divides by zero.
OutputQueuePlanner::OutputQueuePlanner(uint32_t sampleRate, uint32_t periodFrames, uint32_t maximumFrames)
    : sampleRate_(sampleRate), periodFrames_(std::max<uint32_t>(periodFrames, 1)), maximumFrames_(maximumFrames)
{
}

void OutputQueuePlanner::captured(TimePoint now, size_t frames)
{
    // Gaps before settleSeconds of audio has been captured are not counted: at 48000 Hz, that is
    // the first 48000 frames.
    if (lastCapture_ && framesCaptured_ >= static_cast<size_t>(settleSeconds * sampleRate_)) {
        longestPause_ = std::max<std::chrono::duration<double>>(longestPause_, now - *lastCapture_);
    }
    lastCapture_ = now;
    framesCaptured_ += frames;
}

std::optional<uint32_t> OutputQueuePlanner::targetAfterUnderrun(uint32_t currentFrames)
{
    const double neededFrames = longestPause_.count() * headroom * lengthPerQueued * sampleRate_;
    // Cleared on every call, including one that returns none, so the next underrun is sized only
    // from later pauses.
    longestPause_ = {};
    // Rounded up to whole periods. A 0.04 s pause at 48000 Hz needs 0.04 × 1.5 × 2 × 48000 = 5760
    // frames, which with 512-frame periods is 11.25, so 12 periods, or 6144 frames.
    const auto periods = static_cast<uint32_t>(std::ceil(neededFrames / periodFrames_));
    const uint32_t target = std::min(periods * periodFrames_, maximumFrames_);
    // With no pause recorded the target is 0, so this returns none.
    if (target <= currentFrames) {
        return std::nullopt;
    }
    return target;
}
