#pragma once

// C++17, as the engine's libqpdf side that includes it.

#include <optional>
#include <string>
#include <vector>

// A Type 1 font program (a PDF's /FontFile: clear text, then the
// eexec-encrypted private part) rewritten as the same font in a bare CFF
// program of a simple font (/FontFile3 of /Type1C): the same glyph names,
// outlines, widths, hints, built-in encoding, font matrix and bounding box.
// Every read is bounded and a program not understood in full gives nothing:
// its font then stays as it was.
namespace Platform::Type1FontProgram {

// A glyph's outline bounds as the Type 1 program draws it, control points
// included, from the first point of each drawn subpath (a moveto alone draws
// nothing); `drawn` false for an empty glyph.
struct GlyphBounds {
    bool drawn = false;
    double xMin = 0;
    double yMin = 0;
    double xMax = 0;
    double yMax = 0;
};

struct Converted {
    std::string compactFont;
    // Each glyph of the compact font in order (.notdef first), by name, with
    // its bounds as the Type 1 program draws it: what a reader of the
    // compact font must find again.
    std::vector<std::string> glyphNames;
    std::vector<GlyphBounds> bounds;
};

std::optional<Converted> toCompactFont(const std::string& program);

}  // namespace Platform::Type1FontProgram
