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

// Shifts the pitch of interleaved float frames in real time without changing
// their duration (Rubber Band, real-time mode with the short window: the least
// added latency of the libraries at hand, see bench/SystemAudioEqualizerBench).
// Made and destroyed off the audio thread; render() runs on it and neither
// locks nor allocates.
class TimePitchShifter {
public:
    // `maxBlockFrames` bounds the input block asked of the source at once.
    TimePitchShifter(uint32_t sampleRate, uint8_t channels, size_t maxBlockFrames = 4096);
    ~TimePitchShifter();
    TimePitchShifter(const TimePitchShifter&) = delete;
    TimePitchShifter& operator=(const TimePitchShifter&) = delete;

    // Any thread; taken up by the next render().
    void setCents(double cents) { cents_.store(cents, std::memory_order_relaxed); }

    // Fills `frames` interleaved frames at `output`, pulling as much input as
    // the shifter needs from `source` (which fills the frames it is given).
    template <typename Source>
    void render(float* output, size_t frames, Source&& source)
    {
        applyPendingCents();
        while (available() < frames) {
            const size_t block = nextInputBlock();
            source(interleavedInput_.data(), block);
            process(block);
        }
        retrieve(output, frames);
    }

    // Frames the shifter delays its output by.
    size_t latencyFrames() const;

private:
    void applyPendingCents();
    size_t available() const;
    size_t nextInputBlock() const;
    void process(size_t frames);
    void retrieve(float* output, size_t frames);

    uint8_t channels_;
    size_t maxBlockFrames_;
    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher_;
    std::atomic<double> cents_{0};
    double appliedCents_ = 0;
    std::vector<float> interleavedInput_;
    std::vector<std::vector<float>> planes_;
    std::vector<float*> planePointers_;
};

}  // namespace Platform
