/*
 * Builds PDF test fixtures and reads facts back out of PDFs. Photo PDFs are drawn through Cairo's
 * PDF surface. The others are assembled by hand as object strings and joined by pdfOfObjects,
 * which numbers them from 1 in vector order and writes the cross-reference table. Because of that
 * numbering, every hard-coded "N 0 R" reference depends on where its object sits in the vector.
 * Font metrics come from HarfBuzz or from an AFM file, and one fixture is produced by Ghostscript.
 * The readers run qpdf, pdfimages and pdfinfo through toolOutput, which records a test failure
 * whenever a tool fails.
 */
#include "PdfFixtures.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <hb.h>
#include <nlohmann/json.hpp>
#include <pango/pangocairo.h>

#include "CompressionCorpus.h"
#include "ImageFixtures.h"
#include "Platform/ProcessRunner.h"
#include "TestFiles.h"

namespace TestSupport {

namespace {

// A4 in PDF points, 1/72 inch each.
constexpr double a4Width = 595;
constexpr double a4Height = 842;

// Lets Surface release the Cairo surface reference it holds.
struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

// Variant 0 returns the base picture unchanged. Any other variant shifts the picture cyclically,
// so photos of the same kind and size still have different pixels.
Platform::ImageCodec::Image pictureImage(const PdfPhoto& photo)
{
    Platform::ImageCodec::Image image;
    switch (photo.picture) {
    case PdfPhoto::Picture::screenshot: image = screenshotImage(photo.width, photo.height); break;
    case PdfPhoto::Picture::scannedPage: image = scannedPageImage(photo.width, photo.height); break;
    case PdfPhoto::Picture::photo: image = photoImage(photo.width, photo.height); break;
    }
    if (photo.variant == 0) {
        return image;
    }
    // With width 200, height 150 and variant 2: right = 262 % 200 = 62 and down = 194 % 150 = 44,
    // so source pixel (0, 0) lands at (62, 44). The shift wraps, so every pixel is copied exactly
    // once.
    const std::size_t right = std::size_t(photo.variant) * 131 % std::size_t(photo.width);
    const std::size_t down = std::size_t(photo.variant) * 97 % std::size_t(photo.height);
    Platform::ImageCodec::Image shifted = image;
    for (std::size_t y = 0; y < std::size_t(photo.height); ++y) {
        for (std::size_t x = 0; x < std::size_t(photo.width); ++x) {
            const std::size_t from = (y * photo.width + x) * 4;
            // Four bytes per pixel, so byte offsets are pixel indexes times 4.
            const std::size_t to = (((y + down) % photo.height) * photo.width + (x + right) % photo.width) * 4;
            std::copy_n(&image.rgba[from], 4, &shifted.rgba[to]);
        }
    }
    return shifted;
}

// The photograph as a Cairo image (premultiplied where it is translucent),
// carrying its JPEG file where it is to be stored as one: Cairo's PDF
// surface then writes that file as the image's data.
Surface photoSurface(const PdfPhoto& photo)
{
    const auto image = pictureImage(photo);
    // RGB24 ignores the top byte, so the alpha written below has no effect on opaque photos.
    Surface surface(cairo_image_surface_create(photo.translucent ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24,
                                               photo.width, photo.height));
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < photo.height; ++y) {
        // Rows are addressed by Cairo's stride, which may be wider than width × 4 bytes.
        auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * stride);
        for (int x = 0; x < photo.width; ++x) {
            const std::uint8_t* p = &image.rgba[(std::size_t(y) * photo.width + x) * 4];
            // For a translucent photo, alpha falls linearly from 255 at the left edge. With width
            // 100, x = 50 gives 255 − 100 = 155. The right edge stays above 55.
            const std::uint32_t alpha = photo.translucent ? 255 - std::uint32_t(x) * 200 / photo.width : 255;
            const auto premultiplied = [&](std::uint8_t value) { return std::uint32_t(value) * alpha / 255; };
            // Cairo's ARGB32 format stores colour already multiplied by alpha. At alpha 255 the
            // channel values pass through unchanged.
            row[x] = alpha << 24 | premultiplied(p[0]) << 16 | premultiplied(p[1]) << 8 | premultiplied(p[2]);
        }
    }
    // Needed after writing pixels directly, so that Cairo does not rely on stale cached data.
    cairo_surface_mark_dirty(surface.get());
    if (photo.jpegQuality) {
        // The JPEG string is heap-allocated and owned by Cairo from here on. The destroy callback
        // deletes it when the surface drops the mime data. It encodes the same, possibly shifted,
        // pixels.
        auto* jpeg = new std::string(writeJPEG({.width = photo.width,
                                                .height = photo.height,
                                                .samples = rgbSamples(image),
                                                .quality = *photo.jpegQuality}));
        cairo_surface_set_mime_data(
            surface.get(), CAIRO_MIME_TYPE_JPEG, reinterpret_cast<const unsigned char*>(jpeg->data()), jpeg->size(),
            [](void* data) { delete static_cast<std::string*>(data); }, jpeg);
    }
    return surface;
}

// Scales by 72/dpi so one image pixel covers 1/dpi inch: a 600-pixel image at 300 dpi is 144
// points wide. save/restore keeps the transform from leaking into later drawing. In a group, the
// photo is composited as a whole at 90% opacity.
void drawPhoto(cairo_t* cr, cairo_surface_t* surface, double x, double y, double dpi, bool inGroup)
{
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, 72 / dpi, 72 / dpi);
    if (inGroup) {
        cairo_push_group(cr);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, 0.9);
    } else {
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
    }
    cairo_restore(cr);
}

// The font description and the layout are created for each call and released at its end.
void drawText(cairo_t* cr)
{
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK JP 14");
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, photoPDFText, -1);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_move_to(cr, 48, 60);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
}

}  // namespace

// One PDF page per inner vector. The text is drawn first, so the photos lie on top of it.
void writePhotoPDF(const std::filesystem::path& file, const std::vector<std::vector<PdfPhoto>>& pages)
{
    Surface pdf(cairo_pdf_surface_create(file.c_str(), a4Width, a4Height));
    cairo_t* cr = cairo_create(pdf.get());
    for (const auto& photos : pages) {
        drawText(cr);
        for (const PdfPhoto& photo : photos) {
            const Surface surface = photoSurface(photo);
            drawPhoto(cr, surface.get(), photo.x, photo.y, photo.dpi, photo.inGroup);
            if (photo.secondUseDPI) {
                // The second drawing starts 12 points below the first. With height 600 at 300 dpi,
                // that is y + 144 + 12 = y + 156. It reuses the same surface object.
                const double below = photo.y + photo.height * 72 / photo.dpi + 12;
                drawPhoto(cr, surface.get(), photo.x, below, *photo.secondUseDPI, photo.inGroup);
            }
        }
        cairo_show_page(cr);
    }
    // The context is destroyed first. The file is complete only after finish, so the status is
    // checked after that.
    cairo_destroy(cr);
    cairo_surface_finish(pdf.get());
    ASSERT_EQ(cairo_surface_status(pdf.get()), CAIRO_STATUS_SUCCESS);
}

// Fixed object numbers: 1 catalog, 2 page tree, 3 page, 4 the image as Im0, 5 the content stream.
// The caller's extra objects follow from 6 on, and content.xobjects adds entries to the page's
// XObject dictionary. Both stream lengths are computed from the data.
std::string handWrittenImagePDF(const std::string& imageDictionaryEntries, const std::string& streamData,
                                const PageContent& content)
{
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 4 0 R " +
            content.xobjects + " >> >> /Contents 5 0 R >>",
        "<< /Type /XObject /Subtype /Image " + imageDictionaryEntries + " /Length " +
            std::to_string(streamData.size()) + " >>\nstream\n" + streamData + "\nendstream",
        "<< " + content.dictionaryEntries + " /Length " + std::to_string(content.data.size()) + " >>\nstream\n" +
            content.data + "\nendstream",
    };
    objects.insert(objects.end(), content.objects.begin(), content.objects.end());
    return pdfOfObjects(objects);
}

// Object i of the vector becomes object i + 1, and its byte offset is taken just before its
// header. Entry 0 of the table is the free-list head. /Root is always object 1, so objects[0] must
// be the catalog. startxref is the offset where "xref" begins.
std::string pdfOfObjects(const std::vector<std::string>& objects)
{
    std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[32];
        // Each entry has exactly 20 bytes: a 10-digit offset, a space, a 5-digit generation, a
        // space, "n", a space and a newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

namespace {

// Only the font is kept past the constructor. The face and blob references are dropped once the
// font holds its own. program is the whole font file; cff is a copy of its CFF table or empty.
// upem starts at 1000 and is overwritten from the face.
struct HbFont {
    explicit HbFont(const char* file)
    {
        hb_blob_t* blob = hb_blob_create_from_file(file);
        hb_face_t* face = hb_face_create(blob, 0);
        font = hb_font_create(face);
        upem = hb_face_get_upem(face);
        program = readFile(file);
        hb_blob_t* table = hb_face_reference_table(face, HB_TAG('C', 'F', 'F', ' '));
        unsigned int length = 0;
        const char* data = hb_blob_get_data(table, &length);
        cff.assign(data == nullptr ? "" : data, data == nullptr ? 0 : length);
        hb_blob_destroy(table);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
    }
    ~HbFont() { hb_font_destroy(font); }
    HbFont(const HbFont&) = delete;
    HbFont& operator=(const HbFont&) = delete;

    hb_codepoint_t glyph(char32_t character) const
    {
        hb_codepoint_t glyph = 0;
        // A character the font lacks records a nonfatal failure and yields glyph 0.
        EXPECT_TRUE(hb_font_get_nominal_glyph(font, character, &glyph)) << std::uint32_t(character);
        return glyph;
    }
    // Converts to PDF's 1000-unit glyph space, truncating: an advance of 1306 at upem 2048 gives
    // 637.
    int width(hb_codepoint_t glyph) const { return int(hb_font_get_glyph_h_advance(font, glyph) * 1000 / upem); }

    hb_font_t* font = nullptr;
    unsigned int upem = 1000;
    std::string program;
    std::string cff;  // its CFF outlines' table, empty when it has none
};

std::string streamObject(const std::string& entries, const std::string& data)
{
    // Length is computed from the data, so callers never count bytes themselves.
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string hex4(unsigned int value)
{
    char text[8];
    // Four uppercase hex digits for values up to 0xFFFF: 42 gives "002A".
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

}  // namespace

// Objects 1 to 16 are fixed: catalog, page tree, the sans Type0 font with its descendant,
// descriptor, program and ToUnicode, then the serif TrueType font with its descriptor and program.
// These are followed by a form, a stamp appearance, a second Type0 built on the same serif
// program, and the CIDToGIDMap. Each page then adds three objects, and the page tree is filled in
// last.
void writeEmbeddedFontPDF(const std::filesystem::path& file, const EmbeddedFontPDF& options)
{
    const HbFont sans(options.sansAsCIDKeyedCFF ? notoSansCJKFile : dejaVuSansFile);
    const HbFont serif(dejaVuSerifFile);
    // The sans font's codes: its glyph ids, or CIDs numbered from 1 in the
    // order the glyphs first appear, mapped to glyph ids by a CIDToGIDMap.
    std::map<unsigned int, std::pair<hb_codepoint_t, char32_t>> cids;  // CID → glyph, character
    std::map<hb_codepoint_t, unsigned int> cidOfGlyph;
    // The first time a glyph appears it gets a code: its glyph id, or with sansCIDsMapped the next
    // number from 1. For glyphs Q, u, Q this gives 1, 2, 1. A repeated glyph keeps its code, and
    // emplace keeps the first character seen for it.
    const auto codesOf = [&](const std::u32string& text) {
        std::string codes = "<";
        for (char32_t character : text) {
            const hb_codepoint_t glyph = sans.glyph(character);
            auto [entry, added] = cidOfGlyph.try_emplace(glyph, glyph);
            if (added && options.sansCIDsMapped) {
                entry->second = unsigned(cids.size() + 1);
            }
            cids.emplace(entry->second, std::pair{glyph, character});
            codes += hex4(entry->second);
        }
        return codes + ">";
    };
    const std::string pageCodes = codesOf(U"Quorvel subsets embedded fonts: 0123 \u03a9\u03bb\u0436");
    // The form's text goes through the same maps, so its codes stay consistent with the page's
    // font.
    const std::string formCodes = codesOf(U"Drawn by a form with the page's font");

    std::string widths;
    std::string toUnicode;
    // Two bytes per CID, from 0 up to the highest CID, each holding a big-endian glyph id. With a
    // highest CID of 40 the map is 82 bytes, and unused CIDs stay 0. rbegin is valid because both
    // texts are non-empty.
    std::string cidToGID(2 * (cids.rbegin()->first + 1), '\0');
    for (const auto& [cid, glyph] : cids) {
        // One "cid [width]" entry per CID. The ToUnicode line maps each code to the character that
        // first produced it.
        widths += std::to_string(cid) + " [" + std::to_string(sans.width(glyph.first)) + "] ";
        toUnicode += "<" + hex4(cid) + "> <" + hex4(std::uint32_t(glyph.second)) + ">\n";
        cidToGID[2 * cid] = char(glyph.first >> 8);
        cidToGID[2 * cid + 1] = char(glyph.first & 0xff);
    }
    const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                             "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                             "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
                             "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
                             std::to_string(cids.size()) + " beginbfchar\n" + toUnicode +
                             "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
    // WinAnsiEncoding: Latin-1 above 0xA0, the euro and the em dash among the rest.
    std::string serifWidths;
    // Codes 32 to 255 give 224 widths, matching /FirstChar 32 and /LastChar 255. Codes 0x7F to
    // 0x9F get width 0, except 0x80 and 0x97, and so does any character the serif font lacks.
    for (unsigned int code = 32; code <= 255; ++code) {
        const char32_t character = code == 0x80 ? U'\u20ac' : code == 0x97 ? U'\u2014' : char32_t(code);
        hb_codepoint_t glyph = 0;
        const bool mapped = (code < 0x7f || code >= 0xa0 || code == 0x80 || code == 0x97) &&
                            hb_font_get_nominal_glyph(serif.font, character, &glyph);
        serifWidths += std::to_string(mapped ? serif.width(glyph) : 0) + " ";
    }
    // One set of fixed metrics serves all three descriptors. None of them is measured from the
    // fonts.
    const std::string descriptor = "/Type /FontDescriptor /Flags 32 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 "
                                   "/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80";

    // Numbered by position plus one. The catalog's optional AcroForm names object 8 as F2. Object
    // 11's form has empty resources, so it draws with the font the page has already set. Object 12
    // is the stamp's appearance. appearanceUnparsable appends a malformed operator sequence to it.
    std::vector<std::string> objects = {
        std::string("<< /Type /Catalog /Pages 2 0 R") +
            (options.serifInFormDefaults
                 ? " /AcroForm << /Fields [] /DR << /Font << /F2 8 0 R >> >> /DA (/F2 0 Tf 0 g) >>"
                 : "") +
            " >>",
        "",  // the page tree, below
        "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H /DescendantFonts [4 0 R] "
        "/ToUnicode 7 0 R >>",
        options.sansAsCIDKeyedCFF
            // Noto Sans CJK's charset gives each glyph its own id as its CID.
            ? "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry (Adobe) "
              "/Ordering (Japan1) /Supplement 6 >> /FontDescriptor 5 0 R /DW 1000 /W [" +
                  widths + "] >>"
            : "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry (Adobe) "
              "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 5 0 R /DW 1000 /W [" +
                  widths + "] /CIDToGIDMap " + (options.sansCIDsMapped ? "16 0 R" : "/Identity") + " >>",
        "<< /FontName /DejaVuSans " + descriptor +
            (options.sansAsOpenType || options.sansAsCIDKeyedCFF ? " /FontFile3" : " /FontFile2") + " 6 0 R >>",
        options.sansAsCIDKeyedCFF
            ? streamObject("/Subtype /CIDFontType0C", sans.cff)
            : streamObject(options.sansAsOpenType ? "/Subtype /OpenType"
                                                  : "/Length1 " + std::to_string(sans.program.size()),
                           sans.program),
        streamObject("", cmap),
        "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSerif /FirstChar 32 /LastChar 255 /Widths [" + serifWidths +
            "] /Encoding " +
            (options.serifDifferences.empty()
                 ? std::string("/WinAnsiEncoding")
                 : "<< /BaseEncoding /WinAnsiEncoding /Differences [" + options.serifDifferences + "] >>") +
            " /FontDescriptor 9 0 R >>",
        "<< /FontName /DejaVuSerif " + descriptor + " /FontFile2 10 0 R >>",
        streamObject("/Length1 " + std::to_string(serif.program.size()), serif.program),
        streamObject("/Type /XObject /Subtype /Form /BBox [0 0 595 842] /Resources << >>",
                     "BT 72 560 Td " + formCodes + " Tj ET\n"),
        streamObject("/Type /XObject /Subtype /Form /BBox [0 0 260 60] /Resources << /Font << /F2 8 0 R >> >>",
                     std::string("BT /F2 14 Tf 10 20 Td (Stamp: \xe9t\xe9 \x80) Tj ET\n") +
                         (options.appearanceUnparsable ? "0 0 m ] >> 10 10 l S\n" : "")),
    };
    // DejaVu Serif's program again, as the descendant of a Type0 font (13, 14, 15).
    objects.push_back("<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSerif-Identity /Encoding /Identity-H "
                      "/DescendantFonts [14 0 R] >>");
    // No /W and no /CIDToGIDMap here, so every glyph takes the 600-unit default width and PDF's
    // default identity CID-to-glyph mapping applies.
    objects.push_back("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSerif /CIDSystemInfo << /Registry "
                      "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 15 0 R /DW 600 >>");
    // A second descriptor whose /FontFile2 points at the same serif program stream, object 10.
    objects.push_back("<< /FontName /DejaVuSerif " + descriptor + " /FontFile2 10 0 R >>");
    // The sans font's CIDToGIDMap where its CIDs are not its glyph ids (16).
    objects.push_back(streamObject("", cidToGID));
    std::string kids;
    for (int page = 0; page < options.pages; ++page) {
        // The page takes the next number, its content number + 1 and its annotation number + 2.
        // The first page is 17, 18 and 19; the second is 20, 21 and 22.
        const std::size_t number = objects.size() + 1;
        kids += std::to_string(number) + " 0 R ";
        // With samePagesOtherFonts, odd pages send the same sans codes through the serif Type0
        // font, object 13, and every page also lists it as F3.
        const bool serifF1 = options.samePagesOtherFonts && page % 2 == 1;
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " +
                          std::string(serifF1 ? "13" : "3") + " 0 R /F2 8 0 R" +
                          (options.samePagesOtherFonts ? " /F3 13 0 R" : "") + " >> /XObject << /Fm0 11 0 R >> >> " +
                          "/Contents " + std::to_string(number + 1) + " 0 R /Annots [" + std::to_string(number + 2) +
                          " 0 R] >>");
        // Omitted under samePagesOtherFonts, so that every page's content stream is byte-for-byte
        // the same.
        const std::string pageNumber =
            options.samePagesOtherFonts ? "" : " 0 -24 Td (Page " + std::to_string(page + 1) + ") '";
        // The F2 text is single bytes in the serif encoding, including 0x81, one of the codes
        // given width 0 above. The last line sets F1 before drawing Fm0, because the form brings
        // no font of its own.
        objects.push_back(
            streamObject("", "BT /F1 20 Tf 72 700 Td " + pageCodes +
                                 " Tj ET\n"
                                 "BT /F2 18 Tf 72 650 Td [(Gr\xfc\xdf)-20(e, caf\xe9 \x97 50 \x80\x81)] TJ" +
                                 pageNumber +
                                 " ET\n"
                                 "BT /F1 16 Tf ET q /Fm0 Do Q\n"));
        // /F 4 is the annotation's print flag. /N points at object 12 as its normal appearance.
        objects.push_back("<< /Type /Annot /Subtype /Stamp /Rect [300 80 560 140] /F 4 /AP << /N 12 0 R >> >>");
    }
    // Written last, because the kids are only known once the pages have been added.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(options.pages) + " >>";
    writeFile(file, pdfOfObjects(objects));
}

// Writes a PostScript program next to `file`, converts it with Ghostscript's pdfwrite with full
// fonts embedded and no subsetting, then deletes the program. Returns true only when the tool
// succeeded and the file exists. A tool failure is also recorded by toolOutput.
bool writeWholeType1CPDF(const std::filesystem::path& file, int pages)
{
    // Times re-encoded to ISO Latin-1 as groff's prologue does; glyphshow for
    // what that encoding lacks. Latin-1 octal codes: ü \374, ß \337, é \351,
    // ï \357, ç \347, Å \305, ñ \361.
    std::string program = "%!PS-Adobe-3.0\n"
                          "/latin1 { findfont dup length dict begin { 1 index /FID ne { def } { pop pop } ifelse }"
                          " forall /Encoding ISOLatin1Encoding def currentdict end definefont pop } def\n"
                          "/TR /Times-Roman latin1 /TB /Times-Bold latin1 /TI /Times-Italic latin1\n";
    // Each page shows text in the re-encoded Times fonts and in four other standard fonts, and
    // carries its page number in three places.
    for (int page = 1; page <= pages; ++page) {
        const std::string number = std::to_string(page);
        program += "<< /PageSize [595 842] >> setpagedevice\n"
                   "/TR findfont 14 scalefont setfont 72 760 moveto (Gr\\374\\337e, caf\\351 na\\357ve fa\\347ade "
                   "\\305ngstr\\366m ma\\361ana ) show /emdash glyphshow ( page " +
                   number +
                   ") show\n"
                   "72 740 moveto (The quick brown fox jumps over the lazy dog. ) show /fi glyphshow (nally ) show "
                   "/quotedblleft glyphshow (quoted) show /quotedblright glyphshow\n"
                   "/TB findfont 14 scalefont setfont 72 720 moveto (Bold heading " +
                   number +
                   " \\251 2026) show\n"
                   "/TI findfont 14 scalefont setfont 72 700 moveto (Italic words, r\\351sum\\351.) show\n"
                   "/Helvetica findfont 12 scalefont setfont 72 680 moveto (Helvetica: ABC xyz 0123456789 [ok]) show\n"
                   "/Courier findfont 12 scalefont setfont 72 660 moveto (int main\\(void\\) { return " +
                   number +
                   "; }) show\n"
                   "/Symbol findfont 12 scalefont setfont 72 640 moveto (abgdp \\245 \\266) show\n"
                   "/ZapfDingbats findfont 12 scalefont setfont 72 620 moveto (3456 nH) show\n"
                   "showpage\n";
    }
    // For "x.pdf" the program goes to "x.pdf.ps".
    const std::filesystem::path source = file.string() + ".ps";
    writeFile(source, program);
    // An empty NeverEmbed list, together with EmbedAllFonts, asks for the standard fonts to be
    // embedded as well.
    const auto made = toolOutput({"/usr/bin/gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite",
                                  "-dSubsetFonts=false", "-dEmbedAllFonts=true", "-sOutputFile=" + file.string(), "-c",
                                  "<< /NeverEmbed [ ] >> setdistillerparams", "-f", source.string()});
    // Removed whether or not the conversion worked.
    std::filesystem::remove(source);
    return made.has_value() && std::filesystem::exists(file);
}

// Embeds a Type 1 program file whole, split into the three lengths its stream needs: the clear
// text through "eexec" and its line ending, the binary part, and the run of zeros and line ends
// followed by cleartomark. Widths come from the .afm file beside it. A custom encoding puts seven
// glyph names at codes 128 to 134, which the content uses.
void writeType1FontPDF(const std::filesystem::path& file, const std::string& fontFile, int pages)
{
    std::ifstream in(fontFile, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    const std::string program = read.str();
    ASSERT_FALSE(program.empty()) << fontFile;
    // The clear text up to the binary part, the binary part, the zeros and
    // cleartomark after it.
    std::size_t clear = program.find("eexec");
    ASSERT_NE(clear, std::string::npos);
    clear += 5;
    while (program[clear] == '\r' || program[clear] == '\n') {
        ++clear;
    }
    std::size_t trailer = program.rfind("cleartomark");
    ASSERT_NE(trailer, std::string::npos);
    // Steps back over '0', CR and LF from just before "cleartomark". +1 lands on the first byte
    // after the binary part, so Length3 covers the zeros, cleartomark and anything after them.
    trailer = program.find_last_not_of("0\r\n", trailer - 1) + 1;
    // Widths by glyph name from the metrics beside the program.
    std::ifstream metrics(std::filesystem::path(fontFile).replace_extension(".afm"));
    std::map<std::string, int> widthOf;
    for (std::string line; std::getline(metrics, line);) {
        std::istringstream fields(line);
        std::string c, code, semicolon, wx, name, n;
        int width = 0;
        // Matches AFM character lines of the form "C 32 ; WX 250 ; N space ;", which sets
        // widthOf["space"] to 250. Lines of any other shape are ignored.
        if (fields >> c >> code >> semicolon >> wx >> width >> semicolon >> n >> name && c == "C" && wx == "WX") {
            widthOf[name] = width;
        }
    }
    const std::vector<std::string> differences = {"udieresis", "germandbls", "eacute", "Aring",
                                                  "odieresis", "fi",         "emdash"};
    // Gives the glyph name for a code: 128 and up index the difference names, 32–47 are
    // punctuation names, 48–57 are digit names, and every other code is its own one-letter name,
    // which matches the letters' glyph names.
    const auto nameOf = [&](int code) -> std::string {
        if (code >= 128) {
            return differences[std::size_t(code - 128)];
        }
        static const char* const ascii[] = {"space",     "exclam",     "quotedbl",  "numbersign", "dollar",   "percent",
                                            "ampersand", "quoteright", "parenleft", "parenright", "asterisk", "plus",
                                            "comma",     "hyphen",     "period",    "slash"};
        if (code < 48) {
            return ascii[code - 32];
        }
        static const char* const digits[] = {"zero", "one", "two",   "three", "four",
                                             "five", "six", "seven", "eight", "nine"};
        if (code < 58) {
            return digits[code - 48];
        }
        return std::string(1, char(code));
    };
    std::string widths;
    // Codes 32 to 134 give 103 widths, matching /LastChar 127 + 7. Codes that are never shown get
    // width 0, so nameOf is only asked for names it knows.
    for (int code = 32; code < 128 + int(differences.size()); ++code) {
        const bool shown = code >= 128 || code == 32 || code == 44 || code == 46 || (code >= 48 && code < 58) ||
                           (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
        widths += std::to_string(shown ? widthOf[nameOf(code)] : 0) + " ";
    }
    std::string differenceNames;
    for (const std::string& name : differences) {
        differenceNames += "/" + name;
    }
    // Object 5 holds the unmodified program file, with Length1, Length2 and Length3 for its parts
    // and Length for the whole.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "",
        "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusRoman-Regular /FirstChar 32 /LastChar " +
            std::to_string(127 + differences.size()) + " /Widths [" + widths +
            "] /Encoding << /Type /Encoding /Differences [128 " + differenceNames + "] >> /FontDescriptor 4 0 R >>",
        "<< /Type /FontDescriptor /FontName /NimbusRoman-Regular /Flags 34 /FontBBox [-168 -281 1031 924] "
        "/ItalicAngle 0 /Ascent 683 /Descent -217 /CapHeight 662 /StemV 84 /FontFile 5 0 R >>",
        "<< /Length1 " + std::to_string(clear) + " /Length2 " + std::to_string(trailer - clear) + " /Length3 " +
            std::to_string(program.size() - trailer) + " /Length " + std::to_string(program.size()) + " >>\nstream\n" +
            program + "\nendstream",
    };
    std::string kids;
    for (int page = 1; page <= pages; ++page) {
        // Octal \200 to \206 are codes 128 to 134, the seven difference names.
        const std::string content = "BT /F1 18 Tf 50 120 Td (Gr\\200\\201e, caf\\202 \\203ngstr\\204m \\205nally "
                                    "\\206 fox) Tj 0 -30 Td (page " +
                                    std::to_string(page) + ") Tj ET";
        // The first page is object 6 and its content is 7; each later page adds two.
        const std::size_t pageObject = objects.size() + 1;
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Resources << /Font << /F1 3 0 R "
                          ">> >> /Contents " +
                          std::to_string(pageObject + 1) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
        kids += std::to_string(pageObject) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    writeFile(file, pdfOfObjects(objects));
}

// Any failure to run, and any nonzero exit, adds a nonfatal test failure and gives nullopt. qpdf's
// exit status 3 is accepted as well as success.
std::optional<std::string> toolOutput(const std::vector<std::string>& arguments)
{
    Platform::ProcessRequest request;
    request.arguments = arguments;
    request.parsesOutput = true;
    const auto result = Platform::ProcessRunner::run(request);
    if (!result || !(result->succeeded() || (arguments.front().ends_with("qpdf") && result->exitStatus == 3))) {
        ADD_FAILURE() << arguments.front() << " failed: " << (result ? result->standardError : result.error().detail);
        return std::nullopt;
    }
    return result->standardOutput;
}

std::map<std::string, std::size_t> embeddedFontPrograms(const std::filesystem::path& file)
{
    // Parsing without exceptions. Invalid output, or "{}" after a tool failure, has no "objects"
    // key and is reported below.
    const auto listing = nlohmann::json::parse(
        toolOutput({"/usr/bin/qpdf", "--json=1", "--json-key=objects", file.string()}).value_or("{}"), nullptr, false);
    std::map<std::string, std::size_t> sizes;
    if (!listing.contains("objects")) {
        ADD_FAILURE() << "qpdf lists no objects of " << file;
        return sizes;
    }
    // Each dictionary with a string /FontName and a string /FontFile, /FontFile2 or /FontFile3
    // counts. The reference, such as "6 0 R", is cut at its first space to give "--show-object=6".
    // The filtered stream bytes are then measured. A failed dump counts as size 0, and a FontName
    // met twice keeps the later size.
    for (const auto& [key, value] : listing["objects"].items()) {
        for (const char* program : {"/FontFile", "/FontFile2", "/FontFile3"}) {
            if (!value.is_object() || !value.contains(program) || !value[program].is_string() ||
                !value.contains("/FontName") || !value["/FontName"].is_string()) {
                continue;
            }
            const std::string reference = value[program];
            const auto data = toolOutput({"/usr/bin/qpdf", "--show-object=" + reference.substr(0, reference.find(' ')),
                                          "--filtered-stream-data", file.string()});
            sizes[value["/FontName"].get<std::string>()] = data.value_or("").size();
        }
    }
    return sizes;
}

// Reads pdfimages' table after its two heading lines. Each row must yield all fourteen fields with
// the right types, otherwise it is dropped. A tool failure gives an empty list.
std::vector<ListedImage> listedImages(const std::filesystem::path& file)
{
    std::vector<ListedImage> images;
    const auto listing = toolOutput({"/usr/bin/pdfimages", "-list", file.string()});
    if (!listing) {
        return images;
    }
    std::istringstream lines(*listing);
    std::string line;
    std::getline(lines, line);  // the heading
    std::getline(lines, line);  // its rule
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        ListedImage image;
        std::string number, color, components, bits, interpolate, generation;
        fields >> image.page >> number >> image.type >> image.width >> image.height >> color >> components >> bits >>
            image.encoding >> interpolate >> image.objectNumber >> generation >> image.xPPI >> image.yPPI;
        if (fields) {
            images.push_back(image);
        }
    }
    return images;
}

// Returns the text after "field:" and its padding on the first matching line. "Pages:          3"
// gives "3", and a line of only spaces after the colon gives an empty string. An absent field or a
// failed tool gives nullopt.
std::optional<std::string> pdfInfoField(const std::filesystem::path& file, const std::string& field)
{
    const auto info = toolOutput({"/usr/bin/pdfinfo", file.string()});
    if (!info) {
        return std::nullopt;
    }
    std::istringstream lines(*info);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with(field + ":")) {
            const auto value = line.find_first_not_of(' ', field.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return std::nullopt;
}

}  // namespace TestSupport
