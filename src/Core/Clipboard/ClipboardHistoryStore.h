#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "Core/Clipboard/ClipboardHistoryItem.h"
#include "Platform/FrontmostApplication.h"
#include "Platform/Pasteboard.h"

// Records copies made on the clipboard as history items, keeps the newest 50
// in memory and on disk ("ClipboardHistory": index.json and one folder per
// item with one file per clipboard representation), and writes a chosen item
// back onto the clipboard with every representation it had.
class ClipboardHistoryStore : public sigc::trackable {
public:
    static constexpr std::size_t maxHistoryCount = 50;
    static constexpr std::int64_t maxPayloadBytes = 10'485'760;
    // The most types stored of one copy: the owner's first ones, in its
    // order. Programs offer a few dozen; an owner listing thousands would
    // otherwise have every one read and written.
    static constexpr std::size_t maxStoredTypes = 256;
    static constexpr int previewImageSize = 96;
    // The most of a copy's image-like representations tried for its
    // preview, in the order they are tried: a copied picture decodes from
    // its first one or two, while an owner may offer hundreds.
    static constexpr std::size_t maxPreviewCandidates = 4;
    // The pixels a preview's decode may hold whole (64 MiB of RGBA), for the
    // formats that cannot shrink while they decode: a photograph copied as
    // WebP or HEIC gets its preview, a 100-megapixel picture of a few bytes
    // is refused from its header.
    static constexpr std::int64_t previewDecodePixelBudget = 4096 * 4096;
    static constexpr int sourceIconSize = 48;

    ClipboardHistoryStore(Platform::Pasteboard& pasteboard, Platform::FrontmostApplication& frontmostApplication,
                          std::filesystem::path historyRoot);
    ~ClipboardHistoryStore();
    static ClipboardHistoryStore& shared();

    const std::vector<ClipboardHistoryItem>& historyItems() const { return historyItems_; }
    sigc::signal<void()>& signalHistoryItemsChanged() { return signalHistoryItemsChanged_; }
    const std::filesystem::path& historyRoot() const { return historyRoot_; }

    // Records the clipboard as it is now, unless `changeCount` came from our
    // own restore. The clipboard is read without blocking; the item is added
    // when every representation has arrived and is on disk.
    void captureCurrentPasteboard(long changeCount);
    // One item from what the clipboard held: its representations are written
    // off the main thread, then the item is inserted at the head (captures
    // are listed in the order they were made). Copies marked secret are never
    // recorded.
    void capture(Platform::PasteboardSnapshot snapshot, const std::optional<Platform::ApplicationInfo>& source);

    // Puts every readable representation of the item back on the clipboard.
    // False, with the clipboard left alone, when none could be read or the
    // clipboard did not take them.
    bool restoreHistoryItemToPasteboard(const ClipboardHistoryItem& item);
    void deleteHistoryItem(const std::string& id);
    void clearHistory();
    std::optional<std::string> payloadData(const ClipboardHistoryItem& item,
                                           const ClipboardHistoryPayload& payload) const;
    // Previews of recorded pictures still being made off the main thread
    // (or waiting to be given up there, once a newer copy has stopped them).
    int pendingPreviewCount() const { return pendingPreviewCount_; }
    // Captures whose representations are still being written.
    int pendingCaptureCount() const { return static_cast<int>(pendingCaptures_.size()); }

private:
    std::filesystem::path indexPath() const { return historyRoot_ / "index.json"; }
    std::filesystem::path payloadDirectory(const std::string& id) const;
    void loadHistoryIndex();
    void removeUnlistedItemFolders();
    void ensureHistoryDirectoryExists() const;
    void removeStaleTemporaryFiles() const;
    struct PendingCapture;
    void finishCapture(const std::shared_ptr<PendingCapture>& capture, std::vector<ClipboardHistoryPayload> payloads);
    void insertFinishedCaptures();
    void insert(ClipboardHistoryItem item);
    void renderPreviewInBackground(const std::string& id, std::shared_ptr<const Platform::PasteboardSnapshot> snapshot);
    void attachPreview(const std::string& id, std::optional<std::string> png);
    void trimHistoryIfNeeded();
    void persistHistoryIndex();
    void deletePayloadDirectory(const std::string& id);
    void publish();

    Platform::Pasteboard& pasteboard_;
    Platform::FrontmostApplication& frontmostApplication_;
    std::filesystem::path historyRoot_;
    std::vector<ClipboardHistoryItem> historyItems_;
    std::set<long> suppressedChangeCounts_;
    // Items replaced by a newer copy of their text or trimmed off the end,
    // whose folders go once an index without them is on disk.
    std::set<std::string> foldersToRemove_;
    int pendingPreviewCount_ = 0;
    // Stops the newest copy's preview work; a newer copy requests it.
    std::stop_source previewStop_;
    std::deque<std::shared_ptr<PendingCapture>> pendingCaptures_;
    sigc::signal<void()> signalHistoryItemsChanged_;
};
