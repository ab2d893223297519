/*
 * Wraps GLib for the stores' text work: trimming, NFC, case mapping, UUIDs and Base64. The UTF-8
 * functions check their input first. On bytes that are not UTF-8 they return the text unchanged or
 * fall back to ASCII-only work.
 */
#include "Core/Support/Text.h"

#include <algorithm>

#include <glib.h>

namespace Text {

namespace {

// Both Unicode white space (Zs, line and paragraph separators) and the
// control characters that break lines or tab. GLib's test leaves out the
// vertical tab and NEL.
bool isWhitespaceOrNewline(gunichar character)
{
    return g_unichar_isspace(character) || character == 0x0B || character == 0x85 || character == 0x2028 ||
           character == 0x2029;
}

}  // namespace

std::string trimmedWhitespaceAndNewlines(std::string_view text)
{
    // g_utf8_get_char needs valid UTF-8, so other bytes are returned untouched.
    if (!isValidUTF8(text)) {
        return std::string(text);
    }
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end && isWhitespaceOrNewline(g_utf8_get_char(begin))) {
        begin = g_utf8_next_char(begin);
    }
    // Steps back one whole character at a time, never past begin, so a text of only spaces ends up
    // empty.
    while (end > begin) {
        const char* previous = g_utf8_find_prev_char(begin, end);
        if (previous == nullptr || !isWhitespaceOrNewline(g_utf8_get_char(previous))) {
            break;
        }
        end = previous;
    }
    return std::string(begin, end);
}

std::string canonicalForm(std::string_view text)
{
    gchar* normalized = g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFC);
    // g_utf8_normalize answers null for invalid UTF-8; the text is then kept as it is.
    if (normalized == nullptr) {
        return std::string(text);
    }
    std::string result(normalized);
    g_free(normalized);
    return result;
}

bool isValidUTF8(std::string_view bytes)
{
    // Checks exactly the view's bytes, with no terminator needed; GLib rejects a NUL byte among
    // them.
    return g_utf8_validate_len(bytes.data(), bytes.size(), nullptr);
}

std::string lowercasedASCII(std::string_view text)
{
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](char c) { return static_cast<char>(g_ascii_tolower(c)); });
    return result;
}

std::string lowercased(std::string_view text)
{
    if (!isValidUTF8(text)) {
        return lowercasedASCII(text);
    }
    // The lower-cased text may differ in byte length from the input, so it is copied from GLib's
    // own buffer.
    gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string result(lowered);
    g_free(lowered);
    return result;
}

std::string makeUUID()
{
    gchar* uuid = g_uuid_string_random();
    std::string result(uuid);
    g_free(uuid);
    // GLib's random UUID is lower-case; upper-casing gives the same form canonicalUUID returns.
    std::ranges::transform(result, result.begin(), [](char c) { return static_cast<char>(g_ascii_toupper(c)); });
    return result;
}

std::optional<std::string> canonicalUUID(std::string_view text)
{
    const std::string candidate(text);
    // GLib accepts only the hyphenated 36-character form, in either case; braces or missing
    // hyphens give nothing.
    if (!g_uuid_string_is_valid(candidate.c_str())) {
        return std::nullopt;
    }
    std::string result = candidate;
    std::ranges::transform(result, result.begin(), [](char c) { return static_cast<char>(g_ascii_toupper(c)); });
    return result;
}

std::string base64Encoded(std::string_view bytes)
{
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string result(encoded);
    g_free(encoded);
    return result;
}

std::optional<std::string> base64Decoded(std::string_view text)
{
    // GLib's decoder skips what it does not understand; the files are read
    // strictly instead: the alphabet, a length in fours, padding only at the end.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    // A letter after any '=' is refused, as in "A=AA"; so is any byte outside the alphabet, line
    // breaks included.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            ++padding;
            continue;
        }
        const bool inAlphabet = g_ascii_isalnum(c) || c == '+' || c == '/';
        if (!inAlphabet || padding > 0) {
            return std::nullopt;
        }
    }
    // At most two padding signs: "AA==" passes, "A===" does not.
    if (padding > 2) {
        return std::nullopt;
    }
    // g_base64_decode takes a NUL-terminated string, hence the copy.
    const std::string input(text);
    gsize length = 0;
    guchar* decoded = g_base64_decode(input.c_str(), &length);
    std::string result(reinterpret_cast<const char*>(decoded), length);
    g_free(decoded);
    return result;
}

std::string withEscapedSlashes(std::string json)
{
    std::string result;
    result.reserve(json.size());
    // Works byte by byte: "a/b" becomes "a\/b". A '/' byte never occurs inside a multi-byte UTF-8
    // sequence, so characters stay whole.
    for (char c : json) {
        if (c == '/') {
            result += '\\';
        }
        result += c;
    }
    return result;
}

}  // namespace Text
