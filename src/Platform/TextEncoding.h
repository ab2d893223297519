#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// `bytes` in `encoding` (an iconv name such as "UTF-16LE") as UTF-8; nothing
// when the bytes are not text in that encoding.
std::optional<std::string> textInEncoding(std::string_view bytes, const char* encoding);

// At most `limit` bytes of the UTF-8 `text`, never cutting a character apart.
std::string utf8Prefix(std::string_view text, std::size_t limit);

}  // namespace Platform
