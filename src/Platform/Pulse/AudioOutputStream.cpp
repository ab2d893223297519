/*
 * Opens PulseAudio playback and record streams of 32-bit float samples on the connection that an
 * AudioSystemRouter holds. Each open fills a heap-held Internals, creates the stream under the
 * connection's loop lock and installs callbacks that get the Internals pointer as their data. It
 * then connects and blocks in waitUntilReady until the server reports the stream ready or failed;
 * the state callback's signal() is what wakes that wait. Once a stream is ready, the playback
 * write callback asks `render` to fill the server's buffer, and the record read callback hands
 * each fragment to `deliver`. The destructors clear the callbacks before disconnecting, so no
 * callback reaches freed Internals.
 */
#include "Platform/AudioOutputStream.h"

#include "Platform/AudioServerConnection.h"

#include <algorithm>
#include <optional>

namespace Platform {

namespace {

pa_sample_spec sampleSpec(const AudioStreamOptions& options)
{
    // The format is always float32 little-endian, so a frame is sizeof(float) times the channel
    // count, which is how frameBytes is computed below.
    return {PA_SAMPLE_FLOAT32LE, options.sampleRate, options.channels};
}

// Connects a new stream with `connectStream` and waits until it plays or
// fails; the stream stays locked to the connection's loop lock held by the caller.
template <typename ConnectStream>
bool waitUntilReady(AudioServerConnection& connection, pa_stream* stream, ConnectStream connectStream)
{
    // A negative result means the connect request was refused at once, so no state change will
    // arrive to wake a wait.
    if (connectStream() < 0) {
        return false;
    }
    // pa_threaded_mainloop_wait needs the loop lock held, releases it while sleeping and returns
    // after a signal, here from the stream's state callback. For example, CREATING wakes and
    // loops, READY answers true, and FAILED or TERMINATED answers false.
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) {
            return true;
        }
        if (!PA_STREAM_IS_GOOD(state)) {
            return false;
        }
        pa_threaded_mainloop_wait(connection.loop());
    }
}

pa_stream_flags_t streamFlags(const AudioStreamOptions& options)
{
    // ADJUST_LATENCY makes the server size its buffering to the requested tlength or fragsize, and
    // the two timing flags keep latency figures updated without explicit queries.
    auto flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING;
    if (options.pinned) {
        // The server will not move a pinned stream to another device.
        flags |= PA_STREAM_DONT_MOVE;
    }
    if (options.startCorked) {
        // A corked stream connects paused and produces no write callbacks until setCorked(false).
        flags |= PA_STREAM_START_CORKED;
    }
    return static_cast<pa_stream_flags_t>(flags);
}

// Callbacks are cleared under the lock before disconnecting, so none can run on Internals that the
// caller is about to free.
void disconnect(AudioServerConnection& connection, pa_stream* stream)
{
    AudioServerConnection::Lock lock(connection);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

}  // namespace

// Held by unique_ptr so its address, passed to the callbacks, stays fixed for the stream's life.
// `ready` stays false during open, so a failure while connecting is answered by open's return
// value and not by `failed`.
struct AudioOutputStream::Internals {
    AudioServerConnection* connection = nullptr;
    pa_stream* stream = nullptr;
    size_t frameBytes = 0;
    Render render;
    std::function<void()> failed;
    bool ready = false;
};

std::expected<std::unique_ptr<AudioOutputStream>, AudioServerFailure> AudioOutputStream::open(
    AudioSystemRouter& router, const AudioStreamOptions& options, Render render, std::function<void()> failed)
{
    auto& connection = router.connection();
    std::unique_ptr<AudioOutputStream> output(new AudioOutputStream);
    output->internals_ = std::make_unique<Internals>();
    auto& internals = *output->internals_;
    internals.connection = &connection;
    // For stereo this is 2 * 4 = 8 bytes per frame.
    internals.frameBytes = sizeof(float) * options.channels;
    internals.render = std::move(render);
    internals.failed = std::move(failed);

    // Declared after `output`, this lock is released before `output` is destroyed on a failed
    // return, so the destructor then takes the lock on its own.
    AudioServerConnection::Lock lock(connection);
    const pa_sample_spec spec = sampleSpec(options);
    internals.stream = pa_stream_new(connection.context(), options.name.c_str(), &spec, nullptr);
    if (!internals.stream) {
        return std::unexpected(AudioServerFailure{AudioServerFailure::Step::createOutput, connection.lastError()});
    }
    pa_stream_set_state_callback(
        internals.stream,
        [](pa_stream* stream, void* data) {
            auto* internals = static_cast<Internals*>(data);
            const auto state = pa_stream_get_state(stream);
            // The signal after it also wakes waitUntilReady while open is still waiting.
            if (internals->ready && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && internals->failed) {
                internals->failed();
            }
            internals->connection->signal();
        },
        &internals);
    pa_stream_set_write_callback(
        internals.stream,
        [](pa_stream* stream, size_t bytes, void* data) {
            auto* internals = static_cast<Internals*>(data);
            void* buffer = nullptr;
            // begin_write may change `bytes` to the size of the buffer it actually gives.
            if (pa_stream_begin_write(stream, &buffer, &bytes) < 0 || !buffer) {
                return;
            }
            // Rounds down to whole frames: 4100 bytes of stereo give 512 frames, and only 4096
            // bytes are written.
            const size_t frames = bytes / internals->frameBytes;
            internals->render(static_cast<float*>(buffer), frames);
            pa_stream_write(stream, buffer, frames * internals->frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
        },
        &internals);

    // UINT32_MAX asks the server for its default. tlength is the latency target in bytes, for
    // example 1024 frames of stereo is 8192 bytes.
    pa_buffer_attr attributes{};
    attributes.maxlength = UINT32_MAX;
    attributes.tlength = static_cast<uint32_t>(options.latencyFrames * internals.frameBytes);
    attributes.prebuf = UINT32_MAX;
    attributes.minreq = UINT32_MAX;
    attributes.fragsize = UINT32_MAX;
    // With no device named, the server picks its default sink.
    const char* device = options.device ? options.device->c_str() : nullptr;
    const bool ready = waitUntilReady(connection, internals.stream, [&] {
        return pa_stream_connect_playback(internals.stream, device, &attributes, streamFlags(options), nullptr,
                                          nullptr);
    });
    if (!ready) {
        // Read while the lock is still held, before the failed stream is torn down.
        const std::string status = connection.lastError();
        return std::unexpected(AudioServerFailure{AudioServerFailure::Step::createOutput, status});
    }
    // From here on, a stream that fails or terminates calls `failed`.
    internals.ready = true;
    return output;
}

AudioOutputStream::~AudioOutputStream()
{
    if (internals_ && internals_->stream) {
        disconnect(*internals_->connection, internals_->stream);
    }
}

void AudioOutputStream::setCorked(bool corked)
{
    AudioServerConnection::Lock lock(*internals_->connection);
    // The cork request is not waited for; dropping the operation reference leaves it to finish on
    // its own, so the caller never learns whether it succeeded.
    if (pa_operation* operation = pa_stream_cork(internals_->stream, corked ? 1 : 0, nullptr, nullptr)) {
        pa_operation_unref(operation);
    }
}

uint32_t AudioOutputStream::index() const
{
    AudioServerConnection::Lock lock(*internals_->connection);
    return pa_stream_get_index(internals_->stream);
}

// Unlike playback, capture has no failure callback; its state callback only wakes waiters.
struct AudioCaptureStream::Internals {
    AudioServerConnection* connection = nullptr;
    pa_stream* stream = nullptr;
    size_t frameBytes = 0;
    Deliver deliver;
};

std::expected<std::unique_ptr<AudioCaptureStream>, AudioServerFailure> AudioCaptureStream::open(
    AudioSystemRouter& router, const AudioStreamOptions& options, Deliver deliver)
{
    auto& connection = router.connection();
    std::unique_ptr<AudioCaptureStream> capture(new AudioCaptureStream);
    capture->internals_ = std::make_unique<Internals>();
    auto& internals = *capture->internals_;
    internals.connection = &connection;
    internals.frameBytes = sizeof(float) * options.channels;
    internals.deliver = std::move(deliver);

    AudioServerConnection::Lock lock(connection);
    const pa_sample_spec spec = sampleSpec(options);
    internals.stream = pa_stream_new(connection.context(), options.name.c_str(), &spec, nullptr);
    if (!internals.stream) {
        return std::unexpected(AudioServerFailure{AudioServerFailure::Step::startCapture, connection.lastError()});
    }
    pa_stream_set_state_callback(
        internals.stream, [](pa_stream*, void* data) { static_cast<Internals*>(data)->connection->signal(); },
        &internals);
    pa_stream_set_read_callback(
        internals.stream,
        [](pa_stream* stream, size_t, void* data) {
            auto* internals = static_cast<Internals*>(data);
            const void* samples = nullptr;
            size_t bytes = 0;
            // Drains every readable fragment in one callback. A peek that finds nothing gives zero
            // bytes and ends the loop.
            while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &samples, &bytes) == 0 && bytes) {
                // A hole in the recording (no data pointer) is skipped.
                if (samples) {
                    // A fragment's bytes are passed as whole frames: 8192 bytes of stereo give
                    // 1024 frames.
                    internals->deliver(static_cast<const float*>(samples), bytes / internals->frameBytes);
                }
                // The fragment, hole or not, must be dropped before the next peek can return new
                // data.
                pa_stream_drop(stream);
            }
        },
        &internals);

    pa_buffer_attr attributes{};
    attributes.maxlength = UINT32_MAX;
    attributes.tlength = UINT32_MAX;
    attributes.prebuf = UINT32_MAX;
    attributes.minreq = UINT32_MAX;
    // For recording, fragsize rather than tlength sets the latency, in bytes per delivered
    // fragment.
    attributes.fragsize = static_cast<uint32_t>(options.latencyFrames * internals.frameBytes);
    const char* device = options.device ? options.device->c_str() : nullptr;
    const bool ready = waitUntilReady(connection, internals.stream, [&] {
        return pa_stream_connect_record(internals.stream, device, &attributes, streamFlags(options));
    });
    if (!ready) {
        return std::unexpected(AudioServerFailure{AudioServerFailure::Step::startCapture, connection.lastError()});
    }
    return capture;
}

AudioCaptureStream::~AudioCaptureStream()
{
    if (internals_ && internals_->stream) {
        disconnect(*internals_->connection, internals_->stream);
    }
}

uint32_t AudioCaptureStream::index() const
{
    AudioServerConnection::Lock lock(*internals_->connection);
    return pa_stream_get_index(internals_->stream);
}

}  // namespace Platform
