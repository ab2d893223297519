#include "Platform/ImageCodec/FormatCodec.h"

#include <algorithm>
#include <limits>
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

// What libwebp holds while it decodes one bitstream of width × height at
// whatever output size: a lossless picture whole (ARGB, 4 bytes a pixel), a
// lossy one's alpha plane whole (a byte a pixel) and only a few rows of its
// colour.
std::int64_t webpWorkingBytes(const WebPBitstreamFeatures& features, int width, int height)
{
    constexpr int losslessFormat = 2;
    const std::int64_t pixels = std::int64_t(width) * height;
    const std::int64_t rows = std::int64_t(width) * 4 * 64;
    return features.format == losslessFormat ? pixels * 4 + rows : (features.has_alpha ? pixels : 0) + rows;
}

// One bitstream (a still picture, or one frame of an animation) decoded by
// libwebp's own scaler straight at width × height into `out`, at `stride`
// bytes a row: the picture at its stored size is never made.
bool decodeWebPScaled(std::string_view bitstream, int width, int height, Byte* out, int stride, std::size_t size)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        return false;
    }
    // At its own size it is decoded exactly: the scaler would premultiply alpha and back.
    const auto features = webpFeatures(bitstream);
    if (!features) {
        return false;
    }
    if (features->width != width || features->height != height) {
        config.options.use_scaling = 1;
        config.options.scaled_width = width;
        config.options.scaled_height = height;
    }
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out;
    config.output.u.RGBA.stride = stride;
    config.output.u.RGBA.size = size;
    const VP8StatusCode status = WebPDecode(bytesOf(bitstream), bitstream.size(), &config);
    WebPFreeDecBuffer(&config.output);
    return status == VP8_STATUS_OK;
}

// An animation's first frame alone, on a canvas of `size` (the stored
// canvas's, or a preview's): the canvas starts transparent and the first
// frame is decoded straight into its place on it, as libwebp's animation
// decoder draws a key frame. No later frame is read; for a preview, neither
// the canvas nor the frame is made at its stored size. Nothing for a frame
// above the pixel budget, or whose decode would hold more than `byteBudget`.
std::optional<Image> firstAnimationFrame(std::string_view bytes, int canvasWidth, int canvasHeight, PixelSize size,
                                         std::int64_t pixelBudget,
                                         std::int64_t byteBudget = std::numeric_limits<std::int64_t>::max())
{
    const WebPData data{bytesOf(bytes), bytes.size()};
    const std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demuxer(WebPDemux(&data), WebPDemuxDelete);
    WebPIterator frame{};
    if (!demuxer || !WebPDemuxGetFrame(demuxer.get(), 1, &frame)) {
        return std::nullopt;
    }
    const std::unique_ptr<WebPIterator, decltype(&WebPDemuxReleaseIterator)> frameRelease(&frame,
                                                                                          WebPDemuxReleaseIterator);
    const std::string_view bitstream(reinterpret_cast<const char*>(frame.fragment.bytes), frame.fragment.size);
    const auto features = webpFeatures(bitstream);
    if (!features || frame.x_offset < 0 || frame.y_offset < 0 || frame.width <= 0 || frame.height <= 0 ||
        std::int64_t(frame.x_offset) + frame.width > canvasWidth ||
        std::int64_t(frame.y_offset) + frame.height > canvasHeight ||
        !fitsBudget(frame.width, frame.height, pixelBudget) ||
        webpWorkingBytes(*features, frame.width, frame.height) > byteBudget) {
        return std::nullopt;
    }
    // The frame's rectangle on the preview's canvas.
    const auto scaledX = [&](std::int64_t x) { return int(x * size.width / canvasWidth); };
    const auto scaledY = [&](std::int64_t y) { return int(y * size.height / canvasHeight); };
    const int left = scaledX(frame.x_offset);
    const int top = scaledY(frame.y_offset);
    const int width = scaledX(std::int64_t(frame.x_offset) + frame.width) - left;
    const int height = scaledY(std::int64_t(frame.y_offset) + frame.height) - top;
    Image canvas = transparentImage(size.width, size.height);
    if (width <= 0 || height <= 0) {
        return canvas;  // a frame smaller than one of the preview's pixels
    }
    const int stride = size.width * 4;
    Byte* origin = canvas.rgba.data() + std::size_t(top) * std::size_t(stride) + std::size_t(left) * 4;
    const std::size_t room = canvas.rgba.size() - std::size_t(origin - canvas.rgba.data());
    if (!decodeWebPScaled(bitstream, width, height, origin, stride, room)) {
        return std::nullopt;
    }
    return canvas;
}

// A still picture, or the first frame of an animation on its canvas.
std::optional<StoredImage> decodeWebP(std::string_view bytes, std::int64_t budget)
{
    const auto features = webpFeatures(bytes);
    if (!features || !fitsBudget(features->width, features->height, budget)) {
        return std::nullopt;
    }
    if (features->has_animation) {
        // The first frame alone on its canvas, as libwebp's animation decoder
        // draws it, without the decoder's second canvas or a copy of its first.
        auto first = firstAnimationFrame(bytes, features->width, features->height,
                                         PixelSize{features->width, features->height}, budget);
        return first ? std::optional<StoredImage>(std::move(*first)) : std::nullopt;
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

// A preview decoded at its size by libwebp's scaler (see decodePreview):
// within the general budget at the stored size, and what libwebp holds
// meanwhile within the whole-decode byte budget.
std::optional<StoredImage> decodeShrunkWebP(std::string_view bytes, int side, std::int64_t budget)
{
    const auto features = webpFeatures(bytes);
    if (!features || !fitsBudget(features->width, features->height, defaultPixelBudget)) {
        return std::nullopt;
    }
    const PixelSize size = previewSize(features->width, features->height, side, budget);
    if (ShrinkingSink::bytesFor(size) > previewByteBudget) {
        return std::nullopt;
    }
    if (features->has_animation) {
        auto frame = firstAnimationFrame(bytes, features->width, features->height, size, defaultPixelBudget,
                                         previewWholeDecodeByteBudget);
        return frame ? std::optional<StoredImage>(std::move(*frame)) : std::nullopt;
    }
    if (webpWorkingBytes(*features, features->width, features->height) > previewWholeDecodeByteBudget) {
        return std::nullopt;
    }
    Image image = transparentImage(size.width, size.height);
    if (!decodeWebPScaled(bytes, size.width, size.height, image.rgba.data(), size.width * 4, image.rgba.size())) {
        return std::nullopt;
    }
    return image;
}

}  // namespace

const FormatCodec webpCodec{Format::webp, isWebP, inspectWebP, decodeWebP, decodeShrunkWebP};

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
    // The encoder carries the hook into every candidate it encodes: a stop
    // request ends a frame's encode, not only the wait for the next frame.
    picture.user_data = const_cast<std::stop_token*>(&stopToken);
    picture.progress_hook = [](int, const WebPPicture* encoding) {
        return static_cast<const std::stop_token*>(encoding->user_data)->stop_requested() ? 0 : 1;
    };
    // The output carries no profile, so its pixels must be sRGB: converted in
    // a copy of the canvas, which is needed only then.
    const SRGBConversion toSRGB(webpColorProfile(bytes));
    std::vector<Byte> frame(toSRGB ? std::size_t(width) * std::size_t(height) * 4 : 0);

    // The decoder answers each frame whole on the canvas, with the time it
    // ends; the encoder takes each with the time it starts.
    int start = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
        Byte* canvas = nullptr;
        int end = 0;
        if (stopToken.stop_requested() || !WebPAnimDecoderGetNext(decoder.get(), &canvas, &end) || canvas == nullptr) {
            return std::nullopt;
        }
        const Byte* pixels = canvas;
        if (toSRGB) {
            std::copy_n(canvas, frame.size(), frame.begin());
            for (int y = 0; y < height; ++y) {
                toSRGB.convertRow(&frame[std::size_t(y) * std::size_t(width) * 4], width);
            }
            pixels = frame.data();
        }
        if (!WebPPictureImportRGBA(&picture, pixels, width * 4) ||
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
