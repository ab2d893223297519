/*
 * Converts RGBA pictures from a PictureSource into the one 4:2:0 frame that open allocates at the
 * encoder's size, and hands it to the muxer with a strictly rising pts. A repeat resends the frame
 * as it stands, and a plain picture is scaled in one pass. An overWhite picture is composed over
 * white, unscaled, in the top-left corner. Once the source runs out, a null frame drains the
 * encoder.
 */
#include "Platform/Media/PicturePump.h"

#include <algorithm>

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
        // A picture that arrives after a stop is not encoded, and the run ends with no error and
        // no draining.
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
    // The null frame drains the encoder, and the muxer writes the packets it still holds.
    return muxer_->encode(*encoder_, nullptr, streamIndex_);
}

StepOutcome PicturePump::encode(const SourcePicture& picture)
{
    // A repeat with no earlier frame is converted like any other picture, so it still needs
    // pixels.
    if (picture.repeatsPrevious && hasPrevious_) {
        return send(picture.time);
    }
    if (picture.rgba == nullptr || picture.size.width <= 0 || picture.size.height <= 0) {
        return std::unexpected(std::string("an empty picture"));
    }
    if (picture.overWhite) {
        return encodeOverWhite(picture);
    }
    // sws_getCachedContext keeps the old context when sizes and formats match and otherwise frees
    // it for a new one, so ownership is released into the call.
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
    // All source rows go through in one pass, stretched to the encoder's size when the aspect
    // ratio differs.
    sws_scale(scaler_.get(), rows, bytesPerRow, 0, picture.size.height, frame_->data, frame_->linesize);
    return send(picture.time);
}

StepOutcome PicturePump::encodeOverWhite(const SourcePicture& picture)
{
    const int width = encoder_->width;
    const int height = encoder_->height;
    if (picture.size.width > width || picture.size.height > height) {
        return std::unexpected(std::string("a picture larger than the movie"));
    }
    scaler_.reset(sws_getCachedContext(scaler_.release(), width, height, AV_PIX_FMT_RGBA, width, height,
                                       AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (scaler_ == nullptr) {
        return std::unexpected(std::string("no scaler for the picture"));
    }
    if (const int status = av_frame_make_writable(frame_.get()); status < 0) {
        return std::unexpected(ffmpegFailure("picture buffer", status));
    }
    // Bands of an even number of rows, handed to the scaler in order.
    constexpr int bandRows = 16;
    // Each band is refilled with opaque white, so rows and columns past the picture stay white.
    band_.resize(std::size_t(width) * 4 * bandRows);
    for (int top = 0; top < height; top += bandRows) {
        const int rows = std::min(bandRows, height - top);
        std::fill(band_.begin(), band_.end(), std::uint8_t(255));
        for (int y = top; y < std::min(top + rows, picture.size.height); ++y) {
            const std::uint8_t* from = picture.rgba + std::ptrdiff_t(y) * picture.bytesPerRow;
            std::uint8_t* to = &band_[std::size_t(y - top) * width * 4];
            for (int x = 0; x < picture.size.width; ++x, from += 4, to += 4) {
                const int alpha = from[3];
                for (int c = 0; c < 3; ++c) {
                    // Each channel is blended over white with rounding: a value of 100 at alpha
                    // 128 gives (12800 + 32385 + 127) / 255 = 177.
                    to[c] = std::uint8_t((from[c] * alpha + 255 * (255 - alpha) + 127) / 255);
                }
            }
        }
        const std::uint8_t* const bandStart[] = {band_.data()};
        const int bytesPerRow[] = {width * 4};
        // With no resizing, the slice that starts at row top fills the same rows of the frame.
        sws_scale(scaler_.get(), bandStart, bytesPerRow, top, rows, frame_->data, frame_->linesize);
    }
    return send(picture.time);
}

// The frame as it stands, at `time`: a time at or before the last one sent
// moves one tick past it.
StepOutcome PicturePump::send(double time)
{
    // A repeat reaches here without encode's own writability check, and the encoder may still hold
    // the frame.
    if (const int status = av_frame_make_writable(frame_.get()); status < 0) {
        return std::unexpected(ffmpegFailure("picture buffer", status));
    }
    hasPrevious_ = true;
    const double ticksPerSecond = 1.0 / av_q2d(encoder_->time_base);
    // At a time base of 1/30, a time of 0.5 s gives pts 15, and a later picture also at 0.5 s gets
    // 16.
    std::int64_t pts = std::llround(time * ticksPerSecond);
    if (pts <= lastPts_) {
        pts = lastPts_ + 1;
    }
    lastPts_ = pts;
    frame_->pts = pts;
    return muxer_->encode(*encoder_, frame_.get(), streamIndex_);
}

}  // namespace Platform::Media
