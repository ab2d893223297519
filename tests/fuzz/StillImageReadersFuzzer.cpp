// Still images on the shelf, read every way the app reads them: the header
// alone, a whole decode, a preview shrunk as it decodes and a scaled decode.
// Any bytes give an image within the budget whose pixels fill it, or
// nothing; the header and the decode agree on the size. A JPEG's quality
// read from its header lies within 1 to 100, and none is read from anything
// else. An animated WebP encoded again is a WebP of the same canvas.

#include <algorithm>
#include <stop_token>

#include "FuzzSupport.h"
#include "Platform/ImageCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace ImageCodec = Platform::ImageCodec;
    // A small budget keeps every input quick; the limits are the same code.
    constexpr std::int64_t budget = 1 << 20;
    const auto bytes = FuzzSupport::textOf(data, size);
    const auto fills = [](const ImageCodec::Image& image) {
        return image.width > 0 && image.height > 0 &&
               image.rgba.size() == std::size_t(image.width) * std::size_t(image.height) * 4;
    };

    const auto header = ImageCodec::inspect(bytes);
    if (const auto image = ImageCodec::decode(bytes, budget)) {
        FuzzSupport::check(fills(*image), "a decoded image whose pixels do not fill it");
        FuzzSupport::check(std::int64_t{image->width} * image->height <= budget, "a decode above the budget");
        FuzzSupport::check(header && header->width == image->width && header->height == image->height,
                           "a decode the header does not describe");
    }
    if (const auto preview = ImageCodec::decodePreview(bytes, 48, budget)) {
        FuzzSupport::check(fills(*preview), "a preview whose pixels do not fill it");
        FuzzSupport::check(std::int64_t{preview->width} * preview->height <= budget, "a preview above the budget");
        FuzzSupport::check(std::max(preview->width, preview->height) <= 48 * ImageCodec::previewStripRatio,
                           "a preview longer than its box allows");
    }
    if (ImageCodec::isAnimated(bytes)) {
        // Frames for a few canvases at most, so that each input stays quick.
        if (const auto again = ImageCodec::reencodeAnimatedWebP(bytes, {.lossless = false, .quality = 50}, budget,
                                                                budget / 4, std::stop_token())) {
            // A single frame may come back as a still; the canvas stays.
            const auto againHeader = ImageCodec::inspect(*again);
            FuzzSupport::check(againHeader && header && againHeader->format == ImageCodec::Format::webp &&
                                   againHeader->width == header->width && againHeader->height == header->height,
                               "an animation encoded again onto another canvas");
        }
    }
    if (const auto quality = ImageCodec::estimatedJPEGQuality(bytes)) {
        FuzzSupport::check(*quality >= 1 && *quality <= 100, "a JPEG quality outside 1 to 100");
        FuzzSupport::check(header && header->format == ImageCodec::Format::jpeg, "a quality read from no JPEG");
    }
    if (const auto scaled = ImageCodec::decodeScaled(bytes, 20, 10, budget)) {
        FuzzSupport::check(fills(scaled->image) && scaled->image.width == 20 && scaled->image.height == 10,
                           "a scaled decode of another size");
    }
    return 0;
}
