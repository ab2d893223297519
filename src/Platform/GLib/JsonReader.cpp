#include "Platform/JsonReader.h"

namespace {

// Deepest nesting of arrays and objects, counted without recursion; strings
// (with their escapes) are skipped so brackets inside them do not count.
// Stops early, returning more than `limit`, once the limit is passed.
std::size_t nestingDepth(std::string_view text, std::size_t limit)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit) {
                    return deepest;
                }
            }
            break;
        case ']':
        case '}':
            if (depth > 0) {
                --depth;
            }
            break;
        default: break;
        }
    }
    return deepest;
}

}  // namespace

namespace Platform {

std::optional<nlohmann::json> readJson(std::string_view text, JsonLimits limits)
{
    if (text.size() > limits.maxBytes || nestingDepth(text, limits.maxDepth) > limits.maxDepth) {
        return std::nullopt;
    }
    auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace Platform
