/*
 * Turns a clipboard history item into what a drag carries out of the list. The image path comes
 * first: the first image payload whose bytes can be read supplies PNG bytes, or the item's
 * thumbnail stands in. Those bytes are written to a file named by the item's canonical id in a
 * caches subfolder. Only when no file results does it look for text, taking the first non-empty
 * valid UTF-8 text payload or else the preview text. The one-argument overload uses the shared
 * store and the app's caches directory.
 */
#include "Core/Clipboard/ClipboardHistoryDragItemProviderFactory.h"

#include <algorithm>
#include <array>

#include "Core/Clipboard/ClipboardHistoryStore.h"
#include "Core/Support/Text.h"
#include "Platform/AppPaths.h"
#include "Platform/AtomicFile.h"
#include "Platform/ImageCodec.h"
#include "Platform/TypeRegistry.h"

namespace ClipboardHistoryDragItemProviderFactory {

namespace {

bool isImagePayload(const ClipboardHistoryPayload& payload)
{
    // The type registry decides first. An unknown or non-image type still counts when its
    // lowercased name contains one of the hints anywhere, for example "jpeg".
    if (Platform::TypeRegistry::isKnown(payload.pasteboardType) &&
        Platform::TypeRegistry::conformsTo(payload.pasteboardType, Platform::TypeRegistry::image)) {
        return true;
    }
    const std::string lowered = Text::lowercasedASCII(payload.pasteboardType);
    static constexpr std::array<std::string_view, 5> hints = {"image", "png", "tiff", "jpeg", "jpg"};
    return std::ranges::any_of(hints, [&](std::string_view hint) { return lowered.find(hint) != std::string::npos; });
}

bool isTextPayload(const ClipboardHistoryPayload& payload)
{
    // The UTF-8 plain-text type counts even when the registry does not know it. Other types must
    // be both known and conform to plain text.
    return payload.pasteboardType == Platform::TypeRegistry::utf8PlainText ||
           (Platform::TypeRegistry::isKnown(payload.pasteboardType) &&
            Platform::TypeRegistry::conformsTo(payload.pasteboardType, Platform::TypeRegistry::plainText));
}

// PNG bytes go out unchanged; any other image is decoded and written as PNG.
// When the first readable image cannot be converted, the item's thumbnail
// stands in for it.
std::optional<std::string> dragImagePNGData(const ClipboardHistoryItem& item, const ClipboardHistoryStore& store)
{
    for (const auto& payload : item.payloads) {
        if (!isImagePayload(payload)) {
            continue;
        }
        auto bytes = store.payloadData(item, payload);
        if (!bytes) {
            continue;
        }
        if (Platform::ImageCodec::isPNG(*bytes)) {
            return bytes;
        }
        if (const auto image = Platform::ImageCodec::decode(*bytes)) {
            if (auto png = Platform::ImageCodec::encodePNG(*image)) {
                return png;
            }
        }
        // Only the first image payload whose bytes were read is tried. A failed decode or encode
        // does not move on to later image payloads.
        break;
    }
    // Also reached when no image payload was found or could be read. Without a thumbnail this
    // gives nothing, and the caller then tries text.
    return item.previewImagePNGData;
}

std::optional<std::filesystem::path> imageDragFileURL(const ClipboardHistoryItem& item,
                                                      const ClipboardHistoryStore& store,
                                                      const std::filesystem::path& cachesDirectory)
{
    const auto png = dragImagePNGData(item, store);
    const auto id = Text::canonicalUUID(item.id);
    // An id that canonicalUUID refuses gives no file, so a file name is never built from the raw
    // id text.
    if (!png || !id) {
        return std::nullopt;
    }
    const auto folder = cachesDirectory / "ClipboardHistoryImageDrag";
    // A failure to create the folder or to write the file gives no file drag, and pasteboardWriter
    // then falls back to text.
    if (!Platform::AppPaths::ensureDirectory(folder)) {
        return std::nullopt;
    }
    const auto location = folder / (*id + ".png");
    if (!Platform::AtomicFile::write(location, *png)) {
        return std::nullopt;
    }
    return location;
}

std::optional<std::string> dragText(const ClipboardHistoryItem& item, const ClipboardHistoryStore& store)
{
    for (const auto& payload : item.payloads) {
        if (!isTextPayload(payload)) {
            continue;
        }
        auto bytes = store.payloadData(item, payload);
        // An unreadable, empty or non-UTF-8 text payload is skipped, and the next text payload is
        // tried.
        if (bytes && !bytes->empty() && Text::isValidUTF8(*bytes)) {
            return bytes;
        }
    }
    return item.previewText;
}

}  // namespace

std::optional<PasteboardWriter> pasteboardWriter(const ClipboardHistoryItem& item, const ClipboardHistoryStore& store,
                                                 const std::filesystem::path& cachesDirectory)
{
    // Because the image path comes first, an item with both an image and text is dragged as a
    // file.
    if (auto location = imageDragFileURL(item, store, cachesDirectory)) {
        return FileDrag{std::move(*location)};
    }
    if (auto text = dragText(item, store)) {
        return TextDrag{std::move(*text)};
    }
    return std::nullopt;
}

std::optional<PasteboardWriter> pasteboardWriter(const ClipboardHistoryItem& item)
{
    return pasteboardWriter(item, ClipboardHistoryStore::shared(), Platform::AppPaths::shared().cachesDirectory());
}

}  // namespace ClipboardHistoryDragItemProviderFactory
