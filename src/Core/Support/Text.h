#pragma once

#include <optional>
#include <string>
#include <string_view>

// Small text helpers shared by the stores.
namespace Text {

// Without white space and line breaks (Unicode's, not only ASCII's) at both ends.
std::string trimmedWhitespaceAndNewlines(std::string_view text);

// Canonically equivalent texts compare equal after this (NFC).
std::string canonicalForm(std::string_view text);

bool isValidUTF8(std::string_view bytes);

std::string lowercasedASCII(std::string_view text);
// The whole text lower-cased by Unicode's rules ("ÄRZTE" gives "ärzte"); text
// that is not UTF-8 only in its ASCII letters.
std::string lowercased(std::string_view text);

// A fresh random UUID in canonical upper-case form (8-4-4-4-12).
std::string makeUUID();
// A UUID in any case, in canonical upper-case form; nothing when it is none.
std::optional<std::string> canonicalUUID(std::string_view text);

// Standard Base64 with padding, no line breaks; decoding is strict.
std::string base64Encoded(std::string_view bytes);
std::optional<std::string> base64Decoded(std::string_view text);

// JSON text with every "/" written as "\/", as the stores' files use.
std::string withEscapedSlashes(std::string json);

}  // namespace Text
