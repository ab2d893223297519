#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Core/DropShelf/ClipboardDropRemoteImageDownloader.h"
#include "Platform/DropSnapshot.h"

// One resolved drop onto the clipboard panel: local files and folders that
// become one shelf entry together, or the bytes of one image with the file
// name to give them on the shelf.
struct ClipboardDroppedPayload {
    struct FileURLs {
        // Local paths, unique by their standardised form, in the order found;
        // never empty.
        std::vector<std::filesystem::path> urls;
        bool operator==(const FileURLs&) const = default;
    };
    struct Data {
        std::string bytes;
        std::string suggestedFileName;
        bool operator==(const Data&) const = default;
    };

    std::variant<FileURLs, Data> value;

    static ClipboardDroppedPayload fileURLs(std::vector<std::filesystem::path> urls)
    {
        return {FileURLs{std::move(urls)}};
    }
    static ClipboardDroppedPayload data(std::string bytes, std::string suggestedFileName)
    {
        return {Data{std::move(bytes), std::move(suggestedFileName)}};
    }

    bool operator==(const ClipboardDroppedPayload&) const = default;
};

// Turns the item providers of one drop into payloads: all local file
// locations merged into one payload first, then one image per provider that
// offered image bytes instead of files, or else whose links led to one. When
// no provider yields anything, the drag's own image, or else the first image
// its texts link to, is the one payload. It copies nothing to disk and
// reports no error; what cannot be read counts as absent.
class ClipboardDropItemProviderResolver {
public:
    using Completion = std::function<void(std::vector<ClipboardDroppedPayload>)>;

    // The 16 type identifiers the panel takes drops of, in the order file
    // locations are asked for. Two occur twice.
    static const std::vector<std::string>& acceptedTypeIdentifiers();

    using RemoteImageEnvironment = ClipboardDropRemoteImageDownloader::Environment;

    // Without providers the completion runs at once, before this returns,
    // with an empty list. Otherwise the files and image bytes are resolved on
    // a worker thread, the links then downloaded on the main loop, one at a
    // time, and the completion runs once, later, on the main loop.
    static void resolveDropPayloads(Platform::DropSnapshot snapshot, Completion completion,
                                    RemoteImageEnvironment environment = RemoteImageEnvironment::standard());

    // The payloads of a drop when none of its links gives an image, in the
    // caller's thread; for tests.
    static std::vector<ClipboardDroppedPayload> resolvedPayloads(const Platform::DropSnapshot& snapshot);

    // The drag's texts that links are looked for in: its HTML, its plain
    // text and its address, each once, the empty ones left out.
    static std::vector<std::string> dragPasteboardTexts(const Platform::DropSnapshot& snapshot);

    // The file locations in a text: one file URL per line (any line break);
    // pieces that are not file URLs (a bare path, a web address) are dropped.
    static std::vector<std::filesystem::path> fileURLs(std::string_view text);
    // Bytes decoded as UTF-8 first; invalid UTF-8 gives nothing.
    static std::vector<std::filesystem::path> fileURLsFromStringData(std::string_view bytes);
    // The first of equal standardised paths, in order.
    static std::vector<std::filesystem::path> uniqueFileURLs(const std::vector<std::filesystem::path>& urls);

    // Bytes of `typeIdentifier` as a shelf image: PNG, JPEG and GIF unchanged
    // ("image.png", "image.jpg", "image.gif"), anything else re-encoded as
    // PNG ("image.png"); nothing when that fails.
    static std::optional<ClipboardDroppedPayload> imagePayload(std::string bytes, std::string_view typeIdentifier);

private:
    struct LocalResolution;
    class RemoteResolution;

    static LocalResolution localResolution(const Platform::DropSnapshot& snapshot);
    static const std::vector<std::string>& imageTypeIdentifiers();
    // The bytes of one image type, or nothing.
    using ImageLoader = std::function<std::optional<std::string>(const std::string& typeIdentifier)>;
    // The first image type in `imageTypeIdentifiers()` order whose bytes
    // load and make a shelf image.
    static std::optional<ClipboardDroppedPayload> firstImagePayload(const ImageLoader& load);
    static std::vector<std::filesystem::path> resolveLocalFileURLs(const Platform::DropItemProvider& provider);
    static std::optional<ClipboardDroppedPayload> resolveImagePayload(const Platform::DropItemProvider& provider);
    static std::optional<ClipboardDroppedPayload> dragPasteboardImagePayload(const Platform::DropSnapshot& snapshot);
    static std::optional<std::string> pngData(std::string_view bytes);
};
