#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sigc++/sigc++.h>

#include "Core/Models/ClipboardDropItem.h"
#include "Core/Models/ClipboardRegisteredItem.h"
#include "Core/Services/ClipboardDropCacheService.h"
#include "Core/Services/ClipboardDropItemProviderResolver.h"
#include "Platform/Pasteboard.h"
#include "Platform/Preferences.h"

// The clipboard panel's one store: the registered snippets, and the drop
// shelf's entries. Creating it empties the drop shelf's cache, so the shelf
// starts empty at every launch.
class ClipboardPanelStore : public sigc::trackable {
public:
    static constexpr const char* registeredItemsKey = "ClipboardPanelRegisteredItems";

    ClipboardPanelStore(Platform::Preferences& preferences, Platform::Pasteboard& pasteboard,
                        ClipboardDropCacheService& dropCacheService);
    static ClipboardPanelStore& shared();

    const std::vector<ClipboardRegisteredItem>& registeredItems() const { return registeredItems_; }
    const std::vector<ClipboardDropItem>& dropItems() const { return dropItems_; }
    const std::optional<std::string>& dropErrorMessage() const { return dropErrorMessage_; }

    // Adds a snippet at the top, or changes the text of the one with `id`.
    // Texts are trimmed; a text of only blanks changes nothing.
    void saveRegisteredItem(const std::optional<std::string>& id, std::string_view text);
    void deleteRegisteredItem(const std::string& id);
    // Moves the snippet `id` to the position of the snippet `near`.
    void moveRegisteredItem(const std::string& id, const std::string& near);
    void copyRegisteredItemToPasteboard(const ClipboardRegisteredItem& item);

    // Drop shelf.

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

    // The lower-cased display names of every file on the shelf, except those
    // of the entry `excludingItemID`.
    std::set<std::string> displayFileNameKeys(const std::optional<std::string>& excludingItemID) const;
    // `proposed` (trimmed, last path component, "file" when empty) or its
    // first numbered variant "name(k).ext" whose key is not in `usedNameKeys`.
    static std::string uniqueDisplayFileName(std::string_view proposed, const std::set<std::string>& usedNameKeys);
    // The file name without extension and trailing "(n)" groups.
    static std::string normalizedOutputBaseName(std::string_view fileName);

    sigc::signal<void()>& signalRegisteredItemsChanged() { return signalRegisteredItemsChanged_; }
    sigc::signal<void()>& signalDropItemsChanged() { return signalDropItemsChanged_; }
    sigc::signal<void()>& signalDropErrorMessageChanged() { return signalDropErrorMessageChanged_; }

private:
    static std::vector<ClipboardRegisteredItem> loadRegisteredItems(const Platform::Preferences& preferences);
    void persistRegisteredItems();
    // Renames the entry's files (on disk too) to names unique on the shelf.
    // Throws the cache service's errors.
    ClipboardDropItem itemWithUniqueDisplayFileNames(const ClipboardDropItem& item);
    void setDropErrorMessage(std::optional<std::string> message);
    void addDropItem(const std::vector<std::filesystem::path>& urls);
    void addDataDropItem(const std::string& data, const std::string& suggestedFileName);
    // Whether the location is a shelf entry's folder or lies inside one.
    bool isExistingDropCacheURL(const std::filesystem::path& url) const;
    void didCopyDrop(ClipboardDropCacheService::CopyDropResult result);

    Platform::Preferences& preferences_;
    Platform::Pasteboard& pasteboard_;
    ClipboardDropCacheService& dropCacheService_;
    std::vector<ClipboardRegisteredItem> registeredItems_;
    std::vector<ClipboardDropItem> dropItems_;
    std::optional<std::string> dropErrorMessage_;
    sigc::signal<void()> signalRegisteredItemsChanged_;
    sigc::signal<void()> signalDropItemsChanged_;
    sigc::signal<void()> signalDropErrorMessageChanged_;
};
