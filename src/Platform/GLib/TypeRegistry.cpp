/*
 * Maps between reverse-DNS type identifiers, MIME names and X11 clipboard targets through a fixed
 * table whose entries name their parents. Any input is resolved to an entry in a fixed order:
 * identifier, then target, then MIME name by its normalised form, base form and database alias.
 * Conformance walks the parent links from that entry. MIME names missing from the table fall back
 * to GIO's shared MIME database, both through its subclass relation and through a set of every
 * name it knows. That set is built once on first use.
 */
#include "Platform/TypeRegistry.h"

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_set>

#include <gio/gio.h>

namespace Platform::TypeRegistry {
namespace {

// An empty string_view marks an unused slot in each fixed-size array; every lookup skips it.
struct Entry {
    std::string_view identifier;
    // Parents are named by identifier and found again through entryNamed, so each name must match
    // an identifier in the table exactly.
    std::array<std::string_view, 2> parents;
    // The first is the preferred MIME name; the others are read as the same type.
    std::array<std::string_view, 3> mimeTypes;
    // X11 targets that are no MIME names.
    std::array<std::string_view, 2> targets;
    // What the shared MIME database calls the whole family ("image/*"), for
    // MIME names this table does not hold.
    std::string_view family;
};

// Lookups return the first match in table order, so when two entries share a name, the earlier one
// wins.
constexpr Entry table[] = {
    {"public.item", {}, {}, {}, {}},
    {"public.content", {"public.item"}, {}, {}, {}},
    {"public.data", {"public.item"}, {}, {}, "application/octet-stream"},
    {"public.text", {"public.data", "public.content"}, {}, {}, "text/*"},
    {"public.plain-text", {"public.text"}, {"text/plain"}, {"STRING", "TEXT"}, {}},
    {"public.utf8-plain-text", {"public.plain-text"}, {"text/plain;charset=utf-8"}, {"UTF8_STRING"}, {}},
    {"public.html", {"public.text"}, {"text/html"}, {}, {}},
    {"public.rtf", {"public.text"}, {"text/rtf", "application/rtf"}, {}, {}},
    {"public.json", {"public.text"}, {"application/json"}, {}, {}},
    {"public.url", {"public.data"}, {"text/x-moz-url"}, {}, {}},
    {"public.file-url", {"public.url"}, {"text/uri-list"}, {}, {}},
    {"org.chromium.source-url", {"public.data"}, {"chromium/x-source-url"}, {}, {}},
    {"public.image", {"public.data", "public.content"}, {}, {}, "image/*"},
    {"public.png", {"public.image"}, {"image/png"}, {}, {}},
    {"public.jpeg", {"public.image"}, {"image/jpeg", "image/jpg", "image/pjpeg"}, {}, {}},
    {"public.tiff", {"public.image"}, {"image/tiff"}, {}, {}},
    {"com.compuserve.gif", {"public.image"}, {"image/gif"}, {}, {}},
    {"org.webmproject.webp", {"public.image"}, {"image/webp"}, {}, {}},
    {"public.heif", {"public.image"}, {"image/heif", "image/heif-sequence"}, {}, {}},
    {"public.heic", {"public.image"}, {"image/heic", "image/heic-sequence"}, {}, {}},
    {"com.microsoft.bmp", {"public.image"}, {"image/bmp", "image/x-bmp", "image/x-ms-bmp"}, {}, {}},
    {"public.svg-image", {"public.image"}, {"image/svg+xml"}, {}, {}},
    {"com.adobe.pdf", {"public.data", "public.content"}, {"application/pdf", "application/x-pdf"}, {}, {}},
    {"public.audiovisual-content", {"public.data", "public.content"}, {}, {}, {}},
    {"public.movie", {"public.audiovisual-content"}, {}, {}, "video/*"},
    {"public.video", {"public.movie"}, {}, {}, {}},
    {"public.mpeg-4", {"public.movie"}, {"video/mp4"}, {}, {}},
    {"com.apple.quicktime-movie", {"public.movie"}, {"video/quicktime"}, {}, {}},
    {"public.audio", {"public.audiovisual-content"}, {}, {}, "audio/*"},
    {"com.apple.m4a-audio", {"public.audio"}, {"audio/mp4", "audio/x-m4a"}, {}, {}},
    {"public.archive", {"public.data"}, {}, {}, {}},
    {"public.zip-archive", {"public.archive"}, {"application/zip", "application/x-zip-compressed"}, {}, {}},
};

// Both X11 target names and MIME names for plain text; plainTextTargets hands them out as a span
// over this static array.
constexpr std::string_view textTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT"};
// X11 selection targets that describe the transfer itself rather than data; isMetaTarget compares
// them case-sensitively.
constexpr std::string_view metaTargets[] = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INCR"};

// Only ASCII letters are changed, independent of locale; bytes of 0x80 and above are kept as they
// are.
std::string lowercase(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return result;
}

// Only spaces and tabs are removed; all-blank input gives an empty view.
std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Any slash counts, so "image/" qualifies while "public.png" does not.
bool isMimeName(std::string_view type)
{
    return type.find('/') != std::string_view::npos;
}

struct MimeName {
    std::string base;        // "text/plain"
    std::string normalised;  // "text/plain;charset=utf-8": only the charset is kept of the parameters
};

MimeName parseMime(std::string_view type)
{
    const auto semicolon = type.find(';');
    // For example, " Text/Plain ; Charset=\"UTF8\"; format=flowed" gives base "text/plain" and
    // normalised "text/plain;charset=utf-8"; the format parameter is dropped.
    MimeName name{lowercase(trimmed(type.substr(0, semicolon))), {}};
    name.normalised = name.base;
    std::string_view parameters = semicolon == std::string_view::npos ? std::string_view{} : type.substr(semicolon + 1);
    while (!parameters.empty()) {
        const auto end = parameters.find(';');
        const std::string_view parameter = parameters.substr(0, end);
        parameters = end == std::string_view::npos ? std::string_view{} : parameters.substr(end + 1);
        const auto equals = parameter.find('=');
        // Parameters without '=' or with another name are skipped; each charset parameter found is
        // appended in turn.
        if (equals == std::string_view::npos || lowercase(trimmed(parameter.substr(0, equals))) != "charset") {
            continue;
        }
        std::string_view value = trimmed(parameter.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        std::string charset = lowercase(value);
        if (charset == "utf8") {
            charset = "utf-8";
        }
        name.normalised += ";charset=" + charset;
    }
    return name;
}

// Exact, case-sensitive match, so callers lowercase identifiers first.
const Entry* entryNamed(std::string_view identifier)
{
    for (const Entry& entry : table) {
        if (entry.identifier == identifier) {
            return &entry;
        }
    }
    return nullptr;
}

// Works over any of Entry's name arrays through the member pointer, trying entries in table order
// and skipping empty slots.
template <typename Names, typename Match>
const Entry* findEntry(Names Entry::*names, Match matches)
{
    for (const Entry& entry : table) {
        for (const std::string_view name : entry.*names) {
            if (!name.empty() && matches(name)) {
                return &entry;
            }
        }
    }
    return nullptr;
}

// The table's entry for an identifier, a MIME name (parameters and aliases
// allowed) or an X11 target.
const Entry* resolve(std::string_view type)
{
    // Identifiers are matched without regard to case, but targets at the next step must match
    // exactly.
    if (const Entry* entry = entryNamed(lowercase(type))) {
        return entry;
    }
    if (const Entry* entry = findEntry(&Entry::targets, [&](std::string_view target) { return target == type; })) {
        return entry;
    }
    if (!isMimeName(type)) {
        return nullptr;
    }
    const MimeName mime = parseMime(type);
    // The normalised form is tried across the whole table first, so "text/plain; charset=UTF8"
    // reaches public.utf8-plain-text even though public.plain-text comes earlier.
    if (const Entry* entry =
            findEntry(&Entry::mimeTypes, [&](std::string_view name) { return name == mime.normalised; })) {
        return entry;
    }
    // Unlisted parameters fall back to the bare name, so "text/plain;charset=latin1" resolves to
    // public.plain-text.
    if (const Entry* entry = findEntry(&Entry::mimeTypes, [&](std::string_view name) { return name == mime.base; })) {
        return entry;
    }
    // Aliases the shared MIME database knows ("image/x-ms-bmp" is "image/bmp").
    return findEntry(&Entry::mimeTypes, [&](std::string_view name) {
        // Names carrying parameters are no database names, so they are skipped here.
        return name.find(';') == std::string_view::npos &&
               g_content_type_equals(mime.base.c_str(), std::string(name).c_str());
    });
}

// Entries are compared by address, which works because every entry comes from the one table. The
// depth cap ends the walk even if parent links ever formed a loop.
bool descendsFrom(const Entry* entry, const Entry* ancestor, int depth = 0)
{
    if (entry == ancestor) {
        return true;
    }
    if (depth > 16) {
        return false;
    }
    for (const std::string_view parent : entry->parents) {
        const Entry* parentEntry = parent.empty() ? nullptr : entryNamed(parent);
        if (parentEntry != nullptr && descendsFrom(parentEntry, ancestor, depth + 1)) {
            return true;
        }
    }
    return false;
}

// Every MIME name and alias in the shared MIME database, read once.
const std::unordered_set<std::string>& sharedMimeNames()
{
    // The function-local static is initialised once and thread-safely on first use. The GIO
    // lookups and file reads below run only then.
    static const std::unordered_set<std::string> names = [] {
        std::unordered_set<std::string> result;
        GList* registered = g_content_types_get_registered();
        for (GList* item = registered; item != nullptr; item = item->next) {
            result.insert(lowercase(static_cast<const char*>(item->data)));
        }
        g_list_free_full(registered, g_free);
        for (const gchar* const* folder = g_content_type_get_mime_dirs(); folder != nullptr && *folder != nullptr;
             ++folder) {
            gchar* contents = nullptr;
            gsize length = 0;
            // The path is freed through its owner even when the aliases file is missing and the
            // loop continues.
            const std::unique_ptr<gchar, decltype(&g_free)> path(g_build_filename(*folder, "aliases", nullptr), g_free);
            if (!g_file_get_contents(path.get(), &contents, &length, nullptr)) {
                continue;
            }
            const std::unique_ptr<gchar, decltype(&g_free)> owned(contents, g_free);
            std::string_view lines(contents, length);
            while (!lines.empty()) {
                const auto end = lines.find('\n');
                const std::string_view line = lines.substr(0, end);
                lines = end == std::string_view::npos ? std::string_view{} : lines.substr(end + 1);
                const auto space = line.find(' ');
                // Each aliases line is taken as "alias canonical"; only the alias before the first
                // space is added, and lines with no space or starting with one are skipped.
                if (space != std::string_view::npos && space > 0) {
                    result.insert(lowercase(line.substr(0, space)));
                }
            }
        }
        return result;
    }();
    return names;
}

bool knownToSharedMimeInfo(const std::string& base)
{
    // Excluding it means isKnown("application/octet-stream") is false, since the table holds that
    // name only as a family and resolve does not find it.
    return base != "application/octet-stream" && sharedMimeNames().contains(base);
}

// Whether a MIME name the table does not hold belongs to the entry: by the
// database's subclasses when the database knows the name, by its family
// ("image/x-foo" is an image) in any case.
bool mimeBelongsTo(const std::string& base, bool known, const Entry& entry)
{
    // A wildcard family holds any name of its media type, even one the database lacks, so
    // "image/x-foo" belongs to public.image.
    if (!entry.family.empty() && entry.family.ends_with("/*") &&
        g_content_type_is_a(base.c_str(), std::string(entry.family).c_str())) {
        return true;
    }
    if (!known) {
        return false;
    }
    // This covers non-wildcard families such as public.data's, but only for names the database
    // knows.
    if (!entry.family.empty() && g_content_type_is_a(base.c_str(), std::string(entry.family).c_str())) {
        return true;
    }
    // A known name that the database makes a subclass of a table name belongs to that entry.
    for (const std::string_view name : entry.mimeTypes) {
        if (!name.empty() && name.find(';') == std::string_view::npos &&
            g_content_type_is_a(base.c_str(), std::string(name).c_str())) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The span stays valid for the program's lifetime because textTargets has static storage.
std::span<const std::string_view> plainTextTargets()
{
    return textTargets;
}

bool isMetaTarget(std::string_view target)
{
    return std::find(std::begin(metaTargets), std::end(metaTargets), target) != std::end(metaTargets);
}

std::optional<std::string> mimeType(std::string_view identifier)
{
    const Entry* entry = entryNamed(lowercase(identifier));
    // Only the preferred first name is returned; entries with no MIME names, such as public.text,
    // give nullopt.
    if (entry == nullptr || entry->mimeTypes[0].empty()) {
        return std::nullopt;
    }
    return std::string(entry->mimeTypes[0]);
}

std::optional<std::string> identifier(std::string_view mimeTypeOrTarget)
{
    // The input may be an identifier, a MIME name with parameters or aliases, or an X11 target.
    const Entry* entry = resolve(mimeTypeOrTarget);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return std::string(entry->identifier);
}

bool isKnown(std::string_view type)
{
    if (resolve(type) != nullptr) {
        return true;
    }
    // A MIME name missing from the table still counts when the shared MIME database knows its base
    // name.
    return isMimeName(type) && knownToSharedMimeInfo(parseMime(type).base);
}

bool conformsTo(std::string_view type, std::string_view parentIdentifier)
{
    if (type.empty() || parentIdentifier.empty()) {
        return false;
    }
    // Identical strings conform even when neither is known; for example, an unknown identifier
    // conforms to itself.
    if (type == parentIdentifier) {
        return true;
    }
    // The parent, too, may be given as an identifier, a MIME name or a target.
    const Entry* parent = resolve(parentIdentifier);
    if (const Entry* entry = resolve(type)) {
        // A type the table holds conforms only through table parent links, never through the
        // database.
        return parent != nullptr && descendsFrom(entry, parent);
    }
    if (!isMimeName(type)) {
        return false;  // an unknown identifier or target is only itself
    }
    const MimeName mime = parseMime(type);
    const bool known = knownToSharedMimeInfo(mime.base);
    // With a parent outside the table, only the database's subclass relation between the two base
    // names decides, and only for a type the database knows.
    if (parent == nullptr) {
        return known && isMimeName(parentIdentifier) &&
               g_content_type_is_a(mime.base.c_str(), parseMime(parentIdentifier).base.c_str());
    }
    for (const Entry& entry : table) {
        if (descendsFrom(&entry, parent) && mimeBelongsTo(mime.base, known, entry)) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> mimeTypeForFileName(std::string_view fileName)
{
    if (fileName.empty()) {
        return std::nullopt;
    }
    gboolean uncertain = FALSE;
    const std::string name(fileName);
    // The guess uses the name alone, with no file contents, so an uncertain guess or the unknown
    // type is rejected.
    const std::unique_ptr<gchar, decltype(&g_free)> guessed(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain),
                                                            g_free);
    if (!guessed || uncertain || g_content_type_is_unknown(guessed.get())) {
        return std::nullopt;
    }
    const std::unique_ptr<gchar, decltype(&g_free)> mime(g_content_type_get_mime_type(guessed.get()), g_free);
    if (!mime) {
        return std::nullopt;
    }
    return std::string(mime.get());
}

}  // namespace Platform::TypeRegistry
