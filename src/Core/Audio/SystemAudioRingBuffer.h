#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

// One buffer of an audio buffer list: `channelCount` interleaved channels of
// float32 samples in `byteSize` bytes at `data` (which may be missing).
struct AudioBuffer {
    uint32_t channelCount = 1;
    uint32_t byteSize = 0;
    float* data = nullptr;
};

// Carries captured system audio from the capture callback to the playback
// callback. Stores float32 samples one list per channel, takes interleaved or
// per-channel input, drops the oldest audio when full and fills with silence
// when dry. Every operation holds the buffer's lock.
class SystemAudioRingBuffer {
public:
    SystemAudioRingBuffer(int channelCount, int capacityFrames);

    // At least one channel; a new count empties the storage.
    void configure(int channelCount);
    // Empties the ring; the stored samples stay.
    void reset();
    // Appends the frames of `input`: one buffer is interleaved, several are
    // one per channel (the shortest decides how many frames there are).
    void write(std::span<const AudioBuffer> input);
    // Fills `frameCount` frames of each output buffer (never past its byte
    // size) and tells whether at least one stored frame was delivered.
    bool read(std::span<AudioBuffer> output, int frameCount);
    // Drops the oldest frames beyond `maximumFrames`; returns how many went.
    int trim(int maximumFrames);

    int channelCount() const;
    int capacityFrames() const { return capacityFrames_; }
    int availableFrames() const;

private:
    int frameCount(std::span<const AudioBuffer> input, int channels) const;
    static float sample(std::span<const AudioBuffer> input, int frame, int channel, int channels);

    mutable std::mutex lock_;
    std::vector<std::vector<float>> buffers_;
    int readIndex_ = 0;
    int writeIndex_ = 0;
    int availableFrames_ = 0;
    const int capacityFrames_;
};
