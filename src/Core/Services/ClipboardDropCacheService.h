#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <sigc++/sigc++.h>

#include "Core/Models/ClipboardDropItem.h"

// The drop shelf's files: "ClipboardDropShelf" in the caches folder, one
// folder per shelf entry (named by the entry's id), the entry's files directly
// inside it.
class ClipboardDropCacheService {
public:
    explicit ClipboardDropCacheService(std::filesystem::path cachesDirectory);
    static ClipboardDropCacheService& shared();

    std::filesystem::path cacheRoot() const { return cachesDirectory_ / "ClipboardDropShelf"; }

    // Empties the shelf: removes its folder with everything in it and makes
    // it anew. Silent on failure.
    void prepareTemporaryCache();

    // A new entry folder with one file, named after `suggestedFilename`
    // (normalised: trimmed, last path component, "download" when nothing
    // usable is left), for a download the caller writes itself. Writes no
    // file. Throws std::filesystem::filesystem_error when a folder cannot be
    // made.
    ClipboardDropDownloadReservation reserveDownloadedDropItem(std::string_view suggestedFilename);

    // Measures every file of `item` again (byte count, pixel size) on a
    // worker thread and hands the updated entry to `completion` on the main
    // loop. Never fails: a value that cannot be read is absent.
    void itemWithUpdatedFileMetadata(ClipboardDropItem item, sigc::slot<void(ClipboardDropItem)> completion);

    // Deletes the entry's folder with its files; a failure is ignored.
    void removeDropItem(const ClipboardDropItem& item);

    // Moves the file `fileID` of `item` to `newFileName` (normalised, made
    // unique within the entry's folder) and returns the entry with that
    // file's name and location updated. Throws std::filesystem::filesystem_error
    // when the move fails; an unknown fileID returns the entry unchanged.
    ClipboardDropItem renamedDropItem(const ClipboardDropItem& item, const std::string& fileID,
                                      std::string_view newFileName);

    // The name rules, public for the shelf's other callers and for tests.
    static std::string normalizedDownloadFileName(std::string_view name);
    static std::filesystem::path uniqueDestinationURL(std::string_view name, const std::filesystem::path& folder);

private:
    std::filesystem::path cachesDirectory_;
};
