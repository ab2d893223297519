#pragma once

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
    // Playback: connected corked, its queue filled meanwhile; it plays from
    // setCorked(false) on, so streams uncorked together start together.
    bool startCorked = false;
};

class AudioOutputStream {
public:
    // Fills `frames` interleaved frames at `samples` when the server asks for
    // them.
    using Render = std::function<void(float* samples, size_t frames)>;

    // `failed` is called on the audio thread when the stream fails after it
    // started (its sink went away, the server closed it).
    static std::expected<std::unique_ptr<AudioOutputStream>, AudioServerFailure> open(
        AudioSystemRouter& router, const AudioStreamOptions& options, Render render, std::function<void()> failed = {});
    ~AudioOutputStream();
    AudioOutputStream(const AudioOutputStream&) = delete;
    AudioOutputStream& operator=(const AudioOutputStream&) = delete;

    // Corks the stream (the server stops asking for audio and nothing of ours
    // runs) or uncorks it. What was queued when it was corked plays first on
    // uncorking: dropping it instead would make the server wait for a whole
    // queue again before it plays (a tenth of a second on a null sink). Not
    // on the audio thread.
    void setCorked(bool corked);

    // The server's sink-input index of this stream.
    uint32_t index() const;

    struct Internals;

private:
    AudioOutputStream() = default;
    std::unique_ptr<Internals> internals_;
};

class AudioCaptureStream {
public:
    // Receives `frames` interleaved frames.
    using Deliver = std::function<void(const float* samples, size_t frames)>;

    static std::expected<std::unique_ptr<AudioCaptureStream>, AudioServerFailure> open(
        AudioSystemRouter& router, const AudioStreamOptions& options, Deliver deliver);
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
