#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sigc++/sigc++.h>

#include "Core/DropShelf/ClipboardDropItem.h"

// The drop shelf's files: "ClipboardDropShelf" in the caches folder, one
// folder per shelf entry (named by the entry's id), the entry's files directly
// inside it.
class ClipboardDropCacheService {
public:
    // The displayed size of a video file's first video stream; none for
    // anything else. Called on worker threads.
    using VideoPixelSizeReader = std::function<std::optional<Platform::PixelSize>(const std::filesystem::path&)>;

    // Without a video reader, videos are measured by their byte count only.
    explicit ClipboardDropCacheService(std::filesystem::path cachesDirectory, VideoPixelSizeReader videoPixelSize = {});
    static ClipboardDropCacheService& shared();

    std::filesystem::path cacheRoot() const { return cachesDirectory_ / "ClipboardDropShelf"; }

    // Empties the shelf once per service, that is once per launch: removes
    // its folder with everything in it and makes it anew. Later calls, and
    // every call once an entry has been made, remove nothing. A root that is
    // not an absolute path is never touched. Silent on failure.
    void prepareTemporaryCache();

    // The text of a drop the shelf does not copy: a device, a pipe, a socket,
    // or a folder that holds the shelf itself.
    static constexpr const char* refusedDropMessage = "このファイルは棚にコピーできません。";
    static constexpr const char* notEnoughSpaceMessage = "空き容量が足りないため、このファイルを棚にコピーできません。";

    // The new entry, or the description of the error that stopped the copy.
    using CopyDropResult = std::expected<ClipboardDropItem, std::string>;

    // Copies dropped files and folders (a folder whole) into a new entry
    // folder, one file of the entry per location in the given order, each
    // measured (byte count, pixel size), on a worker thread; `completion`
    // runs on the main loop. The entry keeps the dropped names as display
    // names; on disk a repeated name is numbered ("a 2.png"). A dropped
    // symbolic link is resolved once and its target copied under the link's
    // name; links inside a dropped folder stay links. Every location is
    // checked before anything is copied: one the shelf refuses ends the drop
    // with refusedDropMessage, a drop whose data the shelf's disk has no room
    // for with notEnoughSpaceMessage. The first location that cannot be
    // copied ends the copy with its error (a full disk with
    // notEnoughSpaceMessage) and removes what was copied before it.
    void copyDrop(std::vector<std::filesystem::path> urls, sigc::slot<void(CopyDropResult)> completion);

    // A new entry folder with one file, named after `suggestedFilename`
    // (normalised: control characters dropped, trimmed, last path component, "download" when nothing
    // usable is left), for a download the caller writes itself. Writes no
    // file. Throws std::filesystem::filesystem_error when a folder cannot be
    // made.
    ClipboardDropDownloadReservation reserveDownloadedDropItem(std::string_view suggestedFilename);
    // The bytes the shelf's disk has left for the user; none when it cannot
    // be asked.
    std::optional<std::uint64_t> availableDiskBytes() const;

    // The same for a file produced for the shelf (a transform's result, a
    // saved annotation): the entry is a converted one, processing under
    // `operationTitle` until its file is written.
    ClipboardDropProcessingReservation reserveProcessedDropItem(std::string_view fileName, std::string operationTitle);

    // Measures every file of `item` again (byte count, pixel size) on a
    // worker thread and hands the updated entry to `completion` on the main
    // loop. Never fails: a value that cannot be read is absent.
    void itemWithUpdatedFileMetadata(ClipboardDropItem item, sigc::slot<void(ClipboardDropItem)> completion);
    // The same measuring on the calling thread, for a file just written whose
    // headers are all that is read (an image, not a video).
    ClipboardDropItem itemWithUpdatedFileMetadataNow(ClipboardDropItem item) const;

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
    // A new entry folder and its item with one file named `fileName`
    // (normalised); the caller sets whether it is converted and processing.
    ClipboardDropDownloadReservation reservedItem(std::string_view fileName);
    // The wipe of prepareTemporaryCache, run at most once, before the first entry.
    void wipeOnce();

    std::filesystem::path cachesDirectory_;
    VideoPixelSizeReader videoPixelSize_;
    std::once_flag wipeFlag_;
};
