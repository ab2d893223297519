#include "Platform/Media/CodecSteps.h"

#include <algorithm>
#include <climits>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace Platform::Media {

namespace {

// The grid of a movie whose pictures keep their own times.
constexpr int pictureTimeScale = 600;

// The lowest rate the encoder lists at or above the wanted one; the highest
// it lists when none is above.
int supportedSampleRate(const AVCodec& codec, int wanted)
{
    if (codec.supported_samplerates == nullptr) {
        return wanted;
    }
    int above = INT_MAX;
    int highest = 0;
    for (const int* rate = codec.supported_samplerates; *rate != 0; ++rate) {
        if (*rate >= wanted && *rate < above) {
            above = *rate;
        }
        highest = std::max(highest, *rate);
    }
    return above != INT_MAX ? above : highest;
}

// What the codecs of one run may hold in pictures between them.
constexpr std::int64_t heldPictureBytes = std::int64_t(768) << 20;
// What libx264 keeps of each picture it holds, per pixel: the 4:2:0 picture,
// its three half-pixel planes, the look-ahead's quarter-size copy and the
// motion data.
constexpr std::int64_t encoderBytesPerPixel = 6;
// Below this many pictures within the budget the codecs keep their own choices.
constexpr std::int64_t roomyPictureCount = 48;
// Below this many the encoder keeps one reference frame and no B-frames.
constexpr std::int64_t tightPictureCount = 8;

// Constant quality spent on fidelity to the source (VideoEncodeSettings::rateFactor).
constexpr const char* constantQualityOptions = "psy=0:me=umh:deblock=-2,-2";
// Screen pictures: what moved or scrolled is found again further away.
constexpr const char* screenContentOptions = "ref=6:bframes=6";

void appendOption(std::string& options, const char* option)
{
    options += std::string(options.empty() ? "" : ":") + option;
}

}  // namespace

PictureThreading pictureThreading(std::int64_t pixels, int requestedThreads)
{
    const std::int64_t affordable = heldPictureBytes / std::max<std::int64_t>(1, pixels * encoderBytesPerPixel);
    if (affordable >= roomyPictureCount) {
        return PictureThreading{requestedThreads, requestedThreads, {}};
    }
    const auto capped = [&](std::int64_t count) {
        const int threads = int(std::clamp<std::int64_t>(count, 1, 16));
        return requestedThreads > 0 ? std::min(threads, requestedThreads) : threads;
    };
    PictureThreading threading;
    // A decoded picture is a quarter of what the encoder keeps of one.
    threading.decoderThreads = capped(affordable);
    threading.encoderThreads = capped(affordable / 4);
    const std::int64_t lookahead = std::clamp<std::int64_t>(affordable - threading.encoderThreads - 6, 0, 40);
    threading.x264Options = "rc-lookahead=" + std::to_string(lookahead) + ":sync-lookahead=0";
    if (affordable < tightPictureCount) {
        threading.x264Options += ":ref=1:bframes=0:weightp=0:mbtree=0";
    }
    return threading;
}

std::expected<CodecHandle, std::string> openDecoder(const AVStream& stream, int threads, std::int64_t pixelBudget)
{
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (codec == nullptr) {
        return std::unexpected(std::string("no decoder for ") + avcodec_get_name(stream.codecpar->codec_id));
    }
    CodecHandle decoder(avcodec_alloc_context3(codec));
    if (const int status = avcodec_parameters_to_context(decoder.get(), stream.codecpar); status < 0) {
        return std::unexpected(ffmpegFailure("decoder parameters", status));
    }
    decoder->pkt_timebase = stream.time_base;
    decoder->thread_count =
        pictureThreading(std::int64_t(stream.codecpar->width) * stream.codecpar->height, threads).decoderThreads;
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "max_pixels", pixelBudget, 0);
    const int status = avcodec_open2(decoder.get(), codec, &options);
    av_dict_free(&options);
    if (status < 0) {
        return std::unexpected(ffmpegFailure(std::string("opening the decoder ") + codec->name, status));
    }
    return decoder;
}

StepOutcome decodePacket(AVCodecContext& decoder, const AVPacket* packet, AVFrame& frame,
                         const std::function<StepOutcome(AVFrame&)>& onFrame)
{
    if (const int status = avcodec_send_packet(&decoder, packet); status < 0 && status != AVERROR_INVALIDDATA) {
        return std::unexpected(ffmpegFailure(std::string(decoder.codec->name) + " input", status));
    }
    for (;;) {
        const int status = avcodec_receive_frame(&decoder, &frame);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
            return {};
        }
        if (status == AVERROR_INVALIDDATA) {
            continue;
        }
        if (status < 0) {
            return std::unexpected(ffmpegFailure(std::string(decoder.codec->name) + " output", status));
        }
        auto handled = onFrame(frame);
        av_frame_unref(&frame);
        if (!handled) {
            return handled;
        }
    }
}

StepOutcome decodeQueue(PacketQueue& queue, AVCodecContext& decoder, std::stop_token stopToken,
                        const std::function<StepOutcome(AVFrame&)>& onFrame)
{
    const PacketQueue::FinishOnExit finishQueue{queue};
    const FrameHandle frame(av_frame_alloc());
    while (auto packet = queue.pop(stopToken)) {
        if (auto decoded = decodePacket(decoder, packet->get(), *frame, onFrame); !decoded) {
            return decoded;
        }
    }
    if (stopToken.stop_requested()) {
        return {};
    }
    return decodePacket(decoder, nullptr, *frame, onFrame);
}

std::expected<EncoderStream, std::string> withStream(std::expected<CodecHandle, std::string> encoder, MovieMuxer& muxer)
{
    if (!encoder) {
        return std::unexpected(encoder.error());
    }
    auto index = muxer.addStream(**encoder);
    if (!index) {
        return std::unexpected(index.error());
    }
    return EncoderStream{std::move(*encoder), *index};
}

std::expected<CodecHandle, std::string> openVideoEncoder(const VideoEncodeSettings& settings, int threads,
                                                         bool globalHeader)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
        return std::unexpected(std::string("no libx264 encoder"));
    }
    CodecHandle encoder(avcodec_alloc_context3(codec));
    encoder->width = settings.size.width;
    encoder->height = settings.size.height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->sample_aspect_ratio = AVRational{1, 1};
    const PictureThreading threading =
        pictureThreading(std::int64_t(settings.size.width) * settings.size.height, threads);
    encoder->thread_count = threading.encoderThreads;
    // libx264's own options: the look-ahead for the size, and the planning
    // frame rate below.
    std::string x264Params = threading.x264Options;
    if (settings.rateFactor) {
        av_opt_set_double(encoder->priv_data, "crf", *settings.rateFactor, 0);
        appendOption(x264Params, constantQualityOptions);
        if (settings.bitrate > 0) {
            const double buffer = std::clamp(double(settings.bitrate) * settings.bufferSeconds, 1.0, double(INT_MAX));
            encoder->rc_max_rate = settings.bitrate;
            encoder->rc_buffer_size = int(buffer);
            encoder->rc_initial_buffer_occupancy = int(buffer * VideoEncodeSettings::bufferStartFullness);
        }
    } else {
        encoder->bit_rate = settings.bitrate;
    }
    if (settings.frameRate > 0) {
        encoder->time_base = AVRational{1, settings.frameRate};
        encoder->framerate = AVRational{settings.frameRate, 1};
    } else {
        encoder->time_base = AVRational{1, pictureTimeScale};
        if (settings.plannedFrameRate > 0) {
            // Told to libx264 alone, for its planning: the codec's frame rate
            // would also give the muxer its packets' durations.
            x264Params += (x264Params.empty() ? "fps=" : ":fps=") + std::to_string(settings.plannedFrameRate);
        }
    }
    // Only where the pictures are small enough for the encoder's own
    // choices: more reference frames hold more pictures.
    if (settings.screenContent && threading.x264Options.empty()) {
        appendOption(x264Params, screenContentOptions);
    }
    if (!x264Params.empty()) {
        av_opt_set(encoder->priv_data, "x264-params", x264Params.c_str(), 0);
    }
    if (settings.keyFrameInterval > 0) {
        encoder->gop_size = settings.keyFrameInterval;
    }
    if (settings.highProfile) {
        av_opt_set(encoder->priv_data, "profile", "high", 0);
    }
    if (globalHeader) {
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (const int status = avcodec_open2(encoder.get(), codec, nullptr); status < 0) {
        return std::unexpected(ffmpegFailure("opening libx264", status));
    }
    return encoder;
}

std::expected<CodecHandle, std::string> openAudioEncoder(const AudioEncodeSettings& settings, int threads,
                                                         bool globalHeader)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) {
        return std::unexpected(std::string("no aac encoder"));
    }
    CodecHandle encoder(avcodec_alloc_context3(codec));
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = supportedSampleRate(*codec, settings.sampleRate);
    av_channel_layout_default(&encoder->ch_layout, settings.channels);
    encoder->bit_rate = settings.bitrate;
    encoder->time_base = AVRational{1, encoder->sample_rate};
    encoder->thread_count = threads;
    if (globalHeader) {
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (const int status = avcodec_open2(encoder.get(), codec, nullptr); status < 0) {
        return std::unexpected(ffmpegFailure("opening the AAC encoder", status));
    }
    return encoder;
}

}  // namespace Platform::Media
