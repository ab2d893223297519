#include "Core/TypingSound/TypingSoundOutput.h"

#include <atomic>

#include "Core/SoundEQ/SystemAudioEqualizerService.h"
#include "Platform/AudioOutputStream.h"
#include "Platform/AudioSystemRouter.h"

namespace {

constexpr uint32_t streamRate = 48000;
// About 5 ms queued at the server: a sound starts that long after its key.
constexpr uint32_t latencyFrames = 256;

// The output the user hears: the default sink, unless that is the
// equaliser's own sink, which only feeds the equaliser.
std::optional<std::string> realOutputName(Platform::AudioSystemRouter& router)
{
    auto isEqualiserSink = [](const std::string& name) {
        return name.starts_with(SystemAudioEqualizerService::sinkNamePrefix);
    };
    if (auto sink = router.defaultSink(); sink && !isEqualiserSink(sink->name)) {
        return sink->name;
    }
    for (const auto& sink : router.sinks()) {
        if (!isEqualiserSink(sink.name)) {
            return sink.name;
        }
    }
    return std::nullopt;
}

class SoundServerOutput final : public TypingSoundOutput {
public:
    explicit SoundServerOutput(std::optional<std::string> server) : server_(std::move(server)) {}
    ~SoundServerOutput() override { stop(); }

    uint32_t sampleRate() const override { return streamRate; }

    std::expected<void, std::string> start(Render render) override
    {
        if (isStarted()) {
            return {};
        }
        // A stream that died went with its server or its device: both are
        // looked up afresh.
        stop();
        auto router = Platform::AudioSystemRouter::connect(server_, "quorvelai typing sounds");
        if (!router) {
            return std::unexpected(router.error().status);
        }
        const auto device = realOutputName(**router);
        if (!device) {
            return std::unexpected("No such entity");
        }
        failed_->store(false);
        const Platform::AudioStreamOptions options{"Quorvel Typing Sounds", device, streamRate, 2, latencyFrames, true};
        auto stream = Platform::AudioOutputStream::open(**router, options, std::move(render),
                                                        [failed = failed_] { failed->store(true); });
        if (!stream) {
            return std::unexpected(stream.error().status);
        }
        router_ = std::move(*router);
        stream_ = std::move(*stream);
        return {};
    }

    void stop() override
    {
        stream_.reset();
        router_.reset();
        isSuspended_ = false;
    }

    void suspend() override
    {
        if (stream_ && !isSuspended_) {
            stream_->setCorked(true);
            isSuspended_ = true;
        }
    }

    void resume() override
    {
        if (stream_ && isSuspended_) {
            stream_->setCorked(false);
            isSuspended_ = false;
        }
    }

    bool isStarted() const override { return stream_ && !failed_->load(); }

    void withRenderingPaused(const std::function<void()>& change) override
    {
        if (router_) {
            router_->withAudioThreadPaused(change);
        } else {
            change();
        }
    }

private:
    std::optional<std::string> server_;
    std::unique_ptr<Platform::AudioSystemRouter> router_;
    std::unique_ptr<Platform::AudioOutputStream> stream_;
    // Main thread: corked since the last sound ended.
    bool isSuspended_ = false;
    // Set on the audio thread when the stream fails after it started.
    std::shared_ptr<std::atomic<bool>> failed_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

std::unique_ptr<TypingSoundOutput> TypingSoundOutput::soundServer(std::optional<std::string> server)
{
    return std::make_unique<SoundServerOutput>(std::move(server));
}
