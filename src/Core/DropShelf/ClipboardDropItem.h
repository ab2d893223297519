#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Geometry.h"

// The pixel dimensions of an image or video file, as displayed, as the shelf
// shows them: "1920×1080" (U+00D7 between the numbers, no spaces).
std::string formattedPixelSize(Platform::PixelSize size);

// One file of a shelf entry.
struct ClipboardDropFile {
    std::string id;            // canonical upper-case UUID; renaming keeps it
    std::string originalName;  // the name the shelf shows
    std::filesystem::path cachedURL;
    std::optional<std::int64_t> byteCount;
    std::optional<Platform::PixelSize> pixelSize;

    // The size as the desktop formats file sizes; none without a byte count.
    std::optional<std::string> formattedByteCount() const;
    bool operator==(const ClipboardDropFile&) const = default;
};

// Whether an entry's file is still being produced.
class ClipboardDropItemProcessingState {
public:
    static ClipboardDropItemProcessingState ready() { return {}; }
    static ClipboardDropItemProcessingState processing(std::string title)
    {
        ClipboardDropItemProcessingState state;
        state.title_ = std::move(title);
        return state;
    }

    bool isProcessing() const { return title_.has_value(); }
    const std::optional<std::string>& title() const { return title_; }
    bool operator==(const ClipboardDropItemProcessingState&) const = default;

private:
    std::optional<std::string> title_;
};

// One entry of the drop shelf: a folder of its own in the shelf's cache
// (named by the entry's id) holding the entry's files.
struct ClipboardDropItem {
    std::string id;  // canonical upper-case UUID
    std::vector<ClipboardDropFile> files;
    std::filesystem::path cacheDirectoryURL{};
    bool isConverted = false;
    ClipboardDropItemProcessingState processingState{};

    bool isProcessing() const { return processingState.isProcessing(); }
    std::optional<std::string> processingTitle() const { return processingState.title(); }
    bool operator==(const ClipboardDropItem&) const = default;
};

// Hashing feeds the fields in declaration order, as equality compares them.
template <>
struct std::hash<ClipboardDropFile> {
    std::size_t operator()(const ClipboardDropFile& file) const noexcept;
};
template <>
struct std::hash<ClipboardDropItemProcessingState> {
    std::size_t operator()(const ClipboardDropItemProcessingState& state) const noexcept;
};
template <>
struct std::hash<ClipboardDropItem> {
    std::size_t operator()(const ClipboardDropItem& item) const noexcept;
};

// A new shelf entry with one file that its caller writes itself: a download
// or dropped image data (ready, not converted).
struct ClipboardDropDownloadReservation {
    ClipboardDropItem item;
    std::filesystem::path destinationURL;  // nothing exists there yet
};

// The same for a transform's result or a saved annotation (converted,
// processing until the file is written).
struct ClipboardDropProcessingReservation {
    ClipboardDropItem item;
    std::filesystem::path destinationURL;  // nothing exists there yet
};
