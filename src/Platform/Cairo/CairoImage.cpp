/*
 * Turns a cairo image surface into an ImageCodec::Image of straight RGBA bytes, reading each pixel
 * as one native-endian 32-bit word and undoing cairo's premultiplied alpha.
 */
#include "Platform/Cairo/CairoImage.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Platform::CairoImage {

ImageCodec::Image imageOfSurface(cairo_surface_t* surface)
{
    // Flushing first puts any pending drawing into the pixel memory read below.
    cairo_surface_flush(surface);
    const bool opaque = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    ImageCodec::Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        // Rows lie `stride` bytes apart, which may be more than width * 4.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t pixel = row[x];
            // RGB24 leaves the top byte undefined.
            const unsigned alpha = opaque ? 255 : pixel >> 24;
            std::uint8_t* out = &image.rgba[(std::size_t(y) * width + x) * 4];
            for (int channel = 0; channel < 3; ++channel) {
                // Channels 0, 1 and 2 take bits 16, 8 and 0 of the word: red, green, blue.
                const unsigned premultiplied = (pixel >> (16 - 8 * channel)) & 0xFF;
                // Divides out alpha with rounding: alpha 128 and stored 64 give (64 * 255 + 64) /
                // 128 = 128. The min caps a stored value above its alpha at 255, and alpha 0 gives
                // 0.
                out[channel] = alpha == 0 ? 0 : std::uint8_t(std::min(255u, (premultiplied * 255 + alpha / 2) / alpha));
            }
            out[3] = std::uint8_t(alpha);
        }
    }
    return image;
}

}  // namespace Platform::CairoImage
