// Font programs embedded in a PDF the way writers embed them, compressed as
// the shelf compresses a dropped document: the compression reads each
// program's character maps or CFF charset and cuts it down to the glyphs the
// page shows. The first byte chooses how the rest is embedded: a simple
// TrueType font, a CID-keyed TrueType font (Identity-H, with or without a
// CIDToGIDMap), a bare CID-keyed CFF program, an OpenType program, a Type 0
// font whose descendants lead back to it, or a bare CFF program of a simple
// font (/Type1C) shown through its differences over WinAnsiEncoding and a
// second font on the same program through its own encoding, or a Type 1
// program (/FontFile), which is rewritten as a compact font. Any program ends in a compressed
// document with the page, or in the compressor's error, within the harness's
// time limit; nothing is cancelled without a stop.

#include <fstream>
#include <stop_token>
#include <string>
#include <vector>

#include "Core/Transforms/PDFCompressor.h"
#include "FuzzSupport.h"
#include "Platform/PdfDocument.h"

namespace {

std::string stream(const std::string& entries, const std::string& data)
{
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string pdf(const std::vector<std::string>& objects)
{
    std::string out = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        std::string number = std::to_string(offset);
        out += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// Objects 1 to 4 are the catalogue, the page tree, the page (its font /F1 is
// object 5) and its content; 5 on are the font's.
std::string document(unsigned char mode, const std::string& program)
{
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] "
                             "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>";
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page};
    const std::string simpleText = "BT /F1 12 Tf 10 50 Td (Hello, 0123 \x80\xe9) Tj ET";
    const std::string cidText = "BT /F1 12 Tf 10 50 Td <0001000200030024004400ff0100> Tj ET";
    const std::string descriptor = "<< /Type /FontDescriptor /FontName /Fuzzed /Flags 32 /FontBBox [0 0 1000 1000] "
                                   "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 ";
    const std::string type0 = "<< /Type /Font /Subtype /Type0 /BaseFont /Fuzzed /Encoding /Identity-H "
                              "/DescendantFonts [6 0 R] >>";
    const std::string cidSystem = "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> ";
    switch (mode % 8) {
    case 0:  // a simple TrueType font in WinAnsiEncoding
        objects.push_back(stream("", simpleText));
        objects.push_back("<< /Type /Font /Subtype /TrueType /BaseFont /Fuzzed /Encoding /WinAnsiEncoding "
                          "/FontDescriptor 6 0 R >>");
        objects.push_back(descriptor + "/FontFile2 7 0 R >>");
        objects.push_back(stream("/Length1 " + std::to_string(program.size()), program));
        break;
    case 1:  // a CID-keyed TrueType font, CIDs as glyph ids
    case 2:  // the same through a CIDToGIDMap stream
        objects.push_back(stream("", cidText));
        objects.push_back(type0);
        objects.push_back("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Fuzzed " + cidSystem +
                          "/FontDescriptor 7 0 R" + (mode % 8 == 2 ? " /CIDToGIDMap 9 0 R" : "") + " >>");
        objects.push_back(descriptor + "/FontFile2 8 0 R >>");
        objects.push_back(stream("", program));
        if (mode % 8 == 2) {
            std::string map;
            for (int cid = 0; cid < 300; ++cid) {
                map += char((cid * 7 % 300) >> 8);
                map += char(cid * 7 % 300);
            }
            objects.push_back(stream("", map));
        }
        break;
    case 3:  // a bare CID-keyed CFF program
        objects.push_back(stream("", cidText));
        objects.push_back(type0);
        objects.push_back("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Fuzzed " + cidSystem +
                          "/FontDescriptor 7 0 R >>");
        objects.push_back(descriptor + "/FontFile3 8 0 R >>");
        objects.push_back(stream("/Subtype /CIDFontType0C", program));
        break;
    case 4:  // an OpenType program of a simple font
        objects.push_back(stream("", simpleText));
        objects.push_back("<< /Type /Font /Subtype /TrueType /BaseFont /Fuzzed /Encoding /WinAnsiEncoding "
                          "/FontDescriptor 6 0 R >>");
        objects.push_back(descriptor + "/FontFile3 7 0 R >>");
        objects.push_back(stream("/Subtype /OpenType", program));
        break;
    case 6:  // a bare CFF program of two simple fonts: differences over WinAnsiEncoding, and its own encoding
        objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] "
                     "/Resources << /Font << /F1 5 0 R /F2 8 0 R >> >> /Contents 4 0 R >>";
        objects.push_back(stream("", simpleText + " BT /F2 12 Tf 10 20 Td (AZaz09 \x01\xea\xff) Tj ET"));
        objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Fuzzed /Encoding << /BaseEncoding "
                          "/WinAnsiEncoding /Differences [128 /n5 /g7 233 /n0] >> /FontDescriptor 6 0 R >>");
        objects.push_back(descriptor + "/FontFile3 7 0 R >>");
        objects.push_back(stream("/Subtype /Type1C", program));
        objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Fuzzed /FontDescriptor 6 0 R >>");
        break;
    case 7:  // a Type 1 program (/FontFile) of a simple font, shown through differences over WinAnsiEncoding
        objects.push_back(stream("", simpleText));
        objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Fuzzed /Encoding << /BaseEncoding "
                          "/WinAnsiEncoding /Differences [128 /n5 /g7 233 /n0] >> /FontDescriptor 6 0 R >>");
        objects.push_back(descriptor + "/FontFile 7 0 R >>");
        objects.push_back(stream("/Length1 " + std::to_string(program.size()) + " /Length2 0 /Length3 0", program));
        break;
    default:  // a Type 0 font whose descendant leads back to it, beside a sound use of the program
        objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] "
                     "/Resources << /Font << /F1 5 0 R /F2 9 0 R >> >> /Contents 4 0 R >>";
        objects.push_back(stream("", cidText + " BT /F2 12 Tf <0001> Tj ET"));
        objects.push_back(type0);
        objects.push_back("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Fuzzed " + cidSystem +
                          "/FontDescriptor 7 0 R >>");
        objects.push_back(descriptor + "/FontFile2 8 0 R >>");
        objects.push_back(stream("", program));
        objects.push_back("<< /Type /Font /Subtype /Type0 /BaseFont /Loop /Encoding /Identity-H "
                          "/DescendantFonts [10 0 R 6 0 R] >>");
        objects.push_back("<< /Type /Font /Subtype /Type0 /BaseFont /Loop /Encoding /Identity-H "
                          "/DescendantFonts [9 0 R] /FontDescriptor 7 0 R >>");
        break;
    }
    return pdf(objects);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const auto folder = FuzzSupport::emptyHome().temporary();
    const auto source = folder / "fonts.pdf";
    const auto output = folder / "fonts-compressed.pdf";
    {
        std::ofstream file(source, std::ios::binary);
        file << document(data[0], std::string(FuzzSupport::textOf(data + 1, size - 1)));
    }
    const auto compressed =
        PDFCompressor::compress(source, output, ClipboardDropCompressionStrength::standard, std::stop_token{});
    if (compressed) {
        const auto written = Platform::PdfDocument::open(output);
        FuzzSupport::check(written && written->pages().size() == 1, "a compression that lost the page");
    } else {
        FuzzSupport::check(!compressed.error().isCancelled(), "a compression cancelled without a stop");
    }
    return 0;
}
