#include "Platform/ImageCodec/FormatCodec.h"

#include <memory>

#include <webp/decode.h>
#include <webp/demux.h>

namespace Platform::ImageCodec {

namespace {

bool isWebP(std::string_view bytes)
{
    return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
}

std::optional<WebPBitstreamFeatures> webpFeatures(std::string_view bytes)
{
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(bytesOf(bytes), bytes.size(), &features) != VP8_STATUS_OK) {
        return std::nullopt;
    }
    return features;
}

std::optional<StoredHeader> inspectWebP(std::string_view bytes)
{
    return webpFeatures(bytes).transform([](const WebPBitstreamFeatures& features) {
        return StoredHeader{features.width, features.height};
    });
}

std::optional<Image> decodeAnimatedWebP(std::string_view bytes, std::int64_t budget)
{
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        return std::nullopt;
    }
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data{bytesOf(bytes), bytes.size()};
    std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> decoder(WebPAnimDecoderNew(&data, &options),
                                                                                WebPAnimDecoderDelete);
    WebPAnimInfo info{};
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info) ||
        !fitsBudget(info.canvas_width, info.canvas_height, budget)) {
        return std::nullopt;
    }
    Byte* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || canvas == nullptr) {
        return std::nullopt;
    }
    Image image{int(info.canvas_width), int(info.canvas_height), {}};
    image.rgba.assign(canvas, canvas + std::size_t(info.canvas_width) * info.canvas_height * 4);
    return image;
}

// A still picture, or the first frame of an animation on its canvas.
std::optional<StoredImage> decodeWebP(std::string_view bytes, std::int64_t budget)
{
    const auto features = webpFeatures(bytes);
    if (!features || !fitsBudget(features->width, features->height, budget)) {
        return std::nullopt;
    }
    if (features->has_animation) {
        return decodeAnimatedWebP(bytes, budget);
    }
    Image image = transparentImage(features->width, features->height);
    if (WebPDecodeRGBAInto(bytesOf(bytes), bytes.size(), image.rgba.data(), image.rgba.size(), image.width * 4) ==
        nullptr) {
        return std::nullopt;
    }
    return image;
}

}  // namespace

const FormatCodec webpCodec{Format::webp, isWebP, inspectWebP, decodeWebP};

}  // namespace Platform::ImageCodec
