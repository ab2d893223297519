#pragma once

#include <filesystem>
#include <string>

// One entry of the drop shelf: a folder of its own in the shelf's cache.
struct ClipboardDropItem {
    std::string id;  // canonical upper-case UUID
    std::filesystem::path cacheDirectory;

    bool operator==(const ClipboardDropItem&) const = default;
};
