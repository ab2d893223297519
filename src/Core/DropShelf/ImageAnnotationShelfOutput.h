#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "Core/DropShelf/ClipboardDropItem.h"
#include "Core/DropShelf/ClipboardDropShelfStore.h"

// An annotation editor's saved image put on the drop shelf as a new entry,
// whole or not at all: the store reserves the entry ("<source>-edited.png"),
// the PNG is written into its folder, and the entry is published on top of the
// shelf. A failure after the reservation takes the folder away again, so
// nothing is left behind, and the answer is the reason for the user to read.
//
// Main thread only, as the store.
class ImageAnnotationShelfOutput {
public:
    // Writes the PNG to the reserved file.
    using WriteFile =
        std::function<std::expected<void, std::error_code>(const std::filesystem::path& file, std::string_view bytes)>;
    // Puts the reserved entry, its file written, on the shelf.
    using Publish = std::function<std::expected<void, std::string>(const ClipboardDropItem& reservedItem)>;

    // The real collaborators: an atomic write (AtomicFile) and the store's
    // own addCompletedImageAnnotationDropItem.
    explicit ImageAnnotationShelfOutput(ClipboardDropShelfStore& store);
    ImageAnnotationShelfOutput(ClipboardDropShelfStore& store, WriteFile writeFile, Publish publish);

    // Saves `pngData`, the annotated image of the file named `sourceFileName`,
    // as a new shelf entry; it succeeds only once the entry is on the shelf.
    std::expected<void, std::string> save(std::string_view sourceFileName, std::string_view pngData) const;

private:
    ClipboardDropShelfStore* store_;
    WriteFile writeFile_;
    Publish publish_;
};
