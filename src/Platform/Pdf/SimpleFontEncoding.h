#pragma once

// C++17, as the engine's libqpdf side that includes it.

#include <array>
#include <string>

// The glyph names a PDF's predefined encodings of simple fonts give each code.
namespace Platform::SimpleFontEncoding {

using Names = std::array<std::string, 256>;

// StandardEncoding, WinAnsiEncoding or MacRomanEncoding by its name (without
// the slash); null for any other. Codes without a glyph are ".notdef".
const Names* named(const std::string& name);

}  // namespace Platform::SimpleFontEncoding
