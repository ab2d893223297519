#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <sigc++/sigc++.h>

#include "Core/Memo/MemoTab.h"
#include "Platform/AppPaths.h"
#include "Platform/Clock.h"
#include "Platform/JsonReader.h"

// The memo editor's background: opaque sRGB grey 25/255 on every channel.
namespace MemoEditorColors {
inline constexpr double red = 25.0 / 255.0;
inline constexpr double green = 25.0 / 255.0;
inline constexpr double blue = 25.0 / 255.0;
inline constexpr const char* css = "#191919";
}  // namespace MemoEditorColors

// The memo pad's model: the order of the eight tabs, the selected tab, one
// block-editor document per tab (opaque JSON whose top is an object with
// "type": "doc") and the tabs whose document holds visible text.
//
// Everything lives in one file, <application support>/quorvelai/memo-tabs.json,
// read once when the store is made and written whole, pretty-printed with
// sorted keys, 0.5 s after the last change (but never later than 1 s after
// the first change not yet written, so steady typing reaches the disk too)
// or at once through saveNow(). A file that cannot be used, or one holding a
// note that cannot be shown as it is, is set aside
// (memo-tabs.json.corrupt-<time>) before the first write replaces it. Every
// failure is silent: the state stays in memory and the next change tries
// again.
//
// Main thread only.
class MemoStore : public sigc::trackable {
public:
    static constexpr const char* folderName = "quorvelai";
    static constexpr const char* fileName = "memo-tabs.json";
    // A file larger than the JSON reader takes (Platform::JsonLimits) is not
    // read: it is damaged, and goes aside before the first write.
    static constexpr std::uintmax_t maxFileBytes = Platform::JsonLimits{}.maxBytes;
    static constexpr std::chrono::milliseconds saveDelay{500};
    // The longest a change waits for its write while later changes keep
    // restarting the quiet period.
    static constexpr std::chrono::milliseconds maxSaveWait{1000};

    // {"type":"doc","content":[{"type":"paragraph"}]}
    static const nlohmann::json& defaultDocument();
    static const std::string& defaultDocumentJSONString();

    // Loads <paths' application support>/quorvelai/memo-tabs.json. Nothing is
    // written until the first change.
    MemoStore(const Platform::AppPaths& paths, Platform::Clock& clock);
    static MemoStore& shared();
    MemoStore(const MemoStore&) = delete;
    MemoStore& operator=(const MemoStore&) = delete;

    const std::vector<MemoTab>& tabs() const { return tabs_; }
    MemoTab selectedTab() const { return selectedTab_; }
    const std::set<std::int64_t>& textTabIDs() const { return textTabIDs_; }
    const std::filesystem::path& storageFile() const { return storageFile_; }

    // Selects `tab` and schedules a save, unless it is already selected.
    void selectTab(MemoTab tab);
    // Sets the display order (normalised to hold each fixed tab once) and
    // schedules a save, unless it equals the current one. The selection stays.
    void updateTabOrder(const std::vector<MemoTab>& tabs);

    // The tab's document as compact JSON text (the default document when the
    // tab has none).
    std::string blocksJSONString(MemoTab tab) const;
    // Stores a document the editor page sent: JSON text that does not parse
    // changes nothing; any other value than an object with "type": "doc" is
    // stored as the default document. Saves at once or after the debounce.
    void updateBlocks(std::string_view json, MemoTab tab, bool saveImmediately);

    // The editor cannot show the tab's document as it is and will replace it
    // with what it shows at the tab's first edit: the memo file, which holds
    // the document as it is, is set aside before the next write (once per
    // document).
    void keepUnreadableDocumentAside(MemoTab tab);

    // Drops the pending save and writes the file now.
    void saveNow();
    bool hasPendingSave() const { return saveTimer_.isPending(); }

    // The rules the store applies, for the views and tests.
    static std::vector<MemoTab> normalizedTabs(const std::vector<MemoTab>& tabs);
    static nlohmann::json sanitizedDocument(const nlohmann::json& document);
    static bool isDocument(const nlohmann::json& value);
    static bool documentContainsText(const nlohmann::json& value);

    sigc::signal<void()>& signalTabsChanged() { return signalTabsChanged_; }
    sigc::signal<void()>& signalSelectedTabChanged() { return signalSelectedTabChanged_; }
    sigc::signal<void()>& signalTextTabIDsChanged() { return signalTextTabIDsChanged_; }

private:
    void load();
    void normalizeLoadedState();
    void ensureBlocksExistForTabs();
    void refreshTextTabIDs();
    void updateTextState(MemoTab tab, const nlohmann::json& document);
    void scheduleSave();
    void writeToDisk();
    nlohmann::json makeDocument();

    Platform::Clock& clock_;
    std::filesystem::path storageFile_;
    std::vector<MemoTab> tabs_;
    MemoTab selectedTab_;
    std::set<std::int64_t> textTabIDs_;
    std::map<std::int64_t, nlohmann::json> documentsByTabID_;
    Platform::ClockTimer saveTimer_;
    // When the oldest change that the pending save holds was made.
    Platform::Clock::TimePoint firstUnsavedChange_;
    // The file was there but could not be used: it goes aside before the
    // first write.
    bool needsSetAside_ = false;
    // Tabs whose document the editor reported it cannot show, and that is
    // already kept aside (or is about to be).
    std::set<std::int64_t> unreadableTabIDs_;
    sigc::signal<void()> signalTabsChanged_;
    sigc::signal<void()> signalSelectedTabChanged_;
    sigc::signal<void()> signalTextTabIDsChanged_;
};
