#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "Core/Models/ClipboardDropItem.h"
#include "Core/Models/ClipboardRegisteredItem.h"
#include "Core/Services/ClipboardDropCacheService.h"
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

    sigc::signal<void()>& signalRegisteredItemsChanged() { return signalRegisteredItemsChanged_; }
    sigc::signal<void()>& signalDropItemsChanged() { return signalDropItemsChanged_; }
    sigc::signal<void()>& signalDropErrorMessageChanged() { return signalDropErrorMessageChanged_; }

private:
    static std::vector<ClipboardRegisteredItem> loadRegisteredItems(const Platform::Preferences& preferences);
    void persistRegisteredItems();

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
