#include "Platform/ImageCodec/FormatCodec.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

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

using AnimationDecoder = std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)>;

// libwebp's animation decoder on the bytes (which must outlive it), each
// frame whole on an RGBA canvas; none for damaged data or a canvas above
// the budget. The decoder allocates its canvases as it is made: the canvas
// the header gives is checked before.
AnimationDecoder animationDecoder(std::string_view bytes, std::int64_t budget, WebPAnimInfo* info)
{
    const auto features = webpFeatures(bytes);
    WebPAnimDecoderOptions options;
    if (!features || !fitsBudget(features->width, features->height, budget) || !WebPAnimDecoderOptionsInit(&options)) {
        return AnimationDecoder(nullptr, WebPAnimDecoderDelete);
    }
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data{bytesOf(bytes), bytes.size()};
    AnimationDecoder decoder(WebPAnimDecoderNew(&data, &options), WebPAnimDecoderDelete);
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), info) ||
        !fitsBudget(info->canvas_width, info->canvas_height, budget)) {
        decoder.reset();
    }
    return decoder;
}

std::optional<Image> decodeAnimatedWebP(std::string_view bytes, std::int64_t budget)
{
    WebPAnimInfo info{};
    const AnimationDecoder decoder = animationDecoder(bytes, budget, &info);
    Byte* canvas = nullptr;
    int timestamp = 0;
    if (!decoder || !WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || canvas == nullptr) {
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
    // Through the advanced decoder, which filters on a second thread what the
    // first has reconstructed: the same pixels, sooner.
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        return std::nullopt;
    }
    Image image = transparentImage(features->width, features->height);
    config.options.use_threads = 1;
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.rgba.data();
    config.output.u.RGBA.stride = image.width * 4;
    config.output.u.RGBA.size = image.rgba.size();
    const VP8StatusCode status = WebPDecode(bytesOf(bytes), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        return std::nullopt;
    }
    return image;
}

}  // namespace

const FormatCodec webpCodec{Format::webp, isWebP, inspectWebP, decodeWebP};

namespace {

// libwebp's advanced settings: method 4 in one pass, on as many threads as it
// likes. Lossless keeps the colour under transparent pixels (exact); lossy
// converts to YUV the sharp way and keeps alpha lossless.
bool configureWebP(WebPConfig* config, const WebPEncoding& encoding)
{
    const float quality = std::clamp(encoding.quality, 0.0f, 100.0f);
    if (encoding.lossless) {
        if (!WebPConfigInit(config) || !WebPConfigLosslessPreset(config, 4)) {
            return false;
        }
        config->lossless = 1;
        config->exact = 1;
    } else {
        if (!WebPConfigPreset(config, WEBP_PRESET_DEFAULT, quality)) {
            return false;
        }
        config->lossless = 0;
        config->alpha_quality = 100;
        config->use_sharp_yuv = 1;
    }
    config->quality = quality;
    config->method = 4;
    config->pass = 1;
    config->thread_level = 1;
    return WebPValidateConfig(config) != 0;
}

}  // namespace

std::optional<std::string> encodeWebP(const Image& image, const WebPEncoding& encoding,
                                      const std::stop_token& stopToken)
{
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != std::size_t(image.width) * std::size_t(image.height) * 4) {
        return std::nullopt;
    }
    WebPConfig config{};
    WebPPicture picture{};
    if (!configureWebP(&config, encoding) || !WebPPictureInit(&picture)) {
        return std::nullopt;
    }
    const std::unique_ptr<WebPPicture, decltype(&WebPPictureFree)> pictureRelease(&picture, WebPPictureFree);
    picture.width = image.width;
    picture.height = image.height;
    // Imported as ARGB in both modes, so the lossy encode itself makes the
    // sharp YUV the configuration asks for. The pixels are straight alpha,
    // as libwebp wants them.
    picture.use_argb = 1;
    if (!WebPPictureImportRGBA(&picture, image.rgba.data(), image.width * 4)) {
        return std::nullopt;
    }
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    const std::unique_ptr<WebPMemoryWriter, decltype(&WebPMemoryWriterClear)> writerRelease(&writer,
                                                                                           WebPMemoryWriterClear);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    picture.user_data = const_cast<std::stop_token*>(&stopToken);
    picture.progress_hook = [](int, const WebPPicture* encoding) {
        return static_cast<const std::stop_token*>(encoding->user_data)->stop_requested() ? 0 : 1;
    };
    if (!WebPEncode(&config, &picture) || writer.mem == nullptr || writer.size == 0) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(writer.mem), writer.size);
}

std::optional<std::string> reencodeAnimatedWebP(std::string_view bytes, const WebPEncoding& encoding,
                                                std::int64_t pixelBudget, std::int64_t framePixelBudget,
                                                const std::stop_token& stopToken)
{
    const auto features = webpFeatures(bytes);
    if (!features || !features->has_animation) {
        return std::nullopt;
    }
    WebPAnimInfo info{};
    const AnimationDecoder decoder = animationDecoder(bytes, pixelBudget, &info);
    if (!decoder || std::int64_t(info.frame_count) * info.canvas_width * info.canvas_height > framePixelBudget) {
        return std::nullopt;
    }
    const int width = int(info.canvas_width);
    const int height = int(info.canvas_height);

    WebPAnimEncoderOptions encoderOptions;
    WebPConfig config{};
    if (!WebPAnimEncoderOptionsInit(&encoderOptions) || !configureWebP(&config, encoding)) {
        return std::nullopt;
    }
    encoderOptions.anim_params.loop_count = int(info.loop_count);
    encoderOptions.anim_params.bgcolor = info.bgcolor;
    const std::unique_ptr<WebPAnimEncoder, decltype(&WebPAnimEncoderDelete)> encoder(
        WebPAnimEncoderNew(width, height, &encoderOptions), WebPAnimEncoderDelete);
    WebPPicture picture{};
    if (!encoder || !WebPPictureInit(&picture)) {
        return std::nullopt;
    }
    const std::unique_ptr<WebPPicture, decltype(&WebPPictureFree)> pictureRelease(&picture, WebPPictureFree);
    picture.width = width;
    picture.height = height;
    picture.use_argb = 1;
    // The output carries no profile, so its pixels must be sRGB.
    const SRGBConversion toSRGB(webpColorProfile(bytes));
    std::vector<Byte> frame(std::size_t(width) * std::size_t(height) * 4);

    // The decoder answers each frame whole on the canvas, with the time it
    // ends; the encoder takes each with the time it starts.
    int start = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
        Byte* canvas = nullptr;
        int end = 0;
        if (stopToken.stop_requested() || !WebPAnimDecoderGetNext(decoder.get(), &canvas, &end) || canvas == nullptr) {
            return std::nullopt;
        }
        std::copy_n(canvas, frame.size(), frame.begin());
        if (toSRGB) {
            for (int y = 0; y < height; ++y) {
                toSRGB.convertRow(&frame[std::size_t(y) * std::size_t(width) * 4], width);
            }
        }
        if (!WebPPictureImportRGBA(&picture, frame.data(), width * 4) ||
            !WebPAnimEncoderAdd(encoder.get(), &picture, start, &config)) {
            return std::nullopt;
        }
        start = end;
    }
    WebPData assembled;
    WebPDataInit(&assembled);
    if (!WebPAnimEncoderAdd(encoder.get(), nullptr, start, nullptr) ||
        !WebPAnimEncoderAssemble(encoder.get(), &assembled)) {
        WebPDataClear(&assembled);
        return std::nullopt;
    }
    std::string out(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
    WebPDataClear(&assembled);
    return out;
}

std::optional<std::string> webpColorProfile(std::string_view bytes)
{
    const WebPData data{bytesOf(bytes), bytes.size()};
    const std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demuxer(WebPDemux(&data), WebPDemuxDelete);
    WebPChunkIterator chunk{};
    if (!demuxer || !WebPDemuxGetChunk(demuxer.get(), "ICCP", 1, &chunk)) {
        return std::nullopt;
    }
    std::string profile(reinterpret_cast<const char*>(chunk.chunk.bytes), chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
    return profile;
}

}  // namespace Platform::ImageCodec
