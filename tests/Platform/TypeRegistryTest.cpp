/*
 * Checks the type registry against fixed tables of expected answers. It covers whether a type name
 * conforms to a parent, mapping between dotted identifiers and MIME names in both directions,
 * which names count as known, the X11 text target lists, and MIME names taken from file names. The
 * names mix dotted identifiers, MIME names with and without parameters, and X11 targets, because
 * conformsTo and identifier are expected to accept any of these spellings. Each test walks a case
 * table and streams the input into the failure message, so a failing row names itself.
 */
#include <gtest/gtest.h>

#include "Platform/TypeRegistry.h"

namespace TypeRegistry = Platform::TypeRegistry;

namespace {

// A type conforms to itself and to every ancestor the table gives it. A MIME name the table lacks
// can still conform through the MIME database or its family prefix. For example,
// "image/x-not-in-any-database" reaches public.image by its image/ family.
// "text/x-not-in-any-database" reaches public.text but not public.plain-text, and "foo/bar"
// conforms only to itself.
TEST(TypeRegistryTest, ConformanceFollowsTheTableAndTheSharedMimeDatabase)
{
    const struct {
        std::string_view type;
        std::string_view parent;
        bool conforms;
    } cases[] = {
        // by the table, whatever name the type is given by
        {"public.png", "public.image", true},
        {"image/jpeg", "public.image", true},
        {"public.jpeg", "public.data", true},
        {"public.jpeg", "public.item", true},
        {"public.jpeg", "public.png", false},
        {"public.png", "public.png", true},
        {"image/png", "public.png", true},
        {"com.adobe.pdf", "public.image", false},
        {"com.adobe.pdf", "public.content", true},
        {"UTF8_STRING", "public.plain-text", true},
        {"STRING", "public.plain-text", true},
        {"TEXT", "public.text", true},
        {"text/plain;charset=utf-8", "public.utf8-plain-text", true},
        {"text/plain", "public.utf8-plain-text", false},
        {"text/html", "public.plain-text", false},
        {"text/html;charset=utf-8", "public.text", true},
        {"text/uri-list", "public.url", true},
        {"text/x-moz-url", "public.file-url", false},
        {"video/quicktime", "public.movie", true},
        {"video/mp4", "public.image", false},
        {"audio/mp4", "public.audio", true},
        {"application/x-zip-compressed", "public.zip-archive", true},
        {"image/x-ms-bmp", "public.image", true},
        {"chromium/x-source-url", "public.data", true},
        // MIME names the table lacks: by the shared MIME database and by family
        {"image/x-portable-pixmap", "public.image", true},
        {"image/x-not-in-any-database", "public.image", true},
        {"image/x-not-in-any-database", "public.data", true},
        {"text/x-csrc", "public.plain-text", true},
        {"text/x-not-in-any-database", "public.plain-text", false},
        {"text/x-not-in-any-database", "public.text", true},
        {"video/x-matroska", "public.movie", true},
        {"audio/flac", "public.audio", true},
        {"audio/flac", "public.movie", false},
        {"application/x-tar", "public.data", true},
        {"application/x-tar", "public.image", false},
        {"foo/bar", "public.data", false},
        {"foo/bar", "foo/bar", true},
        // unknown identifiers and targets are only themselves
        {"com.example.thing", "public.item", false},
        {"COMPOUND_TEXT", "public.plain-text", false},
        {"TARGETS", "public.data", false},
        {"", "public.item", false},
    };
    // Every row is checked even after one fails, so a single run shows all rows that disagree.
    for (const auto& c : cases) {
        EXPECT_EQ(TypeRegistry::conformsTo(c.type, c.parent), c.conforms) << c.type << " → " << c.parent;
    }
}

TEST(TypeRegistryTest, IdentifiersAndMimeNamesMapBothWays)
{
    const struct {
        std::string_view identifier;
        std::string_view mime;
    } pairs[] = {
        {"public.png", "image/png"},
        {"public.jpeg", "image/jpeg"},
        {"public.tiff", "image/tiff"},
        {"com.compuserve.gif", "image/gif"},
        {"org.webmproject.webp", "image/webp"},
        {"public.heic", "image/heic"},
        {"public.heif", "image/heif"},
        {"com.microsoft.bmp", "image/bmp"},
        {"public.svg-image", "image/svg+xml"},
        {"com.adobe.pdf", "application/pdf"},
        {"public.plain-text", "text/plain"},
        {"public.utf8-plain-text", "text/plain;charset=utf-8"},
        {"public.html", "text/html"},
        {"public.rtf", "text/rtf"},
        {"public.url", "text/x-moz-url"},
        {"public.file-url", "text/uri-list"},
        {"org.chromium.source-url", "chromium/x-source-url"},
        {"public.mpeg-4", "video/mp4"},
        {"com.apple.quicktime-movie", "video/quicktime"},
        {"com.apple.m4a-audio", "audio/mp4"},
        {"public.json", "application/json"},
        {"public.zip-archive", "application/zip"},
    };
    // Each pair must hold in both directions. If mimeType of the identifier or identifier of the
    // MIME name changes, that row fails.
    for (const auto& [identifier, mime] : pairs) {
        EXPECT_EQ(TypeRegistry::mimeType(identifier), std::string(mime)) << identifier;
        EXPECT_EQ(TypeRegistry::identifier(mime), std::string(identifier)) << mime;
    }

    // Other spellings of the same type, and X11's own text targets.
    const struct {
        std::string_view name;
        std::string_view identifier;
    } spellings[] = {
        {"UTF8_STRING", "public.utf8-plain-text"},
        {"STRING", "public.plain-text"},
        {"TEXT", "public.plain-text"},
        {"text/plain; charset=\"UTF-8\"", "public.utf8-plain-text"},
        {"text/plain;charset=iso-8859-1", "public.plain-text"},
        {"text/html; charset=utf-8", "public.html"},
        {"Image/PNG", "public.png"},
        {"image/jpg", "public.jpeg"},
        {"image/x-bmp", "com.microsoft.bmp"},
        {"application/rtf", "public.rtf"},
        {"application/acrobat", "com.adobe.pdf"},  // aliases the shared MIME database knows
        {"video/x-m4v", "public.mpeg-4"},
    };
    // These spellings map only one way. mimeType of the resulting identifier gives the canonical
    // form from the pairs table above, such as "text/plain" for STRING. Case and the spacing or
    // quoting of parameters do not matter here, as "Image/PNG" and "text/plain; charset=\"UTF-8\""
    // show.
    for (const auto& [name, identifier] : spellings) {
        EXPECT_EQ(TypeRegistry::identifier(name), std::string(identifier)) << name;
    }

    // Abstract parents such as public.image and public.item have no MIME name of their own, and
    // neither does an unknown identifier.
    for (const std::string_view nothing : {"public.image", "public.item", "com.example.thing"}) {
        EXPECT_FALSE(TypeRegistry::mimeType(nothing)) << nothing;
    }
    // No identifier exists for these names, even "image/x-portable-pixmap", which conformsTo still
    // places under public.image. An empty name and the X11 targets COMPOUND_TEXT and TARGETS give
    // nothing either.
    for (const std::string_view nothing : {"foo/bar", "image/x-portable-pixmap", "COMPOUND_TEXT", "TARGETS", ""}) {
        EXPECT_FALSE(TypeRegistry::identifier(nothing)) << nothing;
    }
}

TEST(TypeRegistryTest, KnownTypesAreInTheTableOrTheSharedMimeDatabase)
{
    // Both table entries and MIME names found only in the MIME database count as known. The match
    // ignores case, as "image/x-MS-bmp" shows.
    for (const std::string_view known :
         {"public.png", "public.item", "UTF8_STRING", "image/png", "text/plain;charset=utf-8",
          "image/x-portable-pixmap", "application/x-tar", "image/x-MS-bmp"}) {
        EXPECT_TRUE(TypeRegistry::isKnown(known)) << known;
    }
    // "application/octet-stream" is expected to be unknown, and so are names in neither source.
    for (const std::string_view unknown : {"foo/bar", "image/x-not-in-any-database", "application/octet-stream",
                                           "com.example.thing", "COMPOUND_TEXT", ""}) {
        EXPECT_FALSE(TypeRegistry::isKnown(unknown)) << unknown;
    }
}

TEST(TypeRegistryTest, X11TargetListsAreExact)
{
    const auto targets = TypeRegistry::plainTextTargets();
    // The vectors are compared element by element, so the order of the targets is part of the
    // rule.
    EXPECT_EQ(
        std::vector<std::string_view>(targets.begin(), targets.end()),
        (std::vector<std::string_view>{"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT"}));
    for (const std::string_view meta : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INCR"}) {
        EXPECT_TRUE(TypeRegistry::isMetaTarget(meta)) << meta;
    }
    // Meta target names match exactly: lowercase "targets" and a trailing space are not meta
    // targets.
    for (const std::string_view data : {"targets", "UTF8_STRING", "text/plain", "TARGETS ", ""}) {
        EXPECT_FALSE(TypeRegistry::isMetaTarget(data)) << data;
    }
}

TEST(TypeRegistryTest, FileNamesGiveTheirMimeName)
{
    const struct {
        std::string_view fileName;
        std::optional<std::string> mime;
    } cases[] = {
        {"photo.JPG", "image/jpeg"}, {"notes.txt", "text/plain"},
        {"shot.png", "image/png"},   {"/tmp/some folder/report.pdf", "application/pdf"},
        {"noext", std::nullopt},     {"clip.ts", std::nullopt},  // a video stream or a translation file: it cannot tell
        {"", std::nullopt},
    };
    // The extension is matched without regard to case ("photo.JPG"), and a full path with spaces
    // works. With no extension, an ambiguous extension such as ".ts", or an empty name, the result
    // is nullopt.
    for (const auto& c : cases) {
        EXPECT_EQ(TypeRegistry::mimeTypeForFileName(c.fileName), c.mime) << c.fileName;
    }
}

}  // namespace
