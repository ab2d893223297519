#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Where the typing sounds play: one low-latency stream that stays open while
// typing sounds are on. Between sounds it is suspended (corked), so nothing
// runs and nothing is written while no sound plays.
class TypingSoundOutput {
public:
    // Fills `frames` interleaved stereo frames; runs on the output's audio thread.
    using Render = std::function<void(float* samples, size_t frames)>;

    virtual ~TypingSoundOutput() = default;

    // The rate samples are rendered at.
    virtual uint32_t sampleRate() const = 0;
    // Opens the stream unless it plays; one that died is opened anew. The
    // reason in the server's words when it cannot.
    virtual std::expected<void, std::string> start(Render render) = 0;
    virtual void stop() = 0;
    // Open and not failed since.
    virtual bool isStarted() const = 0;
    // Runs `change` while render is not running.
    virtual void withRenderingPaused(const std::function<void()>& change) = 0;
    // Stops asking render for audio until resume(); harmless when not started.
    virtual void suspend() = 0;
    // Asks render again (a sound has just started; it follows what was queued
    // when suspended, a few milliseconds of silence); harmless when not
    // suspended.
    virtual void resume() = 0;

    // A stream on the sound server (`server`: an address; none is the user's
    // server), kept on the real output, never moved, so the equaliser never
    // takes it.
    static std::unique_ptr<TypingSoundOutput> soundServer(std::optional<std::string> server = std::nullopt);
};
