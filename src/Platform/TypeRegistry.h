#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// The product's type identifiers ("public.png", "public.plain-text", …) and
// the MIME names and X11 targets that carry them on Linux. One table answers
// both directions and the conformance questions ("is this an image?").
namespace Platform::TypeRegistry {

inline constexpr std::string_view image = "public.image";
inline constexpr std::string_view png = "public.png";
inline constexpr std::string_view jpeg = "public.jpeg";
inline constexpr std::string_view plainText = "public.plain-text";
inline constexpr std::string_view utf8PlainText = "public.utf8-plain-text";
inline constexpr std::string_view html = "public.html";
inline constexpr std::string_view url = "public.url";
inline constexpr std::string_view fileURL = "public.file-url";

// The X11 targets that carry plain text, in the order text is read from them.
std::span<const std::string_view> plainTextTargets();
// TARGETS, TIMESTAMP, MULTIPLE, SAVE_TARGETS, DELETE, INCR: never stored.
bool isMetaTarget(std::string_view target);

// "public.png" → "image/png"; nothing for an identifier without a MIME name.
std::optional<std::string> mimeType(std::string_view identifier);
// "image/png" (or an X11 text target) → "public.png"; nothing when unknown.
std::optional<std::string> identifier(std::string_view mimeTypeOrTarget);

// Whether the type (an identifier, a MIME name or an X11 target) is in the
// table or known to the shared MIME database.
bool isKnown(std::string_view type);
// Whether the type is the parent or one of its descendants: "image/jpeg" and
// "public.jpeg" conform to "public.image"; UTF8_STRING to "public.plain-text".
bool conformsTo(std::string_view type, std::string_view parentIdentifier);

// The MIME name for a file name's extension, from the shared MIME database;
// nothing when it cannot tell.
std::optional<std::string> mimeTypeForFileName(std::string_view fileName);

}  // namespace Platform::TypeRegistry
