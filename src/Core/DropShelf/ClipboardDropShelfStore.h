#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <sigc++/sigc++.h>

#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "Core/DropShelf/ClipboardDropItem.h"
#include "Core/DropShelf/ClipboardDropItemProviderResolver.h"
#include "Core/Transforms/ClipboardDropTransformOperation.h"
#include "Core/Transforms/ClipboardDropTransformService.h"

// The drop shelf's entries: what drops, downloads and annotation saves put
// on it, their names on the shelf, and the transforms that make new entries
// of them. Creating it empties the shelf's cache, so the shelf starts empty
// at every launch. The clipboard panel's store holds the one the application
// uses and answers for it under the panel's names.
//
// Main thread only; transforms run on workers and report back on the main
// loop.
class ClipboardDropShelfStore : public sigc::trackable {
public:
    // Carries a file's cached thumbnail over to the file's new path after the
    // store moved it.
    using ThumbnailTransfer = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;
    // Gives up making the thumbnail of a file whose entry has gone.
    using ThumbnailCancel = std::function<void(const std::filesystem::path& file)>;

    explicit ClipboardDropShelfStore(
        ClipboardDropCacheService& dropCacheService,
        ClipboardDropTransformService& transformService = ClipboardDropTransformService::shared(),
        ThumbnailTransfer transferCachedThumbnail = {}, ThumbnailCancel cancelThumbnail = {});
    ClipboardDropShelfStore(const ClipboardDropShelfStore&) = delete;
    ClipboardDropShelfStore& operator=(const ClipboardDropShelfStore&) = delete;

    const std::vector<ClipboardDropItem>& dropItems() const { return dropItems_; }
    const std::optional<std::string>& dropErrorMessage() const { return dropErrorMessage_; }

    // Adds what one drop resolved to, payload by payload: the file locations
    // become one new entry of copies (shelf files dropped back are left out),
    // each image's bytes a new entry of their own. Entries appear at the top
    // once copied and measured; a failure sets dropErrorMessage.
    void addDropPayloads(const std::vector<ClipboardDroppedPayload>& payloads);

    // Puts a finished download's entry at the top of the shelf, its display
    // names made unique among the shelf's files first. Answers whether it was
    // added; when not, dropErrorMessage says why and the entry's folder stays.
    bool addDownloadedDropItem(const ClipboardDropItem& item);
    // Deletes the entry's cache folder; the shelf's list is not touched.
    void removeDropItem(const ClipboardDropItem& item);
    // Takes the entry off the shelf and deletes its folder; a transform
    // producing it is stopped. An unknown id does nothing.
    void deleteDropItem(const std::string& id);

    // An annotation editor's save: reserves the entry its image is written to
    // ("<source>-edited.png", unique on the shelf; processing as "画像を保存中"),
    // not yet on the shelf. Throws the cache service's file-system error.
    ClipboardDropProcessingReservation reserveImageAnnotationOutput(std::string_view sourceFileName);
    // Puts the saved annotation's reserved entry, its file written, on top of
    // the shelf as a ready entry that is not converted, measured and its name
    // made unique before it returns: the editor counts its save as done only
    // once the entry is on the shelf. When the name cannot be made unique the
    // folder is deleted and the answer is the reason, for the editor to show.
    std::expected<void, std::string> addCompletedImageAnnotationDropItem(const ClipboardDropItem& item);

    // The entry's only file when the entry has exactly one and is not being
    // processed: the one file renaming and transforms act on.
    std::optional<ClipboardDropFile> transformableFile(const ClipboardDropItem& item) const;
    bool canRenameDropItem(const ClipboardDropItem& item) const;
    // Gives the entry's file the base name (trimmed; the extension is kept),
    // made unique on the shelf, on disk too. A blank name, an unknown entry
    // or one that cannot be renamed changes nothing; a failed move sets
    // dropErrorMessage.
    void renameDropItem(const std::string& id, std::string_view baseName);

    // What the shelf offers for an entry: the transform service's answers for
    // its transformable file, nothing for any other entry.
    std::vector<ClipboardDropConversionTarget> conversionTargets(const ClipboardDropItem& item) const;
    bool canCompressDropItem(const ClipboardDropItem& item) const;
    bool canResizeDropItem(const ClipboardDropItem& item) const;

    // The popup's transforms of the entry `id`. Each puts a processing entry
    // for its result at the top of the shelf and runs the transform on a
    // worker; the entry becomes the result in place, or leaves the shelf with
    // the failure in dropErrorMessage. Deleting it stops the transform
    // silently. An unknown entry or one that is not transformable does nothing.
    // A compression that could not make the file smaller still gives its
    // entry (a copy of the file) and says so through signalDropNotice.
    void convertDropItem(const std::string& id, ClipboardDropConversionTarget target);
    void compressDropItem(const std::string& id, ClipboardDropCompressionStrength strength);
    void resizeDropItem(const std::string& id, double scale);
    // At quit: asks every running transform to stop, and waits up to
    // `patience` for their workers (and the child processes they run) to end,
    // turning the main loop meanwhile: the stopped children are terminated and
    // killed on its timers.
    void stopAllDropProcessing(std::chrono::milliseconds patience);

    ClipboardDropTransformService& transformService() const { return transformService_; }

    // The lower-cased display names of every file on the shelf, except those
    // of the entry `excludingItemID`.
    std::set<std::string> displayFileNameKeys(const std::optional<std::string>& excludingItemID) const;
    // `proposed` (trimmed, last path component, "file" when empty) or its
    // first numbered variant "name(k).ext" whose key is not in `usedNameKeys`.
    static std::string uniqueDisplayFileName(std::string_view proposed, const std::set<std::string>& usedNameKeys);
    // The file name without extension and trailing "(n)" groups.
    static std::string normalizedOutputBaseName(std::string_view fileName);
    // The name of a transform's result, unique on the whole shelf: "photo.PNG"
    // compressed is "photo(1).png" while photo.PNG is on the shelf.
    std::string generatedFileName(std::string_view sourceDisplayName,
                                  const ClipboardDropTransformOperation& operation) const;
    // "<base>-edited.png" for an annotation saved from `sourceFileName`.
    static std::string generatedImageAnnotationFileName(std::string_view sourceFileName);

    sigc::signal<void()>& signalDropItemsChanged() { return signalDropItemsChanged_; }
    sigc::signal<void()>& signalDropErrorMessageChanged() { return signalDropErrorMessageChanged_; }
    // A word for the user about a transform that finished, as a toast.
    sigc::signal<void(const std::string&)>& signalDropNotice() { return signalDropNotice_; }

    // The notice of a compression whose result is the original file's copy.
    static constexpr const char* compressionKeptOriginalNotice = "小さくできないため元のまま追加しました";

private:
    // Renames the entry's files (on disk too) to names unique on the shelf.
    // Throws the cache service's errors.
    ClipboardDropItem itemWithUniqueDisplayFileNames(const ClipboardDropItem& item);
    std::string uniqueDisplayFileName(std::string_view proposed,
                                      const std::optional<std::string>& excludingItemID) const;
    void setDropErrorMessage(std::optional<std::string> message);
    void startDropProcessing(const std::string& id, const ClipboardDropTransformOperation& operation);
    // What a transform's worker hands back: the engine's answer, and whether
    // a compression's result is the source's own copy.
    struct ProcessedDrop {
        ClipboardDropTransformService::Result result;
        bool keptOriginal = false;
    };
    void didProcessDrop(const ClipboardDropItem& processingItem, std::stop_token stopToken, ProcessedDrop processed);
    void finishDropProcessing(const std::string& processingItemID, const ClipboardDropItem& completedItem,
                              bool keptOriginal);
    void removeProcessingDropItem(const ClipboardDropItem& processingItem);
    void failDropProcessing(const ClipboardDropItem& processingItem, const std::string& message);
    void addDropItem(const std::vector<std::filesystem::path>& urls);
    void addDataDropItem(const std::string& data, const std::string& suggestedFileName);
    // Whether the location is a shelf entry's folder or lies inside one.
    bool isExistingDropCacheURL(const std::filesystem::path& url) const;
    void didCopyDrop(ClipboardDropCacheService::CopyDropResult result);

    ClipboardDropCacheService& dropCacheService_;
    ClipboardDropTransformService& transformService_;
    ThumbnailTransfer transferCachedThumbnail_;
    ThumbnailCancel cancelThumbnail_;
    std::vector<ClipboardDropItem> dropItems_;
    std::optional<std::string> dropErrorMessage_;
    // The running transforms, by the id of the entry each one produces: the
    // means to stop it.
    std::map<std::string, std::stop_source> dropProcessingTasks_;
    // How many transform workers are still inside the engine; shared with
    // them, since a stopped one may outlive its entry.
    class RunningTransforms;
    static std::shared_ptr<RunningTransforms> makeRunningTransforms();
    std::shared_ptr<RunningTransforms> runningTransforms_;
    sigc::signal<void()> signalDropItemsChanged_;
    sigc::signal<void()> signalDropErrorMessageChanged_;
    sigc::signal<void(const std::string&)> signalDropNotice_;
};
