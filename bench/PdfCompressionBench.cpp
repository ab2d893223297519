#include "PdfCompressionBench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Core/Transforms/ClipboardDropTransformOperation.h"
#include "Core/Transforms/PDFCompressor.h"
#include "PdfFixtures.h"

namespace {

namespace fs = std::filesystem;
using Strength = ClipboardDropCompressionStrength;

std::string textOf(const fs::path& file)
{
    return TestSupport::toolOutput({"/usr/bin/pdftotext", "-enc", "UTF-8", file.string(), "-"}).value_or("");
}

// The lowest and the highest resolution the images are drawn at, in pixels per inch.
std::pair<int, int> ppiRange(const fs::path& file)
{
    std::pair<int, int> range{0, 0};
    for (const auto& image : TestSupport::listedImages(file)) {
        const int ppi = std::min(image.xPPI, image.yPPI);
        range.first = range.first == 0 ? ppi : std::min(range.first, ppi);
        range.second = std::max(range.second, ppi);
    }
    return range;
}

// The embedded font programs' decoded bytes together.
std::size_t fontBytes(const fs::path& file)
{
    std::size_t bytes = 0;
    for (const auto& [name, size] : TestSupport::embeddedFontPrograms(file)) {
        bytes += size;
    }
    return bytes;
}

// One row: the output's bytes, their share of the source's, the time, the
// images' resolutions, whether the text reads the same and, for text
// documents, the bytes of the fonts embedded.
void measure(const std::string& name, const fs::path& source, const fs::path& output,
             const std::function<bool()>& work, bool showsFonts = false)
{
    fs::remove(output);
    const auto start = std::chrono::steady_clock::now();
    const bool succeeded = work();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!succeeded || !fs::exists(output)) {
        std::printf("    %-38s failed\n", name.c_str());
        return;
    }
    const auto bytes = fs::file_size(output);
    const auto [lowest, highest] = ppiRange(output);
    std::printf("    %-38s %10ju B %6.1f %% %9.1f ms   %4d-%4d ppi   text %s", name.c_str(), std::uintmax_t(bytes),
                100.0 * double(bytes) / double(fs::file_size(source)), ms, lowest, highest,
                textOf(output) == textOf(source) ? "same" : "CHANGED");
    if (showsFonts) {
        std::printf("   fonts %zu B", fontBytes(output));
    }
    std::printf("\n");
}

void compareTextPDF(const fs::path& text, const char* description, const fs::path& output)
{
    std::printf("\n%s: %ju B, %s; embedded fonts %zu B decoded\n", text.filename().c_str(),
                std::uintmax_t(fs::file_size(text)), description, fontBytes(text));
    for (Strength strength : ClipboardDropCompressionStrengths::allCases()) {
        const std::string id(ClipboardDropCompressionStrengths::id(strength));
        measure("ours (" + id + ")", text, output,
                [&] { return PDFCompressor::compress(text, output, strength, {}).has_value(); }, true);
    }
    std::printf("  peers\n");
    measure("qpdf object streams, recompress -9", text, output, [&] {
        return TestSupport::toolOutput({"/usr/bin/qpdf", "--object-streams=generate", "--recompress-flate",
                                        "--compression-level=9", text.string(), output.string()})
            .has_value();
    }, true);
    measure("gs pdfwrite /ebook", text, output, [&] {
        return TestSupport::toolOutput({"/usr/bin/gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite",
                                        "-dPDFSETTINGS=/ebook", "-sOutputFile=" + output.string(), text.string()})
            .has_value();
    }, true);
}

}  // namespace

void comparePDFCompression(const fs::path& work)
{
    using TestSupport::PdfPhoto;
    const fs::path source = work / "photos-japanese-a4-300dpi.pdf";
    TestSupport::writePhotoPDF(source, {{PdfPhoto{.width = 2100, .height = 1400}},
                                        {PdfPhoto{.width = 1500, .height = 2100, .inGroup = true}},
                                        {PdfPhoto{.width = 1200, .height = 900, .secondUseDPI = 150}}});
    const auto [lowest, highest] = ppiRange(source);
    std::printf("\n%s: %ju B, 3 pages, images at %d-%d ppi\n", source.filename().c_str(),
                std::uintmax_t(fs::file_size(source)), lowest, highest);
    const fs::path output = work / "out.pdf";
    for (Strength strength : ClipboardDropCompressionStrengths::allCases()) {
        const auto& settings = ClipboardDropCompressionStrengths::settings(strength);
        const std::string id(ClipboardDropCompressionStrengths::id(strength));
        std::printf("  %s (%d dpi, quality %.2f)\n", id.c_str(), settings.pdfImageMaxDPI, settings.pdfImageQuality);
        measure("ours", source, output,
                [&] { return PDFCompressor::compress(source, output, strength, {}).has_value(); });
    }
    std::printf("  peers\n");
    measure("qpdf --optimize-images", source, output, [&] {
        return TestSupport::toolOutput({"/usr/bin/qpdf", "--optimize-images", source.string(), output.string()})
            .has_value();
    });
    measure("gs pdfwrite /ebook", source, output, [&] {
        return TestSupport::toolOutput({"/usr/bin/gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite",
                                        "-dPDFSETTINGS=/ebook", "-sOutputFile=" + output.string(), source.string()})
            .has_value();
    });

    // Text alone: twelve pages of Japanese text with its embedded font,
    // twelve of Latin text in whole TrueType fonts, and documents of text
    // that Debian's packages install, where there are.
    const fs::path text = work / "text-japanese-a4-12-pages.pdf";
    TestSupport::writePhotoPDF(text, std::vector<std::vector<PdfPhoto>>(12));
    compareTextPDF(text, "12 pages, no image", output);
    // Text in TrueType fonts embedded whole: what subsetting them saves.
    const fs::path wholeFonts = work / "text-whole-truetype-fonts-12-pages.pdf";
    TestSupport::writeEmbeddedFontPDF(wholeFonts, {.pages = 12});
    compareTextPDF(wholeFonts, "12 pages, DejaVu Sans and Serif embedded whole", output);
    for (const char* installed : {"/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
                                  "/usr/share/doc/libtasn1-doc/libtasn1.pdf"}) {
        if (fs::exists(installed)) {
            compareTextPDF(installed, "installed, made by pdfTeX", output);
        }
    }
}
