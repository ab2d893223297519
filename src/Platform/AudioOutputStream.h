#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/AudioSystemRouter.h"

namespace Platform {

// A stream of interleaved float32 frames, played (AudioOutputStream) or
// recorded (AudioCaptureStream) on a router's connection with a small latency.
// The callbacks run on the connection's audio thread: they must not block or
// allocate.
struct AudioStreamOptions {
    std::string name;
    // None plays on the server's default sink (capture: records the default source).
    std::optional<std::string> device;
    uint32_t sampleRate = 48000;
    uint8_t channels = 2;
    // The latency asked for: playback's target length, capture's fragment size.
    uint32_t latencyFrames = 256;
    // Kept on `device`: the server never moves the stream elsewhere, and it
    // fails when the device goes.
    bool pinned = false;
    // Playback only: when underruns repeat (a second one within
    // underrunRepeatWindow of the one before), the target length grows by
    // this many frames, up to maximumLatencyFrames. 0: it never grows.
    uint32_t latencyGrowthFrames = 0;
    uint32_t maximumLatencyFrames = 0;
    // Playback only: the rate may be changed while it plays (setSampleRate).
    bool adjustableRate = false;
};

inline constexpr std::chrono::seconds underrunRepeatWindow{10};

class AudioOutputStream {
public:
    // Fills `frames` interleaved frames at `samples` when the server asks for
    // them. None: the owner feeds the stream with write() instead.
    using Render = std::function<void(float* samples, size_t frames)>;

    // `failed` is called on the audio thread when the stream fails after it
    // started (its sink went away, the server closed it).
    static std::expected<std::unique_ptr<AudioOutputStream>, AudioServerFailure>
    open(AudioSystemRouter& router, const AudioStreamOptions& options, Render render,
         std::function<void()> failed = {});
    ~AudioOutputStream();
    AudioOutputStream(const AudioOutputStream&) = delete;
    AudioOutputStream& operator=(const AudioOutputStream&) = delete;

    // Queues `frames` interleaved frames. On the connection's audio thread
    // only (in a callback of another stream of the same connection). A stream
    // fed this way runs on its feeder's clock: the server starts playing once
    // the target length is queued, and after running dry waits until it is
    // queued again, so the queue is always refilled before it plays on.
    void write(const float* samples, size_t frames);

    // Audio thread: how long the audio in our queue at the server takes to
    // play (the device's own buffer left out); none until the server has said.
    std::optional<double> queuedMicroseconds() const;
    // Audio thread, a stream opened with adjustableRate: the frames written
    // from now on are taken as frames at `rate` (the server resamples them).
    void setSampleRate(uint32_t rate);

    // Corks the stream (the server stops asking for audio and nothing of ours
    // runs) or uncorks it. What was queued when it was corked plays first on
    // uncorking: dropping it instead would make the server wait for a whole
    // queue again before it plays (a tenth of a second on a null sink). Not
    // on the audio thread.
    void setCorked(bool corked);

    // Times the server ran out of our audio.
    uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
    // The server's sink-input index of this stream.
    uint32_t index() const;
    // The target length the server keeps queued now, in frames.
    uint32_t latencyFrames() const;
    // The target length asked last, on any thread (the server keeps part of
    // it in the sink's buffer: latencyFrames() is a little less).
    uint32_t targetLatencyFrames() const;
    // The same, on the connection's audio thread (no lock taken).
    uint32_t latencyFramesOnAudioThread() const;
    // Sets that target length (a stream fed by write() reaches it when it
    // next starts over after running dry; its queue then starts at about
    // half the length, the sink's share kept as it was at connection).
    void setLatencyFrames(uint32_t frames);

    struct Internals;

private:
    AudioOutputStream() = default;
    std::unique_ptr<Internals> internals_;
    std::atomic<uint64_t> underruns_{0};
};

class AudioCaptureStream {
public:
    // Receives `frames` interleaved frames.
    using Deliver = std::function<void(const float* samples, size_t frames)>;

    static std::expected<std::unique_ptr<AudioCaptureStream>, AudioServerFailure>
    open(AudioSystemRouter& router, const AudioStreamOptions& options, Deliver deliver);
    ~AudioCaptureStream();
    AudioCaptureStream(const AudioCaptureStream&) = delete;
    AudioCaptureStream& operator=(const AudioCaptureStream&) = delete;

    // Identifies the stream across changes of the graph behind it.
    uint32_t index() const;

    struct Internals;

private:
    AudioCaptureStream() = default;
    std::unique_ptr<Internals> internals_;
};

}  // namespace Platform
