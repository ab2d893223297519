/*
 * Turns one audio stream into AAC packets for a MovieMuxer. open builds the decoder and the
 * encoder and registers the output stream; run then drains the packet queue through decodeQueue,
 * handing each decoded frame to resampleAndEncode. The resampler and the sample FIFO are built
 * from the first decoded frame, whose layout, format and rate are known only then. Converted
 * samples gather in the FIFO and leave it in encoder-sized chunks stamped with a running sample
 * count. At the end, run drains the resampler, then the short remainder, then the encoder.
 */
#include "Platform/Media/AudioPump.h"

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace Platform::Media {

// settings.audio is read with value(), so settings without audio throw instead of opening.
std::expected<std::unique_ptr<AudioPump>, std::string> AudioPump::open(const AVStream& stream, std::int64_t origin,
                                                                       const TranscodeSettings& settings,
                                                                       MovieMuxer& muxer)
{
    std::unique_ptr<AudioPump> pump(new AudioPump());
    pump->streamTimeBase_ = stream.time_base;
    pump->origin_ = origin;
    pump->muxer_ = &muxer;
    auto decoder = openDecoder(stream, settings.threads, 0);
    if (!decoder) {
        return std::unexpected(decoder.error());
    }
    pump->decoder_ = std::move(*decoder);
    auto output =
        withStream(openAudioEncoder(settings.audio.value(), settings.threads, muxer.wantsGlobalHeader()), muxer);
    if (!output) {
        return std::unexpected(output.error());
    }
    pump->encoder_ = std::move(output->encoder);
    pump->streamIndex_ = output->index;
    return pump;
}

StepOutcome AudioPump::run(PacketQueue& queue, std::stop_token stopToken)
{
    auto decoded =
        decodeQueue(queue, *decoder_, stopToken, [this](AVFrame& frame) { return resampleAndEncode(&frame); });
    // A stopped run ends here as success, with the resampler, FIFO and encoder left undrained.
    if (!decoded || stopToken.stop_requested()) {
        return decoded;
    }
    // No resampler means no frame was ever decoded, so nothing is buffered and only the encoder
    // needs draining.
    if (resampler_ != nullptr) {
        if (auto flushed = resampleAndEncode(nullptr); !flushed) {
            return flushed;
        }
        if (auto rest = encodeBuffered(true); !rest) {
            return rest;
        }
    }
    // A null frame makes the encoder give up the packets it still holds.
    return muxer_->encode(*encoder_, nullptr, streamIndex_);
}

StepOutcome AudioPump::resampleAndEncode(const AVFrame* frame)
{
    if (resampler_ == nullptr) {
        // Draining before any frame arrived has nothing to do.
        if (frame == nullptr) {
            return {};
        }
        if (auto built = buildResampler(*frame); !built) {
            return built;
        }
    }
    // An upper bound on the output for this input plus the delayed samples: 1024 samples at 44.1
    // kHz give about 1115 at 48 kHz, plus whatever the resampler still holds.
    const int capacity = swr_get_out_samples(resampler_.get(), frame != nullptr ? frame->nb_samples : 0);
    if (capacity <= 0) {
        return {};
    }
    const FrameHandle converted = samplesFrame(capacity);
    if (converted == nullptr) {
        return std::unexpected(std::string("no memory for resampled sound"));
    }
    const int count = swr_convert(resampler_.get(), converted->data, capacity,
                                  frame != nullptr ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr,
                                  frame != nullptr ? frame->nb_samples : 0);
    if (count < 0) {
        return std::unexpected(ffmpegFailure("resampling", count));
    }
    // The FIFO grows as needed; fewer samples written than asked means that growth failed.
    if (av_audio_fifo_write(buffered_.get(), reinterpret_cast<void**>(converted->data), count) < count) {
        return std::unexpected(std::string("no memory for buffered sound"));
    }
    return encodeBuffered(false);
}

StepOutcome AudioPump::buildResampler(const AVFrame& frame)
{
    AVChannelLayout input{};
    // An unspecified or invalid layout becomes the default layout for its channel count, at least
    // one.
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame.ch_layout) == 0) {
        av_channel_layout_default(&input, std::max(1, frame.ch_layout.nb_channels));
    } else {
        av_channel_layout_copy(&input, &frame.ch_layout);
    }
    SwrContext* resampler = nullptr;
    const int status =
        swr_alloc_set_opts2(&resampler, &encoder_->ch_layout, encoder_->sample_fmt, encoder_->sample_rate, &input,
                            AVSampleFormat(frame.format), frame.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&input);
    // Handed to the handle before the status check, so a partly made context is still freed.
    resampler_.reset(resampler);
    if (status < 0) {
        return std::unexpected(ffmpegFailure("resampler", status));
    }
    if (const int initialised = swr_init(resampler_.get()); initialised < 0) {
        return std::unexpected(ffmpegFailure("resampler", initialised));
    }
    buffered_.reset(
        av_audio_fifo_alloc(encoder_->sample_fmt, encoder_->ch_layout.nb_channels, 4 * encoder_->frame_size));
    if (buffered_ == nullptr) {
        return std::unexpected(std::string("no memory for buffered sound"));
    }
    // Sound that starts after the pictures keeps its distance from them.
    if (frame.pts != AV_NOPTS_VALUE) {
        // Example: pts 90000, origin 45000, time base 1/90000 at 48 kHz gives 24000; sound
        // starting before the origin is clamped to 0.
        nextPts_ = std::max<std::int64_t>(
            0, av_rescale_q(frame.pts - origin_, streamTimeBase_, AVRational{1, encoder_->sample_rate}));
    }
    return {};
}

StepOutcome AudioPump::encodeBuffered(bool all)
{
    const int frameSize = encoder_->frame_size;
    for (;;) {
        const int available = av_audio_fifo_size(buffered_.get());
        // Without `all`, a remainder shorter than one encoder frame waits for more samples.
        if (available == 0 || (available < frameSize && !all)) {
            return {};
        }
        // With 2500 samples and frames of 1024, chunks of 1024 and 1024 go out; 452 stay, or go
        // out too with `all`.
        const int count = std::min(available, frameSize);
        const FrameHandle chunk = samplesFrame(count);
        if (chunk == nullptr) {
            return std::unexpected(std::string("no memory for an audio frame"));
        }
        av_audio_fifo_read(buffered_.get(), reinterpret_cast<void**>(chunk->data), count);
        // Timestamps count samples, matching the encoder's time base of one over its rate.
        chunk->pts = nextPts_;
        nextPts_ += count;
        if (auto encoded = muxer_->encode(*encoder_, chunk.get(), streamIndex_); !encoded) {
            return encoded;
        }
    }
}

FrameHandle AudioPump::samplesFrame(int count) const
{
    FrameHandle frame(av_frame_alloc());
    frame->format = encoder_->sample_fmt;
    frame->sample_rate = encoder_->sample_rate;
    frame->nb_samples = count;
    // Null when the layout copy or the sample buffers fail.
    if (av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout) < 0 ||
        av_frame_get_buffer(frame.get(), 0) < 0) {
        return nullptr;
    }
    return frame;
}

}  // namespace Platform::Media
