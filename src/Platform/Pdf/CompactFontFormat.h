#pragma once

// C++17, as the engine's libqpdf side that includes it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the font subsetter needs to know of a bare CFF font program (a PDF's
// /FontFile3 of /Type1C or /CIDFontType0C), read with every offset checked.
namespace Platform::CompactFontFormat {

struct Facts {
    std::uint32_t glyphCount = 0;
    bool cidKeyed = false;  // the Top DICT has ROS: glyphs are found by CID through the charset
    // The charset: each glyph's SID, or CID in a CID-keyed font (glyph 0,
    // .notdef, is 0). Empty when the font names one of the predefined
    // charsets.
    std::vector<std::uint16_t> charset;
    // A font that is not CID-keyed selects glyphs by code through its
    // encoding: the predefined standard or expert one, or its own, which
    // gives each code's glyph (-1 where a code has none).
    enum class Encoding { standard, expert, own };
    Encoding encoding = Encoding::standard;
    std::array<std::int32_t, 256> glyphOfCode{};
};

// Nothing when the data is not one font of CFF version 1 or is damaged.
std::optional<Facts> read(const std::string& data);

// The program in an OpenType container (its 'CFF ' table beside a 'maxp'
// of its glyph count), as HarfBuzz reads and subsets fonts; and back.
std::string wrapped(const std::string& cff, std::uint32_t glyphCount);

}  // namespace Platform::CompactFontFormat
