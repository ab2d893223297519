/*
 * Declares the panel store, which holds its snippets and owns a `ClipboardDropShelfStore` by
 * value. Each drop-shelf member is an inline one-line forward to that object. The constructor
 * takes the preferences, pasteboard and drop services explicitly, so a store can be built against
 * other instances than the ones `shared` uses.
 */
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sigc++/sigc++.h>

#include "Core/Clipboard/ClipboardRegisteredItem.h"
#include "Core/DropShelf/ClipboardDropShelfStore.h"
#include "Platform/Pasteboard.h"
#include "Platform/Preferences.h"

// The clipboard panel's one store: the registered snippets, and the drop
// shelf's entries. The shelf is DropShelf's own store, held here and answered
// for under the panel's names (each below is ClipboardDropShelfStore's, which
// says what it does). Creating it empties the drop shelf's cache, so the
// shelf starts empty at every launch.
class ClipboardPanelStore : public sigc::trackable {
public:
    using ThumbnailTransfer = ClipboardDropShelfStore::ThumbnailTransfer;
    using ThumbnailCancel = ClipboardDropShelfStore::ThumbnailCancel;

    // The transform service defaults to the shared one, and both thumbnail callbacks default to
    // empty `std::function`s.
    ClipboardPanelStore(Platform::Preferences& preferences, Platform::Pasteboard& pasteboard,
                        ClipboardDropCacheService& dropCacheService,
                        ClipboardDropTransformService& transformService = ClipboardDropTransformService::shared(),
                        ThumbnailTransfer transferCachedThumbnail = {}, ThumbnailCancel cancelThumbnail = {});
    // One function-local static, created on first call with the shared preferences, the general
    // pasteboard, the shared drop services, and callbacks into `FileThumbnailCache`.
    static ClipboardPanelStore& shared();

    // Top first. The reference stays the store's own vector, so save, delete and move change what
    // it shows.
    const std::vector<ClipboardRegisteredItem>& registeredItems() const { return registeredItems_; }

    // Adds a snippet at the top, or changes the text of the one with `id`.
    // Texts are trimmed; a text of only blanks changes nothing.
    void saveRegisteredItem(const std::optional<std::string>& id, std::string_view text);
    // An unknown id removes nothing, yet the list is still written back and the signal still
    // fires.
    void deleteRegisteredItem(const std::string& id);
    // Moves the snippet `id` to the position of the snippet `near`.
    void moveRegisteredItem(const std::string& id, const std::string& near);
    // Writes only `item.text`; the id stays out of the pasteboard.
    void copyRegisteredItemToPasteboard(const ClipboardRegisteredItem& item);

    // Fires after each save, delete or successful move, once preferences already hold the new
    // list.
    sigc::signal<void()>& signalRegisteredItemsChanged() { return signalRegisteredItemsChanged_; }

    // The drop shelf.
    ClipboardDropShelfStore& dropShelf() { return dropShelf_; }
    const ClipboardDropShelfStore& dropShelf() const { return dropShelf_; }

    // The references returned here belong to the shelf, so they follow the shelf's own changes.
    const std::vector<ClipboardDropItem>& dropItems() const { return dropShelf_.dropItems(); }
    const std::optional<std::string>& dropErrorMessage() const { return dropShelf_.dropErrorMessage(); }
    void addDropPayloads(const std::vector<ClipboardDroppedPayload>& payloads) { dropShelf_.addDropPayloads(payloads); }
    bool addDownloadedDropItem(const ClipboardDropItem& item) { return dropShelf_.addDownloadedDropItem(item); }
    void removeDropItem(const ClipboardDropItem& item) { dropShelf_.removeDropItem(item); }
    void deleteDropItem(const std::string& id) { dropShelf_.deleteDropItem(id); }
    ClipboardDropProcessingReservation reserveImageAnnotationOutput(std::string_view sourceFileName)
    {
        return dropShelf_.reserveImageAnnotationOutput(sourceFileName);
    }
    std::expected<void, std::string> addCompletedImageAnnotationDropItem(const ClipboardDropItem& item)
    {
        return dropShelf_.addCompletedImageAnnotationDropItem(item);
    }
    std::optional<ClipboardDropFile> transformableFile(const ClipboardDropItem& item) const
    {
        return dropShelf_.transformableFile(item);
    }
    bool canRenameDropItem(const ClipboardDropItem& item) const { return dropShelf_.canRenameDropItem(item); }
    void renameDropItem(const std::string& id, std::string_view baseName) { dropShelf_.renameDropItem(id, baseName); }
    std::vector<ClipboardDropConversionTarget> conversionTargets(const ClipboardDropItem& item) const
    {
        return dropShelf_.conversionTargets(item);
    }
    bool canCompressDropItem(const ClipboardDropItem& item) const { return dropShelf_.canCompressDropItem(item); }
    bool canResizeDropItem(const ClipboardDropItem& item) const { return dropShelf_.canResizeDropItem(item); }
    void convertDropItem(const std::string& id, ClipboardDropConversionTarget target)
    {
        dropShelf_.convertDropItem(id, target);
    }
    void compressDropItem(const std::string& id, ClipboardDropCompressionStrength strength)
    {
        dropShelf_.compressDropItem(id, strength);
    }
    void resizeDropItem(const std::string& id, double scale) { dropShelf_.resizeDropItem(id, scale); }
    // `patience` is handed on unchanged to the shelf.
    void stopAllDropProcessing(std::chrono::milliseconds patience) { dropShelf_.stopAllDropProcessing(patience); }
    ClipboardDropTransformService& transformService() const { return dropShelf_.transformService(); }

    std::set<std::string> displayFileNameKeys(const std::optional<std::string>& excludingItemID) const
    {
        return dropShelf_.displayFileNameKeys(excludingItemID);
    }
    static std::string uniqueDisplayFileName(std::string_view proposed, const std::set<std::string>& usedNameKeys)
    {
        return ClipboardDropShelfStore::uniqueDisplayFileName(proposed, usedNameKeys);
    }
    static std::string normalizedOutputBaseName(std::string_view fileName)
    {
        return ClipboardDropShelfStore::normalizedOutputBaseName(fileName);
    }
    std::string generatedFileName(std::string_view sourceDisplayName,
                                  const ClipboardDropTransformOperation& operation) const
    {
        return dropShelf_.generatedFileName(sourceDisplayName, operation);
    }
    static std::string generatedImageAnnotationFileName(std::string_view sourceFileName)
    {
        return ClipboardDropShelfStore::generatedImageAnnotationFileName(sourceFileName);
    }

    // The shelf's own signals, so a slot connected here is connected to the shelf itself.
    sigc::signal<void()>& signalDropItemsChanged() { return dropShelf_.signalDropItemsChanged(); }
    sigc::signal<void()>& signalDropErrorMessageChanged() { return dropShelf_.signalDropErrorMessageChanged(); }
    sigc::signal<void(const std::string&)>& signalDropNotice() { return dropShelf_.signalDropNotice(); }

    // The same constant as the shelf's, so callers can compare a notice against it without going
    // through `dropShelf()`.
    static constexpr const char* compressionKeptOriginalNotice = ClipboardDropShelfStore::compressionKeptOriginalNotice;

private:
    // Static and given the preferences as a parameter, because it runs inside the member
    // initializer list that fills `registeredItems_`.
    static std::vector<ClipboardRegisteredItem> loadRegisteredItems(const Platform::Preferences& preferences);
    void persistRegisteredItems();

    Platform::Preferences& preferences_;
    Platform::Pasteboard& pasteboard_;
    // Ids are unique as far as this store goes: new snippets always get a fresh UUID, and edits
    // keep the existing one.
    std::vector<ClipboardRegisteredItem> registeredItems_;
    // Declared after `registeredItems_`, so it is constructed after the snippets are loaded.
    ClipboardDropShelfStore dropShelf_;
    sigc::signal<void()> signalRegisteredItemsChanged_;
};
