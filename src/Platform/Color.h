#pragma once

#include <cstdint>

namespace Platform {

// A colour in sRGB, each component 0 to 1 (alpha 0 is transparent, 1 opaque);
// colours are equal when all four components are exactly equal. Every floor
// speaks of colours in this form: 8-bit channels read as n / 255 and written
// back as the same bytes, so nothing is lost on the way. A library that wants
// another form (bytes, premultiplied pixels, a GdkRGBA) is given it where it
// is called.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    // Each 8-bit channel divided by 255.
    static constexpr Color fromBytes(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha = 255)
    {
        return {red / 255.0, green / 255.0, blue / 255.0, alpha / 255.0};
    }

    constexpr Color withAlpha(double newAlpha) const { return {red, green, blue, newAlpha}; }

    bool operator==(const Color&) const = default;
};

}  // namespace Platform
