/*
 * Reads and writes the clipboard history index and checks payload file names. encode() builds one
 * ordered JSON object per item with a fixed key order. decode() parses within a size limit and
 * walks every item through helpers that throw Unreadable on a missing, null or mistyped field, so
 * one bad entry rejects the whole list. Dates pass through formatDate and parseDate as
 * whole-second UTC text, and binary fields pass as Base64. A payload whose file name fails
 * isValidFileName is dropped during decode instead of rejecting its item.
 */
#include "Core/Clipboard/ClipboardHistoryItem.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include "Core/Support/EnumTable.h"
#include "Core/Support/Text.h"
#include "Core/Support/UnixTime.h"
#include "Platform/JsonReader.h"

bool ClipboardHistoryPayload::isValidFileName(std::string_view name)
{
    constexpr std::string_view prefix = "payload-";
    constexpr std::string_view suffix = ".bin";
    // The name must be longer than the prefix and suffix together, so "payload-.bin" with no
    // digits is refused, while "payload-3.bin" passes.
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
        return false;
    }
    const auto digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Only ASCII digits may sit between prefix and suffix, so no separator or dot can appear
    // there. Leading zeros, as in "payload-007.bin", are accepted.
    return std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

std::string ClipboardHistoryPayload::fileNameForIndex(std::size_t index)
{
    // Produces names that isValidFileName accepts: index 4 gives "payload-4.bin".
    return "payload-" + std::to_string(index) + ".bin";
}

namespace ClipboardHistoryIndex {

namespace {

using OrderedJson = nlohmann::ordered_json;

// The history store writes at most 50 items whose preview texts are whole
// copies of up to 10 MiB: any index it wrote fits, escapes included.
constexpr Platform::JsonLimits indexLimits{.maxBytes = maxEncodedBytes};

// The payload's "representation" as the index stores it.
constexpr auto representations = enumTable<EnumRawRow<ClipboardHistoryPayload::Representation>>({
    {ClipboardHistoryPayload::Representation::data, "data"},
    {ClipboardHistoryPayload::Representation::string, "string"},
});

// A decoding failure anywhere makes the whole index unreadable.
struct Unreadable {};

const nlohmann::json& required(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    // A present key holding null is treated as missing, so a required field cannot be nulled out.
    if (found == object.end() || found->is_null()) {
        throw Unreadable{};
    }
    return *found;
}

std::string requiredString(const nlohmann::json& object, const char* key)
{
    const auto& value = required(object, key);
    if (!value.is_string()) {
        throw Unreadable{};
    }
    return value.get<std::string>();
}

// An absent or null key gives nothing. Any present value that is not a string rejects the index
// rather than being ignored.
std::optional<std::string> optionalString(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    if (!found->is_string()) {
        throw Unreadable{};
    }
    return found->get<std::string>();
}

std::optional<std::string> optionalBytes(const nlohmann::json& object, const char* key)
{
    const auto text = optionalString(object, key);
    if (!text) {
        return std::nullopt;
    }
    // Invalid Base64 rejects the whole index instead of dropping just this field.
    auto bytes = Text::base64Decoded(*text);
    if (!bytes) {
        throw Unreadable{};
    }
    return bytes;
}

ClipboardHistoryPayload decodePayload(const nlohmann::json& object)
{
    if (!object.is_object()) {
        throw Unreadable{};
    }
    ClipboardHistoryPayload payload;
    payload.pasteboardType = requiredString(object, "pasteboardType");
    payload.fileName = requiredString(object, "fileName");
    const auto& byteCount = required(object, "byteCount");
    // Only JSON integers pass; a value written as 12.0 or "12" rejects the index.
    if (!byteCount.is_number_integer()) {
        throw Unreadable{};
    }
    payload.byteCount = byteCount.get<std::int64_t>();
    // The text must be one of the representation table's raw values, "data" or "string"; anything
    // else rejects the index.
    const auto representation = representations.fromRawValue(requiredString(object, "representation"));
    if (!representation) {
        throw Unreadable{};
    }
    payload.representation = *representation;
    return payload;
}

ClipboardHistoryItem decodeItem(const nlohmann::json& object)
{
    if (!object.is_object()) {
        throw Unreadable{};
    }
    ClipboardHistoryItem item;
    // The id goes through canonicalUUID, so the stored id is its canonical form rather than the
    // text as written. An id it refuses rejects the index.
    const auto id = Text::canonicalUUID(requiredString(object, "id"));
    const auto createdAt = parseDate(requiredString(object, "createdAt"));
    if (!id || !createdAt) {
        throw Unreadable{};
    }
    item.id = *id;
    item.createdAt = *createdAt;
    item.sourceAppName = requiredString(object, "sourceAppName");
    item.sourceBundleID = requiredString(object, "sourceBundleID");
    item.sourceIconPNGData = optionalBytes(object, "sourceIconPNGData");
    item.previewText = optionalString(object, "previewText");
    item.previewImagePNGData = optionalBytes(object, "previewImagePNGData");
    item.sourceURL = optionalString(object, "sourceURL");
    item.urlTitle = optionalString(object, "urlTitle");
    const auto& payloads = required(object, "payloads");
    if (!payloads.is_array()) {
        throw Unreadable{};
    }
    for (const auto& entry : payloads) {
        auto payload = decodePayload(entry);
        // A bad file name only drops this payload, while every other payload error has already
        // thrown inside decodePayload.
        if (ClipboardHistoryPayload::isValidFileName(payload.fileName)) {
            item.payloads.push_back(std::move(payload));
        }
    }
    return item;
}

}  // namespace

std::string formatDate(std::chrono::system_clock::time_point date)
{
    // Sub-second parts are floored away, so 09:30:00.9 is written as 09:30:00, and a round trip
    // can move a date back by under a second.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(date);
    GDateTime* time = g_date_time_new_from_unix_utc(seconds.time_since_epoch().count());
    gchar* text = g_date_time_format(time, "%Y-%m-%dT%H:%M:%SZ");
    std::string result(text);
    g_free(text);
    g_date_time_unref(time);
    return result;
}

std::optional<std::chrono::system_clock::time_point> parseDate(std::string_view text)
{
    // Whole seconds and a zone designator: "2025-03-01T09:30:00Z" or
    // "2025-03-01T18:30:00+09:00". Fractional seconds are another form.
    const bool zulu = text.size() == 20 && text.back() == 'Z';
    // The offset form is 25 characters long, with a sign at position 19 and a colon at 22, as in
    // "+09:00".
    const bool offset = text.size() == 25 && (text[19] == '+' || text[19] == '-') && text[22] == ':';
    // Short-circuiting on the length test means positions 4 to 16 are read only when the text is
    // 20 or 25 characters long. Any other length or layout is refused before GLib parses it.
    if (!(zulu || offset) || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    // Every date and time position outside the separators must be an ASCII digit. The offset's
    // digits at 20, 21, 23 and 24 are left to GLib.
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
        if (!g_ascii_isdigit(text[i])) {
            return std::nullopt;
        }
    }
    const std::string candidate(text);
    // GLib parses the checked text and returns null for text it cannot read, which gives nothing
    // here.
    GDateTime* time = g_date_time_new_from_iso8601(candidate.c_str(), nullptr);
    if (time == nullptr) {
        return std::nullopt;
    }
    // The offset is applied at this step, so "2025-03-01T18:30:00+09:00" and
    // "2025-03-01T09:30:00Z" give the same Unix seconds.
    const gint64 unix = g_date_time_to_unix(time);
    g_date_time_unref(time);
    // A year the clock cannot hold (9999) is no date of a copy.
    return UnixTime::fromSeconds(unix);
}

std::string encode(const std::vector<ClipboardHistoryItem>& items)
{
    OrderedJson array = OrderedJson::array();
    for (const auto& item : items) {
        OrderedJson object;
        // Keys go out in insertion order because the JSON type is ordered. Absent optional fields
        // are never written, and decode reads a missing key as absent.
        object["id"] = item.id;
        object["createdAt"] = formatDate(item.createdAt);
        object["sourceAppName"] = item.sourceAppName;
        object["sourceBundleID"] = item.sourceBundleID;
        if (item.sourceIconPNGData) {
            object["sourceIconPNGData"] = Text::base64Encoded(*item.sourceIconPNGData);
        }
        if (item.previewText) {
            object["previewText"] = *item.previewText;
        }
        if (item.previewImagePNGData) {
            object["previewImagePNGData"] = Text::base64Encoded(*item.previewImagePNGData);
        }
        if (item.sourceURL) {
            object["sourceURL"] = *item.sourceURL;
        }
        if (item.urlTitle) {
            object["urlTitle"] = *item.urlTitle;
        }
        OrderedJson payloads = OrderedJson::array();
        for (const auto& payload : item.payloads) {
            OrderedJson entry;
            entry["pasteboardType"] = payload.pasteboardType;
            entry["fileName"] = payload.fileName;
            entry["byteCount"] = payload.byteCount;
            entry["representation"] = std::string(representations.rawValue(payload.representation));
            payloads.push_back(std::move(entry));
        }
        object["payloads"] = std::move(payloads);
        array.push_back(std::move(object));
    }
    // Texts copied from anywhere may hold invalid UTF-8: replaced, never thrown.
    return Text::withEscapedSlashes(array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<std::vector<ClipboardHistoryItem>> decode(std::string_view json)
{
    // Nothing from readJson becomes a discarded value, so a failed read takes the same path as a
    // top level that is not an array.
    const auto document = Platform::readJson(json, indexLimits).value_or(nlohmann::json::value_t::discarded);
    if (document.is_discarded() || !document.is_array()) {
        return std::nullopt;
    }
    // Items are built into a local vector that is returned only after every entry decodes, so a
    // throw never yields a partial list.
    try {
        std::vector<ClipboardHistoryItem> items;
        for (const auto& entry : document) {
            items.push_back(decodeItem(entry));
        }
        return items;
    } catch (const Unreadable&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace ClipboardHistoryIndex
