/*
 * Keeps a fixed-capacity circle of float samples, one vector per channel, sharing one read and one
 * write position, all changed under lock_. write() appends and drops the oldest audio when full;
 * read() drains into interleaved buffers and pads with silence; trim() cuts backlog.
 * availableFrames_, not the positions, tells an empty ring from a full one.
 */
#include "Core/Audio/SystemAudioRingBuffer.h"

#include <algorithm>

// Both counts are raised to at least 1, so the modulo by capacityFrames_ never divides by zero and
// channel 0 always exists.
SystemAudioRingBuffer::SystemAudioRingBuffer(int channelCount, int capacityFrames)
    : buffers_(std::max(channelCount, 1), std::vector<float>(std::max(capacityFrames, 1), 0.0f)),
      capacityFrames_(std::max(capacityFrames, 1))
{
}

void SystemAudioRingBuffer::configure(int channelCount)
{
    std::lock_guard guard(lock_);
    const int channels = std::max(channelCount, 1);
    // An unchanged count keeps the stored audio; only a different count reallocates zeroed storage
    // and empties the ring.
    if (channels == static_cast<int>(buffers_.size())) {
        return;
    }
    buffers_.assign(channels, std::vector<float>(capacityFrames_, 0.0f));
    readIndex_ = writeIndex_ = availableFrames_ = 0;
}

void SystemAudioRingBuffer::reset()
{
    std::lock_guard guard(lock_);
    readIndex_ = writeIndex_ = availableFrames_ = 0;
}

int SystemAudioRingBuffer::channelCount() const
{
    std::lock_guard guard(lock_);
    return static_cast<int>(buffers_.size());
}

int SystemAudioRingBuffer::availableFrames() const
{
    std::lock_guard guard(lock_);
    return availableFrames_;
}

int SystemAudioRingBuffer::frameCount(std::span<const AudioBuffer> input, int channels) const
{
    constexpr uint32_t sampleBytes = sizeof(float);
    if (input.size() == 1) {
        // Interleaved input is divided by the ring's own channel count; for example, 1024 bytes
        // with 2 channels is 1024 / 8 = 128 frames.
        return static_cast<int>(input[0].byteSize / std::max<uint32_t>(sampleBytes, sampleBytes * channels));
    }
    // With per-channel input, the shortest buffer bounds the count, so no channel is read past its
    // end.
    uint32_t shortest = input[0].byteSize;
    for (const auto& buffer : input) {
        shortest = std::min(shortest, buffer.byteSize);
    }
    return static_cast<int>(shortest / sampleBytes);
}

float SystemAudioRingBuffer::sample(std::span<const AudioBuffer> input, int frame, int channel, int channels)
{
    if (input.size() == 1) {
        const auto& buffer = input[0];
        if (!buffer.data) {
            return 0.0f;
        }
        const int bufferChannels = static_cast<int>(buffer.channelCount);
        // A channel beyond the buffer's own count reads its last channel; the frame stride is the
        // ring's channel count.
        return buffer.data[frame * channels + std::min(channel, std::max(bufferChannels - 1, 0))];
    }
    // Ring channels past the number of buffers repeat the last buffer, and a buffer without data
    // yields silence.
    const auto& buffer = input[std::min<size_t>(channel, input.size() - 1)];
    return buffer.data ? buffer.data[frame] : 0.0f;
}

void SystemAudioRingBuffer::write(std::span<const AudioBuffer> input)
{
    std::lock_guard guard(lock_);
    if (input.empty() || input[0].byteSize == 0) {
        return;
    }
    const int channels = static_cast<int>(buffers_.size());
    const int frames = frameCount(input, channels);
    if (frames < 1) {
        return;
    }
    // At most one capacity is kept, and overflow first skips the oldest frames: with capacity
    // 96000, 95900 stored and 256 incoming, 156 are dropped.
    const int n = std::min(frames, capacityFrames_);
    const int excess = n - (capacityFrames_ - availableFrames_);
    if (excess > 0) {
        readIndex_ = (readIndex_ + excess) % capacityFrames_;
        availableFrames_ -= excess;
    }
    for (int f = 0; f < n; ++f) {
        const int position = (writeIndex_ + f) % capacityFrames_;
        for (int c = 0; c < channels; ++c) {
            buffers_[c][position] = sample(input, f, c, channels);
        }
    }
    writeIndex_ = (writeIndex_ + n) % capacityFrames_;
    availableFrames_ += n;
}

bool SystemAudioRingBuffer::read(std::span<AudioBuffer> output, int frameCount)
{
    std::lock_guard guard(lock_);
    const int channels = static_cast<int>(buffers_.size());
    // n counts the stored frames actually delivered; later frames are written as silence, and only
    // n advances the read position.
    const int n = std::clamp(availableFrames_, 0, std::max(frameCount, 0));
    for (size_t k = 0; k < output.size(); ++k) {
        auto& buffer = output[k];
        if (!buffer.data) {
            continue;
        }
        const int m = std::max<int>(static_cast<int>(buffer.channelCount), 1);
        const int fits = static_cast<int>(buffer.byteSize / (sizeof(float) * m));
        const int frames = std::min(frameCount, fits);
        for (int f = 0; f < frames; ++f) {
            const int position = (readIndex_ + f) % capacityFrames_;
            for (int i = 0; i < m; ++i) {
                // Output buffer k takes ring channels from k upward, clamped to the last, so two
                // mono buffers get channels 0 and 1.
                const int channel = std::min(channels - 1, static_cast<int>(k) + i);
                buffer.data[f * m + i] = f < n ? buffers_[channel][position] : 0.0f;
            }
        }
    }
    readIndex_ = (readIndex_ + n) % capacityFrames_;
    availableFrames_ -= n;
    return n > 0;
}

int SystemAudioRingBuffer::trim(int maximumFrames)
{
    std::lock_guard guard(lock_);
    // A negative limit counts as zero and empties the ring; the return value is how many frames
    // were skipped.
    const int excess = availableFrames_ - std::max(maximumFrames, 0);
    if (excess <= 0) {
        return 0;
    }
    readIndex_ = (readIndex_ + excess) % capacityFrames_;
    availableFrames_ -= excess;
    return excess;
}
