/*
 * Converts between straight RGBA bytes from the image codec and the premultiplied 0xAARRGGBB words
 * the bitmap stores. The constructor rejects any pixel vector whose length differs from width ×
 * height, so pixel() indexing stays inside the buffer for coordinates within the size.
 */
#include "Core/Annotation/ImageAnnotationBitmap.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Rounded: channel 200 at alpha 128 gives (25600 + 127) / 255 = 100.
std::uint32_t premultiplied(std::uint32_t channel, std::uint32_t alpha)
{
    return (channel * alpha + 127) / 255;
}

std::uint8_t unpremultiplied(std::uint32_t channel, std::uint32_t alpha)
{
    // Alpha 0 gives 0. Otherwise it rounds and caps at 255: 100 at alpha 128 gives (25500 + 64) /
    // 128 = 199, so a channel that went in as 200 comes back as 199.
    return alpha == 0 ? 0
                      : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha));
}

}  // namespace

ImageAnnotationBitmap::ImageAnnotationBitmap(int width, int height, std::vector<std::uint32_t> premultipliedARGB)
    : width_(width), height_(height), pixels_(std::move(premultipliedARGB))
{
    // The negative checks come first, so the unsigned product is only compared for non-negative
    // sizes.
    if (width < 0 || height < 0 || pixels_.size() != static_cast<std::size_t>(width) * height) {
        throw std::invalid_argument("ImageAnnotationBitmap: pixel count does not match the size");
    }
}

std::shared_ptr<const ImageAnnotationBitmap> ImageAnnotationBitmap::fromStraightRGBA(
    const Platform::ImageCodec::Image& image)
{
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    // A malformed image gives a null pointer instead of an exception.
    if (image.width < 0 || image.height < 0 || image.rgba.size() != count * 4) {
        return nullptr;
    }
    std::vector<std::uint32_t> pixels(count);
    const std::uint8_t* source = image.rgba.data();
    for (std::size_t i = 0; i < count; ++i, source += 4) {
        const std::uint32_t alpha = source[3];
        // Bytes 0, 1 and 2 are red, green and blue, and byte 3 is alpha.
        pixels[i] = (alpha << 24) | (premultiplied(source[0], alpha) << 16) | (premultiplied(source[1], alpha) << 8) |
                    premultiplied(source[2], alpha);
    }
    return std::make_shared<const ImageAnnotationBitmap>(image.width, image.height, std::move(pixels));
}

Platform::ImageCodec::Image ImageAnnotationBitmap::toStraightRGBA() const
{
    // Four output bytes for each stored word, in R, G, B, A order.
    Platform::ImageCodec::Image image{width_, height_, std::vector<std::uint8_t>(pixels_.size() * 4)};
    std::uint8_t* target = image.rgba.data();
    for (const std::uint32_t word : pixels_) {
        const std::uint32_t alpha = word >> 24;
        *target++ = unpremultiplied((word >> 16) & 0xFF, alpha);
        *target++ = unpremultiplied((word >> 8) & 0xFF, alpha);
        *target++ = unpremultiplied(word & 0xFF, alpha);
        *target++ = static_cast<std::uint8_t>(alpha);
    }
    return image;
}
