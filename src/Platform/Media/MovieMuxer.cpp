/*
 * Writes encoded streams into one output file through FFmpeg's muxer. open() finds the muxer by
 * its exact name and opens the file; addStream() adds a stream per encoder, recording its time
 * base and video frame duration; start() writes the header; encode() feeds frames to an encoder
 * and writes each packet it yields through write(); finish() writes the trailer and closes the
 * file. The calls need that order, and write() and finish() take a lock so pumps on separate
 * threads can share one muxer.
 */
#include "Platform/Media/MovieMuxer.h"

#include "Platform/Media/FFmpegHandles.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace Platform::Media {

std::expected<std::unique_ptr<MovieMuxer>, std::string> MovieMuxer::open(const std::filesystem::path& file,
                                                                         const TranscodeSettings& settings)
{
    const std::string name(settings.fileType.muxer);
    const AVOutputFormat* format = av_guess_format(name.c_str(), nullptr, nullptr);
    // av_guess_format may return a near match, so the found muxer's name must equal the one asked
    // for exactly.
    if (format == nullptr || format->name != name) {
        return std::unexpected("no muxer named " + name);
    }
    // Made before the context so the destructor frees the context and file on any later failure.
    std::unique_ptr<MovieMuxer> muxer(new MovieMuxer());
    muxer->indexInFront_ = settings.indexInFront;
    if (const int status = avformat_alloc_output_context2(&muxer->context_, format, nullptr, nullptr); status < 0) {
        return std::unexpected(ffmpegFailure("output context", status));
    }
    // The muxers look at the name's extension only to warn about it.
    muxer->context_->url = av_strdup(file.c_str());
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // "file:" keeps a name with a colon from being read as another protocol.
    const std::string url = "file:" + file.string();
    // Opens into the context's pb, which finish() or the destructor closes.
    const int status = avio_open2(&muxer->context_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    if (status < 0) {
        return std::unexpected(ffmpegFailure("opening " + file.string(), status));
    }
    return muxer;
}

MovieMuxer::~MovieMuxer()
{
    if (context_ != nullptr) {
        avio_closep(&context_->pb);
        avformat_free_context(context_);
    }
}

bool MovieMuxer::wantsGlobalHeader() const
{
    return (context_->oformat->flags & AVFMT_GLOBALHEADER) != 0;
}

std::expected<int, std::string> MovieMuxer::addStream(const AVCodecContext& encoder)
{
    AVStream* stream = avformat_new_stream(context_, nullptr);
    if (stream == nullptr) {
        return std::unexpected(std::string("no stream for the encoder"));
    }
    if (const int status = avcodec_parameters_from_context(stream->codecpar, &encoder); status < 0) {
        return std::unexpected(ffmpegFailure("stream parameters", status));
    }
    // The stream's time base is only a request that avformat_write_header may change, which is why
    // write() rescales from the encoder's time base kept here.
    stream->time_base = encoder.time_base;
    encoderTimeBases_.push_back(encoder.time_base);
    // Example: 30 fps in time base 1/600 gives av_rescale_q(1, 1/30, 1/600) = 20 ticks per frame;
    // audio, and video without a frame rate, get 0.
    frameDurations_.push_back(encoder.codec_type == AVMEDIA_TYPE_VIDEO && encoder.framerate.num > 0
                                  ? av_rescale_q(1, av_inv_q(encoder.framerate), encoder.time_base)
                                  : 0);
    return stream->index;
}

MovieMuxer::Outcome MovieMuxer::start()
{
    AVDictionary* options = nullptr;
    if (indexInFront_) {
        // +faststart moves the mov/mp4 index ahead of the media data when the trailer is written.
        av_dict_set(&options, "movflags", "+faststart", 0);
    }
    const int status = avformat_write_header(context_, &options);
    av_dict_free(&options);
    if (status < 0) {
        return std::unexpected(ffmpegFailure("movie header", status));
    }
    return {};
}

MovieMuxer::Outcome MovieMuxer::encode(AVCodecContext& encoder, const AVFrame* frame, int streamIndex)
{
    // A null frame starts the encoder's drain; the loop then collects packets until AVERROR_EOF.
    if (const int status = avcodec_send_frame(&encoder, frame); status < 0) {
        return std::unexpected(ffmpegFailure(std::string(encoder.codec->name) + " input", status));
    }
    // One packet is reused for every receive; each write leaves it blank for the next.
    const PacketHandle packet(av_packet_alloc());
    for (;;) {
        const int status = avcodec_receive_packet(&encoder, packet.get());
        // EAGAIN means the encoder needs more input and EOF that it is drained; both end the call
        // as a success.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
            return {};
        }
        if (status < 0) {
            return std::unexpected(ffmpegFailure(std::string(encoder.codec->name) + " output", status));
        }
        if (auto written = write(*packet, streamIndex); !written) {
            return written;
        }
    }
}

MovieMuxer::Outcome MovieMuxer::write(AVPacket& packet, int streamIndex)
{
    packet.stream_index = streamIndex;
    // A packet without a duration takes the stream's frame duration from addStream, kept in
    // encoder ticks because the rescale follows.
    if (packet.duration == 0) {
        packet.duration = frameDurations_.at(streamIndex);
    }
    // Only the rescale and the write are locked; the fields set above touch only the caller's
    // packet.
    const std::lock_guard lock(writeLock_);
    av_packet_rescale_ts(&packet, encoderTimeBases_.at(streamIndex), context_->streams[streamIndex]->time_base);
    // Takes the packet's data and leaves it blank.
    if (const int status = av_interleaved_write_frame(context_, &packet); status < 0) {
        return std::unexpected(ffmpegFailure("writing a packet", status));
    }
    return {};
}

MovieMuxer::Outcome MovieMuxer::finish()
{
    // Taken under the same lock, so no packet is written while the trailer is.
    const std::lock_guard lock(writeLock_);
    if (const int status = av_write_trailer(context_); status < 0) {
        return std::unexpected(ffmpegFailure("movie index", status));
    }
    if (const int status = avio_closep(&context_->pb); status < 0) {
        return std::unexpected(ffmpegFailure("closing the movie", status));
    }
    return {};
}

}  // namespace Platform::Media
