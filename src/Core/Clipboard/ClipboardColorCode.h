#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "Platform/Color.h"

// A colour written as text, as the colour picker copies it: "#1A2B3C", "abc"
// or "rgb(26, 43, 60)". The colour read from it is always opaque.
namespace ClipboardColorCode {

// Longer texts are never read as a colour code.
inline constexpr std::size_t maximumTextLength = 256;

// Nothing when the text is in neither form.
std::optional<Platform::Color> fromText(std::optional<std::string_view> text);

}  // namespace ClipboardColorCode
