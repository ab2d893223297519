#include "Platform/AudioOutputStream.h"

#include "Platform/AudioServerConnection.h"

#include <algorithm>
#include <optional>

namespace Platform {

namespace {

pa_sample_spec sampleSpec(const AudioStreamOptions& options)
{
    return {PA_SAMPLE_FLOAT32LE, options.sampleRate, options.channels};
}

// Connects a new stream with `connectStream` and waits until it plays or
// fails; the stream stays locked to the connection's loop lock held by the caller.
template <typename ConnectStream>
bool waitUntilReady(AudioServerConnection& connection, pa_stream* stream, ConnectStream connectStream)
{
    if (connectStream() < 0) {
        return false;
    }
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
    auto flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING;
    if (options.pinned) {
        flags |= PA_STREAM_DONT_MOVE;
    }
    if (options.adjustableRate) {
        flags |= PA_STREAM_VARIABLE_RATE;
    }
    return static_cast<pa_stream_flags_t>(flags);
}

void disconnect(AudioServerConnection& connection, pa_stream* stream)
{
    AudioServerConnection::Lock lock(connection);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

}  // namespace

struct AudioOutputStream::Internals {
    AudioServerConnection* connection = nullptr;
    pa_stream* stream = nullptr;
    size_t frameBytes = 0;
    Render render;
    std::function<void()> failed;
    std::atomic<uint64_t>* underruns = nullptr;
    bool ready = false;
    // Audio thread: when the last underrun that did not grow the queue came.
    std::optional<std::chrono::steady_clock::time_point> lastUnderrun;
    uint32_t latencyFrames = 0;
    uint32_t growthFrames = 0;
    uint32_t maximumLatencyFrames = 0;
    // What the server made of the length asked at connection: the part it
    // gave the sink's buffer, and the least it requests at a time.
    uint32_t sinkShareBytes = 0;
    uint32_t connectedMinimumRequestBytes = 0;

    // Audio thread: a repeated underrun makes the queue one step longer.
    void noteUnderrun(pa_stream* stream)
    {
        underruns->fetch_add(1, std::memory_order_relaxed);
        const auto now = std::chrono::steady_clock::now();
        if (growthFrames == 0 || latencyFrames >= maximumLatencyFrames) {
            return;
        }
        if (!lastUnderrun || now - *lastUnderrun > underrunRepeatWindow) {
            lastUnderrun = now;
            return;
        }
        lastUnderrun.reset();
        setLatency(stream, std::min(latencyFrames + growthFrames, maximumLatencyFrames));
    }

    // With the loop locked. The server splits the length asked between the
    // sink's buffer and our queue (half each, less the least request it
    // makes), and a stream that ran dry plays again once the queue holds the
    // length less that least request. Left to the server, a longer length
    // lengthens the sink's buffer as much as our queue: a sink that takes
    // its buffer's worth at each wake-up then empties the queue by as much
    // at once. So the sink keeps the share it had, and the least request
    // grows instead: our queue restarts at about half the length.
    void setLatency(pa_stream* stream, uint32_t frames)
    {
        latencyFrames = frames;
        pa_buffer_attr attributes = *pa_stream_get_buffer_attr(stream);
        const auto length = static_cast<uint32_t>(latencyFrames * frameBytes);
        attributes.tlength = length;
        attributes.prebuf = UINT32_MAX;
        const uint32_t request = length > 2 * sinkShareBytes ? (length - 2 * sinkShareBytes) / 2 : 0;
        attributes.minreq = std::max(connectedMinimumRequestBytes, request - request % static_cast<uint32_t>(frameBytes));
        if (pa_operation* operation = pa_stream_set_buffer_attr(stream, &attributes, nullptr, nullptr)) {
            pa_operation_unref(operation);
        }
    }
};

std::expected<std::unique_ptr<AudioOutputStream>, AudioServerFailure>
AudioOutputStream::open(AudioSystemRouter& router, const AudioStreamOptions& options, Render render,
                        std::function<void()> failed)
{
    auto& connection = router.connection();
    std::unique_ptr<AudioOutputStream> output(new AudioOutputStream);
    output->internals_ = std::make_unique<Internals>();
    auto& internals = *output->internals_;
    internals.connection = &connection;
    internals.frameBytes = sizeof(float) * options.channels;
    internals.render = std::move(render);
    internals.failed = std::move(failed);
    internals.underruns = &output->underruns_;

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
            if (internals->ready && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) &&
                internals->failed) {
                internals->failed();
            }
            internals->connection->signal();
        },
        &internals);
    pa_stream_set_write_callback(
        internals.stream,
        [](pa_stream* stream, size_t bytes, void* data) {
            auto* internals = static_cast<Internals*>(data);
            if (!internals->render) {
                return;
            }
            void* buffer = nullptr;
            if (pa_stream_begin_write(stream, &buffer, &bytes) < 0 || !buffer) {
                return;
            }
            const size_t frames = bytes / internals->frameBytes;
            internals->render(static_cast<float*>(buffer), frames);
            pa_stream_write(stream, buffer, frames * internals->frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
        },
        &internals);
    internals.latencyFrames = options.latencyFrames;
    internals.growthFrames = options.latencyGrowthFrames;
    internals.maximumLatencyFrames = std::max(options.maximumLatencyFrames, options.latencyFrames);
    pa_stream_set_underflow_callback(
        internals.stream, [](pa_stream* stream, void* data) { static_cast<Internals*>(data)->noteUnderrun(stream); },
        &internals);

    pa_buffer_attr attributes{};
    attributes.maxlength = UINT32_MAX;
    attributes.tlength = static_cast<uint32_t>(options.latencyFrames * internals.frameBytes);
    attributes.prebuf = UINT32_MAX;
    attributes.minreq = UINT32_MAX;
    attributes.fragsize = UINT32_MAX;
    const char* device = options.device ? options.device->c_str() : nullptr;
    const bool ready = waitUntilReady(connection, internals.stream, [&] {
        return pa_stream_connect_playback(internals.stream, device, &attributes, streamFlags(options), nullptr,
                                          nullptr);
    });
    if (!ready) {
        const std::string status = connection.lastError();
        return std::unexpected(AudioServerFailure{AudioServerFailure::Step::createOutput, status});
    }
    internals.ready = true;
    if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(internals.stream)) {
        internals.sinkShareBytes = attributes.tlength > granted->tlength ? attributes.tlength - granted->tlength : 0;
        internals.connectedMinimumRequestBytes = granted->minreq;
    }
    return output;
}

void AudioOutputStream::write(const float* samples, size_t frames)
{
    pa_stream_write(internals_->stream, samples, frames * internals_->frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
}

std::optional<double> AudioOutputStream::queuedMicroseconds() const
{
    // Written less read, as the server last said (the written index moves
    // with every write of ours), less what it has played since it said so.
    const pa_timing_info* timing = pa_stream_get_timing_info(internals_->stream);
    if (!timing || timing->write_index_corrupt || timing->read_index_corrupt) {
        return std::nullopt;
    }
    const pa_sample_spec* spec = pa_stream_get_sample_spec(internals_->stream);
    double queued = static_cast<double>(timing->write_index - timing->read_index) /
                    static_cast<double>(pa_bytes_per_second(spec)) * 1e6;
    if (timing->playing) {
        queued -= static_cast<double>(pa_timeval_age(&timing->timestamp));
    }
    return queued;
}

void AudioOutputStream::setSampleRate(uint32_t rate)
{
    if (pa_operation* operation = pa_stream_update_sample_rate(internals_->stream, rate, nullptr, nullptr)) {
        pa_operation_unref(operation);
    }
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
    if (pa_operation* operation = pa_stream_cork(internals_->stream, corked ? 1 : 0, nullptr, nullptr)) {
        pa_operation_unref(operation);
    }
}

uint32_t AudioOutputStream::index() const
{
    AudioServerConnection::Lock lock(*internals_->connection);
    return pa_stream_get_index(internals_->stream);
}

uint32_t AudioOutputStream::latencyFrames() const
{
    AudioServerConnection::Lock lock(*internals_->connection);
    const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(internals_->stream);
    return attributes ? static_cast<uint32_t>(attributes->tlength / internals_->frameBytes) : 0;
}

uint32_t AudioOutputStream::targetLatencyFrames() const
{
    AudioServerConnection::Lock lock(*internals_->connection);
    return internals_->latencyFrames;
}

uint32_t AudioOutputStream::latencyFramesOnAudioThread() const
{
    return internals_->latencyFrames;
}

void AudioOutputStream::setLatencyFrames(uint32_t frames)
{
    AudioServerConnection::Lock lock(*internals_->connection);
    internals_->maximumLatencyFrames = std::max(internals_->maximumLatencyFrames, frames);
    internals_->setLatency(internals_->stream, frames);
}

struct AudioCaptureStream::Internals {
    AudioServerConnection* connection = nullptr;
    pa_stream* stream = nullptr;
    size_t frameBytes = 0;
    Deliver deliver;
};

std::expected<std::unique_ptr<AudioCaptureStream>, AudioServerFailure>
AudioCaptureStream::open(AudioSystemRouter& router, const AudioStreamOptions& options, Deliver deliver)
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
            while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &samples, &bytes) == 0 && bytes) {
                // A hole in the recording (no data pointer) is skipped.
                if (samples) {
                    internals->deliver(static_cast<const float*>(samples), bytes / internals->frameBytes);
                }
                pa_stream_drop(stream);
            }
        },
        &internals);

    pa_buffer_attr attributes{};
    attributes.maxlength = UINT32_MAX;
    attributes.tlength = UINT32_MAX;
    attributes.prebuf = UINT32_MAX;
    attributes.minreq = UINT32_MAX;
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
