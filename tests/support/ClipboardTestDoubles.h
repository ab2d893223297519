#pragma once

// Stand-ins for the desktop around the clipboard stores: a clipboard held in
// memory whose reads answer at once, and the application said to be in front.

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Core/Clipboard/ClipboardHistoryItem.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "Platform/FrontmostApplication.h"
#include "Platform/Pasteboard.h"
#include "Platform/Preferences.h"
#include "TestHome.h"

// How GoogleTest shows a history item when an expectation fails: its texts,
// and only the size of its binary fields.
inline void PrintTo(const ClipboardHistoryItem& item, std::ostream* out)
{
    const auto text = [](const std::optional<std::string>& value) {
        return value ? "\"" + *value + "\"" : std::string("none");
    };
    const auto bytes = [](const std::optional<std::string>& value) {
        return value ? std::to_string(value->size()) + " bytes" : std::string("none");
    };
    *out << "{" << item.id << " " << ClipboardHistoryIndex::formatDate(item.createdAt) << " app \""
         << item.sourceAppName << "\" (" << item.sourceBundleID << ") icon " << bytes(item.sourceIconPNGData)
         << " text " << text(item.previewText) << " image " << bytes(item.previewImagePNGData) << " url "
         << text(item.sourceURL) << " title " << text(item.urlTitle) << " payloads [";
    for (const auto& payload : item.payloads) {
        *out << " " << payload.pasteboardType << ":" << payload.fileName << ":" << payload.byteCount
             << (payload.representation == ClipboardHistoryPayload::Representation::string ? ":string" : ":data");
    }
    *out << " ]}";
}

namespace ClipboardTest {

// What an owner offers: each target with its bytes, or nothing for a target
// whose bytes could not be read.
using Offer = std::vector<std::pair<std::string, std::optional<std::string>>>;

inline Platform::PasteboardSnapshot snapshotOf(const Offer& offer, long changeCount = 0)
{
    Platform::PasteboardSnapshot snapshot;
    snapshot.changeCount = changeCount;
    for (const auto& [type, bytes] : offer) {
        snapshot.types.push_back(type);
        snapshot.data.push_back(bytes);
    }
    return snapshot;
}

// The clipboard in memory. Every new content, another application's copy or
// one of our writes, moves the change count exactly once.
class FakePasteboard : public Platform::Pasteboard {
public:
    long changeCount() const override { return count_; }
    std::optional<std::uint32_t> lastOwnerChangeTime() const override { return ownerTime; }

    void readSnapshot(const Platform::PasteboardReadLimits& limits,
                      sigc::slot<void(std::optional<Platform::PasteboardSnapshot>)> completion) override
    {
        lastReadLimits = limits;
        if (!contents || contents->types.empty()) {
            completion(std::nullopt);
            return;
        }
        completion(contents);
    }

    void readText(sigc::slot<void(std::optional<std::string>)> completion) override
    {
        completion(contents ? contents->plainText() : std::nullopt);
    }

    void write(std::vector<Platform::PasteboardEntry> entries) override
    {
        if (refusesWrites) {
            return;
        }
        writes.push_back(entries);
        Offer offer;
        for (auto& entry : entries) {
            offer.emplace_back(std::move(entry.type), std::move(entry.bytes));
        }
        replace(offer);
    }

    void writeText(const std::string& text) override
    {
        if (refusesWrites) {
            return;
        }
        writtenTexts.push_back(text);
        replace({{"UTF8_STRING", text}, {"text/plain;charset=utf-8", text}});
    }

    // Another application takes the clipboard with `offer`, at `serverTime`
    // on the X server's clock when given.
    void copy(const Offer& offer, std::optional<std::uint32_t> serverTime = std::nullopt)
    {
        replace(offer);
        ownerTime = serverTime;
    }

    // The latest owner's time on the X server's clock.
    std::optional<std::uint32_t> ownerTime;

    std::optional<Platform::PasteboardSnapshot> contents;
    // As when the X server keeps the previous owner (a newer ownership came
    // first): our writes change nothing, the change count included.
    bool refusesWrites = false;
    // Everything written through write() and writeText(), in order.
    std::vector<std::vector<Platform::PasteboardEntry>> writes;
    std::vector<std::string> writtenTexts;
    // What the last readSnapshot() was asked to keep to.
    std::optional<Platform::PasteboardReadLimits> lastReadLimits;

private:
    void replace(const Offer& offer)
    {
        ++count_;
        contents = snapshotOf(offer, count_);
    }

    long count_ = 0;
};

class FakeFrontmostApplication : public Platform::FrontmostApplication {
public:
    std::optional<Platform::ApplicationInfo> current() const override { return application; }

    std::optional<Platform::ApplicationInfo> application;
};

// The clipboard panel's store over the test home's preferences and drop
// shelf cache, with the clipboard in memory.
struct PanelStoreInHome {
    explicit PanelStoreInHome(const TestSupport::TestHome& home)
        : preferences(std::make_unique<Platform::Preferences>(home.configHome() / "quorvelai" / "quorvelai.conf")),
          dropCache(home.cacheHome() / "quorvelai"),
          store(*preferences, pasteboard, dropCache)
    {
    }

    std::unique_ptr<Platform::Preferences> preferences;
    FakePasteboard pasteboard;
    ClipboardDropCacheService dropCache;
    ClipboardPanelStore store;
};

}  // namespace ClipboardTest
