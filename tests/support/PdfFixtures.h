#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

// PDFs made here, and poppler's and qpdf's tools to look into them.

// The Japanese lines every page of a photo PDF carries.
inline constexpr const char* photoPDFText = "東京の春の写真です。検索とコピーができること。";

// One photograph of a page: its pixel size, drawn at `dpi`, its top left
// corner `x`, `y` points from the page's; a second use draws the same image
// again at `secondUseDPI` below it.
struct PdfPhoto {
    int width = 0;
    int height = 0;
    double dpi = 300;
    double x = 48;
    double y = 120;
    std::optional<double> secondUseDPI = std::nullopt;
    bool inGroup = false;      // painted through a transparency group, which Cairo writes as a Form XObject
    bool translucent = false;  // alpha falling off to the right, which Cairo writes as a soft mask (/SMask)
    // What the picture shows: a photograph, a desktop screenshot or a
    // scanned page of printed text (TestSupport's compression corpus).
    enum class Picture { photo, screenshot, scannedPage };
    Picture picture = Picture::photo;
    // Stored as a JPEG (DCTDecode) of this quality, as a camera's or a
    // scanner's file is placed, instead of Flate-compressed samples.
    std::optional<int> jpegQuality = std::nullopt;
    // Another picture of the same kind for each number: the scene shifted
    // round by an amount of its own, so no two pages hold the same image.
    int variant = 0;
};

// An A4 document as a layout program writes it, through Cairo's PDF surface:
// each page holds its photographs (Flate-compressed RGB samples, each page's
// pictures different) and the Japanese text, set by Pango in Noto Sans CJK.
void writePhotoPDF(const std::filesystem::path& file, const std::vector<std::vector<PdfPhoto>>& pages);

// The content stream of a hand-written page: its dictionary entries (without
// /Length) and its data as stored.
struct PageContent {
    std::string dictionaryEntries;
    std::string data = "q 612 0 0 792 0 0 cm /Im0 Do Q\n";
    // Further objects (forms, say), numbered from 6 on, and XObject resource
    // entries of the page besides /Im0 ("/F0 6 0 R").
    std::vector<std::string> objects = {};
    std::string xobjects = {};
};

// A one-page PDF written object by object, for image dictionaries no writer
// makes: the page's content (by default the image over the whole page) draws
// the image XObject /Im0, whose dictionary entries (without /Length) and
// stream data are given.
std::string handWrittenImagePDF(const std::string& imageDictionaryEntries, const std::string& streamData,
                                const PageContent& content = {});

// The text of a document whose fonts are TrueType programs embedded whole,
// as some writers embed them: DejaVu Sans as a CID-keyed font (Identity-H,
// glyph ids as codes, a ToUnicode map) and DejaVu Serif as a simple font in
// WinAnsiEncoding. Each page shows both on the page, the sans font again
// through a form that inherits it from the page, and the serif font in a
// stamp annotation's appearance.
struct EmbeddedFontPDF {
    int pages = 1;
    bool serifInFormDefaults = false;   // the AcroForm's /DR and /DA name the serif font
    bool appearanceUnparsable = false;  // the stamp's appearance holds content that cannot be parsed
    // Every page draws the same content (no page number), and on every second
    // page its /F1 is DejaVu Serif as a CID-keyed font: the same codes, other
    // glyphs. Every page names that font as /F3 besides.
    bool samePagesOtherFonts = false;
    bool sansAsOpenType = false;  // the sans program is embedded as OpenType (/FontFile3) rather than TrueType
    bool sansCIDsMapped = false;  // the sans font's CIDs are not its glyph ids: a CIDToGIDMap stream maps them
    // The sans font is Noto Sans CJK JP's CID-keyed CFF program, whole and bare
    // (/FontFile3 of /CIDFontType0C), drawn by CID as a CIDFontType0.
    bool sansAsCIDKeyedCFF = false;
    // The serif font's /Differences over WinAnsiEncoding ("128 /uni0436"), none when empty.
    std::string serifDifferences = {};
};
inline constexpr const char* dejaVuSansFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* dejaVuSerifFile = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
inline constexpr const char* notoSansCJKFile = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
void writeEmbeddedFontPDF(const std::filesystem::path& file, const EmbeddedFontPDF& options);

// A document as Ghostscript's ps2pdf writes PostScript text with subsetting
// off (groff's output, print-to-PDF drivers): every base font it uses
// embedded whole as a bare compact font of a simple font (/FontFile3 of
// /Type1C). Each page sets Latin text, with accented letters (which the
// fonts build from two glyphs), ligatures and dashes, in Times (roman, bold,
// italic) re-encoded to ISO Latin-1, Helvetica and Courier in their standard
// encodings, and Symbol and Dingbats in their own, the standard 14 fonts
// embedded too. False when Ghostscript fails.
inline constexpr const char* wholeType1CText = "Gr\u00fc\u00dfe, caf\u00e9 na\u00efve fa\u00e7ade";
bool writeWholeType1CPDF(const std::filesystem::path& file, int pages);

// A document as pdfTeX writes text in a Type 1 font: the font program
// (a .t1 file: clear text, then its binary eexec part) embedded as a
// /FontFile with its three lengths, the font shown through /Differences
// that give codes 128 on to accented letters (some of which the font builds
// from two glyphs), a ligature and a dash, with its widths from the font's
// metrics (the .afm beside it). Each page shows `type1Text` and its number.
inline constexpr const char* urwRomanFile = "/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1";
inline constexpr const char* type1Text = "Gr\u00fc\u00dfe, caf\u00e9 \u00c5ngstr\u00f6m finally \u2014 fox";
void writeType1FontPDF(const std::filesystem::path& file, const std::string& fontFile, int pages);

// The decoded size of each embedded font program (/FontFile, /FontFile2,
// /FontFile3), by its descriptor's font name, as qpdf reads them.
std::map<std::string, std::size_t> embeddedFontPrograms(const std::filesystem::path& file);

// A PDF of the objects (numbered from 1, the first the catalogue) with its
// cross-reference table.
std::string pdfOfObjects(const std::vector<std::string>& objects);

// The standard output of a tool of poppler or qpdf run with the arguments;
// nothing when it fails (qpdf's exit status 3, warnings, counts as success).
std::optional<std::string> toolOutput(const std::vector<std::string>& arguments);

// One row of `pdfimages -list`: one use of an image on a page.
struct ListedImage {
    int page = 0;
    std::string type;  // "image", "smask", "stencil"
    int width = 0;
    int height = 0;
    std::string encoding;  // "image" (samples), "jpeg", …
    int objectNumber = 0;
    int xPPI = 0;
    int yPPI = 0;
};
std::vector<ListedImage> listedImages(const std::filesystem::path& file);

// pdfinfo's value of a field ("Pages", "Creator", "Encrypted", …); nothing without it.
std::optional<std::string> pdfInfoField(const std::filesystem::path& file, const std::string& field);

}  // namespace TestSupport
