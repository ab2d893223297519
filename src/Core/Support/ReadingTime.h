#pragma once

#include <chrono>
#include <string_view>

// How long a short message stays on the screen: its usual time, and longer
// when the text takes longer to read than that.
namespace ReadingTime {

// The time a reader needs per character (Japanese at about ten characters a
// second; white space and line breaks are not counted).
inline constexpr std::chrono::milliseconds perCharacter{100};

// `least`, or the text's reading time when that is longer. Text that is not
// UTF-8 counts its bytes.
std::chrono::milliseconds shownDuration(std::string_view text, std::chrono::milliseconds least);

}  // namespace ReadingTime
