#include "Core/ColorEyedropper/ColorEyedropperFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ColorEyedropperFormats {

namespace {

int byteComponent(double component)
{
    if (component >= 1) {
        return 255;
    }
    return static_cast<int>(std::round(std::max(component, 0.0) * 255));
}

}  // namespace

std::string_view rawValue(ColorEyedropperFormat format)
{
    return format == ColorEyedropperFormat::rgb ? "rgb" : "hex";
}

std::string_view title(ColorEyedropperFormat format)
{
    return format == ColorEyedropperFormat::rgb ? "RGB" : "HEX";
}

std::optional<ColorEyedropperFormat> fromRawValue(std::string_view value)
{
    for (const auto format : allCases) {
        if (rawValue(format) == value) {
            return format;
        }
    }
    return std::nullopt;
}

std::array<int, 3> rgbByteComponents(const SampledColor& color)
{
    return {byteComponent(color.red), byteComponent(color.green), byteComponent(color.blue)};
}

std::string code(ColorEyedropperFormat format, const SampledColor& color)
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
