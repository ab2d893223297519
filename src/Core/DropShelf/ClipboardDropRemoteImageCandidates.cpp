/*
 * Finds the web addresses of pictures a drop points to. Each text representation is cut to a size
 * cap and decoded by trying UTF-8, UTF-16 and Latin 1 in turn. The decoded text is then scanned
 * with two regular expressions: image-tag sources are unescaped and made into valid addresses, and
 * plain links are trimmed of sentence punctuation. Every address found goes through List::admit,
 * which rewrites image-search result links to the picture they carry and keeps only new http and
 * https addresses, so the order of first sight becomes the order of download.
 */
#include "Core/DropShelf/ClipboardDropRemoteImageCandidates.h"

#include <algorithm>
#include <memory>

#include <glib.h>

#include "Core/Support/Text.h"
#include "Platform/TextEncoding.h"
#include "Platform/TypeRegistry.h"

namespace Types = Platform::TypeRegistry;

namespace {

// The picture's address between the quotes after src= of an image tag.
constexpr const char* imageTagPattern = R"((?i)<img[^>]+src\s*=\s*["']([^"']+)["'])";
// Web links as they stand in a text, up to the first character no address
// holds; a link starting with "www." means http.
constexpr const char* linkPattern = R"((?i)\b(?:https?://|www\.)[^\s<>"'`{}|\\^]+)";
// The characters a link ends on in a sentence but seldom in an address.
constexpr std::string_view trailingPunctuation = ".,;:!?'\"";

// Entities replaced in image-tag addresses, in this order: a quote entity
// whose own ampersand was written as an entity also ends as a quote.
constexpr std::pair<std::string_view, std::string_view> entities[] = {
    {"&amp;", "&"},
    {"&#38;", "&"},
    {"&quot;", "\""},
};

// What a URL query may hold besides the unreserved characters.
constexpr const char* queryAllowedReserved = "!$&'()*+,;=:@/?";

using RegexPointer = std::unique_ptr<GRegex, decltype(&g_regex_unref)>;

// When the pattern does not compile, the holder is null, and each caller checks for that before
// matching. The patterns are compiled anew on every httpURLs call.
RegexPointer compiled(const char* pattern)
{
    return RegexPointer(g_regex_new(pattern, G_REGEX_OPTIMIZE, GRegexMatchFlags(0), nullptr), g_regex_unref);
}

// Every match of `regex` over the text, as the range of `group`.
template <typename Found>
void forEachMatch(GRegex* regex, std::string_view text, int group, Found found)
{
    GMatchInfo* info = nullptr;
    // The view's length is passed, so the text need not end in a NUL and is matched only up to its
    // end; the positions that come back are byte offsets into it.
    g_regex_match_full(regex, text.data(), gssize(text.size()), 0, GRegexMatchFlags(0), &info, nullptr);
    const std::unique_ptr<GMatchInfo, decltype(&g_match_info_free)> owned(info, g_match_info_free);
    while (info != nullptr && g_match_info_matches(info)) {
        gint start = -1;
        gint end = -1;
        // A group that took no part in the match reports -1, and the count check guards against a
        // group the pattern lacks; in either case only this match is skipped, not the rest of the
        // scan.
        if (g_match_info_get_match_count(info) > group && g_match_info_fetch_pos(info, group, &start, &end) &&
            start >= 0 && end >= start) {
            found(text.substr(std::size_t(start), std::size_t(end - start)));
        }
        if (!g_match_info_next(info, nullptr)) {
            break;
        }
    }
}

std::string replacedAll(std::string text, std::string_view what, std::string_view with)
{
    // Searching resumes after the inserted text, so a replacement is not replaced again:
    // "&amp;amp;" becomes "&amp;" in one call, not "&".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

bool isHexDigit(char c)
{
    return g_ascii_isxdigit(c);
}

// Whether the text is an address as it stands, absolute or relative: only
// the characters an address may hold, every "%" starting an escape, and, with
// a scheme, an address of its parts.
bool isValidAddress(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // A "%" needs two hex digits after it: "50%.png" fails here because '.' follows the
            // "%", while "%41" passes.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
                return false;
            }
            continue;
        }
        if (!g_ascii_isalnum(c) && allowed.find(c) == std::string_view::npos) {
            return false;
        }
    }
    // Text without a scheme counts as a relative address and passes on its characters alone; text
    // with a scheme must also parse as an absolute URI.
    return g_uri_peek_scheme(text.c_str()) == nullptr || g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr);
}

bool isUsableText(const std::optional<std::string>& text)
{
    // Applied to the UTF-16 attempts: a NUL left after decoding rejects that guess, so the next
    // encoding is tried.
    return text && !text->empty() && text->find('\0') == std::string::npos;
}

std::optional<std::string> utf16WithByteOrderMark(std::string_view bytes)
{
    // The byte-order mark is dropped before decoding so that it does not end up in the text.
    if (bytes.starts_with("\xFF\xFE")) {
        return Platform::textInEncoding(bytes.substr(2), "UTF-16LE");
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return Platform::textInEncoding(bytes.substr(2), "UTF-16BE");
    }
    return std::nullopt;
}

// The bytes cut to `limit`, without a UTF-8 or UTF-16 character cut in two.
std::string_view prefix(std::string_view bytes, std::size_t limit)
{
    if (bytes.size() <= limit) {
        return bytes;
    }
    const std::string_view cut = bytes.substr(0, limit);
    const char* end = nullptr;
    // A prefix that is valid UTF-8 as cut is kept whole.
    if (g_utf8_validate_len(cut.data(), cut.size(), &end)) {
        return cut;
    }
    const auto valid = std::size_t(end - cut.data());
    // When fewer than four bytes lie between the first bad byte and the cut, and they form a
    // partial sequence rather than an invalid one, the cut split a UTF-8 character. With limit 5,
    // "abcd" followed by a two-byte character cuts to "abcd\xC3"; valid is 4, so "abcd" is
    // returned.
    const bool cutInTwo =
        cut.size() - valid < 4 && g_utf8_get_char_validated(end, gssize(cut.size() - valid)) == gunichar(-2);
    if (cutInTwo) {
        return cut.substr(0, valid);
    }
    // Otherwise the bytes are taken as UTF-16 and cut to an even length, so a limit of 5 keeps 4
    // bytes, two whole code units.
    return cut.substr(0, cut.size() - cut.size() % 2);
}

}  // namespace

void ClipboardDropRemoteImageCandidates::List::admit(const std::optional<std::string>& url)
{
    if (!url) {
        return;
    }
    // Normalising comes before the duplicate check, so two search links to one picture are kept
    // once, as the picture's own address.
    std::string normalized = normalizedImageURL(*url);
    if (!isDownloadableURL(normalized) || admitted_.contains(normalized)) {
        return;
    }
    admitted_.insert(normalized);
    urls_.push_back(std::move(normalized));
}

std::vector<std::string> ClipboardDropRemoteImageCandidates::candidates(const Platform::DropItemProvider& provider)
{
    List list;
    // The provider's own address goes first, ahead of anything found in its texts.
    list.admit(provider.urlObject());
    for (const auto& representation : provider.representations()) {
        if (!isTextType(representation.type)) {
            continue;
        }
        // Bytes that no encoding turns into text are skipped rather than treated as an error.
        if (const auto text = scannedText(representation.bytes)) {
            for (const auto& url : httpURLs(*text)) {
                list.admit(url);
            }
        }
    }
    return list.urls();
}

std::vector<std::string> ClipboardDropRemoteImageCandidates::candidates(const std::vector<std::string>& texts)
{
    List list;
    for (const auto& text : texts) {
        for (const auto& url : httpURLs(text)) {
            list.admit(url);
        }
    }
    return list.urls();
}

bool ClipboardDropRemoteImageCandidates::isTextType(std::string_view type)
{
    return Types::conformsTo(type, "public.text") || Types::conformsTo(type, Types::url);
}

std::optional<std::string> ClipboardDropRemoteImageCandidates::scannedText(std::string_view bytes)
{
    return decodeText(prefix(bytes, maximumScannedTextBytes));
}

std::optional<std::string> ClipboardDropRemoteImageCandidates::decodeText(std::string_view bytes)
{
    if (bytes.empty()) {
        return std::nullopt;
    }
    // ASCII stored as UTF-16 is valid UTF-8 but holds NUL bytes, so the NUL check sends it on to
    // the UTF-16 attempts.
    if (Text::isValidUTF8(bytes) && bytes.find('\0') == std::string_view::npos) {
        return std::string(bytes);
    }
    if (auto text = utf16WithByteOrderMark(bytes); isUsableText(text)) {
        return text;
    }
    for (const char* encoding : {"UTF-16LE", "UTF-16BE"}) {
        if (auto text = Platform::textInEncoding(bytes, encoding); isUsableText(text)) {
            return text;
        }
    }
    // Latin 1 is tried last, and its result is returned without the usable-text check.
    return Platform::textInEncoding(bytes, "ISO-8859-1");
}

std::vector<std::string> ClipboardDropRemoteImageCandidates::httpURLs(std::string_view text)
{
    std::vector<std::string> urls;
    if (const auto imageTag = compiled(imageTagPattern)) {
        // Group 1 is the address between the quotes; sources that url() cannot make valid are
        // dropped.
        forEachMatch(imageTag.get(), text, 1, [&](std::string_view source) {
            if (auto address = url(source)) {
                urls.push_back(std::move(*address));
            }
        });
    }
    if (const auto link = compiled(linkPattern)) {
        // An http image source matches here as well and so may appear twice; List::admit removes
        // the repeat.
        forEachMatch(link.get(), text, 0, [&](std::string_view found) {
            while (!found.empty() && trailingPunctuation.find(found.back()) != std::string_view::npos) {
                found.remove_suffix(1);
            }
            // A closing bracket belongs to the link only when the link opened it.
            while (!found.empty() && found.back() == ')' &&
                   std::ranges::count(found, ')') > std::ranges::count(found, '(')) {
                found.remove_suffix(1);
            }
            const bool schemeless = g_ascii_strncasecmp(found.data(), "www.", 4) == 0;
            urls.push_back((schemeless ? "http://" : "") + std::string(found));
        });
    }
    return urls;
}

std::optional<std::string> ClipboardDropRemoteImageCandidates::url(std::string_view candidate)
{
    std::string text = Text::trimmedWhitespaceAndNewlines(candidate);
    for (const auto& [entity, replacement] : entities) {
        text = replacedAll(std::move(text), entity, replacement);
    }
    // An address that is already valid is returned as it is, so its existing escapes are left
    // alone.
    if (isValidAddress(text)) {
        return text;
    }
    // Reached only for text that is invalid as it stands. Every character outside the unreserved
    // set and the listed reserved ones is escaped, "%" included, so "50%.png" becomes "50%25.png".
    const std::unique_ptr<char, decltype(&g_free)> escaped(
        g_uri_escape_string(text.c_str(), queryAllowedReserved, FALSE), g_free);
    if (escaped && isValidAddress(escaped.get())) {
        return std::string(escaped.get());
    }
    return std::nullopt;
}

std::string ClipboardDropRemoteImageCandidates::normalizedImageURL(const std::string& url)
{
    // A link that does not parse, has no host or no query, or whose host lacks the search word is
    // returned unchanged.
    GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (parsed == nullptr) {
        return url;
    }
    const std::unique_ptr<GUri, decltype(&g_uri_unref)> owned(parsed, g_uri_unref);
    const char* host = g_uri_get_host(parsed);
    const char* query = g_uri_get_query(parsed);
    if (host == nullptr || query == nullptr ||
        Text::lowercasedASCII(host).find(imageSearchHostWord) == std::string::npos) {
        return url;
    }
    GUriParamsIter iterator;
    g_uri_params_iter_init(&iterator, query, -1, "&", G_URI_PARAMS_NONE);
    char* name = nullptr;
    char* value = nullptr;
    // Only the first "imgurl" parameter counts; when its value is not a valid address, the
    // original link is kept and later parameters are not tried.
    while (g_uri_params_iter_next(&iterator, &name, &value, nullptr)) {
        const std::unique_ptr<char, decltype(&g_free)> ownedName(name, g_free);
        const std::unique_ptr<char, decltype(&g_free)> ownedValue(value, g_free);
        if (std::string_view(name) != "imgurl") {
            continue;
        }
        return value != nullptr && isValidAddress(value) ? std::string(value) : url;
    }
    return url;
}

bool ClipboardDropRemoteImageCandidates::isDownloadableURL(std::string_view url)
{
    // The copy supplies a NUL-terminated string for the scheme check; a relative address has no
    // scheme and is refused.
    const std::string text(url);
    const char* scheme = g_uri_peek_scheme(text.c_str());
    return scheme != nullptr && (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
}
