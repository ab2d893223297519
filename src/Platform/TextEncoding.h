#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// `bytes` in `encoding` (an iconv name such as "UTF-16LE") as UTF-8; nothing
// when the bytes are not text in that encoding.
std::optional<std::string> textInEncoding(std::string_view bytes, const char* encoding);

}  // namespace Platform
