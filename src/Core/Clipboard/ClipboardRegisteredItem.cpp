/*
 * Converts the snippet list to and from its stored JSON text. `encodeList` writes an ordered
 * array, keeping "id" before "text" in each object. `decodeList` accepts only an array whose every
 * entry is an object with string "id" and "text" and an id that `canonicalUUID` accepts; any other
 * entry rejects the whole list.
 */
#include "Core/Clipboard/ClipboardRegisteredItem.h"

#include <nlohmann/json.hpp>

#include "Core/Support/Text.h"
#include "Platform/JsonReader.h"

std::string ClipboardRegisteredItem::encodeList(const std::vector<ClipboardRegisteredItem>& items)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& item : items) {
        array.push_back({{"id", item.id}, {"text", item.text}});
    }
    // `dump(-1)` gives the compact form without newlines. The `replace` handler substitutes
    // invalid UTF-8 rather than throwing, and the result then has its slashes escaped by the Text
    // helper.
    return Text::withEscapedSlashes(array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<std::vector<ClipboardRegisteredItem>> ClipboardRegisteredItem::decodeList(std::string_view json)
{
    const auto document = Platform::readJson(json);
    if (!document || !document->is_array()) {
        return std::nullopt;
    }
    std::vector<ClipboardRegisteredItem> items;
    for (const auto& entry : *document) {
        if (!entry.is_object() || !entry.contains("id") || !entry.contains("text") || !entry["id"].is_string() ||
            !entry["text"].is_string()) {
            return std::nullopt;
        }
        // The id is stored in the form `canonicalUUID` returns; an id it refuses makes the whole
        // decode fail.
        const auto id = Text::canonicalUUID(entry["id"].get<std::string>());
        if (!id) {
            return std::nullopt;
        }
        items.push_back({*id, entry["text"].get<std::string>()});
    }
    return items;
}
