#pragma once

// C++17, as the engine's libqpdf side (QpdfDocument.cpp) that includes it.

#include <atomic>

#include <qpdf/QPDF.hh>

namespace Platform::QpdfFontSubsetting {

// Gives every embedded TrueType font program (/FontFile2, or an OpenType one
// with TrueType outlines) and every bare CID-keyed CFF program of a CID font
// shown through an identity CMap (/FontFile3 of /CIDFontType0C) only the
// glyphs the document can draw with it, at their own glyph ids: content
// streams, widths, CIDToGIDMap, ToUnicode and encodings stay as they are, and
// so do the font's character maps and a CFF program's charset. A bare CFF
// program of simple fonts (/Type1C), whose glyphs are found by name or by
// code through its own encoding, is rebuilt with only the glyphs its fonts'
// codes reach (and those accented glyphs are made of), its charset, strings
// and own encoding with them, and read back: each code shown must reach
// glyphs of the same names, with the same outline bounds. The
// glyphs are those shown by every content stream that can select the font
// (pages, forms, patterns, Type 3 glyphs, annotation appearances), read by
// font object rather than by resource name. A font is left whole wherever
// that is in doubt: one a form field may draw new text with, one shown in
// content that cannot be parsed, one whose codes map to glyphs in a way not
// followed here (a name the program lacks, two glyphs of one name, the
// expert encoding), and one whose subset is not smaller. Returns false once
// `stopped` (may be null) is set: the fonts subset by then stay so, each
// one whole or subset.
bool subsetEmbeddedFonts(QPDF& document, const std::atomic<bool>* stopped);

}  // namespace Platform::QpdfFontSubsetting
