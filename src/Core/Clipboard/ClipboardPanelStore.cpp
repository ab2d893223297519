/*
 * Keeps the registered snippets in memory, loaded once from preferences at construction. Each
 * change writes the whole list back to preferences as JSON and then emits
 * `signalRegisteredItemsChanged_`; save, delete and move all follow that order. Copying a snippet
 * puts only its text on the pasteboard. The drop shelf member is built from the injected services
 * and thumbnail callbacks.
 */
#include "Core/Clipboard/ClipboardPanelStore.h"

#include <algorithm>

#include "Core/DropShelf/FileThumbnailCache.h"
#include "Core/Settings/SettingsSchema.h"
#include "Core/Support/Text.h"

// The store's snippets and its making; its drop shelf is
// Core/DropShelf/ClipboardDropShelfStore.

ClipboardPanelStore::ClipboardPanelStore(Platform::Preferences& preferences, Platform::Pasteboard& pasteboard,
                                         ClipboardDropCacheService& dropCacheService,
                                         ClipboardDropTransformService& transformService,
                                         ThumbnailTransfer transferCachedThumbnail, ThumbnailCancel cancelThumbnail)
    : preferences_(preferences),
      pasteboard_(pasteboard),
      registeredItems_(loadRegisteredItems(preferences)),
      dropShelf_(dropCacheService, transformService, std::move(transferCachedThumbnail), std::move(cancelThumbnail))
{
}

// Both thumbnail callbacks forward to `FileThumbnailCache`'s shared instance.
ClipboardPanelStore& ClipboardPanelStore::shared()
{
    static ClipboardPanelStore store(
        Platform::Preferences::shared(), Platform::Pasteboard::general(), ClipboardDropCacheService::shared(),
        ClipboardDropTransformService::shared(),
        [](const std::filesystem::path& from, const std::filesystem::path& to) {
            FileThumbnailCache::shared().transferCachedThumbnail(from, to);
        },
        [](const std::filesystem::path& file) { FileThumbnailCache::shared().cancelLoading(file); });
    return store;
}

std::vector<ClipboardRegisteredItem> ClipboardPanelStore::loadRegisteredItems(const Platform::Preferences& preferences)
{
    // No stored value, or one that `decodeList` rejects, starts the panel with no snippets. One
    // malformed entry rejects the whole list.
    const auto stored = Settings::clipboardRegisteredItems.stored(preferences);
    if (!stored) {
        return {};
    }
    return ClipboardRegisteredItem::decodeList(*stored).value_or(std::vector<ClipboardRegisteredItem>{});
}

void ClipboardPanelStore::persistRegisteredItems()
{
    Settings::clipboardRegisteredItems.set(ClipboardRegisteredItem::encodeList(registeredItems_), preferences_);
}

void ClipboardPanelStore::saveRegisteredItem(const std::optional<std::string>& id, std::string_view text)
{
    // Trimming comes before the emptiness check, so a text of only spaces and newlines is ignored.
    std::string trimmed = Text::trimmedWhitespaceAndNewlines(text);
    if (trimmed.empty()) {
        return;
    }
    if (id) {
        // An `id` that matches no snippet falls through and adds the text as a new snippet with a
        // fresh id.
        const auto existing = std::ranges::find(registeredItems_, *id, &ClipboardRegisteredItem::id);
        if (existing != registeredItems_.end()) {
            existing->text = std::move(trimmed);
            persistRegisteredItems();
            signalRegisteredItemsChanged_.emit();
            return;
        }
    }
    // A new snippet goes to index 0, the top of the list.
    registeredItems_.insert(registeredItems_.begin(), ClipboardRegisteredItem{Text::makeUUID(), std::move(trimmed)});
    persistRegisteredItems();
    signalRegisteredItemsChanged_.emit();
}

void ClipboardPanelStore::deleteRegisteredItem(const std::string& id)
{
    // An unknown `id` removes nothing, but the list is still persisted and the signal still
    // emitted.
    std::erase_if(registeredItems_, [&](const ClipboardRegisteredItem& item) { return item.id == id; });
    persistRegisteredItems();
    signalRegisteredItemsChanged_.emit();
}

void ClipboardPanelStore::moveRegisteredItem(const std::string& id, const std::string& near)
{
    const auto source = std::ranges::find(registeredItems_, id, &ClipboardRegisteredItem::id);
    const auto target = std::ranges::find(registeredItems_, near, &ClipboardRegisteredItem::id);
    if (source == registeredItems_.end() || target == registeredItems_.end() || source == target) {
        return;
    }
    // The moved snippet ends where the other one was; the ones between shift
    // by one towards where it came from.
    if (source < target) {
        // Example with A B C D: moving A (index 0) near C (index 2) rotates [0,3) to B C A D.
        // Moving D (3) near B (1) uses the other branch: rotate(1,3,4) gives A D B C.
        std::rotate(source, source + 1, target + 1);
    } else {
        std::rotate(target, source, source + 1);
    }
    persistRegisteredItems();
    signalRegisteredItemsChanged_.emit();
}

void ClipboardPanelStore::copyRegisteredItemToPasteboard(const ClipboardRegisteredItem& item)
{
    // Only the text goes to the pasteboard; the snippet's id does not.
    pasteboard_.writeText(item.text);
}
