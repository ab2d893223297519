#include "Platform/VideoFrameSource.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "Platform/Geometry.h"
#include "Platform/Media/CodecSteps.h"
#include "Platform/Media/FFmpegHandles.h"
#include "Platform/Media/MediaInput.h"
#include "Platform/Media/PictureTurns.h"
#include "Platform/Media/RgbaScaling.h"
#include "Platform/Media/VideoPump.h"

extern "C" {
#include <libavutil/display.h>
}

namespace Platform::Media {

namespace {

using std::chrono::microseconds;
using ImageCodec::Image;

// Reading a movie from end to end is bounded by this, not by the few seconds
// a header read gets: a five-minute movie decodes in well under it.
constexpr std::chrono::minutes wholeMovieTimeLimit{30};

// How far after the requested time a frame may start.
constexpr microseconds frameTolerance{50'000};

// The upright size fitted in a box × box square, aspect kept, never enlarged.
PixelSize fittedInBox(PixelSize upright, int boxSide)
{
    const double scale = std::min({1.0, double(boxSide) / upright.width, double(boxSide) / upright.height});
    return PixelSize{std::clamp(int(std::lround(upright.width * scale)), 1, boxSide),
                     std::clamp(int(std::lround(upright.height * scale)), 1, boxSide)};
}

class MovieFrameSource final : public VideoFrameSource {
public:
    static std::unique_ptr<VideoFrameSource> open(const std::filesystem::path& file, int boxSide);

    microseconds duration() const override { return duration_; }
    std::shared_ptr<const Image> frameAt(microseconds time) override;

private:
    MovieFrameSource() = default;

    bool openDecoder(int boxSide);
    // The decoder's next picture into pending_; false at the end of the
    // stream or on a failure (failed_).
    bool decodeNext();
    microseconds timeOf(const AVFrame& frame) const;
    std::shared_ptr<const Image> picture(const AVFrame& frame);

    std::unique_ptr<MediaInput> input_;
    AVStream* stream_ = nullptr;
    CodecHandle decoder_;
    PacketHandle packet_;
    ScalerHandle scaler_;
    // The frame on screen before the pending one, and the next one decoded.
    FrameHandle shown_;
    FrameHandle pending_;
    bool hasShown_ = false;
    bool hasPending_ = false;
    bool started_ = false;
    bool draining_ = false;
    bool failed_ = false;
    std::int64_t startTime_ = 0;
    microseconds duration_{0};
    int quarterTurns_ = 0;
    PixelSize output_;
    // The scaled picture before it is turned upright.
    std::vector<std::uint8_t> unturned_;
    FrameHandle scaled_;  // the scaler's padded rows, before they are packed
    std::shared_ptr<Image> buffer_;
};

std::unique_ptr<VideoFrameSource> MovieFrameSource::open(const std::filesystem::path& file, int boxSide)
{
    std::unique_ptr<MovieFrameSource> source(new MovieFrameSource());
    source->input_ = MediaInput::open(file, wholeMovieTimeLimit);
    if (!source->input_ || boxSide < 1) {
        return nullptr;
    }
    source->stream_ = source->input_->firstVideoStream();
    if (source->stream_ == nullptr || !source->openDecoder(boxSide)) {
        return nullptr;
    }
    return source;
}

bool MovieFrameSource::openDecoder(int boxSide)
{
    AVStream& stream = *stream_;
    const AVCodecParameters* coded = stream.codecpar;
    if ((coded->width == 0 || coded->height == 0) && !input_->readStreamInfo(ImageCodec::defaultPixelBudget)) {
        return false;
    }
    if (coded->width <= 0 || coded->height <= 0 ||
        std::int64_t(coded->width) * coded->height > ImageCodec::defaultPixelBudget) {
        return false;
    }
    const AVCodec* codec = avcodec_find_decoder(coded->codec_id);
    decoder_.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!decoder_ || avcodec_parameters_to_context(decoder_.get(), coded) < 0) {
        return false;
    }
    decoder_->pkt_timebase = stream.time_base;
    // As many as the machine has, fewer for pictures of many megapixels.
    decoder_->thread_count = pictureThreading(std::int64_t(coded->width) * coded->height, 0).decoderThreads;
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "max_pixels", ImageCodec::defaultPixelBudget, 0);
    const bool opened = avcodec_open2(decoder_.get(), codec, &options) >= 0;
    av_dict_free(&options);
    packet_.reset(av_packet_alloc());
    shown_.reset(av_frame_alloc());
    pending_.reset(av_frame_alloc());
    if (!opened || !packet_ || !shown_ || !pending_) {
        return false;
    }
    // Only this stream's packets are wanted.
    for (unsigned i = 0; i < input_->context()->nb_streams; ++i) {
        input_->context()->streams[i]->discard = i == unsigned(stream.index) ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }

    startTime_ = stream.start_time == AV_NOPTS_VALUE ? 0 : stream.start_time;
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
        duration_ = microseconds(av_rescale_q(stream.duration, stream.time_base, AVRational{1, 1'000'000}));
    } else if (input_->context()->duration != AV_NOPTS_VALUE && input_->context()->duration > 0) {
        // Matroska keeps no duration per stream: the file's stands in.
        duration_ = microseconds(av_rescale(input_->context()->duration, 1'000'000, AV_TIME_BASE));
    }
    quarterTurns_ = clockwiseQuarterTurns(stream);
    const PixelSize upright =
        quarterTurns_ % 2 == 0 ? PixelSize{coded->width, coded->height} : PixelSize{coded->height, coded->width};
    output_ = fittedInBox(upright, boxSide);
    return true;
}

bool MovieFrameSource::decodeNext()
{
    while (true) {
        const int received = avcodec_receive_frame(decoder_.get(), pending_.get());
        if (received == 0) {
            return true;
        }
        if (received == AVERROR_EOF) {
            return false;
        }
        if (received != AVERROR(EAGAIN)) {
            failed_ = true;
            return false;
        }
        const int read = av_read_frame(input_->context(), packet_.get());
        if (read == AVERROR_EXIT) {  // past the deadline
            failed_ = true;
            return false;
        }
        if (read < 0) {
            // The end of the file (or a damaged tail): drain what the decoder holds.
            if (!draining_) {
                draining_ = true;
                avcodec_send_packet(decoder_.get(), nullptr);
                continue;
            }
            return false;
        }
        if (packet_->stream_index == stream_->index) {
            // A damaged packet is skipped: the decoder goes on with the next.
            avcodec_send_packet(decoder_.get(), packet_.get());
        }
        av_packet_unref(packet_.get());
    }
}

microseconds MovieFrameSource::timeOf(const AVFrame& frame) const
{
    const std::int64_t timestamp =
        frame.best_effort_timestamp == AV_NOPTS_VALUE ? startTime_ : frame.best_effort_timestamp;
    return microseconds(av_rescale_q(timestamp - startTime_, stream_->time_base, AVRational{1, 1'000'000}));
}

std::shared_ptr<const Image> MovieFrameSource::frameAt(microseconds time)
{
    if (!started_) {
        started_ = true;
        hasPending_ = decodeNext();
    }
    while (hasPending_ && timeOf(*pending_) < time) {
        std::swap(shown_, pending_);
        hasShown_ = true;
        av_frame_unref(pending_.get());
        hasPending_ = decodeNext();
    }
    if (failed_) {
        return nullptr;
    }
    if (hasPending_ && (!hasShown_ || timeOf(*pending_) <= time + frameTolerance)) {
        return picture(*pending_);
    }
    if (hasShown_) {
        return picture(*shown_);
    }
    return nullptr;
}

std::shared_ptr<const Image> MovieFrameSource::picture(const AVFrame& frame)
{
    const bool turnedSideways = quarterTurns_ % 2 == 1;
    const int scaledWidth = turnedSideways ? output_.height : output_.width;
    const int scaledHeight = turnedSideways ? output_.width : output_.height;
    scaler_.reset(sws_getCachedContext(scaler_.release(), frame.width, frame.height, AVPixelFormat(frame.format),
                                       scaledWidth, scaledHeight, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr,
                                       nullptr));
    if (!scaler_) {
        return nullptr;
    }
    // The stream's own colour matrix and range, into full-range RGB.
    const int colorspace = frame.colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : int(frame.colorspace);
    sws_setColorspaceDetails(scaler_.get(), sws_getCoefficients(colorspace), frame.color_range == AVCOL_RANGE_JPEG,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);

    // The caller may still hold the previous frame: then it keeps that one
    // and this frame gets a buffer of its own.
    if (!buffer_ || buffer_.use_count() > 1) {
        buffer_ = std::make_shared<Image>();
    }
    Image& image = *buffer_;
    image.width = output_.width;
    image.height = output_.height;
    const std::size_t bytes = std::size_t(output_.width) * output_.height * 4;
    image.rgba.resize(bytes);
    std::uint8_t* scaled = image.rgba.data();
    if (quarterTurns_ != 0) {
        unturned_.resize(bytes);
        scaled = unturned_.data();
    }
    if (!scaleToPackedRgba(*scaler_, frame, scaledWidth, scaledHeight, scaled_, scaled)) {
        return nullptr;
    }
    if (quarterTurns_ != 0) {
        turnClockwise(unturned_.data(), scaledWidth, scaledHeight, quarterTurns_, image.rgba.data());
    }
    return buffer_;
}

}  // namespace

std::unique_ptr<VideoFrameSource> openVideoFrameSource(const std::filesystem::path& file, int boxSide)
{
    return MovieFrameSource::open(file, boxSide);
}

}  // namespace Platform::Media
