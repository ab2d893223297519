#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// A colour written as text, as the colour picker copies it: "#1A2B3C", "abc"
// or "rgb(26, 43, 60)". Components in sRGB from 0 to 1; always opaque.
struct ClipboardColorCode {
    double red = 0;
    double green = 0;
    double blue = 0;

    // Longer texts are never read as a colour code.
    static constexpr std::size_t maximumTextLength = 256;

    // Nothing when the text is in neither form.
    static std::optional<ClipboardColorCode> fromText(std::optional<std::string_view> text);

    bool operator==(const ClipboardColorCode&) const = default;

private:
    static ClipboardColorCode fromBytes(int redByte, int greenByte, int blueByte);
    static std::optional<ClipboardColorCode> parseHex(std::string_view text);
    static std::optional<ClipboardColorCode> parseRGB(std::string_view text);
};
