/*
 * Checks the JSON index codec of the clipboard history. encode writes a list of items as compact
 * JSON with keys in a fixed order. decode reads such text back into items, or gives nothing when
 * it cannot. parseDate and formatDate turn creation times to and from whole-second UTC text. Two
 * builders make one item with every optional field set and one with only the required fields; the
 * tests round-trip them, damage one field at a time to show that any bad entry fails the whole
 * decode, and probe the range of dates the clock can hold, while payload entries with an odd file
 * name are dropped on their own instead.
 */
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ClipboardTestDoubles.h"
#include "Core/Clipboard/ClipboardHistoryItem.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Representation = ClipboardHistoryPayload::Representation;

// 2025-03-01T09:30:00Z
const std::chrono::system_clock::time_point march1st{std::chrono::seconds(1'740'821'400)};

// Sets every optional field with bytes that Base64 and JSON escaping must handle: a slash and
// quotes in the text, and zero and high bytes in the image. The payload file names skip a
// position, as the store writes them when an offered type is not kept.
ClipboardHistoryItem fullItem()
{
    ClipboardHistoryItem item;
    item.id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    item.createdAt = march1st;
    item.sourceAppName = "Firefox";
    item.sourceBundleID = "org.mozilla.firefox";
    item.sourceIconPNGData = std::string("\x89PNG\r\n\x1a\n", 8);
    item.previewText = "a/b \"q\"";
    item.previewImagePNGData = std::string("\x00\xff\xfe", 3);
    item.sourceURL = "https://example.com/x";
    item.urlTitle = "T";
    item.payloads = {{"text/plain", "payload-0.bin", 5, Representation::data},
                     {"UTF8_STRING", "payload-2.bin", 5, Representation::string}};
    return item;
}

// Only the fields the decoder requires; the optional ones stay empty, so encode leaves them out.
// The empty bundle ID is still written as a string, and the time is one hour before fullItem's.
ClipboardHistoryItem minimalItem()
{
    ClipboardHistoryItem item;
    item.id = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
    item.createdAt = march1st - 1h;
    item.sourceAppName = "Unknown";
    item.sourceBundleID = "";
    return item;
}

// The exact text pins the format: no whitespace, keys in declaration order, empty optional keys
// omitted, slashes escaped as backslash-slash, padded Base64, and an empty payload list written as
// [].
TEST(ClipboardHistoryIndexTest, WritesCompactJSONInTheFixedKeyOrder)
{
    auto first = fullItem();
    first.createdAt += 999ms;  // written in whole seconds, never rounded up

    const std::string expected =
        R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","createdAt":"2025-03-01T09:30:00Z",)"
        R"("sourceAppName":"Firefox","sourceBundleID":"org.mozilla.firefox","sourceIconPNGData":"iVBORw0KGgo=",)"
        R"("previewText":"a\/b \"q\"","previewImagePNGData":"AP\/+","sourceURL":"https:\/\/example.com\/x",)"
        R"("urlTitle":"T","payloads":[)"
        R"({"pasteboardType":"text\/plain","fileName":"payload-0.bin","byteCount":5,"representation":"data"},)"
        R"({"pasteboardType":"UTF8_STRING","fileName":"payload-2.bin","byteCount":5,"representation":"string"}]},)"
        R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","createdAt":"2025-03-01T08:30:00Z",)"
        R"("sourceAppName":"Unknown","sourceBundleID":"","payloads":[]}])";
    EXPECT_EQ(ClipboardHistoryIndex::encode({first, minimalItem()}), expected);
    // An empty list encodes to [] rather than to nothing, and decode below reads that back as an
    // empty history.
    EXPECT_EQ(ClipboardHistoryIndex::encode({}), "[]");
}

// One round trip covers the hard cases at once: non-ASCII and control characters in text, all 256
// byte values through Base64, two bytes that need double padding, and a byte count of five
// billion, which does not fit in 32 bits.
TEST(ClipboardHistoryIndexTest, ReadsBackWhatItWrites)
{
    std::string everyByte;
    for (int value = 0; value < 256; ++value) {
        everyByte += static_cast<char>(value);
    }
    auto first = fullItem();
    first.previewText = "日本語の\nテキスト / \\ \t";
    first.previewImagePNGData = everyByte;
    first.sourceIconPNGData = everyByte.substr(0, 2);  // "==" padding
    first.payloads.push_back({"application/x-large", "payload-17.bin", 5'000'000'000, Representation::data});
    const std::vector<ClipboardHistoryItem> items = {first, minimalItem()};

    EXPECT_EQ(ClipboardHistoryIndex::decode(ClipboardHistoryIndex::encode(items)), items);
    // decode returns an optional list, so an empty history is an engaged empty vector, distinct
    // from the nullopt of unreadable text.
    EXPECT_EQ(ClipboardHistoryIndex::decode("[]"), std::vector<ClipboardHistoryItem>{}) << "an empty history";
}

// Unknown keys at item and payload level are skipped, and a null optional field reads as absent.
// The lower-case id in the JSON comes back in upper case, as the expected item shows.
TEST(ClipboardHistoryIndexTest, ReadsKeysInAnyOrderIgnoringUnknownKeysAndNulls)
{
    const std::string json = R"([{"payloads":[{"representation":"string","byteCount":3,"extra":[1],)"
                             R"("fileName":"payload-1.bin","pasteboardType":"text\/plain"}],)"
                             R"("sourceBundleID":"org.example.app","sourceURL":null,"previewText":"abc",)"
                             R"("futureKey":{"a":1},"createdAt":"2025-03-01T09:30:00Z","urlTitle":null,)"
                             R"("sourceIconPNGData":null,"sourceAppName":"App",)"
                             R"("id":"0f8fad5b-d9cb-469f-a165-70867728950e"}])";
    ClipboardHistoryItem expected;
    expected.id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    expected.createdAt = march1st;
    expected.sourceAppName = "App";
    expected.sourceBundleID = "org.example.app";
    expected.previewText = "abc";
    expected.payloads = {{"text/plain", "payload-1.bin", 3, Representation::string}};

    EXPECT_EQ(ClipboardHistoryIndex::decode(json), std::vector<ClipboardHistoryItem>{expected});
}

// Builds a known-good entry from encode and first proves that two copies of it decode, so each
// damaged row below fails because of its one change alone. Required keys, value types, the UUID
// form, the exact date form and strictly padded Base64 are all checked.
TEST(ClipboardHistoryIndexTest, OneUnreadableEntryMakesTheWholeIndexUnreadable)
{
    const Json good = Json::parse(ClipboardHistoryIndex::encode({fullItem()}))[0];
    ASSERT_TRUE(ClipboardHistoryIndex::decode(Json::array({good, good}).dump()).has_value());

    struct Row {
        const char* name;
        std::function<void(Json&)> damage;
    };
    // Each helper returns a closure that changes one key in a copy of the good entry; setPayload
    // and erasePayload reach into payloads[1], fullItem's second payload.
    const auto erase = [](const char* key) { return [key](Json& item) { item.erase(key); }; };
    const auto set = [](const char* key, Json value) { return [key, value](Json& item) { item[key] = value; }; };
    const auto setPayload = [](const char* key, Json value) {
        return [key, value](Json& item) { item["payloads"][1][key] = value; };
    };
    const auto erasePayload = [](const char* key) { return [key](Json& item) { item["payloads"][1].erase(key); }; };
    // Only whole-second dates with a zone are accepted: fractions, a missing zone, a space for the
    // T, the basic format, a number, out-of-range fields and far-future years all fail.
    const std::vector<Row> rows = {
        {"no id", erase("id")},
        {"no createdAt", erase("createdAt")},
        {"no sourceAppName", erase("sourceAppName")},
        {"no sourceBundleID", erase("sourceBundleID")},
        {"no payloads", erase("payloads")},
        {"null id", set("id", nullptr)},
        {"null sourceAppName", set("sourceAppName", nullptr)},
        {"id not a UUID", set("id", "0F8FAD5B-D9CB-469F-A165")},
        {"numeric id", set("id", 5)},
        {"numeric previewText", set("previewText", 5)},
        {"numeric sourceURL", set("sourceURL", 5)},
        {"boolean urlTitle", set("urlTitle", true)},
        {"payloads an object", set("payloads", Json::object())},
        {"payload a string", [](Json& item) { item["payloads"][1] = "payload-2.bin"; }},
        {"payload without pasteboardType", erasePayload("pasteboardType")},
        {"payload without fileName", erasePayload("fileName")},
        {"payload without byteCount", erasePayload("byteCount")},
        {"payload without representation", erasePayload("representation")},
        {"byteCount as text", setPayload("byteCount", "5")},
        {"fractional byteCount", setPayload("byteCount", 5.5)},
        {"unknown representation", setPayload("representation", "text")},
        {"representation in capitals", setPayload("representation", "DATA")},
        {"date with milliseconds", set("createdAt", "2025-03-01T09:30:00.000Z")},
        {"date with a fraction", set("createdAt", "2025-03-01T09:30:00.5Z")},
        {"date without a zone", set("createdAt", "2025-03-01T09:30:00")},
        {"date with a space", set("createdAt", "2025-03-01 09:30:00Z")},
        {"date only", set("createdAt", "2025-03-01")},
        {"date as seconds", set("createdAt", 1'740'821'400)},
        {"date in the basic format", set("createdAt", "20250301T093000Z")},
        {"date in a month 13", set("createdAt", "2025-13-01T09:30:00Z")},
        {"date at 24 o'clock", set("createdAt", "2025-03-01T24:30:00Z")},
        {"date in the year 9999", set("createdAt", "9999-12-31T23:59:59Z")},
        {"date in the year 6258", set("createdAt", "6258-12-13T04:06:03Z")},
        {"Base64 without padding", set("sourceIconPNGData", "iVBORw0KGgo")},
        {"Base64 with a space", set("sourceIconPNGData", "iVBO Rw0KGgo=")},
        {"Base64 with a line break", set("previewImagePNGData", "AP/+\n")},
        {"Base64 outside the alphabet", set("previewImagePNGData", "AP-_")},
        {"Base64 with padding inside", set("previewImagePNGData", "AA==AP/+")},
        {"Base64 that is no text", set("previewImagePNGData", Json::array())},
    };
    for (const auto& row : rows) {
        // The damage goes into a copy, so good stays intact for the next row.
        Json damaged = good;
        row.damage(damaged);
        // The first entry is fine; the second one spoils the whole list.
        EXPECT_EQ(ClipboardHistoryIndex::decode(Json::array({good, damaged}).dump()), std::nullopt) << row.name;
    }
    // Text that is not a JSON array of valid items fails too: empty input, an object, null, a
    // non-object entry, an entry with no keys, truncated JSON and plain words.
    for (const char* text : {"", "{}", "null", "[1]", "[{}]", "[", "not json"}) {
        EXPECT_EQ(ClipboardHistoryIndex::decode(text), std::nullopt) << text;
    }
}

// Unlike the damage above, a payload whose fileName breaks the pattern payload-, decimal digits,
// .bin is dropped alone and the item still decodes. Of the fourteen payloads appended here only
// the first and the last survive, in their original order; traversal, absolute paths, wrong case,
// extra suffixes, a sign, a space, non-ASCII bytes and the empty name all fail.
TEST(ClipboardHistoryIndexTest, PayloadFileNamesOutsideThePatternAreDropped)
{
    Json item = Json::parse(ClipboardHistoryIndex::encode({minimalItem()}))[0];
    const std::vector<std::string> names = {"payload-0.bin",
                                            "../../../etc/passwd",
                                            "payload-.bin",
                                            "payload-1.bin.bak",
                                            "payload-1a.bin",
                                            "Payload-1.bin",
                                            "payload-1.BIN",
                                            "payload--1.bin",
                                            "/tmp/payload-1.bin",
                                            "payload-1.bin/..",
                                            "payload- 1.bin",
                                            "payload-\xd9\xa3.bin",
                                            "",
                                            "payload-42.bin"};
    // Each pasteboardType carries its index i, so the kept list shows which positions survived: 0
    // and 13.
    for (std::size_t i = 0; i < names.size(); ++i) {
        item["payloads"].push_back({{"pasteboardType", "type-" + std::to_string(i)},
                                    {"fileName", names[i]},
                                    {"byteCount", 1},
                                    {"representation", "data"}});
    }
    const auto decoded = ClipboardHistoryIndex::decode(Json::array({item}).dump());

    ASSERT_TRUE(decoded.has_value()) << "an odd file name drops its payload, not the index";
    ASSERT_EQ(decoded->size(), 1u);
    std::vector<std::string> kept;
    for (const auto& payload : decoded->front().payloads) {
        kept.push_back(payload.pasteboardType + " " + payload.fileName);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"type-0 payload-0.bin", "type-13 payload-42.bin"}));
}

// parseDate accepts a numeric offset and converts it to UTC: the +09:00 time is nine hours ahead
// of the Z time, and formatDate writes that moment back with Z.
TEST(ClipboardHistoryIndexDateTest, AZoneOffsetNamesTheSameMomentInUTC)
{
    EXPECT_EQ(ClipboardHistoryIndex::parseDate("2025-03-01T18:30:00+09:00"),
              ClipboardHistoryIndex::parseDate("2025-03-01T09:30:00Z"));
    EXPECT_EQ(ClipboardHistoryIndex::formatDate(*ClipboardHistoryIndex::parseDate("2025-03-01T18:30:00+09:00")),
              "2025-03-01T09:30:00Z");
}

TEST(ClipboardHistoryIndexDateTest, OnlyDatesTheClockHoldsAreRead)
{
    // The clock counts nanoseconds in 64 bits: from 1677-09-21T00:12:44Z to
    // 2262-04-11T23:47:16Z in whole seconds. Beyond, a date would wrap round
    // to another moment (9999 read as 1816).
    const std::vector<std::pair<std::string, bool>> rows = {
        {"2262-04-11T23:47:16Z", true},  {"2262-04-11T23:47:17Z", false}, {"2262-04-12T08:47:16+09:00", true},
        {"1677-09-21T00:12:44Z", true},  {"1677-09-21T00:12:43Z", false}, {"1677-09-20T23:12:44-01:00", true},
        {"9999-12-31T23:59:59Z", false}, {"0001-01-01T00:00:00Z", false}, {"1970-01-01T00:00:00Z", true},
    };
    // Each date that is held must also survive a trip through formatDate and parseDate. The +09:00
    // row is nine hours earlier in UTC, landing exactly on the upper bound, and the -01:00 row is
    // one hour later, landing exactly on the lower bound.
    for (const auto& [text, held] : rows) {
        const auto date = ClipboardHistoryIndex::parseDate(text);
        EXPECT_EQ(date.has_value(), held) << text;
        if (date) {
            EXPECT_EQ(ClipboardHistoryIndex::parseDate(ClipboardHistoryIndex::formatDate(*date)), date) << text;
        }
    }
}

}  // namespace
