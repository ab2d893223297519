#include "Platform/Media/PicturePump.h"

#include <cmath>

namespace Platform::Media {

std::expected<std::unique_ptr<PicturePump>, std::string> PicturePump::open(const TranscodeSettings& settings,
                                                                          MovieMuxer& muxer)
{
    std::unique_ptr<PicturePump> pump(new PicturePump());
    pump->muxer_ = &muxer;
    auto output = withStream(openVideoEncoder(settings.video, settings.threads, muxer.wantsGlobalHeader()), muxer);
    if (!output) {
        return std::unexpected(output.error());
    }
    pump->encoder_ = std::move(output->encoder);
    pump->streamIndex_ = output->index;
    pump->frame_->format = AV_PIX_FMT_YUV420P;
    pump->frame_->width = pump->encoder_->width;
    pump->frame_->height = pump->encoder_->height;
    if (const int status = av_frame_get_buffer(pump->frame_.get(), 0); status < 0) {
        return std::unexpected(ffmpegFailure("picture buffer", status));
    }
    return pump;
}

StepOutcome PicturePump::run(PictureSource& source, std::stop_token stopToken)
{
    while (auto picture = source.nextPicture(stopToken)) {
        if (stopToken.stop_requested()) {
            return {};
        }
        if (auto encoded = encode(*picture); !encoded) {
            return encoded;
        }
    }
    if (stopToken.stop_requested()) {
        return {};
    }
    return muxer_->encode(*encoder_, nullptr, streamIndex_);
}

StepOutcome PicturePump::encode(const SourcePicture& picture)
{
    if (picture.rgba == nullptr || picture.size.width <= 0 || picture.size.height <= 0) {
        return std::unexpected(std::string("an empty picture"));
    }
    scaler_.reset(sws_getCachedContext(scaler_.release(), picture.size.width, picture.size.height, AV_PIX_FMT_RGBA,
                                       encoder_->width, encoder_->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                       nullptr, nullptr));
    if (scaler_ == nullptr) {
        return std::unexpected(std::string("no scaler for the picture"));
    }
    // The encoder may still hold the previous picture's buffer.
    if (const int status = av_frame_make_writable(frame_.get()); status < 0) {
        return std::unexpected(ffmpegFailure("picture buffer", status));
    }
    const std::uint8_t* const rows[] = {picture.rgba};
    const int bytesPerRow[] = {int(picture.bytesPerRow)};
    sws_scale(scaler_.get(), rows, bytesPerRow, 0, picture.size.height, frame_->data, frame_->linesize);
    const double ticksPerSecond = 1.0 / av_q2d(encoder_->time_base);
    std::int64_t pts = std::llround(picture.time * ticksPerSecond);
    if (pts <= lastPts_) {
        pts = lastPts_ + 1;
    }
    lastPts_ = pts;
    frame_->pts = pts;
    return muxer_->encode(*encoder_, frame_.get(), streamIndex_);
}

}  // namespace Platform::Media
