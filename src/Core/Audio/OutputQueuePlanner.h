#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

// Sizes the output's queue after an underrun so that it rides out the
// longest pause of the capture seen since the one before. Captured audio and
// our output both pass through the sound server's main thread, which is not
// real-time: on a loaded machine it is sometimes scheduled tens of
// milliseconds late, and for that long nothing is captured or queued. A
// queue grown one buffer at a time trails such pauses by many gaps; one
// sized from the pause itself holds after the first.
class OutputQueuePlanner {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The queue is given this share more than the longest pause, so a pause
    // a little longer than the last one is ridden out too.
    static constexpr double headroom = 1.5;
    // A stream that ran dry plays again once its queue holds about half the
    // length asked (the sound server gives the rest to the sink's buffer).
    static constexpr double lengthPerQueued = 2;
    // Audio captured before pauses count: starting (the virtual sink's clock
    // restarted, the streams moved onto it) pauses the capture once by itself.
    static constexpr double settleSeconds = 1;

    // Targets are whole periods of `periodFrames`, at most `maximumFrames`.
    OutputQueuePlanner(uint32_t sampleRate, uint32_t periodFrames, uint32_t maximumFrames);

    // `frames` were captured at `now`.
    void captured(TimePoint now, size_t frames);
    // The output ran dry while its length was `currentFrames`: the longer
    // length whose queue rides out the longest pause since the last
    // underrun, none when the current one already does (or is the maximum).
    std::optional<uint32_t> targetAfterUnderrun(uint32_t currentFrames);

    // The longest pause since the last underrun, in seconds.
    double longestPauseSeconds() const { return longestPause_.count(); }

private:
    const uint32_t sampleRate_;
    const uint32_t periodFrames_;
    const uint32_t maximumFrames_;
    size_t framesCaptured_ = 0;
    std::optional<TimePoint> lastCapture_;
    std::chrono::duration<double> longestPause_{0};
};
