#pragma once

// The clipboard panel's store over a home of the test's own, as the snippet
// tests and the drop shelf's tests of the store share it: preferences read
// from their file, a fake clipboard, the real shelf cache, no transform
// engines.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ClipboardTestDoubles.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/Clipboard/ClipboardRegisteredItem.h"
#include "Core/Settings/SettingsSchema.h"
#include "Platform/Preferences.h"
#include "TestHome.h"

namespace ClipboardTest {

class ClipboardPanelStoreTest : public TestSupport::TestHomeFixture {
protected:
    const std::filesystem::path preferencesFile = home.configHome() / "quorvelai" / "quorvelai.conf";
    const std::filesystem::path caches = home.cacheHome() / "quorvelai";
    std::unique_ptr<Platform::Preferences> preferences = std::make_unique<Platform::Preferences>(preferencesFile);
    ClipboardTest::FakePasteboard pasteboard;
    ClipboardDropCacheService dropCache{caches};
    ClipboardDropTransformService transformService{ClipboardDropTransformService::Engines{}};
    // The thumbnails carried over to renamed files, as (from, to).
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> thumbnailTransfers;
    int snippetChanges = 0;

    ClipboardPanelStore& panel()
    {
        if (!store_) {
            store_ = std::make_unique<ClipboardPanelStore>(
                *preferences, pasteboard, dropCache, transformService,
                [this](const std::filesystem::path& from, const std::filesystem::path& to) {
                    thumbnailTransfers.emplace_back(from, to);
                });
            store_->signalRegisteredItemsChanged().connect([this] { ++snippetChanges; });
        }
        return *store_;
    }
    // As at the next launch: preferences read again from their file, a new store.
    void restart()
    {
        store_.reset();
        preferences = std::make_unique<Platform::Preferences>(preferencesFile);
    }

    std::vector<std::string> texts()
    {
        std::vector<std::string> result;
        for (const auto& item : panel().registeredItems()) {
            result.push_back(item.text);
        }
        return result;
    }
    std::optional<std::string> stored() const { return preferences->getString(Settings::clipboardRegisteredItems.key); }
    std::vector<ClipboardRegisteredItem> storedItems() const
    {
        const auto text = stored();
        return text ? ClipboardRegisteredItem::decodeList(*text).value_or(std::vector<ClipboardRegisteredItem>{})
                    : std::vector<ClipboardRegisteredItem>{};
    }

private:
    std::unique_ptr<ClipboardPanelStore> store_;
};

}  // namespace ClipboardTest
