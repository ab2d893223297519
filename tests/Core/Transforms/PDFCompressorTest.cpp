// The PDF compressor on documents Cairo and Pango make here (photographs at
// 300 dpi, Japanese text in Noto Sans CJK), on documents qpdf turns and
// encrypts, and on hand-written ones with images no writer makes; the results
// are read back with poppler's tools.
#include "Core/Transforms/PDFCompressor.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include "Core/Transforms/ClipboardDropTransformService.h"
#include "PdfFixtures.h"
#include "Platform/ImageCodec.h"
#include "Platform/Pdf/StreamDeflate.h"
#include "ResourceCeiling.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;
using Error = ClipboardDropTransformError;
using Strength = ClipboardDropCompressionStrength;
using TestSupport::PdfPhoto;

std::string pdftotext(const fs::path& file)
{
    return TestSupport::toolOutput({"/usr/bin/pdftotext", "-enc", "UTF-8", file.string(), "-"}).value_or("");
}

// Each page's rotation as pdfinfo shows it.
std::vector<int> pageRotations(const fs::path& file)
{
    std::vector<int> rotations;
    const auto info = TestSupport::toolOutput({"/usr/bin/pdfinfo", "-f", "1", "-l", "1000", file.string()});
    std::istringstream lines(info.value_or(""));
    std::string line;
    while (std::getline(lines, line)) {
        if (const auto at = line.find(" rot:"); line.starts_with("Page") && at != std::string::npos) {
            rotations.push_back(std::stoi(line.substr(at + 5)));
        }
    }
    return rotations;
}

// Every page drawn by poppler (at 72 dpi unless asked), as PPM files' bytes.
std::vector<std::string> renderedPages(const fs::path& file, int dpi = 72)
{
    const fs::path folder = file.parent_path() / (file.stem().string() + "-pages");
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<std::string> pages;
    if (!TestSupport::toolOutput(
            {"/usr/bin/pdftoppm", "-r", std::to_string(dpi), file.string(), (folder / "p").string()})) {
        return pages;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    std::ranges::sort(files);
    for (const fs::path& page : files) {
        pages.push_back(TestSupport::readFile(page));
    }
    fs::remove_all(folder);
    return pages;
}

// The distinct content streams of all pages, as qpdf lists them.
std::set<std::string> contentStreams(const fs::path& file)
{
    std::set<std::string> streams;
    std::istringstream lines(TestSupport::toolOutput({"/usr/bin/qpdf", "--show-pages", file.string()}).value_or(""));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("    ") && line.ends_with(" R")) {
            streams.insert(line.substr(4));
        }
    }
    return streams;
}

// Pages of a document whose reading, packing and writing take long. libqpdf
// reads every page object, and the compressor walks them, before the first
// point where a stop is seen: under AddressSanitizer each of libqpdf's
// allocations costs many times more, and a tenth of the pages still runs
// seconds past a one-second deadline and writes for seconds.
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* manyFlatPages = "30000";
#else
constexpr const char* manyFlatPages = "300000";
#endif

std::string deflated(const std::string& data)
{
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                        uLong(data.size()), 9),
              Z_OK);
    out.resize(size);
    return out;
}

// `prefix` and then zeros deflated a chunk at a time: a small stream that
// inflates to `bytes` more than the prefix.
std::string deflatedZeros(std::size_t bytes, const std::string& prefix = {})
{
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buffer[1 << 16];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(prefix.data()));
    stream.avail_in = uInt(prefix.size());
    for (std::size_t left = bytes; left > 0 || stream.avail_in > 0;) {
        if (stream.avail_in == 0) {
            const std::size_t chunk = std::min(left, zeros.size());
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
            stream.avail_in = uInt(chunk);
            left -= chunk;
        }
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, Z_NO_FLUSH);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    int status;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = deflate(&stream, Z_FINISH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (status == Z_OK);
    deflateEnd(&stream);
    return out;
}

std::string noise(std::size_t bytes)
{
    std::mt19937 generator(7);
    std::string data(bytes, '\0');
    for (char& byte : data) {
        byte = char(generator() & 0xff);
    }
    return data;
}

class PDFCompressorTest : public TestSupport::TestHomeFixture {
protected:
    fs::path source = home.root() / "資料.pdf";
    fs::path output = home.root() / "out" / "資料.pdf";

    void SetUp() override { fs::create_directories(output.parent_path()); }

    // Two pages: a landscape photograph drawn directly, and a portrait one
    // painted through a group (a Form XObject), the second page turned a
    // quarter by qpdf.
    void writeTurnedPhotoPDF(const fs::path& file)
    {
        const fs::path drawn = home.root() / "drawn.pdf";
        TestSupport::writePhotoPDF(drawn, {{PdfPhoto{.width = 1500, .height = 1000}},
                                           {PdfPhoto{.width = 1200, .height = 1500, .inGroup = true}}});
        ASSERT_TRUE(TestSupport::toolOutput({"/usr/bin/qpdf", drawn.string(), "--rotate=+90:2", file.string()}));
    }

    PDFCompressor::Result compressed(Strength strength)
    {
        return PDFCompressor::compress(source, output, strength, {});
    }

    // The document of text in whole embedded TrueType fonts, compressed:
    // each font program's decoded size before and after.
    struct FontSizes {
        std::map<std::string, std::size_t> before;
        std::map<std::string, std::size_t> after;
    };
    FontSizes compressedFontDocument(const TestSupport::EmbeddedFontPDF& document)
    {
        fs::remove(output);
        TestSupport::writeEmbeddedFontPDF(source, document);
        EXPECT_TRUE(PDFCompressor::compress(source, output, Strength::standard, {}));
        return {TestSupport::embeddedFontPrograms(source), TestSupport::embeddedFontPrograms(output)};
    }

    // The output reads as the source and poppler draws its pages alike at 100 dpi.
    void expectSameTextAndPages()
    {
        EXPECT_EQ(pdftotext(output), pdftotext(source));
        const auto pages = renderedPages(output, 100);
        EXPECT_FALSE(pages.empty());
        EXPECT_TRUE(pages == renderedPages(source, 100));
    }
};

using FontDocumentCase = std::pair<const char*, TestSupport::EmbeddedFontPDF>;

TEST(PDFCompressorSizeLimit, isTheLargestPageSideAtTheResolutionAndNeverBelowIt)
{
    using Page = Platform::PdfDocument::Page;
    const Page a4{{0, 0, 595, 842}, 0};
    const Page a4Landscape{{0, 0, 842, 595}, 90};
    const Page badge{{0, 0, 36, 20}, 0};
    const Page empty{{0, 0, 0, 500}, 0};
    struct Case {
        std::vector<Page> pages;
        int dpi;
        int expected;
    };
    const Case cases[] = {
        {{a4}, 150, 1754},   {{a4}, 200, 2339},  {{badge, a4Landscape}, 65, 760},
        {{badge}, 150, 150}, {{empty}, 72, 792}, {{empty, badge}, 150, 1650},
        {{}, 72, 792},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PDFCompressor::maxImagePixelSize(c.pages, c.dpi), c.expected) << c.dpi << " dpi";
    }
}

// The shelf's "強" end to end: images at the strength's resolution, the
// document otherwise untouched.
TEST_F(PDFCompressorTest, strongBringsPhotographsTo65DPIAndKeepsPagesTextAndRotation)
{
    writeTurnedPhotoPDF(source);
    const auto sourceImages = TestSupport::listedImages(source);
    ASSERT_EQ(sourceImages.size(), 2u);
    for (const auto& image : sourceImages) {
        EXPECT_GE(image.xPPI, 299);
    }

    const auto result = ClipboardDropTransformService::shared().process(
        source, ClipboardDropTransformOperation::compress(Strength::strong), output, {});
    ASSERT_TRUE(result) << result.error().description();

    const auto images = TestSupport::listedImages(output);
    ASSERT_EQ(images.size(), 2u);
    for (const auto& image : images) {
        EXPECT_EQ(image.encoding, "jpeg");
        EXPECT_LE(image.xPPI, 68);
        EXPECT_LE(image.yPPI, 68);
        EXPECT_GE(image.xPPI, 62);
    }
    EXPECT_LE(fs::file_size(output), fs::file_size(source) * 30 / 100);
    EXPECT_EQ(TestSupport::pdfInfoField(output, "Pages"), "2");
    EXPECT_EQ(pageRotations(output), (std::vector<int>{0, 90}));
    EXPECT_EQ(TestSupport::pdfInfoField(output, "Creator"), "Quorvel AI");
    const std::string text = pdftotext(output);
    EXPECT_NE(text.find(TestSupport::photoPDFText), std::string::npos);
    EXPECT_EQ(text, pdftotext(source));
}

// Six pages of Japanese text with its embedded font and no image: the pages'
// identical contents merged into one stream, every stream deflated again as
// small as it pays and the small objects packed into object streams make the
// file a fifth smaller, while its text reads back and its pages draw the same.
TEST_F(PDFCompressorTest, aTextDocumentGetsSmallerWithItsTextAndPagesUnchanged)
{
    TestSupport::writePhotoPDF(source, std::vector<std::vector<PdfPhoto>>(6));
    ASSERT_TRUE(PDFCompressor::compress(source, output, Strength::standard, {}));

    const auto sourceSize = fs::file_size(source);
    EXPECT_LE(fs::file_size(output) * 100, sourceSize * 80) << fs::file_size(output) << " of " << sourceSize;
    EXPECT_NE(TestSupport::readFile(output).find("/ObjStm"), std::string::npos);
    EXPECT_EQ(TestSupport::pdfInfoField(output, "Pages"), "6");
    EXPECT_EQ(contentStreams(output).size(), 1u);
    const std::string text = pdftotext(output);
    EXPECT_NE(text.find(TestSupport::photoPDFText), std::string::npos);
    EXPECT_EQ(text, pdftotext(source));
    const auto pages = renderedPages(output);
    EXPECT_EQ(pages.size(), 6u);
    EXPECT_TRUE(pages == renderedPages(source));
}

// Embedded font programs are stored no larger than zlib's best level makes
// them at the best of all its block sizes: a compact font (whose deflated
// size dipped at the smallest block size, rose above it and fell again past
// the middle before it was subset; a few KB of it are left) and a TrueType
// program kept whole (the serif font, named by the form defaults).
TEST_F(PDFCompressorTest, anEmbeddedFontIsDeflatedAtLeastAsSmallAsAtZlibsBestBlockSize)
{
    const std::function<void(const fs::path&)> documents[] = {
        [](const fs::path& file) { TestSupport::writePhotoPDF(file, std::vector<std::vector<PdfPhoto>>(2)); },
        [](const fs::path& file) { TestSupport::writeEmbeddedFontPDF(file, {.serifInFormDefaults = true}); },
    };
    for (const auto& write : documents) {
        write(source);
        ASSERT_TRUE(PDFCompressor::compress(source, output, Strength::standard, {}));
        // The largest program the document embeds.
        const std::string objects =
            TestSupport::toolOutput({"/usr/bin/qpdf", "--json=1", "--json-key=objects", output.string()}).value_or("");
        std::string stored;
        std::string font;
        for (auto found = objects.find("\"/FontFile"); found != std::string::npos;
             found = objects.find("\"/FontFile", found + 1)) {
            const auto start = objects.find(": \"", found) + 3;
            const std::string number = objects.substr(start, objects.find(' ', start) - start);
            const auto streamData = [&](const char* form) {
                return TestSupport::toolOutput({"/usr/bin/qpdf", "--show-object=" + number, form, output.string()})
                    .value_or("");
            };
            if (std::string data = streamData("--filtered-stream-data"); data.size() > font.size()) {
                font = std::move(data);
                stored = streamData("--raw-stream-data");
            }
        }
        ASSERT_GT(font.size(), 2000u);
        std::size_t smallest = SIZE_MAX;
        for (int memoryLevel = 1; memoryLevel <= 9; ++memoryLevel) {
            smallest = std::min(smallest, Platform::StreamDeflate::zlib(font, memoryLevel).size());
        }
        EXPECT_LE(stored.size(), smallest) << "of a program of " << font.size() << " bytes";
    }
}

// Text set in TrueType fonts embedded whole: each program keeps only the
// glyphs the pages, the form that inherits its font and the stamp's
// appearance show (and what viewers need around them), so the document
// reads and draws exactly as before at a fraction of its size. Glyphs are
// gathered by font, not by name: where pages share one content stream and
// every second page's /F1 is the serif font, the serif keeps the glyphs of
// those codes too. CIDs reach their glyphs through a CIDToGIDMap stream, and
// codes that differences name reach theirs by name.
TEST_F(PDFCompressorTest, embeddedTrueTypeFontsKeepOnlyTheGlyphsTheDocumentDraws)
{
    const FontDocumentCase cases[] = {
        {"numbered pages", {.pages = 2}},
        {"pages alike, other fonts", {.pages = 2, .samePagesOtherFonts = true}},
        {"OpenType program", {.pages = 2, .sansAsOpenType = true}},
        {"CIDs mapped to glyphs", {.pages = 2, .sansCIDsMapped = true}},
        {"bare CID-keyed CFF program", {.pages = 2, .sansAsCIDKeyedCFF = true}},
        {"differences by glyph name", {.pages = 2, .serifDifferences = "128 /uni0436 /quoteright"}},
    };
    for (const auto& [name, document] : cases) {
        SCOPED_TRACE(name);
        const auto [before, after] = compressedFontDocument(document);
        ASSERT_EQ(before.size(), 2u);
        ASSERT_EQ(after.size(), 2u);
        for (const auto& [font, size] : after) {
            EXPECT_LT(size * 5, before.at(font)) << font << ": " << size << " of " << before.at(font);
        }
        EXPECT_LT(fs::file_size(output) * 5, fs::file_size(source));
        const std::string text = pdftotext(output);
        EXPECT_NE(text.find("Gr\u00fc\u00dfe, caf\u00e9 \u2014 50 "), std::string::npos) << text;
        EXPECT_NE(text.find("Quorvel subsets embedded fonts: 0123 \u03a9\u03bb\u0436"), std::string::npos) << text;
        expectSameTextAndPages();
    }
}

// Text as ps2pdf writes it with subsetting off: each base font embedded
// whole as a bare compact font of a simple font keeps only the glyphs its
// codes reach (by the names of the font's encoding and differences, and by
// the program's own encoding for Symbol and Dingbats), and the parts the
// accented letters are built of: the pages draw and read exactly as before.
TEST_F(PDFCompressorTest, wholeCompactFontsOfSimpleFontsKeepOnlyTheGlyphsTheDocumentDraws)
{
    ASSERT_TRUE(TestSupport::writeWholeType1CPDF(source, 3));
    ASSERT_TRUE(PDFCompressor::compress(source, output, Strength::standard, {}));
    const auto before = TestSupport::embeddedFontPrograms(source);
    const auto after = TestSupport::embeddedFontPrograms(output);
    ASSERT_EQ(before.size(), 7u);
    ASSERT_EQ(after.size(), 7u);
    // Ghostscript itself writes Times, shown with glyphs outside its
    // re-encoding, with those glyphs alone.
    for (const auto& [font, size] : after) {
        if (before.at(font) > 20000) {
            EXPECT_LT(size * 3, before.at(font)) << font << ": " << size << " of " << before.at(font);
        }
    }
    EXPECT_LT(fs::file_size(output) * 3, fs::file_size(source));
    const std::string text = pdftotext(output);
    EXPECT_NE(text.find(TestSupport::wholeType1CText), std::string::npos) << text;
    expectSameTextAndPages();
}

// Text as pdfTeX writes it in a Type 1 font: the program (a /FontFile,
// eexec-encrypted) becomes a compact font (/FontFile3 of /Type1C) with only
// the glyphs the codes reach (pdffonts names it "Type 1C"), far smaller,
// while the pages draw and read exactly as before.
TEST_F(PDFCompressorTest, type1FontProgramsBecomeSubsetCompactFonts)
{
    TestSupport::writeType1FontPDF(source, TestSupport::urwRomanFile, 2);
    ASSERT_TRUE(PDFCompressor::compress(source, output, Strength::standard, {}));
    const auto before = TestSupport::embeddedFontPrograms(source);
    const auto after = TestSupport::embeddedFontPrograms(output);
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_LT(after.begin()->second * 10, before.begin()->second) << after.begin()->second;
    const auto listing = TestSupport::toolOutput({"/usr/bin/pdffonts", output.string()});
    ASSERT_TRUE(listing);
    EXPECT_NE(listing->find("Type 1C"), std::string::npos) << *listing;
    const std::string text = pdftotext(output);
    EXPECT_NE(text.find(TestSupport::type1Text), std::string::npos) << text;
    expectSameTextAndPages();
}

// A Type 1 program drawing with flex, replacing its hints halfway, building
// an accented glyph from two others (seac) and reaching its width through
// div (tests/hostile-files/gen_font_pdfs.py) draws and reads as before once
// it is a compact font.
TEST_F(PDFCompressorTest, type1FlexHintReplacementAndAccentsDrawAsBefore)
{
    ASSERT_TRUE(TestSupport::generateHostileFixtures("gen_font_pdfs.py", source.parent_path(),
                                                     {source.parent_path().string(), "10"}));
    fs::copy_file(source.parent_path() / "font_type1_flex_hints_accents.pdf", source,
                  fs::copy_options::overwrite_existing);
    ASSERT_TRUE(PDFCompressor::compress(source, output, Strength::standard, {}));
    const auto listing = TestSupport::toolOutput({"/usr/bin/pdffonts", output.string()});
    ASSERT_TRUE(listing);
    EXPECT_NE(listing->find("Type 1C"), std::string::npos) << *listing;
    expectSameTextAndPages();
}

// A font a form field may draw new text with, one shown by content that
// cannot be parsed and one whose code is named by a glyph name that a viewer
// may take as a glyph id keep every glyph; the other font is still subset.
TEST_F(PDFCompressorTest, fontsWhoseUseIsNotKnownStayWhole)
{
    const FontDocumentCase cases[] = {
        {"in the form defaults", {.serifInFormDefaults = true}},
        {"shown by unparsable content", {.appearanceUnparsable = true}},
        {"a code named by a glyph name not followed", {.serifDifferences = "128 /g19"}},
    };
    for (const auto& [name, document] : cases) {
        SCOPED_TRACE(name);
        const auto [before, after] = compressedFontDocument(document);
        EXPECT_EQ(after.at("/DejaVuSerif"), before.at("/DejaVuSerif"));
        EXPECT_LT(after.at("/DejaVuSans") * 5, before.at("/DejaVuSans"));
        expectSameTextAndPages();
    }
}

// The same photograph placed on two pages (written twice by the layout
// program) is made smaller once and stored once.
TEST_F(PDFCompressorTest, anImageWrittenOncePerPageIsStoredOnce)
{
    TestSupport::writePhotoPDF(source,
                               {{PdfPhoto{.width = 900, .height = 600}}, {PdfPhoto{.width = 900, .height = 600}}});
    const auto sourceImages = TestSupport::listedImages(source);
    ASSERT_EQ(sourceImages.size(), 2u);
    ASSERT_NE(sourceImages[0].objectNumber, sourceImages[1].objectNumber);

    // It is made smaller once: the progress counts one image.
    std::vector<std::pair<std::size_t, std::size_t>> steps;
    ASSERT_TRUE(
        PDFCompressor::compress(source, output, Strength::standard, {},
                                [&](std::size_t index, std::size_t count) { steps.emplace_back(index, count); }));
    EXPECT_EQ(steps, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}}));
    const auto images = TestSupport::listedImages(output);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].encoding, "jpeg");
    EXPECT_EQ(images[0].objectNumber, images[1].objectNumber);
    EXPECT_EQ(renderedPages(output).size(), 2u);
}

// Two forms alike in dictionary and length but not in data (a square drawn
// on the left, another on the right) stay two, and a third that is the first
// again becomes it.
TEST_F(PDFCompressorTest, onlyStreamsWithTheSameDataAreMerged)
{
    const auto form = [](const std::string& data) {
        return "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Length " + std::to_string(data.size()) +
               " >>\nstream\n" + data + "\nendstream";
    };
    const std::string left = "0 0 1 rg 100 300 90 90 re f";
    const std::string right = "0 0 1 rg 400 300 90 90 re f";
    ASSERT_EQ(left.size(), right.size());
    TestSupport::PageContent content{
        "", "/F0 Do /F1 Do /F2 Do\n", {form(left), form(right), form(left)}, "/F0 6 0 R /F1 7 0 R /F2 8 0 R"};
    TestSupport::writeFile(source, TestSupport::handWrittenImagePDF("/Width 1 /Height 1 /BitsPerComponent 8 "
                                                                    "/ColorSpace /DeviceGray",
                                                                    std::string(1, '\xff'), content));
    const auto sourcePages = renderedPages(source);
    ASSERT_EQ(sourcePages.size(), 1u);
    ASSERT_TRUE(compressed(Strength::standard));
    EXPECT_TRUE(renderedPages(output) == sourcePages);
    const auto written = Platform::PdfDocument::open(output);
    ASSERT_TRUE(written);
    std::set<int> forms;
    for (const char* name : {"/F0", "/F1", "/F2"}) {
        const auto xobject = written->xobject({0, std::nullopt}, name);
        ASSERT_TRUE(xobject) << name;
        forms.insert(xobject->id.number);
    }
    EXPECT_EQ(forms.size(), 2u);
}

// Streams stored with other lossless codings (page content in ASCII hex, a
// CMYK image this compressor keeps, deflated after PNG's Up predictor) are
// decoded and deflated again: the page draws the same.
TEST_F(PDFCompressorTest, streamsCodedOtherwiseDrawTheSameAfterBeingDeflatedAgain)
{
    constexpr int width = 120;
    constexpr int height = 90;
    std::string predicted;
    for (int y = 0; y < height; ++y) {
        predicted.push_back(char(y == 0 ? 0 : 2));  // none for the first row, Up for the others
        for (int x = 0; x < width; ++x) {
            for (int channel = 0; channel < 4; ++channel) {
                const auto sample = [&](int row) { return row < 0 ? 0 : (x * 2 + row * 3 + channel * 50) & 0xff; };
                predicted.push_back(char(y == 0 ? sample(y) : sample(y) - sample(y - 1)));
            }
        }
    }
    std::string hexContent;
    for (unsigned char byte : std::string("q 400 0 0 300 100 200 cm /Im0 Do Q\n")) {
        static const char digits[] = "0123456789abcdef";
        hexContent += {digits[byte >> 4], digits[byte & 15]};
    }
    TestSupport::writeFile(
        source, TestSupport::handWrittenImagePDF(
                    "/Width 120 /Height 90 /BitsPerComponent 8 /ColorSpace /DeviceCMYK /Filter /FlateDecode "
                    "/DecodeParms << /Predictor 12 /Colors 4 /Columns 120 >>",
                    deflated(predicted), {.dictionaryEntries = "/Filter /ASCIIHexDecode", .data = hexContent + ">"}));
    const auto sourcePages = renderedPages(source);
    ASSERT_EQ(sourcePages.size(), 1u);

    ASSERT_TRUE(compressed(Strength::strong));
    EXPECT_EQ(TestSupport::readFile(output).find("/ASCIIHexDecode"), std::string::npos);
    EXPECT_TRUE(renderedPages(output) == sourcePages);
}

TEST_F(PDFCompressorTest, eachStrengthBringsImagesToItsResolution)
{
    TestSupport::writePhotoPDF(source, {{PdfPhoto{.width = 1200, .height = 900}}});
    for (const Strength strength : ClipboardDropCompressionStrengths::allCases()) {
        const int dpi = ClipboardDropCompressionStrengths::settings(strength).pdfImageMaxDPI;
        ASSERT_TRUE(compressed(strength));
        const auto images = TestSupport::listedImages(output);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].encoding, "jpeg");
        EXPECT_GE(images[0].xPPI, dpi - 1) << dpi;
        EXPECT_LE(images[0].xPPI, dpi + 2) << dpi;
    }
}

// One image drawn at two sizes keeps the resolution of the larger use.
TEST_F(PDFCompressorTest, anImageDrawnTwiceKeepsTheResolutionOfItsLargerUse)
{
    TestSupport::writePhotoPDF(source, {{PdfPhoto{.width = 900, .height = 600, .secondUseDPI = 150}}});
    ASSERT_TRUE(compressed(Strength::strong));

    const auto images = TestSupport::listedImages(output);
    ASSERT_EQ(images.size(), 2u);
    ASSERT_EQ(images[0].objectNumber, images[1].objectNumber);
    EXPECT_EQ(images[0].encoding, "jpeg");
    const auto [smaller, larger] = std::minmax(images[0].xPPI, images[1].xPPI);
    EXPECT_GE(smaller, 62);
    EXPECT_LE(smaller, 68);
    EXPECT_GE(larger, 2 * smaller - 2);
}

// The picture is re-encoded at the resolution; its soft mask stays as it was.
TEST_F(PDFCompressorTest, aSoftMaskStaysWhileItsImageIsReencoded)
{
    TestSupport::writePhotoPDF(source, {{PdfPhoto{.width = 900, .height = 600, .translucent = true}}});
    ASSERT_TRUE(compressed(Strength::strong));

    std::map<std::string, TestSupport::ListedImage> byType;
    for (const auto& image : TestSupport::listedImages(output)) {
        byType[image.type] = image;
    }
    ASSERT_EQ(byType.size(), 2u);
    EXPECT_EQ(byType["image"].encoding, "jpeg");
    EXPECT_LE(byType["image"].xPPI, 68);
    EXPECT_EQ(byType["smask"].encoding, "image");
    EXPECT_EQ(byType["smask"].width, 900);
}

// Photographs placed as their JPEG files: one drawn above the resolution is
// brought down to it, one already at the resolution and below the quality
// stays byte for byte; the text reads as before.
TEST_F(PDFCompressorTest, storedJPEGsAreBroughtDownOrLeftAsTheyAre)
{
    TestSupport::writePhotoPDF(source,
                               {{PdfPhoto{.width = 1500, .height = 1000, .jpegQuality = 92}},
                                {PdfPhoto{.width = 750, .height = 500, .dpi = 150, .jpegQuality = 50, .variant = 1}}});
    const auto sourceImages = TestSupport::listedImages(source);
    ASSERT_EQ(sourceImages.size(), 2u);
    EXPECT_EQ(sourceImages[0].encoding, "jpeg");
    ASSERT_TRUE(compressed(Strength::standard));

    const auto images = TestSupport::listedImages(output);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].encoding, "jpeg");
    EXPECT_GE(images[0].xPPI, 149);
    EXPECT_LE(images[0].xPPI, 152);
    EXPECT_EQ(images[1].width, 750);
    const auto secondPagesJPEG = [&](const fs::path& file) {
        const fs::path prefix = home.root() / (file.stem().string() + "-image");
        EXPECT_TRUE(TestSupport::toolOutput(
            {"/usr/bin/pdfimages", "-all", "-f", "2", "-l", "2", file.string(), prefix.string()}));
        return TestSupport::readFile(prefix.string() + "-000.jpg");
    };
    const std::string kept = secondPagesJPEG(source);
    EXPECT_FALSE(kept.empty());
    EXPECT_TRUE(secondPagesJPEG(output) == kept);
    EXPECT_LT(fs::file_size(output), fs::file_size(source) / 2);
    EXPECT_EQ(pdftotext(output), pdftotext(source));
}

TEST_F(PDFCompressorTest, stoppingBetweenImagesEndsCancelled)
{
    TestSupport::writePhotoPDF(source, {{PdfPhoto{.width = 600, .height = 400}},
                                        {PdfPhoto{.width = 500, .height = 400}},
                                        {PdfPhoto{.width = 400, .height = 400}}});
    std::stop_source stop;
    std::vector<std::size_t> started;
    const auto result = PDFCompressor::compress(source, output, Strength::standard, stop.get_token(),
                                                [&](std::size_t index, std::size_t count) {
                                                    started.push_back(index);
                                                    EXPECT_EQ(count, 3u);
                                                    if (index == 1) {
                                                        stop.request_stop();
                                                    }
                                                });
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().isCancelled());
    EXPECT_EQ(started, (std::vector<std::size_t>{0, 1}));
    EXPECT_FALSE(fs::exists(output));
}

// Packing a document's streams is the longest part of writing a large one
// (here 24 MiB of drawing in forms): a stop during it ends the work soon
// after, with no file, instead of when the packing is done.
TEST_F(PDFCompressorTest, stoppingWhileTheStreamsArePackedEndsSoonWithNoFile)
{
    std::mt19937 random(11);
    TestSupport::PageContent content;
    for (int form = 0; form < 24; ++form) {
        std::string draws;
        while (draws.size() < (std::size_t(1) << 20)) {
            draws += "q 1 0 0 1 " + std::to_string(random() % 600) + " " + std::to_string(random() % 800) +
                     " cm 0 0 m " + std::to_string(random() % 90) + " 9 l S Q\n";
        }
        content.objects.push_back("<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Length " +
                                  std::to_string(draws.size()) + " >>\nstream\n" + draws + "\nendstream");
        content.xobjects += " /F" + std::to_string(form) + " " + std::to_string(6 + form) + " 0 R";
    }
    TestSupport::writeFile(source, TestSupport::handWrittenImagePDF("/Width 1 /Height 1 /BitsPerComponent 8 "
                                                                    "/ColorSpace /DeviceGray",
                                                                    std::string(1, '\x80'), content));
    const auto timed = [&](std::stop_token stop) {
        const auto start = std::chrono::steady_clock::now();
        auto result = PDFCompressor::compress(source, output, Strength::strong, stop);
        return std::pair{std::move(result), std::chrono::steady_clock::now() - start};
    };
    const auto [whole, wholeTime] = timed({});
    ASSERT_TRUE(whole) << whole.error().description();
    fs::remove(output);

    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
    });
    const auto [stopped, stoppedTime] = timed(stop.get_token());
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().isCancelled());
    EXPECT_FALSE(fs::exists(output));
    EXPECT_LT(stoppedTime * 2, wholeTime)
        << "the whole took " << std::chrono::duration<double>(wholeTime).count() << " s";
}

// Documents that take minutes, each in a different part of the work: past
// its deadline a compression stops and leaves the source's copy, as one that
// does not pay does. A compression that ran to its end would have written
// the document again (its creator, its object streams).
TEST_F(PDFCompressorTest, pastItsDeadlineACompressionLeavesTheSourcesCopy)
{
    const struct {
        const char* kind;
        const char* count;
    } cases[] = {
        {"distinct-images", "2000"},    // a megapixel each: their decoding and encoding
        {"drawn-image", "1000000"},     // drawing one image over and over: following the content
        {"flat-pages", manyFlatPages},  // very many pages: following, packing and writing them
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_TRUE(TestSupport::generateHostileFixtures("gen_pdf_workloads.py", home.root(),
                                                         {c.kind, c.count, source.string()}));
        std::size_t imagesLookedAt = 0;
        const auto result = PDFCompressor::compress(
            source, output, Strength::standard, {}, [&](std::size_t, std::size_t) { ++imagesLookedAt; },
            std::chrono::seconds(1));
        ASSERT_TRUE(result) << result.error().description();
        EXPECT_EQ(TestSupport::readFile(output), TestSupport::readFile(source));
        if (std::string_view(c.kind) == "distinct-images") {
            EXPECT_LT(imagesLookedAt, 2000u) << "the images were all compressed";
        }
        fs::remove(output);
    }
}

// Bytes the thread `thread` of this process has read from files so far
// (every read counted, the same bytes read again included).
std::uint64_t bytesReadByThread(pid_t thread)
{
    std::ifstream counters("/proc/self/task/" + std::to_string(thread) + "/io");
    std::string name;
    std::uint64_t value = 0;
    while (counters >> name >> value) {
        if (name == "rchar:") {
            return value;
        }
    }
    return 0;
}

// Asks `stop` of the work of this thread once it has read a megabyte more
// than when this was made: a reading under way, whatever the machine's load.
class StopOnceReading {
public:
    explicit StopOnceReading(std::stop_source& stop)
        : reader_(pid_t(::syscall(SYS_gettid))),
          start_(bytesReadByThread(reader_)),
          stopper_([this, &stop](std::stop_token ended) {
              while (!ended.stop_requested() && bytesReadByThread(reader_) - start_ < (1u << 20)) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              stop.request_stop();
          })
    {
    }

    // What the thread has read since this was made.
    std::uint64_t bytesRead() const { return bytesReadByThread(reader_) - start_; }

private:
    pid_t reader_;
    std::uint64_t start_;
    std::jthread stopper_;
};

// Reading every page object of a document of very many, or finding every
// object of a damaged one again, takes as long as the file is large (and
// reads its bytes many times over): a stop asked for meanwhile ends the
// reading before it has gone once through the file, with nothing read; one
// asked for before reads nothing. A compression stopped there ends
// cancelled, not refused as a file it cannot read.
TEST_F(PDFCompressorTest, aStopWhileADocumentIsReadEndsTheReading)
{
    ASSERT_TRUE(TestSupport::generateHostileFixtures("gen_pdf_workloads.py", home.root(),
                                                     {"flat-pages", manyFlatPages, source.string()}));
    const fs::path damaged = home.root() / "damaged.pdf";
    ASSERT_TRUE(TestSupport::generateHostileFixtures("gen_pdf_workloads.py", home.root(),
                                                     {"lost-xref", manyFlatPages, damaged.string()}));

    using Failure = Platform::PdfDocument::OpenFailure;
    for (const fs::path& file : {source, damaged}) {
        SCOPED_TRACE(file.filename().string());
        std::stop_source before;
        before.request_stop();
        const auto notRead = Platform::PdfDocument::open(file, before.get_token());
        ASSERT_FALSE(notRead);
        EXPECT_EQ(notRead.error(), Failure::stopped);

        std::stop_source stop;
        std::uint64_t bytesRead = 0;
        std::optional<Failure> failure;
        {
            StopOnceReading stopper(stop);
            const auto stopped = Platform::PdfDocument::open(file, stop.get_token());
            bytesRead = stopper.bytesRead();
            failure = stopped.has_value() ? std::optional<Failure>() : stopped.error();
        }
        EXPECT_EQ(failure, Failure::stopped);
        EXPECT_LT(bytesRead, fs::file_size(file)) << "the stopped reading went on through the file";
    }

    std::stop_source stop;
    std::optional<PDFCompressor::Result> result;
    {
        StopOnceReading stopper(stop);
        result = PDFCompressor::compress(damaged, output, Strength::standard, stop.get_token());
    }
    ASSERT_FALSE(*result);
    EXPECT_TRUE(result->error().isCancelled()) << result->error().description();
    EXPECT_FALSE(fs::exists(output));
}

// libqpdf reads a damaged document as far as it can. Where that leaves parts
// out (a page holding arrays nested deeper than it reads becomes nothing),
// the result would lack them: the compression says so and writes nothing. A
// document it only has to find its objects in again still compresses.
TEST_F(PDFCompressorTest, aDamagedDocumentIsRefusedWhenItsResultWouldLackWhatCouldNotBeRead)
{
    ASSERT_TRUE(TestSupport::generateHostileFixtures("gen_pdf_workloads.py", home.root(),
                                                     {"nested-arrays", "100000", source.string()}));
    const auto refused = compressed(Strength::standard);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description(),
              "PDF の壊れた部分を読み取れず、圧縮すると内容の一部が失われるため、圧縮しませんでした。");
    EXPECT_FALSE(fs::exists(output));

    // The same kind of document, its cross-reference table pointing nowhere.
    ASSERT_TRUE(TestSupport::generateHostileFixtures("gen_pdf_workloads.py", home.root(),
                                                     {"nested-arrays", "4", source.string()}));
    std::string damaged = TestSupport::readFile(source);
    const auto table = damaged.find("xref\n");
    ASSERT_NE(table, std::string::npos);
    damaged.replace(table + 5, 6, "0 9\n00");  // wrong counts and offsets
    TestSupport::writeFile(source, damaged);
    const auto recovered = compressed(Strength::standard);
    EXPECT_TRUE(recovered) << recovered.error().description();
}

// A stop asked for while the file is written ends it with no file left.
TEST_F(PDFCompressorTest, stoppingWhileTheFileIsWrittenLeavesNoFile)
{
    ASSERT_TRUE(TestSupport::generateHostileFixtures("gen_pdf_workloads.py", home.root(),
                                                     {"flat-pages", manyFlatPages, source.string()}));
    std::stop_source stop;
    std::jthread stopper([&](std::stop_token ended) {
        // Once the writer has opened the file.
        while (!ended.stop_requested() && !fs::exists(output)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stop.request_stop();
    });
    // No deadline of its own: on a machine busy enough the work before the
    // writer would pass the compressor's, whose source's copy would then be
    // the file the stopper sees.
    const auto result =
        PDFCompressor::compress(source, output, Strength::standard, stop.get_token(), {}, std::chrono::hours(2));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().isCancelled());
    stopper.request_stop();
    stopper.join();
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(PDFCompressorTest, documentsItCannotOpenAreUnsupported)
{
    TestSupport::writePhotoPDF(home.root() / "plain.pdf", {{PdfPhoto{.width = 300, .height = 200}}});
    struct Case {
        const char* name;
        std::vector<std::string> qpdfArguments;  // none: the file is written as is
        std::string bytes;
    };
    const Case cases[] = {
        {"user password",
         {"/usr/bin/qpdf", "--encrypt", "secret", "owner", "256", "--", (home.root() / "plain.pdf").string(),
          source.string()},
         {}},
        {"not a PDF", {}, "%PDF-1.7\nnothing else"},
        {"no PDF at all", {}, "GIF89a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(source);
        if (c.qpdfArguments.empty()) {
            TestSupport::writeFile(source, c.bytes);
        } else {
            ASSERT_TRUE(TestSupport::toolOutput(c.qpdfArguments));
        }
        const auto result = compressed(Strength::standard);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), Error::unsupportedOperation());
        EXPECT_EQ(result.error().description(), "このファイル形式は処理できません。");
    }
}

TEST_F(PDFCompressorTest, anOwnerPasswordOnlyDocumentIsCompressedAndStaysEncrypted)
{
    const fs::path plain = home.root() / "plain.pdf";
    TestSupport::writePhotoPDF(plain, {{PdfPhoto{.width = 1200, .height = 900}}});
    ASSERT_TRUE(TestSupport::toolOutput(
        {"/usr/bin/qpdf", "--encrypt", "", "owner", "256", "--print=none", "--", plain.string(), source.string()}));
    ASSERT_TRUE(TestSupport::pdfInfoField(source, "Encrypted").value_or("").starts_with("yes"));

    ASSERT_TRUE(compressed(Strength::strong));

    EXPECT_TRUE(TestSupport::pdfInfoField(output, "Encrypted").value_or("").starts_with("yes"));
    EXPECT_NE(TestSupport::pdfInfoField(output, "Encrypted").value_or("").find("print:no"), std::string::npos);
    const auto images = TestSupport::listedImages(output);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].encoding, "jpeg");
    EXPECT_LT(fs::file_size(output), fs::file_size(source) / 2);
    EXPECT_EQ(pdftotext(output), pdftotext(source));
    EXPECT_EQ(TestSupport::pdfInfoField(output, "Creator"), "Quorvel AI");
}

// Images whose dictionary or data this compressor must not touch pass
// unchanged, beside one noisy RGB image of the same size that it does re-encode.
TEST_F(PDFCompressorTest, imagesItMustNotTouchPassUnchanged)
{
    const std::string rgbNoise = deflated(noise(200 * 200 * 3));
    struct Case {
        const char* name;
        std::string entries;
        std::string data;
        std::string encoding;  // after compression
        int width;
    };
    const Case cases[] = {
        {"RGB (re-encoded)", "/Width 200 /Height 200 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode",
         rgbNoise, "jpeg", 200},
        {"declared 100000 × 100000",
         "/Width 100000 /Height 100000 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode",
         deflatedZeros(1 << 20), "image", 100000},
        {"Flate bomb", "/Width 200 /Height 200 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode",
         deflatedZeros(std::size_t(256) << 20), "image", 200},
        {"CMYK", "/Width 200 /Height 200 /BitsPerComponent 8 /ColorSpace /DeviceCMYK /Filter /FlateDecode",
         deflated(noise(200 * 200 * 4)), "image", 200},
        {"indexed",
         "/Width 200 /Height 200 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 255 <" +
             std::string(768 * 2, 'a') + ">] /Filter /FlateDecode",
         deflated(noise(200 * 200)), "image", 200},
        {"inverted by /Decode",
         "/Width 200 /Height 200 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Decode [1 0 1 0 1 0] "
         "/Filter /FlateDecode",
         rgbNoise, "image", 200},
        {"stencil mask", "/Width 1600 /Height 1600 /BitsPerComponent 1 /ImageMask true /Filter /FlateDecode",
         deflated(noise(200 * 1600)), "image", 1600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::writeFile(source, TestSupport::handWrittenImagePDF(c.entries, c.data));
        const auto result = compressed(Strength::strong);
        ASSERT_TRUE(result) << result.error().description();
        const auto images = TestSupport::listedImages(output);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].encoding, c.encoding);
        EXPECT_EQ(images[0].width, c.width);
    }
}

// A page's content is read within a cap: one that inflates beyond it (zeros
// are white space to a content stream) is not followed, so the image is held
// only to the limit of the page's size, and the document still compresses.
TEST_F(PDFCompressorTest, contentThatInflatesBeyondItsCapIsNotFollowed)
{
    const std::string image = deflated(noise(800 * 800 * 3));
    const std::string entries =
        "/Width 800 /Height 800 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode";
    const std::string drawnAnInchWide = "q 72 0 0 72 0 0 cm /Im0 Do Q\n";
    struct Case {
        const char* name;
        std::size_t zeros;
        int width;  // at 65 dpi: 65 where followed, 65 × 792 / 72 for the page alone
    };
    const Case cases[] = {{"followed", 1 << 20, 65}, {"beyond the cap", std::size_t(96) << 20, 715}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TestSupport::PageContent content{"/Filter /FlateDecode", deflatedZeros(c.zeros, drawnAnInchWide)};
        TestSupport::writeFile(source, TestSupport::handWrittenImagePDF(entries, image, content));
        const auto result = compressed(Strength::strong);
        ASSERT_TRUE(result) << result.error().description();
        const auto images = TestSupport::listedImages(output);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].encoding, "jpeg");
        EXPECT_EQ(images[0].width, c.width);
    }
}

// Eight levels of forms, each drawing the next ten times at ten places, the
// last the image an inch wide: ten million draws, far more than are
// followed one by one, yet each draw's size is known, so the image is
// brought down to the resolution. A form drawn at a size of its own is
// followed again: the image's larger use counts.
TEST_F(PDFCompressorTest, formsDrawnOverAndOverAreFollowedOncePerSize)
{
    const std::string image = deflated(noise(800 * 800 * 3));
    const std::string entries =
        "/Width 800 /Height 800 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode";
    const auto form = [](const std::string& resources, const std::string& data) {
        return "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << " + resources +
               " >> >> /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    struct Case {
        const char* name;
        const char* lastLevelDraws;
        int width;  // at 65 dpi
    };
    const Case cases[] = {
        {"an inch wide", "q 72 0 0 72 0 0 cm /Im0 Do Q", 65},
        {"an inch, then two inches wide", "q 72 0 0 72 0 0 cm /Im0 Do Q q 144 0 0 144 0 0 cm /Im0 Do Q", 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int levels = 8;
        TestSupport::PageContent content{"", "/F0 Do\n", {}, "/F0 6 0 R"};
        for (int level = 0; level < levels; ++level) {
            const int object = 6 + level;
            if (level == levels - 1) {
                content.objects.push_back(form("/Im0 4 0 R", c.lastLevelDraws));
                continue;
            }
            std::string draws;
            for (int place = 0; place < 10; ++place) {
                draws += "q 1 0 0 1 " + std::to_string(place * 5) + " 0 cm /F0 Do Q\n";
            }
            content.objects.push_back(form("/F0 " + std::to_string(object + 1) + " 0 R", draws));
        }
        TestSupport::writeFile(source, TestSupport::handWrittenImagePDF(entries, image, content));
        const auto result = compressed(Strength::strong);
        ASSERT_TRUE(result) << result.error().description();
        // Read back with the analyser itself: poppler's pdfimages would list all ten million uses.
        const auto written = Platform::PdfDocument::open(output);
        ASSERT_TRUE(written);
        const auto images = written->images();
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].encoding, Platform::PdfDocument::Encoding::jpeg);
        EXPECT_EQ(images[0].width, c.width);
    }
}

// Four stripes of known colours, 64 pixels wide (the last 58), stored
// unfiltered at every depth, rows padded to whole bytes: the JPEG that
// replaces them shows the same colours.
TEST_F(PDFCompressorTest, samplesOfEveryDepthKeepTheirColours)
{
    struct Case {
        const char* colorSpace;
        int bits;
        std::vector<std::vector<unsigned>> stripes;  // the samples of each stripe's pixels
        std::vector<std::vector<int>> expected;      // their 8-bit RGB
    };
    const std::vector<std::vector<int>> greys = {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}};
    const std::vector<std::vector<int>> colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    const Case cases[] = {
        {"/DeviceGray", 1, {{0}, {1}, {0}, {1}}, {{0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {255, 255, 255}}},
        {"/DeviceGray", 2, {{0}, {1}, {2}, {3}}, greys},
        {"/DeviceGray", 4, {{0}, {5}, {10}, {15}}, greys},
        {"/DeviceGray", 8, {{0}, {85}, {170}, {255}}, greys},
        {"/DeviceGray", 16, {{0}, {0x5555}, {0xaaaa}, {0xffff}}, greys},
        {"/DeviceRGB", 8, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}, colours},
        {"/DeviceRGB", 16, {{0xffff, 0, 0}, {0, 0xffff, 0}, {0, 0, 0xffff}, {0xffff, 0xffff, 0xffff}}, colours},
    };
    constexpr int width = 250;
    constexpr int height = 128;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.colorSpace) + " " + std::to_string(c.bits));
        std::string samples;
        for (int y = 0; y < height; ++y) {
            unsigned accumulator = 0;
            int held = 0;
            for (int x = 0; x < width; ++x) {
                for (unsigned sample : c.stripes[x / 64]) {
                    accumulator = accumulator << c.bits | sample;
                    for (held += c.bits; held >= 8; held -= 8) {
                        samples.push_back(char(accumulator >> (held - 8)));
                    }
                }
            }
            if (held > 0) {
                samples.push_back(char(accumulator << (8 - held)));
            }
        }
        TestSupport::writeFile(source, TestSupport::handWrittenImagePDF("/Width 250 /Height 128 /BitsPerComponent " +
                                                                            std::to_string(c.bits) + " /ColorSpace " +
                                                                            c.colorSpace,
                                                                        samples));
        ASSERT_TRUE(compressed(Strength::light));
        const fs::path extracted = home.root() / "extracted";
        fs::remove_all(extracted);
        fs::create_directories(extracted);
        ASSERT_TRUE(TestSupport::toolOutput({"/usr/bin/pdfimages", "-j", output.string(), (extracted / "i").string()}));
        const auto jpeg = Platform::ImageCodec::decode(TestSupport::readFile(extracted / "i-000.jpg"));
        ASSERT_TRUE(jpeg);
        ASSERT_EQ(jpeg->width, width);
        for (int stripe = 0; stripe < 4; ++stripe) {
            const std::uint8_t* pixel = &jpeg->rgba[(std::size_t(height - 1) * width + stripe * 64 + 32) * 4];
            for (int channel = 0; channel < 3; ++channel) {
                EXPECT_NEAR(pixel[channel], c.expected[stripe][channel], 12) << "stripe " << stripe;
            }
        }
    }
}

}  // namespace
