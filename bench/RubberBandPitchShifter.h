#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace RubberBand {
class RubberBandStretcher;
}

namespace Platform {

// The bench's peer of the equaliser's pitch stage, the stage it had before it
// moved into the sound server: shifts the pitch of interleaved float frames in
// real time without changing their duration (Rubber Band, real-time mode with
// the short window).
// Audio goes in as it comes (push) and comes out in the shifter's own steps
// (pull what is ready). Made and destroyed off the audio thread; push() and
// pull() run on it and neither lock nor allocate.
class TimePitchShifter {
public:
    // Made ready to run at `cents`: half a second of silence is pushed
    // through it, so that from the first block on it gives out about as much
    // as it takes (left cold, it holds back most of its first ~2000 frames
    // while it fills, which runs a steadily fed output dry). The silence it
    // still holds comes out first. `maxBlockFrames` bounds the frames taken
    // or given in one step.
    TimePitchShifter(uint32_t sampleRate, uint8_t channels, double cents, size_t maxBlockFrames = 4096);
    ~TimePitchShifter();
    TimePitchShifter(const TimePitchShifter&) = delete;
    TimePitchShifter& operator=(const TimePitchShifter&) = delete;

    // Any thread; taken up by the next push().
    void setCents(double cents) { cents_.store(cents, std::memory_order_relaxed); }

    // Takes `frames` interleaved frames of input, any count.
    void push(const float* input, size_t frames);
    // Moves up to `maxFrames` shifted frames to `output`; returns how many.
    size_t pull(float* output, size_t maxFrames);

    // Frames the shifter delays its output by at the pitch it was made
    // with: where a click comes out loudest, measured when it was made.
    // (Rubber Band's own start delay leaves out most of what its window holds.)
    size_t latencyFrames() const { return latencyFrames_; }

private:
    void applyPendingCents();
    size_t measureDelay(uint32_t sampleRate);

    uint8_t channels_;
    size_t maxBlockFrames_;
    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher_;
    std::atomic<double> cents_{0};
    double appliedCents_ = 0;
    size_t latencyFrames_ = 0;
    std::vector<std::vector<float>> planes_;
    std::vector<float*> planePointers_;
};

}  // namespace Platform
