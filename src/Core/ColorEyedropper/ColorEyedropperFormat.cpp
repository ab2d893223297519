/*
 * Converts a colour's components to bytes and formats them as the picker's code text: "#" with two
 * upper-case hex digits per byte, or "rgb(r, g, b)" in decimal.
 */
#include "Core/ColorEyedropper/ColorEyedropperFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ColorEyedropperFormats {

namespace {

int byteComponent(double component)
{
    // Anything at 1 or above is 255 without rounding, and max() turns negatives into 0. For
    // example 0.5 gives 127.5, which rounds to 128.
    if (component >= 1) {
        return 255;
    }
    return static_cast<int>(std::round(std::max(component, 0.0) * 255));
}

}  // namespace

std::array<int, 3> rgbByteComponents(const Platform::Color& color)
{
    return {byteComponent(color.red), byteComponent(color.green), byteComponent(color.blue)};
}

std::string code(ColorEyedropperFormat format, const Platform::Color& color)
{
    const auto [red, green, blue] = rgbByteComponents(color);
    char text[32];
    if (format == ColorEyedropperFormat::rgb) {
        std::snprintf(text, sizeof text, "rgb(%d, %d, %d)", red, green, blue);
    } else {
        std::snprintf(text, sizeof text, "#%02X%02X%02X", red, green, blue);
    }
    return text;
}

}  // namespace ColorEyedropperFormats
