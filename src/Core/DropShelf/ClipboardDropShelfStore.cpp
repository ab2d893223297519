/*
 * Keeps the shelf's list of entries, newest first, and fills it from dropped file locations copied
 * by the cache service, dropped bytes written into a reserved folder, annotation saves, and
 * transform outputs. Each entry reaches the list through itemWithUniqueDisplayFileNames or through
 * a name already made unique, so that names are compared by their canonical, lower-cased key.
 * Transforms run on their own background threads. Each holds a Lease on the shared
 * RunningTransforms counter and reports back on the main loop. There a stop_source, keyed by the
 * placeholder's id, decides whether the result replaces the placeholder or is thrown away.
 * Failures caught here go to dropErrorMessage, whose change is signalled only when its value
 * differs.
 */
#include "Core/DropShelf/ClipboardDropShelfStore.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <glib.h>

#include "Core/Support/FileErrors.h"
#include "Core/Support/FileNames.h"
#include "Core/Support/Text.h"
#include "Platform/MainLoop.h"

// The drop shelf: its entries, their names on the shelf, and the transforms
// that make new entries of them.

namespace {

// The key a display name is compared by: the name lower-cased.
// Names that look the same are one name: a composed and a decomposed "が"
// (a file from a system that stores names decomposed) as much as "A" and "a".
std::string nameKey(std::string_view name)
{
    // Canonical form comes first so that both spellings of a composed character lower-case to one
    // byte string; the key is only compared, never shown.
    return Text::lowercased(Text::canonicalForm(name));
}

using FileNames::SplitName;
using FileNames::dotted;
using FileNames::lastPathComponent;
using FileNames::splitExtension;

// `base` without the groups of digits in parentheses at its end: "a(1)(2)"
// gives "a". Digits are those of any script, as in "(１)".
std::string withoutTrailingNumberGroups(std::string_view base)
{
    const char* const begin = base.data();
    std::size_t length = base.size();
    // Each pass strips one "(digits)" group from the right: for "a(1)(2)" (length 7) the first
    // pass finds ')' at 6, one digit at 5 and '(' at 4, leaving "a(1)", and the second pass leaves
    // "a".
    while (length > 0 && base[length - 1] == ')') {
        const char* position = begin + length - 1;
        int digits = 0;
        while (position > begin) {
            // Steps back by whole UTF-8 characters so a multi-byte digit is read as one code
            // point; the validated read gets exactly that character's bytes.
            const char* previous = g_utf8_find_prev_char(begin, position);
            if (previous == nullptr ||
                !g_unichar_isdigit(g_utf8_get_char_validated(previous, static_cast<gssize>(position - previous)))) {
                break;
            }
            position = previous;
            ++digits;
        }
        // An empty "()", digits with no '(' before them, or digits at the very start stop the
        // stripping. A name made only of groups, such as "(1)", comes out empty, and callers then
        // keep the original base.
        if (digits == 0 || position == begin || position[-1] != '(') {
            break;
        }
        length = std::size_t(position - 1 - begin);
    }
    return std::string(base.substr(0, length));
}

std::string fileErrorDescription(const std::filesystem::path& path, int error)
{
    return FileErrors::description(path, std::error_code(error, std::generic_category()));
}

// Writes the bytes to a new file at `path` (no atomic replacement: nothing
// exists there yet). Answers the error's description when it fails.
std::optional<std::string> writeNewFile(const std::filesystem::path& path, std::string_view bytes)
{
    // O_TRUNC with no O_EXCL: the reserved destination is taken as new. O_CLOEXEC keeps the
    // descriptor out of any child process started meanwhile.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        return fileErrorDescription(path, errno);
    }
    std::size_t written = 0;
    // write may take fewer bytes than asked; the loop resumes at the offset reached, and a call
    // interrupted by a signal is retried.
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            // errno is saved before close, which may overwrite it.
            const int error = errno;
            ::close(descriptor);
            return fileErrorDescription(path, error);
        }
        written += std::size_t(count);
    }
    // A failing close is reported as well, since a write error can surface only at close.
    if (::close(descriptor) != 0) {
        return fileErrorDescription(path, errno);
    }
    return std::nullopt;
}

// A path's standardised form as text, without a trailing slash.
std::string standardizedPath(const std::filesystem::path& path)
{
    // lexically_normal removes "." and ".." without touching the disk, so symlinks are not
    // resolved. It can keep a trailing slash, which the loop drops, so "/a/b/" and "/a/b" compare
    // equal while "/" keeps its slash.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// The proposed name trimmed, its last path component, "file" when nothing is left.
std::string normalizedDisplayFileName(std::string_view proposed)
{
    const std::string component = lastPathComponent(Text::trimmedWhitespaceAndNewlines(proposed));
    // An empty component and a bare "/" both become "file", so the result is never empty.
    return component.empty() || component == "/" ? std::string("file") : component;
}

}  // namespace

// Counts leases under a mutex, because workers take and drop them on their own threads while the
// main thread checks the count; the last lease to end wakes the main loop so a waiting turnUntil
// can see the zero.
class ClipboardDropShelfStore::RunningTransforms {
public:
    // Held by a worker while it runs its transform.
    class Lease {
    public:
        // The constructor counts up. The defaulted move leaves the source's shared_ptr empty, so
        // only the lease moved into counts down.
        explicit Lease(std::shared_ptr<RunningTransforms> owner) : owner_(std::move(owner)) { owner_->change(+1); }
        Lease(Lease&& other) noexcept = default;
        ~Lease()
        {
            if (owner_) {
                owner_->change(-1);
            }
        }

    private:
        std::shared_ptr<RunningTransforms> owner_;
    };

    // Turns the main loop while it waits: the encoders' children are
    // terminated and killed on its timers, and at quit it turns nowhere else.
    bool waitUntilNoneRuns(std::chrono::milliseconds patience)
    {
        return Platform::MainLoop::turnUntil([this] { return !isRunning(); }, patience);
    }

private:
    bool isRunning()
    {
        std::lock_guard lock(mutex_);
        return count_ > 0;
    }

    void change(int delta)
    {
        std::lock_guard lock(mutex_);
        count_ += delta;
        // The loop is woken only on zero, since a count above zero cannot end the wait.
        if (count_ == 0) {
            Platform::MainLoop::wakeUp();
        }
    }

    std::mutex mutex_;
    int count_ = 0;
};

std::shared_ptr<ClipboardDropShelfStore::RunningTransforms> ClipboardDropShelfStore::makeRunningTransforms()
{
    return std::make_shared<RunningTransforms>();
}

ClipboardDropShelfStore::ClipboardDropShelfStore(ClipboardDropCacheService& dropCacheService,
                                                 ClipboardDropTransformService& transformService,
                                                 ThumbnailTransfer transferCachedThumbnail,
                                                 ThumbnailCancel cancelThumbnail)
    : dropCacheService_(dropCacheService),
      transformService_(transformService),
      transferCachedThumbnail_(std::move(transferCachedThumbnail)),
      cancelThumbnail_(std::move(cancelThumbnail)),
      runningTransforms_(makeRunningTransforms())
{
    // The cache is prepared before any drop can reach the store.
    dropCacheService_.prepareTemporaryCache();
}

void ClipboardDropShelfStore::addDropPayloads(const std::vector<ClipboardDroppedPayload>& payloads)
{
    for (const auto& payload : payloads) {
        // A payload of any other kind is passed over without an error.
        if (const auto* files = std::get_if<ClipboardDroppedPayload::FileURLs>(&payload.value)) {
            addDropItem(files->urls);
        } else if (const auto* data = std::get_if<ClipboardDroppedPayload::Data>(&payload.value)) {
            addDataDropItem(data->bytes, data->suggestedFileName);
        }
    }
}

void ClipboardDropShelfStore::addDropItem(const std::vector<std::filesystem::path>& urls)
{
    std::vector<std::filesystem::path> newURLs;
    for (const auto& url : urls) {
        // Local absolute paths only; a shelf file dragged back onto the panel
        // is already on the shelf.
        if (url.is_absolute() && !isExistingDropCacheURL(url)) {
            newURLs.push_back(url);
        }
    }
    // The error is cleared only once there is something to copy, so a drop made only of shelf
    // files leaves an earlier error shown.
    if (newURLs.empty()) {
        return;
    }
    setDropErrorMessage(std::nullopt);
    // The copy runs outside this call, and its result comes back as one item for all the
    // locations; the callback is bound to this sigc::trackable store.
    dropCacheService_.copyDrop(std::move(newURLs), sigc::mem_fun(*this, &ClipboardDropShelfStore::didCopyDrop));
}

void ClipboardDropShelfStore::didCopyDrop(ClipboardDropCacheService::CopyDropResult result)
{
    if (!result) {
        setDropErrorMessage(result.error());
        return;
    }
    ClipboardDropItem named;
    // Renaming can throw from the cache service; the entry then stays off the shelf and the error
    // is shown.
    try {
        named = itemWithUniqueDisplayFileNames(*result);
    } catch (const std::exception& error) {
        setDropErrorMessage(std::string(error.what()));
        return;
    }
    // New entries go to the front: the list is newest first.
    dropItems_.insert(dropItems_.begin(), std::move(named));
    signalDropItemsChanged_.emit();
}

bool ClipboardDropShelfStore::isExistingDropCacheURL(const std::filesystem::path& url) const
{
    // Both sides are standardised the same way. The "/" suffix keeps "/cache/ab" from matching an
    // entry folder "/cache/a".
    const std::string path = standardizedPath(url);
    return std::ranges::any_of(dropItems_, [&](const ClipboardDropItem& item) {
        const std::string folder = standardizedPath(item.cacheDirectoryURL);
        return path == folder || path.starts_with(folder + "/");
    });
}

void ClipboardDropShelfStore::addDataDropItem(const std::string& data, const std::string& suggestedFileName)
{
    setDropErrorMessage(std::nullopt);
    ClipboardDropDownloadReservation reservation;
    try {
        // Until this succeeds there is no reservation, so a failure only sets the message.
        reservation = dropCacheService_.reserveDownloadedDropItem(suggestedFileName);
    } catch (const std::exception& error) {
        setDropErrorMessage(std::string(error.what()));
        return;
    }
    if (auto error = writeNewFile(reservation.destinationURL, data)) {
        // What was written of it goes with its folder: a full disk is left
        // as full as it was before, not fuller.
        removeDropItem(reservation.item);
        setDropErrorMessage(std::move(*error));
        return;
    }
    // Measuring is asynchronous; track_obj drops the callback if the store is gone first. The bool
    // from addDownloadedDropItem is ignored because it reports its own failure.
    dropCacheService_.itemWithUpdatedFileMetadata(
        reservation.item, sigc::track_obj([this](ClipboardDropItem item) { addDownloadedDropItem(item); }, *this));
}

// Unlike the drop paths, it does not clear dropErrorMessage first.
bool ClipboardDropShelfStore::addDownloadedDropItem(const ClipboardDropItem& item)
{
    ClipboardDropItem named;
    try {
        named = itemWithUniqueDisplayFileNames(item);
    } catch (const std::exception& error) {
        setDropErrorMessage(std::string(error.what()));
        return false;
    }
    dropItems_.insert(dropItems_.begin(), std::move(named));
    signalDropItemsChanged_.emit();
    return true;
}

void ClipboardDropShelfStore::removeDropItem(const ClipboardDropItem& item)
{
    // Pending thumbnails are cancelled by each file's cached path before the folder is removed.
    if (cancelThumbnail_) {
        for (const auto& file : item.files) {
            cancelThumbnail_(file.cachedURL);
        }
    }
    dropCacheService_.removeDropItem(item);
}

void ClipboardDropShelfStore::deleteDropItem(const std::string& id)
{
    const auto entry = std::ranges::find(dropItems_, id, &ClipboardDropItem::id);
    if (entry == dropItems_.end()) {
        return;
    }
    // The stop is requested before the entry goes, so didProcessDrop sees it and discards the
    // result; the worker may still be running and keeps its own Lease.
    if (const auto task = dropProcessingTasks_.find(id); task != dropProcessingTasks_.end()) {
        task->second.request_stop();
        dropProcessingTasks_.erase(task);
    }
    // Moved out before the erase, so the folder is removed only after listeners have seen the list
    // without it.
    const ClipboardDropItem removed = std::move(*entry);
    dropItems_.erase(entry);
    signalDropItemsChanged_.emit();
    removeDropItem(removed);
}

ClipboardDropProcessingReservation ClipboardDropShelfStore::reserveImageAnnotationOutput(
    std::string_view sourceFileName)
{
    // No entry is excluded, since the reserved entry is not yet on the list.
    const std::string name = uniqueDisplayFileName(generatedImageAnnotationFileName(sourceFileName), std::nullopt);
    return dropCacheService_.reserveProcessedDropItem(name, "画像を保存中");
}

std::expected<void, std::string> ClipboardDropShelfStore::addCompletedImageAnnotationDropItem(
    const ClipboardDropItem& item)
{
    ClipboardDropItem completed = item;
    // The copy is reset to ready and not converted, whatever the reservation's processing state
    // was.
    completed.isConverted = false;
    completed.processingState = ClipboardDropItemProcessingState::ready();
    // A PNG's header is all that is read: measured here, so the entry is on
    // the shelf, or its failure known, before the editor closes.
    const ClipboardDropItem measured = dropCacheService_.itemWithUpdatedFileMetadataNow(std::move(completed));
    ClipboardDropItem named;
    try {
        named = itemWithUniqueDisplayFileNames(measured);
    } catch (const std::exception& error) {
        // The folder is removed here because the editor gets only the message back.
        removeDropItem(measured);
        return std::unexpected(std::string(error.what()));
    }
    dropItems_.insert(dropItems_.begin(), std::move(named));
    signalDropItemsChanged_.emit();
    return {};
}

std::optional<ClipboardDropFile> ClipboardDropShelfStore::transformableFile(const ClipboardDropItem& item) const
{
    // A processing entry, or one with zero or several files, has no single file to act on.
    if (item.isProcessing() || item.files.size() != 1) {
        return std::nullopt;
    }
    return item.files.front();
}

bool ClipboardDropShelfStore::canRenameDropItem(const ClipboardDropItem& item) const
{
    return transformableFile(item).has_value();
}

void ClipboardDropShelfStore::renameDropItem(const std::string& id, std::string_view baseName)
{
    const auto entry = std::ranges::find(dropItems_, id, &ClipboardDropItem::id);
    if (entry == dropItems_.end()) {
        return;
    }
    const auto file = transformableFile(*entry);
    if (!file) {
        return;
    }
    // A pasted tab or line break is dropped, as on disk, so the shelf shows
    // the name the file really has.
    const std::string trimmed = Text::trimmedWhitespaceAndNewlines(FileNames::withoutControlCharacters(baseName));
    // A name made only of spaces or control characters is ignored rather than turned into "file".
    if (trimmed.empty()) {
        return;
    }
    // The user edits the base name only; the extension stays.
    const std::string requested = trimmed + dotted(splitExtension(file->originalName).extension);
    // The entry's own id is excluded, so a name that differs only in case is not a clash with
    // itself: "Report.PDF" to "report.PDF" keeps its key, comes back unchanged, differs from the
    // original and is renamed.
    const std::string unique = uniqueDisplayFileName(requested, entry->id);
    // An identical name means there is nothing to move.
    if (unique == file->originalName) {
        return;
    }
    ClipboardDropItem renamed;
    try {
        renamed = dropCacheService_.renamedDropItem(*entry, file->id, unique);
    } catch (const std::exception& error) {
        setDropErrorMessage(std::string(error.what()));
        return;
    }
    const auto moved = std::ranges::find(renamed.files, file->id, &ClipboardDropFile::id);
    // The thumbnail follows only when the renamed item still has a file with that id.
    if (moved != renamed.files.end() && transferCachedThumbnail_) {
        transferCachedThumbnail_(file->cachedURL, moved->cachedURL);
    }
    *entry = std::move(renamed);
    signalDropItemsChanged_.emit();
}

std::vector<ClipboardDropConversionTarget> ClipboardDropShelfStore::conversionTargets(
    const ClipboardDropItem& item) const
{
    const auto file = transformableFile(item);
    return file ? transformService_.availableConversionTargets(file->cachedURL)
                : std::vector<ClipboardDropConversionTarget>{};
}

bool ClipboardDropShelfStore::canCompressDropItem(const ClipboardDropItem& item) const
{
    const auto file = transformableFile(item);
    return file && transformService_.canCompress(file->cachedURL);
}

bool ClipboardDropShelfStore::canResizeDropItem(const ClipboardDropItem& item) const
{
    const auto file = transformableFile(item);
    return file && transformService_.canResize(file->cachedURL);
}

void ClipboardDropShelfStore::convertDropItem(const std::string& id, ClipboardDropConversionTarget target)
{
    startDropProcessing(id, ClipboardDropTransformOperation::convert(target));
}

void ClipboardDropShelfStore::compressDropItem(const std::string& id, ClipboardDropCompressionStrength strength)
{
    startDropProcessing(id, ClipboardDropTransformOperation::compress(strength));
}

void ClipboardDropShelfStore::resizeDropItem(const std::string& id, double scale)
{
    startDropProcessing(id, ClipboardDropTransformOperation::resize(scale));
}

void ClipboardDropShelfStore::startDropProcessing(const std::string& id,
                                                  const ClipboardDropTransformOperation& operation)
{
    const auto entry = std::ranges::find(dropItems_, id, &ClipboardDropItem::id);
    if (entry == dropItems_.end()) {
        return;
    }
    const std::optional<ClipboardDropFile> source = transformableFile(*entry);
    if (!source) {
        return;
    }
    // Cleared once the entry is known to be transformable, before anything is reserved.
    setDropErrorMessage(std::nullopt);
    ClipboardDropProcessingReservation reservation;
    try {
        reservation = dropCacheService_.reserveProcessedDropItem(generatedFileName(source->originalName, operation),
                                                                 operation.progressTitle());
    } catch (const std::exception& error) {
        setDropErrorMessage(std::string(error.what()));
        return;
    }
    // Copied by value into the completion callback, because the list entry may be replaced or
    // erased before the worker finishes.
    const ClipboardDropItem placeholder = reservation.item;
    dropItems_.insert(dropItems_.begin(), placeholder);
    // The map entry is made before the worker starts so its token exists; references into a
    // std::map stay valid as other ids are added.
    std::stop_source& task = dropProcessingTasks_[placeholder.id];
    signalDropItemsChanged_.emit();

    Platform::runInBackground<ProcessedDrop>(
        [&service = transformService_, lease = RunningTransforms::Lease(runningTransforms_),
         sourceURL = source->cachedURL, operation, outputURL = reservation.destinationURL](std::stop_token stopToken) {
            ProcessedDrop processed{service.process(sourceURL, operation, outputURL, stopToken)};
            // A compression keeps the original whenever its output is not
            // smaller, so a result as large as the source is that copy.
            processed.keptOriginal =
                processed.result &&
                std::holds_alternative<ClipboardDropTransformOperation::Compress>(operation.value) &&
                !ClipboardDropTransformService::outputIsSmallerThanSource(sourceURL, outputURL);
            return processed;
        },
        task.get_token(),
        sigc::track_obj([this, placeholder, stopToken = task.get_token()](
                            ProcessedDrop processed) { didProcessDrop(placeholder, stopToken, std::move(processed)); },
                        *this),
        // A transform can run an encoder for minutes: it must not hold one of
        // the few pool workers that copy and measure the shelf's files.
        Platform::MainLoop::BackgroundThread::own);
}

void ClipboardDropShelfStore::didProcessDrop(const ClipboardDropItem& processingItem, std::stop_token stopToken,
                                             ProcessedDrop processed)
{
    const ClipboardDropTransformService::Result& result = processed.result;
    // A deleted placeholder ends silently, whatever the engine answered.
    if (stopToken.stop_requested() || (!result && result.error().isCancelled())) {
        removeProcessingDropItem(processingItem);
        return;
    }
    // Any other failure removes the placeholder with its folder and shows the engine's
    // description.
    if (!result) {
        failDropProcessing(processingItem, result.error().description());
        return;
    }
    ClipboardDropItem completed = processingItem;
    // Marked converted, unlike an annotation save.
    completed.isConverted = true;
    completed.processingState = ClipboardDropItemProcessingState::ready();
    dropCacheService_.itemWithUpdatedFileMetadata(
        std::move(completed),
        sigc::track_obj(
            [this, processingItem, stopToken, keptOriginal = processed.keptOriginal](ClipboardDropItem measured) {
                // Checked again after measuring, since the entry may have been deleted while its
                // metadata was read.
                if (stopToken.stop_requested()) {
                    removeProcessingDropItem(processingItem);
                } else {
                    finishDropProcessing(processingItem.id, measured, keptOriginal);
                }
            },
            *this));
}

void ClipboardDropShelfStore::finishDropProcessing(const std::string& processingItemID,
                                                   const ClipboardDropItem& completedItem, bool keptOriginal)
{
    // The task is forgotten first, whether or not the placeholder is still listed.
    dropProcessingTasks_.erase(processingItemID);
    const auto entry = std::ranges::find(dropItems_, processingItemID, &ClipboardDropItem::id);
    // With the placeholder gone from the list, the measured result has no entry, and its folder is
    // removed instead.
    if (entry == dropItems_.end()) {
        removeDropItem(completedItem);
        return;
    }
    *entry = completedItem;
    signalDropItemsChanged_.emit();
    if (keptOriginal) {
        signalDropNotice_.emit(compressionKeptOriginalNotice);
    }
}

void ClipboardDropShelfStore::removeProcessingDropItem(const ClipboardDropItem& processingItem)
{
    // Works whether or not the entry is still listed: the signal fires only when something was
    // erased, and the folder is removed either way.
    dropProcessingTasks_.erase(processingItem.id);
    if (const auto entry = std::ranges::find(dropItems_, processingItem.id, &ClipboardDropItem::id);
        entry != dropItems_.end()) {
        dropItems_.erase(entry);
        signalDropItemsChanged_.emit();
    }
    removeDropItem(processingItem);
}

void ClipboardDropShelfStore::failDropProcessing(const ClipboardDropItem& processingItem, const std::string& message)
{
    // The entry leaves first and the message follows, so listeners see the list change before the
    // error.
    removeProcessingDropItem(processingItem);
    setDropErrorMessage(message);
}

void ClipboardDropShelfStore::stopAllDropProcessing(std::chrono::milliseconds patience)
{
    // Only stop requests are made and the map is kept; results that arrive afterwards are
    // discarded by the stop checks in didProcessDrop.
    for (auto& [id, task] : dropProcessingTasks_) {
        task.request_stop();
    }
    // The wait's answer is ignored: quitting goes on once the patience runs out.
    runningTransforms_->waitUntilNoneRuns(patience);
}

std::set<std::string> ClipboardDropShelfStore::displayFileNameKeys(
    const std::optional<std::string>& excludingItemID) const
{
    std::set<std::string> keys;
    for (const auto& item : dropItems_) {
        // Excluding an entry lets it keep, or take again, names its own files already have.
        if (excludingItemID && item.id == *excludingItemID) {
            continue;
        }
        for (const auto& file : item.files) {
            keys.insert(nameKey(file.originalName));
        }
    }
    return keys;
}

std::string ClipboardDropShelfStore::uniqueDisplayFileName(std::string_view proposed,
                                                           const std::set<std::string>& usedNameKeys)
{
    const std::string name = normalizedDisplayFileName(proposed);
    // A free name is taken as is, so it is never renumbered without need.
    if (!usedNameKeys.contains(nameKey(name))) {
        return name;
    }
    SplitName split = splitExtension(name);
    // An empty base after splitting is numbered as "file(k)" plus the extension.
    if (split.base.empty()) {
        split.base = "file";
    }
    // Existing groups are stripped before numbering, so a clash on "a(1).txt" tries "a(1).txt" and
    // then "a(2).txt", never "a(1)(1).txt".
    std::string stem = withoutTrailingNumberGroups(split.base);
    if (stem.empty()) {
        stem = split.base;
    }
    const std::string extension = dotted(split.extension);
    // Up to 999 numbered tries; past that, a UUID suffix is used without being checked against the
    // keys.
    for (int k = 1; k <= 999; ++k) {
        std::string candidate = stem + "(" + std::to_string(k) + ")" + extension;
        if (!usedNameKeys.contains(nameKey(candidate))) {
            return candidate;
        }
    }
    return stem + "-" + Text::makeUUID() + extension;
}

std::string ClipboardDropShelfStore::normalizedOutputBaseName(std::string_view fileName)
{
    // A source such as "photo(3).jpg" gives the base "photo", so generated names start from the
    // plain stem.
    std::string base = splitExtension(fileName).base;
    if (base.empty()) {
        base = "file";
    }
    std::string stem = withoutTrailingNumberGroups(base);
    return stem.empty() ? base : stem;
}

std::string ClipboardDropShelfStore::uniqueDisplayFileName(std::string_view proposed,
                                                           const std::optional<std::string>& excludingItemID) const
{
    return uniqueDisplayFileName(proposed, displayFileNameKeys(excludingItemID));
}

std::string ClipboardDropShelfStore::generatedFileName(std::string_view sourceDisplayName,
                                                       const ClipboardDropTransformOperation& operation) const
{
    // The operation chooses the output extension from the source's extension.
    const std::string extension = operation.outputFileExtension(splitExtension(sourceDisplayName).extension);
    return uniqueDisplayFileName(normalizedOutputBaseName(sourceDisplayName) + dotted(extension), std::nullopt);
}

std::string ClipboardDropShelfStore::generatedImageAnnotationFileName(std::string_view sourceFileName)
{
    return normalizedOutputBaseName(sourceFileName) + "-edited.png";
}

ClipboardDropItem ClipboardDropShelfStore::itemWithUniqueDisplayFileNames(const ClipboardDropItem& item)
{
    // Starts from every other entry's keys and adds each name this entry takes as it goes, so no
    // two of its own files end up with one name.
    std::set<std::string> keys = displayFileNameKeys(item.id);
    ClipboardDropItem result = item;
    for (const auto& file : item.files) {
        const std::string unique = uniqueDisplayFileName(file.originalName, keys);
        keys.insert(nameKey(unique));
        // Files whose names are already free are left untouched on disk.
        if (unique == file.originalName) {
            continue;
        }
        // The old path is read from result rather than item, because an earlier rename may have
        // replaced result's file list.
        const std::filesystem::path previousLocation =
            std::ranges::find(result.files, file.id, &ClipboardDropFile::id)->cachedURL;
        result = dropCacheService_.renamedDropItem(result, file.id, unique);
        // The name on disk can differ from the one asked for (taken by another
        // file of the same folder, or cut to fit); later files avoid it too.
        const auto renamed = std::ranges::find(result.files, file.id, &ClipboardDropFile::id);
        if (renamed != result.files.end()) {
            keys.insert(nameKey(renamed->originalName));
            if (transferCachedThumbnail_) {
                transferCachedThumbnail_(previousLocation, renamed->cachedURL);
            }
        }
    }
    return result;
}

void ClipboardDropShelfStore::setDropErrorMessage(std::optional<std::string> message)
{
    // Equal values emit nothing, so clearing an already empty message is silent.
    if (message == dropErrorMessage_) {
        return;
    }
    dropErrorMessage_ = std::move(message);
    signalDropErrorMessageChanged_.emit();
}
