#include "Platform/Media.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Platform/ImageCodec.h"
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

bool fitsPixelBudget(std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 && width * height <= ImageCodec::defaultPixelBudget;
}

// One side of the turned size: its length rounded half away from zero;
// nothing below one pixel or beyond what an int holds.
std::optional<int> displayedLength(double length)
{
    const double rounded = std::round(std::abs(length));
    if (!std::isfinite(rounded) || rounded < 1 || rounded > INT_MAX) {
        return std::nullopt;
    }
    return int(rounded);
}

// The coded size turned as a size by the stream's display matrix
// (width' = a·w + c·h, height' = b·w + d·h, no translation).
std::optional<PixelSize> displayedSize(const AVStream& stream, int width, int height)
{
    std::size_t size = 0;
    const auto* matrix =
        reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
    if (matrix == nullptr || size < 9 * sizeof(std::int32_t)) {
        return PixelSize{width, height};
    }
    const auto fixed = [&](int index) { return double(matrix[index]) / 65536.0; };
    const auto turnedWidth = displayedLength(fixed(0) * width + fixed(3) * height);
    const auto turnedHeight = displayedLength(fixed(1) * width + fixed(4) * height);
    if (!turnedWidth || !turnedHeight) {
        return std::nullopt;
    }
    return PixelSize{*turnedWidth, *turnedHeight};
}

// A movie's first picture needs at most this many of its stream's packets.
constexpr int maxVideoPackets = 600;

}  // namespace

std::optional<PixelSize> videoPixelSize(const std::filesystem::path& file)
{
    const auto input = MediaInput::open(file);
    if (!input) {
        return std::nullopt;
    }
    AVStream* stream = input->firstVideoStream();
    if (stream == nullptr) {
        return std::nullopt;
    }
    const AVCodecParameters* coded = stream->codecpar;
    if (coded->width == 0 || coded->height == 0) {
        // Streams without a container header for their size (MPEG program and
        // transport streams) tell it only to a decoder, which is held to the budget.
        if (!input->readStreamInfo(ImageCodec::defaultPixelBudget)) {
            return std::nullopt;
        }
    }
    if (!fitsPixelBudget(coded->width, coded->height)) {
        return std::nullopt;
    }
    return displayedSize(*stream, coded->width, coded->height);
}

std::optional<ImageCodec::Image> firstVideoPicture(const std::filesystem::path& file, PixelSize box)
{
    const auto input = MediaInput::open(file);
    AVStream* stream = input ? input->firstVideoStream() : nullptr;
    const AVCodec* codec = stream ? avcodec_find_decoder(stream->codecpar->codec_id) : nullptr;
    if (codec == nullptr) {
        return std::nullopt;
    }
    const CodecHandle decoder(avcodec_alloc_context3(codec));
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "max_pixels", ImageCodec::defaultPixelBudget, 0);
    const bool opened = decoder && avcodec_parameters_to_context(decoder.get(), stream->codecpar) >= 0 &&
                        avcodec_open2(decoder.get(), codec, &options) >= 0;
    av_dict_free(&options);
    const PacketHandle packet(av_packet_alloc());
    const FrameHandle frame(av_frame_alloc());
    if (!opened || !packet || !frame) {
        return std::nullopt;
    }
    bool decoded = false;
    for (int packets = 0; !decoded && packets < maxVideoPackets; ++packets) {
        const bool ended = av_read_frame(input->context(), packet.get()) < 0;
        if (!ended && packet->stream_index != stream->index) {
            av_packet_unref(packet.get());
            continue;
        }
        // At the end, an empty packet drains what the decoder still holds.
        avcodec_send_packet(decoder.get(), ended ? nullptr : packet.get());
        av_packet_unref(packet.get());
        decoded = avcodec_receive_frame(decoder.get(), frame.get()) == 0;
        if (ended) {
            break;
        }
    }
    if (!decoded || frame->width <= 0 || frame->height <= 0 ||
        std::int64_t(frame->width) * frame->height > ImageCodec::defaultPixelBudget) {
        return std::nullopt;
    }
    // Shown as the display matrix turns it: scaled to fit the box once
    // turned, then turned.
    const int quarterTurns = clockwiseQuarterTurns(*stream);
    const bool sideways = quarterTurns % 2 == 1;
    const PixelSize size = fittedSize(frame->width, frame->height, sideways ? PixelSize{box.height, box.width} : box);
    SwsContext* scaler = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), size.width,
                                        size.height, AV_PIX_FMT_RGBA, SWS_AREA, nullptr, nullptr, nullptr);
    if (scaler == nullptr) {
        return std::nullopt;
    }
    const ScalerHandle scalerOwner(scaler);
    ImageCodec::Image image{size.width, size.height,
                            std::vector<std::uint8_t>(std::size_t(size.width) * size.height * 4)};
    FrameHandle scratch;
    if (!scaleToPackedRgba(*scaler, *frame, size.width, size.height, scratch, image.rgba.data())) {
        return std::nullopt;
    }
    if (quarterTurns == 0) {
        return image;
    }
    ImageCodec::Image upright{sideways ? size.height : size.width, sideways ? size.width : size.height,
                              std::vector<std::uint8_t>(image.rgba.size())};
    turnClockwise(image.rgba.data(), size.width, size.height, quarterTurns, upright.rgba.data());
    return upright;
}

}  // namespace Platform::Media
