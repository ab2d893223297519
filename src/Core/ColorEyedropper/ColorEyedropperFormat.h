#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Support/EnumTable.h"
#include "Platform/Color.h"

// The colour picker's code text: "#RRGGBB" or "rgb(r, g, b)". The raw value
// is what the settings card stores under "ColorEyedropperFormat.selected".
enum class ColorEyedropperFormat {
    hex,
    rgb,
};

namespace ColorEyedropperFormats {

// Raw value, segment title.
inline constexpr auto table = enumTable<EnumRow<ColorEyedropperFormat>>({
    {ColorEyedropperFormat::hex, "hex", "HEX"},
    {ColorEyedropperFormat::rgb, "rgb", "RGB"},
});

inline constexpr auto allCases = table.allCases();

// "hex", "rgb".
constexpr std::string_view rawValue(ColorEyedropperFormat format)
{
    return table.rawValue(format);
}
// "HEX", "RGB": the segment titles.
constexpr std::string_view title(ColorEyedropperFormat format)
{
    return table.displayName(format);
}
// Nothing for any other string.
constexpr std::optional<ColorEyedropperFormat> fromRawValue(std::string_view raw)
{
    return table.fromRawValue(raw);
}

// Red, green and blue as bytes: 1 or more is 255, below 0 is 0, the rest
// rounded to the nearest byte, halves away from zero.
std::array<int, 3> rgbByteComponents(const Platform::Color& color);
std::string code(ColorEyedropperFormat format, const Platform::Color& color);

}  // namespace ColorEyedropperFormats
