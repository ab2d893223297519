#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One registered text snippet.
struct ClipboardRegisteredItem {
    std::string id;  // canonical upper-case UUID, fixed after creation
    std::string text;

    bool operator==(const ClipboardRegisteredItem&) const = default;

    // The stored form: a compact JSON array of {"id", "text"} objects, top first.
    static std::string encodeList(const std::vector<ClipboardRegisteredItem>& items);
    // Nothing when the text is not such an array.
    static std::optional<std::vector<ClipboardRegisteredItem>> decodeList(std::string_view json);
};
