/*
 * Converts text from a named encoding to UTF-8 with GLib, and cuts UTF-8 text to a byte limit
 * without splitting a character.
 */
#include "Platform/TextEncoding.h"

#include <glib.h>

namespace Platform {

std::optional<std::string> textInEncoding(std::string_view bytes, const char* encoding)
{
    gsize written = 0;
    // Input that cannot be converted or ends mid-character yields null, so nullopt.
    gchar* converted = g_convert(bytes.data(), gssize(bytes.size()), "UTF-8", encoding, nullptr, &written, nullptr);
    if (converted == nullptr) {
        return std::nullopt;
    }
    // The written length is used, so NUL bytes in the output are kept.
    std::string text(converted, written);
    g_free(converted);
    return text;
}

std::string utf8Prefix(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit) {
        return std::string(text);
    }
    std::size_t end = limit;
    // The cut is moved back over continuation bytes. For "héllo" with limit 2, byte 2 is a
    // continuation byte, so end becomes 1 and the result is "h".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return std::string(text.substr(0, end));
}

}  // namespace Platform
