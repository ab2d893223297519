#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "Core/Clipboard/ClipboardHistoryItem.h"

class ClipboardHistoryStore;

// What a history item carries when it is dragged out of the history list: an
// image item goes out as a PNG file in the caches folder (named by the item,
// so dragging it again overwrites that file), anything else as plain text.
namespace ClipboardHistoryDragItemProviderFactory {

struct FileDrag {
    std::filesystem::path location;
    bool operator==(const FileDrag&) const = default;
};
struct TextDrag {
    std::string text;
    bool operator==(const TextDrag&) const = default;
};
using PasteboardWriter = std::variant<FileDrag, TextDrag>;

// Nothing when the item has neither an image nor a text to give.
std::optional<PasteboardWriter> pasteboardWriter(const ClipboardHistoryItem& item, const ClipboardHistoryStore& store,
                                                 const std::filesystem::path& cachesDirectory);
std::optional<PasteboardWriter> pasteboardWriter(const ClipboardHistoryItem& item);

}  // namespace ClipboardHistoryDragItemProviderFactory
