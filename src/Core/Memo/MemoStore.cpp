/*
 * Keeps the memo notes, one editor document per tab, together with the tab order and the
 * selection, in a single JSON file under the application support folder. The constructor loads the
 * file. A file that exists but cannot be decoded, or that holds a note that is not a "doc", is
 * flagged to be set aside before a write replaces it. Edits update documentsByTabID_ and the set
 * of tabs holding visible text, then save either at once or through a timer that restarts on each
 * change. Only tabs in the normalized order are written, and every stored document passes
 * sanitizedDocument.
 */
#include "Core/Memo/MemoStore.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "Platform/AtomicFile.h"
#include "Platform/JsonReader.h"

namespace {

using nlohmann::json;

// A "tabs" member name reads as an id when it is an optional sign followed by
// ASCII digits (leading zeros allowed) and fits in 64 signed bits.
std::optional<std::int64_t> idFromMemberName(std::string_view name)
{
    bool negative = false;
    // One leading sign is accepted: "+7" reads as 7 and "-0012" as -12.
    if (!name.empty() && (name.front() == '+' || name.front() == '-')) {
        negative = name.front() == '-';
        name.remove_prefix(1);
    }
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // The minus is put back for from_chars, which parses '-' but not '+'.
    std::string digits = negative ? "-" : "";
    digits.append(name);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A value beyond the 64-bit range fails, so "9223372036854775808" is no id and its entry is
    // skipped.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// Trims white space and line breaks, including the multi-byte ones a
// Japanese keyboard types (U+3000) and the separators U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F.
bool hasNonBlankText(const std::string& text)
{
    std::size_t index = 0;
    while (index < text.size()) {
        const auto byte = static_cast<unsigned char>(text[index]);
        // An ASCII byte is blank only when isspace says so; any other ASCII byte is text.
        if (byte < 0x80) {
            if (std::isspace(byte) == 0) {
                return true;
            }
            ++index;
            continue;
        }
        // Decode one UTF-8 sequence (the JSON parser has validated it).
        std::uint32_t codePoint = 0;
        std::size_t length = 1;
        // For example U+3000 is E3 80 80: the lead byte gives 0x3, and each continuation byte adds
        // six zero bits, giving 0x3000.
        if ((byte & 0xE0) == 0xC0) {
            codePoint = byte & 0x1F;
            length = 2;
        } else if ((byte & 0xF0) == 0xE0) {
            codePoint = byte & 0x0F;
            length = 3;
        } else if ((byte & 0xF8) == 0xF0) {
            codePoint = byte & 0x07;
            length = 4;
        } else {
            // A byte that starts no sequence counts as text.
            return true;
        }
        // A sequence cut short by the end of the string is decoded from the bytes that are there.
        for (std::size_t k = 1; k < length && index + k < text.size(); ++k) {
            codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[index + k]) & 0x3F);
        }
        // Only these code points and ASCII white space count as blank; any other decoded character
        // makes the text non-blank.
        const bool space = codePoint == 0x85 || codePoint == 0xA0 || codePoint == 0x1680 ||
                           (codePoint >= 0x2000 && codePoint <= 0x200A) || codePoint == 0x2028 || codePoint == 0x2029 ||
                           codePoint == 0x202F || codePoint == 0x205F || codePoint == 0x3000;
        if (!space) {
            return true;
        }
        index += length;
    }
    return false;
}

// The decoded file before normalizing; tabs holds the raw "blocks" value of each member whose name
// reads as an id.
struct StorageDocument {
    std::int64_t selectedTabID = 0;
    std::vector<MemoTab> tabOrder;
    std::map<std::int64_t, json> tabs;
};

// The whole file or nothing: no JSON (or JSON nested or sized beyond the
// reader's bounds), a member missing or of the wrong type, or a tab entry
// without "blocks" discards it.
std::optional<StorageDocument> decodeStorageDocument(const std::string& bytes)
{
    const auto parsed = Platform::readJson(bytes);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    const json& root = *parsed;
    const auto selected = root.find("selectedTabID");
    const auto order = root.find("tabOrder");
    const auto tabs = root.find("tabs");
    if (selected == root.end() || order == root.end() || tabs == root.end() || !order->is_array() ||
        !tabs->is_object()) {
        return std::nullopt;
    }
    StorageDocument document;
    // The selected id and every order entry must read through MemoTab::fromJsonNumber, or the
    // whole file is dropped.
    const auto selectedTab = MemoTab::fromJsonNumber(*selected);
    if (!selectedTab) {
        return std::nullopt;
    }
    document.selectedTabID = selectedTab->id;
    for (const json& entry : *order) {
        const auto tab = MemoTab::fromJsonNumber(entry);
        if (!tab) {
            return std::nullopt;
        }
        document.tabOrder.push_back(*tab);
    }
    for (const auto& [name, entry] : tabs->items()) {
        if (!entry.is_object() || !entry.contains("blocks")) {
            return std::nullopt;
        }
        // A member whose name is no id is skipped without dropping the file; two names with the
        // same id, such as "7" and "07", leave the one iterated later.
        if (const auto id = idFromMemberName(name)) {
            document.tabs[*id] = entry.at("blocks");
        }
    }
    return document;
}

}  // namespace

const json& MemoStore::defaultDocument()
{
    // A "doc" with one empty paragraph, used for any tab without a stored note.
    static const json document = {{"type", "doc"}, {"content", json::array({json{{"type", "paragraph"}}})}};
    return document;
}

const std::string& MemoStore::defaultDocumentJSONString()
{
    static const std::string text = [] {
        try {
            return defaultDocument().dump();
        } catch (const json::exception&) {
            // Used only if the dump throws; it spells out the same document.
            return std::string(R"({"type":"doc","content":[{"type":"paragraph"}]})");
        }
    }();
    return text;
}

MemoStore::MemoStore(const Platform::AppPaths& paths, Platform::Clock& clock)
    : clock_(clock), storageFile_(paths.applicationSupportDirectory() / folderName / fileName)
{
    Platform::AtomicFile::removeStaleTemporaries(storageFile_);
    load();
}

MemoStore& MemoStore::shared()
{
    static MemoStore store(Platform::AppPaths::shared(), Platform::Clock::system());
    return store;
}

void MemoStore::load()
{
    std::optional<StorageDocument> document;
    // A failed read and a failed decode both leave document empty.
    const auto bytes = Platform::AtomicFile::read(storageFile_, Platform::AtomicFile::Links::notFollowed, maxFileBytes);
    if (bytes) {
        document = decodeStorageDocument(*bytes);
    }
    std::error_code error;
    // symlink_status counts a link or any other existing path as present; only a truly missing
    // file starts from the defaults without being set aside.
    if (!document &&
        std::filesystem::symlink_status(storageFile_, error).type() != std::filesystem::file_type::not_found) {
        needsSetAside_ = true;
    }
    if (!document) {
        document = StorageDocument{};
        document->selectedTabID = 0;
        // selectedTabID 0 holds only if some fixed tab has id 0; otherwise normalizeLoadedState
        // selects the first tab.
        document->tabOrder.assign(MemoTab::fixedTabs().begin(), MemoTab::fixedTabs().end());
        for (const MemoTab& tab : MemoTab::fixedTabs()) {
            document->tabs[tab.id] = defaultDocument();
        }
    }
    tabs_ = document->tabOrder;
    selectedTab_ = MemoTab{document->selectedTabID};
    for (auto& [id, blocks] : document->tabs) {
        // A note of a shape the editor does not know is shown empty: the file
        // that holds it goes aside before the first write drops it.
        if (!isDocument(blocks)) {
            needsSetAside_ = true;
        }
        // Ids from the file that name no tab in the order get documents too, but makeDocument
        // writes only tabs in tabs_.
        documentsByTabID_[id] = sanitizedDocument(blocks);
    }
    textTabIDs_.clear();
    // Runs after the documents are in, so ensureBlocksExistForTabs fills only the tabs the file
    // lacked.
    normalizeLoadedState();
    refreshTextTabIDs();
}

std::vector<MemoTab> MemoStore::normalizedTabs(const std::vector<MemoTab>& tabs)
{
    std::vector<MemoTab> result;
    for (const MemoTab& tab : tabs) {
        // Keeps the first occurrence of each fixed tab in the given order and drops other or
        // repeated tabs; missing fixed tabs follow in fixed order: [B, X, B] with fixed [A, B, C]
        // gives [B, A, C].
        if (MemoTab::isFixedID(tab.id) && std::find(result.begin(), result.end(), tab) == result.end()) {
            result.push_back(tab);
        }
    }
    for (const MemoTab& tab : MemoTab::fixedTabs()) {
        if (std::find(result.begin(), result.end(), tab) == result.end()) {
            result.push_back(tab);
        }
    }
    return result;
}

void MemoStore::normalizeLoadedState()
{
    tabs_ = normalizedTabs(tabs_);
    if (std::find(tabs_.begin(), tabs_.end(), selectedTab_) == tabs_.end()) {
        // A selection that is not in the order falls back to its first tab.
        selectedTab_ = tabs_.front();
    }
    ensureBlocksExistForTabs();
}

void MemoStore::ensureBlocksExistForTabs()
{
    for (const MemoTab& tab : tabs_) {
        // try_emplace leaves an existing document alone.
        documentsByTabID_.try_emplace(tab.id, defaultDocument());
    }
}

bool MemoStore::isDocument(const json& value)
{
    if (!value.is_object()) {
        return false;
    }
    const auto type = value.find("type");
    return type != value.end() && type->is_string() && type->get_ref<const std::string&>() == "doc";
}

json MemoStore::sanitizedDocument(const json& document)
{
    return isDocument(document) ? document : defaultDocument();
}

bool MemoStore::documentContainsText(const json& value)
{
    // Looks at strings, "text" members and "content" trees only, so
    // {"type":"doc","content":[{"type":"paragraph"}]} holds no text.
    if (value.is_string()) {
        return hasNonBlankText(value.get_ref<const std::string&>());
    }
    if (value.is_object()) {
        const auto text = value.find("text");
        if (text != value.end() && text->is_string() && hasNonBlankText(text->get_ref<const std::string&>())) {
            return true;
        }
        const auto content = value.find("content");
        return content != value.end() && documentContainsText(*content);
    }
    if (value.is_array()) {
        return std::any_of(value.begin(), value.end(),
                           [](const json& element) { return documentContainsText(element); });
    }
    return false;
}

void MemoStore::refreshTextTabIDs()
{
    std::set<std::int64_t> ids;
    for (const auto& [id, document] : documentsByTabID_) {
        if (documentContainsText(document)) {
            ids.insert(id);
        }
    }
    // The signal fires only when the set actually changes.
    if (ids != textTabIDs_) {
        textTabIDs_ = std::move(ids);
        signalTextTabIDsChanged_.emit();
    }
}

void MemoStore::updateTextState(MemoTab tab, const json& document)
{
    // Updates one tab's membership instead of rescanning every document.
    auto ids = textTabIDs_;
    if (documentContainsText(document)) {
        ids.insert(tab.id);
    } else {
        ids.erase(tab.id);
    }
    if (ids != textTabIDs_) {
        textTabIDs_ = std::move(ids);
        signalTextTabIDsChanged_.emit();
    }
}

void MemoStore::selectTab(MemoTab tab)
{
    if (tab == selectedTab_) {
        return;
    }
    selectedTab_ = tab;
    scheduleSave();
    signalSelectedTabChanged_.emit();
}

void MemoStore::updateTabOrder(const std::vector<MemoTab>& tabs)
{
    // An identical order returns early. Any other order is normalized and a save is scheduled even
    // if normalizing gives back the current order, but the signal fires only on a real change.
    if (tabs == tabs_) {
        return;
    }
    auto normalized = normalizedTabs(tabs);
    const bool changed = normalized != tabs_;
    tabs_ = std::move(normalized);
    ensureBlocksExistForTabs();
    scheduleSave();
    if (changed) {
        signalTabsChanged_.emit();
    }
}

std::string MemoStore::blocksJSONString(MemoTab tab) const
{
    const auto found = documentsByTabID_.find(tab.id);
    // A tab with no document is answered with the empty default document.
    const json document = sanitizedDocument(found != documentsByTabID_.end() ? found->second : defaultDocument());
    try {
        return document.dump();
    } catch (const json::exception&) {
        return defaultDocumentJSONString();
    }
}

void MemoStore::updateBlocks(std::string_view text, MemoTab tab, bool saveImmediately)
{
    // Text that is not JSON changes nothing and schedules no save.
    const auto value = Platform::readJson(text);
    if (!value) {
        return;
    }
    json document = sanitizedDocument(*value);
    // A changed document clears the tab's unreadable mark; identical content keeps it.
    if (const auto stored = documentsByTabID_.find(tab.id);
        stored == documentsByTabID_.end() || stored->second != document) {
        unreadableTabIDs_.erase(tab.id);
    }
    updateTextState(tab, document);
    documentsByTabID_[tab.id] = std::move(document);
    if (saveImmediately) {
        saveNow();
    } else {
        scheduleSave();
    }
}

void MemoStore::keepUnreadableDocumentAside(MemoTab tab)
{
    // Only a tab that has a document is marked, and only its first marking flags a set-aside.
    if (documentsByTabID_.contains(tab.id) && unreadableTabIDs_.insert(tab.id).second) {
        needsSetAside_ = true;
    }
}

void MemoStore::scheduleSave()
{
    // Every change restarts the quiet period, up to the longest wait of the
    // first change that is not on disk yet.
    const auto now = clock_.now();
    if (!saveTimer_.isPending()) {
        // No pending timer means this is the first change not yet on disk.
        firstUnsavedChange_ = now;
    }
    // A change at time t, with the first unsaved change at t0, writes at min(t + saveDelay, t0 +
    // maxSaveWait), so steady typing still saves by t0 + maxSaveWait.
    const auto due = std::min(now + saveDelay, firstUnsavedChange_ + maxSaveWait);
    // The max with zero keeps a due time already past from giving a negative delay.
    saveTimer_ = clock_.schedule(std::max(due - now, Platform::Clock::Duration::zero()), [this] { writeToDisk(); });
}

void MemoStore::saveNow()
{
    // Cancelled first so a pending timer does not write a second time.
    saveTimer_.cancel();
    writeToDisk();
}

json MemoStore::makeDocument()
{
    ensureBlocksExistForTabs();
    json tabs = json::object();
    json order = json::array();
    for (const MemoTab& tab : tabs_) {
        const auto found = documentsByTabID_.find(tab.id);
        // Keys are the decimal tab ids, matching what idFromMemberName reads back.
        tabs[std::to_string(tab.id)] =
            json{{"blocks", sanitizedDocument(found != documentsByTabID_.end() ? found->second : defaultDocument())}};
        order.push_back(tab.id);
    }
    return json{{"selectedTabID", selectedTab_.id}, {"tabOrder", std::move(order)}, {"tabs", std::move(tabs)}};
}

void MemoStore::writeToDisk()
{
    // If the folder cannot be made, nothing is written and needsSetAside_ stays as it was.
    if (!Platform::AppPaths::ensureDirectory(storageFile_.parent_path())) {
        return;
    }
    if (needsSetAside_) {
        // Never replace a file that could not be read before a copy of it is safe.
        std::error_code error;
        Platform::AtomicFile::setAsideDamaged(storageFile_);
        // A path still present after the set-aside means the old file was not moved away; this
        // save is skipped and the set-aside is tried again on the next one.
        if (std::filesystem::symlink_status(storageFile_, error).type() != std::filesystem::file_type::not_found) {
            return;
        }
        needsSetAside_ = false;
    }
    std::string bytes;
    try {
        // nlohmann's objects keep their keys sorted, at every level.
        bytes = makeDocument().dump(2);
    } catch (const json::exception&) {
        // A dump that throws, such as on invalid UTF-8 in a string, writes nothing.
        return;
    }
    // The file ends with a newline after the two-space indented JSON.
    bytes.push_back('\n');
    (void)Platform::AtomicFile::write(storageFile_, bytes, Platform::AtomicFile::Access::privateToUser);
}
