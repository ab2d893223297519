#pragma once

// The one way JSON from disk, the network or a web page is read: nesting and
// size are bounded before anything is parsed, so a damaged or hostile file is
// refused instead of exhausting the stack of the code that walks it.

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Platform {

struct JsonLimits {
    std::size_t maxDepth = 64;
    std::size_t maxBytes = 64u << 20;
};

// The parsed value, or nothing when the text is no JSON, nests deeper than
// `limits.maxDepth` arrays and objects, or is longer than `limits.maxBytes`.
std::optional<nlohmann::json> readJson(std::string_view text, JsonLimits limits = {});

}  // namespace Platform
