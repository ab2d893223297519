/*
 * Moves each 32-bit RGBA pixel to its place after one to three clockwise quarter turns; for one
 * and three turns, the target's rows are height pixels long.
 */
#include "Platform/Media/PictureTurns.h"

#include <cstddef>

namespace Platform::Media {

void turnClockwise(const std::uint8_t* from, int width, int height, int quarterTurns, std::uint8_t* to)
{
    const auto* source = reinterpret_cast<const std::uint32_t*>(from);
    auto* target = reinterpret_cast<std::uint32_t*>(to);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t pixel = source[std::size_t(y) * width + x];
            switch (quarterTurns) {
            case 1:  // the turned picture is height wide
                // Pixel (x, y) lands in row x, column height − 1 − y, so the top-left pixel goes
                // to the top-right corner.
                target[std::size_t(x) * height + (height - 1 - y)] = pixel;
                break;
            case 2: target[std::size_t(height - 1 - y) * width + (width - 1 - x)] = pixel; break;
            default:  // three quarter turns clockwise: one anticlockwise
                target[std::size_t(width - 1 - x) * height + y] = pixel;
                break;
            }
        }
    }
}

}  // namespace Platform::Media
