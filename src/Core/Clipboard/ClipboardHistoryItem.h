#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One stored clipboard representation of a history item: the type exactly as
// the clipboard listed it, and the file in the item's folder with its bytes.
struct ClipboardHistoryPayload {
    enum class Representation {
        data,    // the bytes as the clipboard returned them
        string,  // UTF-8 text, written back as text
    };

    std::string pasteboardType;
    std::string fileName;
    std::int64_t byteCount = 0;
    Representation representation = Representation::data;

    bool operator==(const ClipboardHistoryPayload&) const = default;

    // "payload-<digits>.bin": the only file names an item folder may hold.
    static bool isValidFileName(std::string_view name);
    static std::string fileNameForIndex(std::size_t index);
};

// One recorded copy. Every field is set once, at capture.
struct ClipboardHistoryItem {
    // Canonical upper-case UUID; also the name of the item's folder.
    std::string id;
    std::chrono::system_clock::time_point createdAt;
    std::string sourceAppName;
    std::string sourceBundleID;
    std::optional<std::string> sourceIconPNGData;
    std::optional<std::string> previewText;
    std::optional<std::string> previewImagePNGData;
    std::optional<std::string> sourceURL;
    std::optional<std::string> urlTitle;
    std::vector<ClipboardHistoryPayload> payloads;

    bool operator==(const ClipboardHistoryItem&) const = default;
};

// The history index, "index.json": one compact JSON array of items, newest
// first; dates in whole UTC seconds, bytes in Base64, UUIDs upper-case,
// absent optional fields left out, "/" written as "\/".
namespace ClipboardHistoryIndex {

// The largest index decode() reads. A full history of 50 texts at the
// 10 MiB payload cap writes about 500 MiB; a larger file is damaged.
inline constexpr std::size_t maxEncodedBytes = std::size_t(1) << 30;

std::string encode(const std::vector<ClipboardHistoryItem>& items);

// The whole list, or nothing when any item or payload is unreadable (a
// missing or mistyped key, a date in another form, bad Base64, an unknown
// representation). Payloads whose file name is not "payload-<digits>.bin"
// are left out: such a name never reaches a path.
std::optional<std::vector<ClipboardHistoryItem>> decode(std::string_view json);

std::string formatDate(std::chrono::system_clock::time_point date);
std::optional<std::chrono::system_clock::time_point> parseDate(std::string_view text);

}  // namespace ClipboardHistoryIndex
