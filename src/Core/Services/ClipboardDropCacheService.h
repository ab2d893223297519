#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

    // The new entry, or the description of the error that stopped the copy.
    using CopyDropResult = std::expected<ClipboardDropItem, std::string>;

    // Copies dropped files and folders (a folder whole) into a new entry
    // folder, one file of the entry per location in the given order, each
    // measured (byte count, pixel size), on a worker thread; `completion`
    // runs on the main loop. The entry keeps the dropped names as display
    // names; on disk a repeated name is numbered ("a 2.png"). The first
    // location that cannot be copied ends the copy with its error; what was
    // copied before it stays in the folder until the cache is emptied.
    void copyDrop(std::vector<std::filesystem::path> urls, sigc::slot<void(CopyDropResult)> completion);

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
