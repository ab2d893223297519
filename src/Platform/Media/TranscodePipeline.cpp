#include "Platform/Media/TranscodePipeline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "Platform/ImageCodec.h"
#include "Platform/Media/AudioPump.h"
#include "Platform/Media/MediaInput.h"
#include "Platform/Media/MovieMuxer.h"
#include "Platform/Media/PacketQueue.h"
#include "Platform/Media/PicturePump.h"
#include "Platform/Media/VideoPump.h"

namespace Platform::Media {

namespace {

// A transcode reads for as long as it takes: a stop request, not the
// deadline, ends it early. The deadline only ends a read that never returns.
constexpr auto transcodeTimeLimit = std::chrono::hours(24);
// Compressed packets between the demuxer and each pump: a few seconds of
// pictures, more of sound, whose packets are small and many.
constexpr std::size_t videoQueueCapacity = 64;
constexpr std::size_t audioQueueCapacity = 256;

TranscodeFailure unavailable(std::string detail)
{
    return {TranscodeFailure::Kind::unavailable, std::move(detail)};
}

TranscodeFailure cancelledRun()
{
    return {TranscodeFailure::Kind::cancelled, {}};
}

// The run's cancellation: a flag set once, and the stop source every thread
// of the run (demuxer, pumps, the source's reads) watches. The caller's stop
// request, a failure of any thread and nothing else set it.
class TranscodeCancellation {
public:
    explicit TranscodeCancellation(std::stop_token callerToken) : onCallerStop_(std::move(callerToken), CancelRun{this})
    {
    }

    void cancel()
    {
        {
            const std::lock_guard lock(lock_);
            if (isMarkedCancelled_) {
                return;
            }
            isMarkedCancelled_ = true;
        }
        stopSource_.request_stop();
    }

    bool isCancelled() const
    {
        const std::lock_guard lock(lock_);
        return isMarkedCancelled_;
    }

    std::stop_token token() const { return stopSource_.get_token(); }

private:
    struct CancelRun {
        TranscodeCancellation* run;
        void operator()() const { run->cancel(); }
    };

    mutable std::mutex lock_;
    bool isMarkedCancelled_ = false;
    std::stop_source stopSource_;
    // Last: it may call cancel() while being constructed.
    std::stop_callback<CancelRun> onCallerStop_;
};

// Why a source did not open: the stop that interrupted it, or nothing to read.
TranscodeFailure notOpened(const TranscodeCancellation& cancellation, std::string detail)
{
    return cancellation.isCancelled() ? cancelledRun() : unavailable(std::move(detail));
}

// The first failure any thread of the run reports; it then cancels the run,
// so that the other threads stop too.
class TranscodeCompletion {
public:
    explicit TranscodeCompletion(TranscodeCancellation& cancellation) : cancellation_(cancellation) {}

    void fail(std::string detail)
    {
        {
            const std::lock_guard lock(lock_);
            if (!processingError_) {
                processingError_ = std::move(detail);
            }
        }
        cancellation_.cancel();
    }

    std::optional<std::string> processingError() const
    {
        const std::lock_guard lock(lock_);
        return processingError_;
    }

    // A thread of the run that reports its failure here.
    std::jthread start(std::function<StepOutcome()> body)
    {
        return std::jthread([this, body = std::move(body)] {
            if (auto outcome = body(); !outcome) {
                fail(outcome.error());
            }
        });
    }

private:
    TranscodeCancellation& cancellation_;
    mutable std::mutex lock_;
    std::optional<std::string> processingError_;
};

// Once every thread of the run has ended: the first failure, else the
// cancellation, else the finished file.
TranscodeResult finishRun(const TranscodeCompletion& completion, const TranscodeCancellation& cancellation,
                          MovieMuxer& muxer)
{
    if (auto failure = completion.processingError()) {
        return std::unexpected(unavailable(*failure));
    }
    if (cancellation.isCancelled()) {
        return std::unexpected(cancelledRun());
    }
    if (auto finished = muxer.finish(); !finished) {
        return std::unexpected(unavailable(finished.error()));
    }
    return {};
}

AVStream* firstAudioStream(const AVFormatContext& context)
{
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        if (context.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            return context.streams[i];
        }
    }
    return nullptr;
}

bool fitsPixelBudget(const AVCodecParameters& coded)
{
    return coded.width > 0 && coded.height > 0 &&
           std::int64_t(coded.width) * coded.height <= ImageCodec::defaultPixelBudget;
}

// The input with its picture stream's size known (MPEG streams tell it only
// to a decoder) and within the pixel budget; nothing otherwise.
std::unique_ptr<MediaInput> openMovie(const std::filesystem::path& file, std::chrono::steady_clock::duration timeLimit,
                                      std::stop_token stopToken)
{
    auto input = MediaInput::open(file, timeLimit, std::move(stopToken));
    if (input == nullptr || (input->mayHideStreams() && !input->readStreamInfo(ImageCodec::defaultPixelBudget))) {
        return nullptr;
    }
    const AVStream* video = input->firstVideoStream();
    if (video == nullptr) {
        return nullptr;
    }
    const AVStream* audio = firstAudioStream(*input->context());
    const bool incomplete = video->codecpar->width == 0 || (audio != nullptr && audio->codecpar->sample_rate == 0);
    if (incomplete && !input->readStreamInfo(ImageCodec::defaultPixelBudget)) {
        return nullptr;
    }
    return fitsPixelBudget(*video->codecpar) ? std::move(input) : nullptr;
}

// The coded size as the stream's pictures are shown before any turn: its
// width stretched by the pixels' aspect ratio, which the transcode's square
// pixels keep.
PixelSize shownSize(const AVStream& stream)
{
    const AVCodecParameters& coded = *stream.codecpar;
    AVRational aspect = stream.sample_aspect_ratio;
    if (aspect.num <= 0 || aspect.den <= 0) {
        aspect = coded.sample_aspect_ratio;
    }
    if (aspect.num <= 0 || aspect.den <= 0) {
        return {coded.width, coded.height};
    }
    return {int(std::max<long>(1, std::lround(coded.width * av_q2d(aspect)))), coded.height};
}

// Where the demuxer sends one stream's packets.
struct PacketRoute {
    int streamIndex = -1;
    PacketQueue* queue = nullptr;
};

// The demuxer's thread: every packet of the routed streams into their pumps'
// queues, until the end of the file, a failure or a stop.
StepOutcome demux(AVFormatContext& context, std::span<const PacketRoute> routes, std::stop_token stopToken)
{
    StepOutcome outcome;
    while (!stopToken.stop_requested()) {
        PacketHandle packet(av_packet_alloc());
        const int status = av_read_frame(&context, packet.get());
        if (status == AVERROR_EOF) {
            break;
        }
        if (status < 0) {
            if (!stopToken.stop_requested()) {
                outcome = std::unexpected(ffmpegFailure("reading the source", status));
            }
            break;
        }
        const auto route = std::ranges::find(routes, packet->stream_index, &PacketRoute::streamIndex);
        if (route != routes.end()) {
            route->queue->push(std::move(packet), stopToken);
        }
    }
    for (const PacketRoute& route : routes) {
        route.queue->endInput();
    }
    return outcome;
}

// The time in the stream's base that becomes the movie's zero: where the
// file says it starts, the same instant for pictures and sound.
std::int64_t originIn(const AVFormatContext& context, const AVStream& stream)
{
    if (context.start_time == AV_NOPTS_VALUE) {
        return 0;
    }
    return av_rescale_q(context.start_time, AV_TIME_BASE_Q, stream.time_base);
}

// The input with its best audio track's rate and channels known; nothing
// when it has no audio track.
std::unique_ptr<MediaInput> openSound(const std::filesystem::path& file, std::chrono::steady_clock::duration timeLimit,
                                      std::stop_token stopToken)
{
    auto input = MediaInput::open(file, timeLimit, std::move(stopToken));
    if (input == nullptr || (input->mayHideStreams() && !input->readStreamInfo(ImageCodec::defaultPixelBudget)) ||
        input->bestAudioStream() == nullptr) {
        return nullptr;
    }
    const AVCodecParameters& coded = *input->bestAudioStream()->codecpar;
    const bool incomplete = coded.sample_rate == 0 || coded.ch_layout.nb_channels == 0;
    if (incomplete && !input->readStreamInfo(ImageCodec::defaultPixelBudget)) {
        return nullptr;
    }
    return input;
}

}  // namespace

std::optional<MovieFacts> movieFacts(const std::filesystem::path& file)
{
    const auto input = openMovie(file, MediaInput::defaultTimeLimit, {});
    if (input == nullptr) {
        return std::nullopt;
    }
    const AVStream& video = *input->firstVideoStream();
    const AVCodecParameters& coded = *video.codecpar;
    MovieFacts facts;
    const bool sideways = clockwiseQuarterTurns(video) % 2 == 1;
    const PixelSize shown = shownSize(video);
    facts.displaySize = sideways ? PixelSize{shown.height, shown.width} : shown;
    const AVRational rate = video.avg_frame_rate.num > 0 ? video.avg_frame_rate : video.r_frame_rate;
    facts.nominalFrameRate = rate.den > 0 ? av_q2d(rate) : 0;
    facts.dataRate = double(coded.bit_rate);
    const AVFormatContext& context = *input->context();
    if (context.duration != AV_NOPTS_VALUE) {
        facts.duration = double(context.duration) / AV_TIME_BASE;
    } else if (video.duration != AV_NOPTS_VALUE) {
        facts.duration = double(video.duration) * av_q2d(video.time_base);
    }
    if (const AVStream* audio = firstAudioStream(context)) {
        facts.audio = MovieFacts::Audio{audio->codecpar->ch_layout.nb_channels, audio->codecpar->sample_rate};
    }
    return facts;
}

std::optional<MovieFacts::Audio> soundFacts(const std::filesystem::path& file)
{
    const auto input = openSound(file, MediaInput::defaultTimeLimit, {});
    if (input == nullptr) {
        return std::nullopt;
    }
    const AVCodecParameters& coded = *input->bestAudioStream()->codecpar;
    return MovieFacts::Audio{coded.ch_layout.nb_channels, coded.sample_rate};
}

TranscodeResult transcodeMovie(const std::filesystem::path& source, const std::filesystem::path& output,
                               const TranscodeSettings& settings, std::stop_token stopToken)
{
    TranscodeCancellation cancellation(std::move(stopToken));
    if (cancellation.isCancelled()) {
        return std::unexpected(cancelledRun());
    }
    const auto input = openMovie(source, transcodeTimeLimit, cancellation.token());
    if (input == nullptr) {
        return std::unexpected(notOpened(cancellation, "no movie to read in " + source.string()));
    }
    AVFormatContext& context = *input->context();
    const AVStream& video = *input->firstVideoStream();
    const AVStream* audio = settings.audio ? firstAudioStream(context) : nullptr;

    auto muxer = MovieMuxer::open(output, settings);
    if (!muxer) {
        return std::unexpected(unavailable(muxer.error()));
    }
    auto videoPump =
        VideoPump::open(video, originIn(context, video), settings, ImageCodec::defaultPixelBudget, **muxer);
    if (!videoPump) {
        return std::unexpected(unavailable(videoPump.error()));
    }
    // A sound track the encoder cannot take is a failure, never a movie without sound.
    std::unique_ptr<AudioPump> audioPump;
    if (audio != nullptr) {
        auto opened = AudioPump::open(*audio, originIn(context, *audio), settings, **muxer);
        if (!opened) {
            return std::unexpected(unavailable(opened.error()));
        }
        audioPump = std::move(*opened);
    }
    if (auto started = (*muxer)->start(); !started) {
        return std::unexpected(unavailable(started.error()));
    }
    if (cancellation.isCancelled()) {
        return std::unexpected(cancelledRun());
    }

    TranscodeCompletion completion(cancellation);
    PacketQueue videoPackets(videoQueueCapacity);
    PacketQueue audioPackets(audioQueueCapacity);
    const std::stop_token runToken = cancellation.token();
    {
        const std::array routes{PacketRoute{video.index, &videoPackets},
                                PacketRoute{audio != nullptr ? audio->index : -1, &audioPackets}};
        const std::jthread demuxer = completion.start([&] { return demux(context, routes, runToken); });
        const std::jthread videoThread = completion.start([&] { return (*videoPump)->run(videoPackets, runToken); });
        const std::jthread audioThread = audioPump != nullptr
                                             ? completion.start([&] { return audioPump->run(audioPackets, runToken); })
                                             : std::jthread();
    }  // every thread of the run has ended here
    return finishRun(completion, cancellation, **muxer);
}

TranscodeResult transcodeSound(const std::filesystem::path& source, const std::filesystem::path& output,
                               const TranscodeSettings& settings, std::stop_token stopToken)
{
    TranscodeCancellation cancellation(std::move(stopToken));
    if (cancellation.isCancelled()) {
        return std::unexpected(cancelledRun());
    }
    if (!settings.audio) {
        return std::unexpected(unavailable("no sound settings for " + output.string()));
    }
    const auto input = openSound(source, transcodeTimeLimit, cancellation.token());
    if (input == nullptr) {
        return std::unexpected(notOpened(cancellation, "no sound to read in " + source.string()));
    }
    AVFormatContext& context = *input->context();
    const AVStream& audio = *input->bestAudioStream();

    auto muxer = MovieMuxer::open(output, settings);
    if (!muxer) {
        return std::unexpected(unavailable(muxer.error()));
    }
    // The sound alone starts the file: its own first sample is the zero.
    const std::int64_t origin = audio.start_time != AV_NOPTS_VALUE ? audio.start_time : originIn(context, audio);
    auto pump = AudioPump::open(audio, origin, settings, **muxer);
    if (!pump) {
        return std::unexpected(unavailable(pump.error()));
    }
    if (auto started = (*muxer)->start(); !started) {
        return std::unexpected(unavailable(started.error()));
    }

    TranscodeCompletion completion(cancellation);
    PacketQueue audioPackets(audioQueueCapacity);
    const std::stop_token runToken = cancellation.token();
    {
        const std::array routes{PacketRoute{audio.index, &audioPackets}};
        const std::jthread demuxer = completion.start([&] { return demux(context, routes, runToken); });
        const std::jthread audioThread = completion.start([&] { return (*pump)->run(audioPackets, runToken); });
    }  // both threads of the run have ended here
    return finishRun(completion, cancellation, **muxer);
}

TranscodeResult encodePictures(PictureSource& source, const std::filesystem::path& output,
                               const TranscodeSettings& settings, std::stop_token stopToken)
{
    TranscodeCancellation cancellation(std::move(stopToken));
    if (cancellation.isCancelled()) {
        return std::unexpected(cancelledRun());
    }
    auto muxer = MovieMuxer::open(output, settings);
    if (!muxer) {
        return std::unexpected(unavailable(muxer.error()));
    }
    auto pump = PicturePump::open(settings, **muxer);
    if (!pump) {
        return std::unexpected(unavailable(pump.error()));
    }
    if (auto started = (*muxer)->start(); !started) {
        return std::unexpected(unavailable(started.error()));
    }
    TranscodeCompletion completion(cancellation);
    const std::stop_token runToken = cancellation.token();
    {
        const std::jthread videoThread = completion.start([&] { return (*pump)->run(source, runToken); });
    }
    return finishRun(completion, cancellation, **muxer);
}

}  // namespace Platform::Media
