/*
 * Turns one video stream's packets into encoded packets for the muxer. open takes timing and
 * rotation from the stream, opens the decoder, and adds an encoder stream to the muxer. run hands
 * queued packets to decodeQueue, which passes each decoded picture to filterAndEncode. The filter
 * graph is built from the first picture, so buildFilters runs before any frame is pushed.
 * encodeFiltered drains the sink after each push and again after the source is closed, while
 * endPts_ and lastPts_ carry timing across calls.
 */
#include "Platform/Media/VideoPump.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/display.h>
}

namespace Platform::Media {

namespace {

// Builds a one-link endpoint on pad 0 of an existing filter, labelled so the parsed chain can
// refer to it; the caller frees it.
AVFilterInOut* filterEnd(const char* name, AVFilterContext* filter)
{
    AVFilterInOut* end = avfilter_inout_alloc();
    end->name = av_strdup(name);
    end->filter_ctx = filter;
    end->pad_idx = 0;
    end->next = nullptr;
    return end;
}

// fps, then scale into 4:2:0 at the size that is the target once turned,
// then the turn: the fewest pixels pass through each step.
std::string filterChain(const VideoEncodeSettings& settings, int quarterTurns)
{
    // quarterTurns must be 0 to 3 because it indexes turns. An odd count swaps the sides, so for a
    // 1920x1080 target with one turn the scale gives 1080x1920, and transpose=clock brings it back
    // to 1920x1080.
    const bool sideways = quarterTurns % 2 == 1;
    const int width = sideways ? settings.size.height : settings.size.width;
    const int height = sideways ? settings.size.width : settings.size.height;
    std::string chain;
    if (settings.frameRate > 0) {
        chain += "fps=" + std::to_string(settings.frameRate) + ",";
    }
    // Square pixels: the scale to the shown shape took up the source's aspect ratio.
    chain += "scale=" + std::to_string(width) + ":" + std::to_string(height) + ",format=yuv420p,setsar=1";
    // A half turn is done as both flips instead of two transposes.
    static constexpr const char* turns[] = {"", ",transpose=clock", ",hflip,vflip", ",transpose=cclock"};
    return chain + turns[quarterTurns];
}

}  // namespace

int clockwiseQuarterTurns(const AVStream& stream)
{
    std::size_t size = 0;
    const auto* matrix =
        reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
    // Missing or truncated side data counts as no turn.
    if (matrix == nullptr || size < 9 * sizeof(std::int32_t)) {
        return 0;
    }
    // The matrix turns counter-clockwise by the angle it reports.
    const double angle = -av_display_rotation_get(matrix);
    if (!std::isfinite(angle)) {
        return 0;
    }
    // A reported -90 gives angle 90, which is one turn. A reported 90 gives -90, and lround(-1) %
    // 4 = -1, which wraps to 3.
    const long turns = std::lround(angle / 90.0) % 4;
    return int(turns < 0 ? turns + 4 : turns);
}

std::expected<std::unique_ptr<VideoPump>, std::string> VideoPump::open(const AVStream& stream, std::int64_t origin,
                                                                       const TranscodeSettings& settings,
                                                                       std::int64_t pixelBudget, MovieMuxer& muxer)
{
    std::unique_ptr<VideoPump> pump(new VideoPump());
    pump->streamTimeBase_ = stream.time_base;
    // The average frame rate is preferred, with r_frame_rate as the fallback.
    const AVRational rate = stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
    // One frame's length in the stream time base, at least 1. For example, 30 fps in 1/90000 gives
    // 3000; with no known rate it is 1.
    pump->nominalFrameDuration_ =
        rate.num > 0 ? std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), stream.time_base)) : 1;
    pump->origin_ = origin;
    pump->quarterTurns_ = clockwiseQuarterTurns(stream);
    pump->threads_ = settings.threads;
    pump->settings_ = settings.video;
    pump->muxer_ = &muxer;
    auto decoder = openDecoder(stream, settings.threads, pixelBudget);
    if (!decoder) {
        return std::unexpected(decoder.error());
    }
    pump->decoder_ = std::move(*decoder);
    // The encoder's global-header choice follows the muxer, and the returned index is where encode
    // writes packets.
    auto output = withStream(openVideoEncoder(settings.video, settings.threads, muxer.wantsGlobalHeader()), muxer);
    if (!output) {
        return std::unexpected(output.error());
    }
    pump->encoder_ = std::move(output->encoder);
    pump->streamIndex_ = output->index;
    return pump;
}

StepOutcome VideoPump::run(PacketQueue& queue, std::stop_token stopToken)
{
    auto decoded = decodeQueue(queue, *decoder_, stopToken, [this](AVFrame& frame) { return filterAndEncode(frame); });
    // A failure or a stop returns at once, without draining the filters or the encoder.
    if (!decoded || stopToken.stop_requested()) {
        return decoded;
    }
    // The graph is only built from a decoded picture, so a null graph means none arrived.
    if (graph_ == nullptr) {
        return std::unexpected(std::string("no picture could be decoded"));
    }
    // Ends at the last picture's end, not its start, so fps keeps showing it for its time.
    if (const int status = av_buffersrc_close(filterInput_, endPts_, AV_BUFFERSRC_FLAG_PUSH); status < 0) {
        return std::unexpected(ffmpegFailure("ending the filters", status));
    }
    if (auto filtered = encodeFiltered(); !filtered) {
        return filtered;
    }
    // A null frame flushes the encoder's delayed packets.
    return muxer_->encode(*encoder_, nullptr, streamIndex_);
}

StepOutcome VideoPump::filterAndEncode(AVFrame& frame)
{
    if (graph_ == nullptr) {
        if (auto built = buildFilters(frame); !built) {
            return built;
        }
    }
    // Frames without a timestamp keep their pts and do not move endPts_. The others are shifted so
    // that origin becomes zero.
    if (frame.best_effort_timestamp != AV_NOPTS_VALUE) {
        frame.pts = frame.best_effort_timestamp - origin_;
        const std::int64_t duration = frame.pkt_duration > 0 ? frame.pkt_duration : nominalFrameDuration_;
        endPts_ = std::max(endPts_, frame.pts + duration);
    }
    if (const int status = av_buffersrc_add_frame(filterInput_, &frame); status < 0) {
        return std::unexpected(ffmpegFailure("filter input", status));
    }
    return encodeFiltered();
}

StepOutcome VideoPump::buildFilters(const AVFrame& frame)
{
    // The filter contexts created below belong to this graph.
    graph_.reset(avfilter_graph_alloc());
    graph_->nb_threads = threads_;
    const AVRational aspect = frame.sample_aspect_ratio.num > 0 ? frame.sample_aspect_ratio : AVRational{1, 1};
    char arguments[256];
    // The source takes the first frame's size, format and aspect ratio, and the stream time base
    // that pts are set in.
    std::snprintf(arguments, sizeof arguments, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                  frame.width, frame.height, frame.format, streamTimeBase_.num, streamTimeBase_.den, aspect.num,
                  aspect.den);
    if (const int status = avfilter_graph_create_filter(&filterInput_, avfilter_get_by_name("buffer"), "in", arguments,
                                                        nullptr, graph_.get());
        status < 0) {
        return std::unexpected(ffmpegFailure("filter source", status));
    }
    if (const int status = avfilter_graph_create_filter(&filterOutput_, avfilter_get_by_name("buffersink"), "out",
                                                        nullptr, nullptr, graph_.get());
        status < 0) {
        return std::unexpected(ffmpegFailure("filter sink", status));
    }
    // The chain's open input is fed by the source, its open output feeds the sink.
    AVFilterInOut* chainInput = filterEnd("out", filterOutput_);
    AVFilterInOut* chainOutput = filterEnd("in", filterInput_);
    const int parsed = avfilter_graph_parse_ptr(graph_.get(), filterChain(settings_, quarterTurns_).c_str(),
                                                &chainInput, &chainOutput, nullptr);
    // Whatever the parse leaves in both lists is freed, whether it succeeded or not.
    avfilter_inout_free(&chainInput);
    avfilter_inout_free(&chainOutput);
    if (parsed < 0) {
        return std::unexpected(ffmpegFailure("filter chain", parsed));
    }
    if (const int status = avfilter_graph_config(graph_.get(), nullptr); status < 0) {
        return std::unexpected(ffmpegFailure("configuring the filters", status));
    }
    return {};
}

StepOutcome VideoPump::encodeFiltered()
{
    // The sink's time base can differ from the stream's after fps, so each pts is rescaled from
    // it.
    const AVRational filteredTimeBase = av_buffersink_get_time_base(filterOutput_);
    for (;;) {
        const int status = av_buffersink_get_frame(filterOutput_, filtered_.get());
        // EAGAIN means more input is needed, and EOF means the closed source is fully drained;
        // both end the loop without error.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
            return {};
        }
        if (status < 0) {
            return std::unexpected(ffmpegFailure("filter output", status));
        }
        std::int64_t pts = av_rescale_q(filtered_->pts, filteredTimeBase, encoder_->time_base);
        // Rescaling can give neighbours the same pts, so pts are forced to rise. For example, 5
        // then 5 becomes 5 then 6. lastPts_ starts at INT64_MIN, so the first frame keeps its
        // value.
        if (pts <= lastPts_) {
            pts = lastPts_ + 1;
        }
        lastPts_ = pts;
        filtered_->pts = pts;
        // Clears the decoder's picture type so the encoder chooses frame types itself.
        filtered_->pict_type = AV_PICTURE_TYPE_NONE;
        auto encoded = muxer_->encode(*encoder_, filtered_.get(), streamIndex_);
        // The reused frame is emptied before the result is checked, so the next
        // av_buffersink_get_frame gets a clean frame.
        av_frame_unref(filtered_.get());
        if (!encoded) {
            return encoded;
        }
    }
}

}  // namespace Platform::Media
