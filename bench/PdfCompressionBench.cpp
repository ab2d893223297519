#include "PdfCompressionBench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <stdlib.h>

#include "BenchTiming.h"
#include "Core/Transforms/ClipboardDropTransformOperation.h"
#include "Core/Transforms/PDFCompressor.h"
#include "FfmpegSSIM.h"
#include "PdfFixtures.h"

namespace {

namespace fs = std::filesystem;
using Strength = ClipboardDropCompressionStrength;

// Page SSIM differences smaller than this count as the same look.
constexpr double ssimTolerance = 0.0005;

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

// Every page drawn by poppler in grey at 72 dpi, as files in `folder` in page order.
std::vector<fs::path> renderedPages(const fs::path& file, const fs::path& folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<fs::path> pages;
    if (!TestSupport::toolOutput({"/usr/bin/pdftoppm", "-r", "72", "-gray", file.string(), (folder / "p").string()})) {
        return pages;
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        pages.push_back(entry.path());
    }
    std::ranges::sort(pages);  // pdftoppm pads the page numbers to one width
    return pages;
}

// The lowest and the mean SSIM of a document's pages against the source's,
// each drawn the same way; zeros when the pages differ in number.
struct PageSSIM {
    double lowest = 0;
    double mean = 0;
};

PageSSIM pageSSIM(const std::vector<fs::path>& sourcePages, const fs::path& file, const fs::path& folder)
{
    const auto pages = renderedPages(file, folder);
    if (pages.empty() || pages.size() != sourcePages.size()) {
        return {};
    }
    PageSSIM ssim{1, 0};
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const double page = FfmpegSSIM::all({"-i", sourcePages[i].string(), "-i", pages[i].string()}, "[0:v][1:v]ssim");
        ssim.lowest = std::min(ssim.lowest, page);
        ssim.mean += page / double(pages.size());
    }
    fs::remove_all(folder);
    return ssim;
}

// One output: its bytes, the time it took, whether pdftotext reads the same
// text as from the source, and how its pages look against the source's.
struct Row {
    std::string name;
    bool succeeded = false;
    std::uintmax_t bytes = 0;
    double milliseconds = 0;
    bool sameText = false;
    PageSSIM ssim;
};

// Runs `work` (which writes `output`) and prints its row: bytes, their share
// of the source's, the time, page SSIM, the images' resolutions, whether the
// text reads the same and, for text documents, the bytes of the fonts embedded.
Row measure(const std::string& name, const fs::path& source, const std::vector<fs::path>& sourcePages,
            const fs::path& output, const std::function<bool()>& work, bool showsFonts, int repetitions)
{
    Row row;
    row.name = name;
    std::vector<double> times;
    row.succeeded = true;
    for (int run = 0; run < repetitions && row.succeeded; ++run) {
        fs::remove(output);
        bool succeeded = false;
        times.push_back(1000 * BenchTiming::secondsOf(work, &succeeded));
        row.succeeded = succeeded && fs::exists(output);
    }
    row.milliseconds = BenchTiming::median(times);
    if (!row.succeeded) {
        std::printf("    %-38s failed\n", name.c_str());
        return row;
    }
    row.bytes = fs::file_size(output);
    row.sameText = textOf(output) == textOf(source);
    row.ssim = pageSSIM(sourcePages, output, output.parent_path() / "pages");
    const auto [lowest, highest] = ppiRange(output);
    std::printf("    %-38s %10ju B %6.1f %% %9.1f ms   SSIM min %.4f mean %.4f   %4d-%4d ppi   text %s", name.c_str(),
                row.bytes, 100.0 * double(row.bytes) / double(fs::file_size(source)), row.milliseconds, row.ssim.lowest,
                row.ssim.mean, lowest, highest, row.sameText ? "same" : "CHANGED");
    if (showsFonts) {
        std::printf("   fonts %zu B", fontBytes(output));
    }
    std::printf("\n");
    return row;
}

// Whether a row of ours meets the goal: the same text; no peer that keeps
// the text both smaller and with its pages as close to the source's (their
// lowest and mean SSIM at least ours less the tolerance); no more time than
// Ghostscript's /ebook. Beside it, ours against the smallest peer that keeps
// the text: bytes, and how much closer to the source's its pages are.
void reportGoal(const Row& ours, const std::vector<Row>& peers, const Row& ebook)
{
    const Row* smallest = nullptr;
    std::string missed;
    for (const Row& peer : peers) {
        if (!peer.succeeded || !peer.sameText) {
            continue;
        }
        if (smallest == nullptr || peer.bytes < smallest->bytes) {
            smallest = &peer;
        }
        if (missed.empty() && ours.succeeded && peer.bytes < ours.bytes &&
            peer.ssim.lowest >= ours.ssim.lowest - ssimTolerance && peer.ssim.mean >= ours.ssim.mean - ssimTolerance) {
            missed = peer.name + " is smaller with pages as close";
        }
    }
    if (!ours.succeeded || !ours.sameText) {
        missed = "its text changed";
    } else if (missed.empty() && ebook.succeeded && ours.milliseconds > ebook.milliseconds) {
        missed = "slower than " + ebook.name;
    }
    std::printf("    goal for %-29s %s", ours.name.c_str(), missed.empty() ? "met" : ("NOT met: " + missed).c_str());
    if (smallest != nullptr && smallest->bytes > 0) {
        std::printf("   (%.3f x %s's bytes, SSIM %+.4f min %+.4f mean", double(ours.bytes) / double(smallest->bytes),
                    smallest->name.c_str(), ours.ssim.lowest - smallest->ssim.lowest,
                    ours.ssim.mean - smallest->ssim.mean);
        if (ebook.succeeded && ebook.milliseconds > 0) {
            std::printf("; %.2f x /ebook's time", ours.milliseconds / ebook.milliseconds);
        }
        std::printf(")");
    }
    std::printf("\n");
}

bool ghostscript(const fs::path& source, const fs::path& output, const char* settings)
{
    return TestSupport::toolOutput({"/usr/bin/gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite",
                                    std::string("-dPDFSETTINGS=") + settings, "-sOutputFile=" + output.string(),
                                    source.string()})
        .has_value();
}

// Ours at each strength, then qpdf (with `qpdfOptions`, shown as `qpdfName`) and Ghostscript's
// /ebook and /screen, one after the other on the same processors; then
// whether each strength of ours meets the goal against them.
// The load average over the last minute, five and fifteen, as uptime shows it.
std::string loadAverage()
{
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3) {
        return "unknown";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f, %.2f, %.2f", load[0], load[1], load[2]);
    return text;
}

void compareDocument(const fs::path& source, const std::string& description, const std::string& qpdfName,
                     const std::vector<std::string>& qpdfOptions, bool showsFonts, const fs::path& work,
                     int repetitions)
{
    const auto [lowest, highest] = ppiRange(source);
    std::printf("\n%s: %ju B, %s; images at %d-%d ppi; embedded fonts %zu B decoded\n", source.filename().c_str(),
                std::uintmax_t(fs::file_size(source)), description.c_str(), lowest, highest, fontBytes(source));
    std::printf("  load average before: %s\n", loadAverage().c_str());
    const fs::path output = work / "out.pdf";
    const auto sourcePages = renderedPages(source, work / "source-pages");
    std::vector<Row> ours;
    for (Strength strength : ClipboardDropCompressionStrengths::allCases()) {
        const auto& settings = ClipboardDropCompressionStrengths::settings(strength);
        char name[64];
        std::snprintf(name, sizeof name, "ours (%s: %d dpi, q %.2f)",
                      std::string(ClipboardDropCompressionStrengths::id(strength)).c_str(), settings.pdfImageMaxDPI,
                      settings.pdfImageQuality);
        ours.push_back(measure(
            name, source, sourcePages, output,
            [&] { return PDFCompressor::compress(source, output, strength, {}).has_value(); }, showsFonts,
            repetitions));
    }
    std::printf("  peers\n");
    std::vector<Row> peers;
    std::vector<std::string> qpdf{"/usr/bin/qpdf"};
    qpdf.insert(qpdf.end(), qpdfOptions.begin(), qpdfOptions.end());
    qpdf.insert(qpdf.end(), {source.string(), output.string()});
    peers.push_back(measure(
        qpdfName, source, sourcePages, output, [&] { return TestSupport::toolOutput(qpdf).has_value(); }, showsFonts,
        repetitions));
    peers.push_back(measure(
        "gs pdfwrite /ebook", source, sourcePages, output, [&] { return ghostscript(source, output, "/ebook"); },
        showsFonts, repetitions));
    peers.push_back(measure(
        "gs pdfwrite /screen", source, sourcePages, output, [&] { return ghostscript(source, output, "/screen"); },
        showsFonts, repetitions));
    std::printf("  load average after: %s\n", loadAverage().c_str());
    for (const Row& row : ours) {
        reportGoal(row, peers, peers[1]);
    }
    fs::remove_all(work / "source-pages");
}

}  // namespace

void comparePDFCompression(const fs::path& work, const PdfBenchOptions& options)
{
    std::printf("\nPDF: page SSIM is ffmpeg's, of each page drawn by pdftoppm at 72 dpi in grey against the\n"
                "source's; goal: the same text (pdftotext), no peer that keeps the text smaller with pages as\n"
                "close (page SSIM at least ours - %.4f), time at most Ghostscript /ebook's",
                ssimTolerance);
    if (options.repetitions > 1) {
        std::printf("; times are medians of %d runs, each row's in turn with the others'", options.repetitions);
    }
    std::printf("\n");
    const auto includes = [&](const fs::path& file) {
        const std::string name = file.filename().string();
        return options.only.empty() || std::ranges::any_of(options.only, [&](const std::string& word) {
                   return name.find(word) != std::string::npos;
               });
    };
    using TestSupport::PdfPhoto;
    using Picture = PdfPhoto::Picture;
    const auto comparePictures = [&](const fs::path& file, const std::vector<std::vector<PdfPhoto>>& pages,
                                     const std::string& description) {
        if (includes(file)) {
            TestSupport::writePhotoPDF(file, pages);
            compareDocument(file, description, "qpdf --optimize-images", {"--optimize-images"}, false, work,
                            options.repetitions);
            fs::remove(file);
        }
    };
    comparePictures(work / "photos-japanese-a4-300dpi.pdf",
                    {{PdfPhoto{.width = 2100, .height = 1400}},
                     {PdfPhoto{.width = 1500, .height = 2100, .inGroup = true}},
                     {PdfPhoto{.width = 1200, .height = 900, .secondUseDPI = 150}}},
                    "3 pages of photographs and Japanese text");
    // Photographs as cameras store them, placed as their JPEG files.
    comparePictures(work / "photos-jpeg-a4-300dpi.pdf",
                    {{PdfPhoto{.width = 2100, .height = 1400, .jpegQuality = 92}},
                     {PdfPhoto{.width = 1500, .height = 2100, .jpegQuality = 92}},
                     {PdfPhoto{.width = 1800, .height = 1200, .jpegQuality = 85},
                      PdfPhoto{.width = 1800, .height = 1200, .y = 430, .jpegQuality = 85, .variant = 1}},
                     {PdfPhoto{.width = 2400, .height = 1600, .dpi = 450, .jpegQuality = 95}}},
                    "4 pages of JPEG photographs (quality 85-95) and Japanese text");
    // Screenshots pasted into a document: samples compressed losslessly.
    std::vector<std::vector<PdfPhoto>> screenshots;
    for (int page = 0; page < 3; ++page) {
        screenshots.push_back(
            {PdfPhoto{.width = 1920, .height = 1080, .dpi = 260, .picture = Picture::screenshot, .variant = 2 * page},
             PdfPhoto{.width = 1920,
                      .height = 1080,
                      .dpi = 260,
                      .y = 440,
                      .picture = Picture::screenshot,
                      .variant = 2 * page + 1}});
    }
    comparePictures(work / "screenshots-a4.pdf", screenshots, "3 pages of two 1920 x 1080 screenshots each");
    // A scanner's document: each page one 300-dpi JPEG of the whole A4 page.
    std::vector<std::vector<PdfPhoto>> scans;
    for (int page = 0; page < 8; ++page) {
        scans.push_back({PdfPhoto{.width = 2480,
                                  .height = 3508,
                                  .x = 0,
                                  .y = 0,
                                  .picture = Picture::scannedPage,
                                  .jpegQuality = 90,
                                  .variant = page}});
    }
    comparePictures(work / "scanned-jpeg-pages-a4-300dpi.pdf", scans,
                    "8 scanned pages, each a 2480 x 3508 JPEG (quality 90)");

    // Text alone: twelve pages of Japanese text with its embedded font,
    // twelve of Latin text in whole TrueType fonts, and documents of text
    // that Debian's packages install, where there are.
    const std::vector<std::string> objectStreams{"--object-streams=generate", "--recompress-flate",
                                                 "--compression-level=9"};
    const fs::path text = work / "text-japanese-a4-12-pages.pdf";
    if (includes(text)) {
        TestSupport::writePhotoPDF(text, std::vector<std::vector<PdfPhoto>>(12));
        compareDocument(text, "12 pages, no image", "qpdf object streams, -9", objectStreams, true, work,
                        options.repetitions);
    }
    // Text in TrueType fonts embedded whole: what subsetting them saves.
    const fs::path wholeFonts = work / "text-whole-truetype-fonts-12-pages.pdf";
    if (includes(wholeFonts)) {
        TestSupport::writeEmbeddedFontPDF(wholeFonts, {.pages = 12});
        compareDocument(wholeFonts, "12 pages, DejaVu Sans and Serif embedded whole", "qpdf object streams, -9",
                        objectStreams, true, work, options.repetitions);
    }
    // A CID-keyed CFF font embedded whole, as a CJK font often is.
    const fs::path wholeCFF = work / "text-whole-cid-keyed-cff-font-12-pages.pdf";
    if (includes(wholeCFF)) {
        TestSupport::writeEmbeddedFontPDF(wholeCFF, {.pages = 12, .sansAsCIDKeyedCFF = true});
        compareDocument(wholeCFF, "12 pages, Noto Sans CJK's CFF embedded whole", "qpdf object streams, -9",
                        objectStreams, true, work, options.repetitions);
    }
    // Text as ps2pdf writes it with subsetting off (groff, print-to-PDF
    // drivers): every font a whole compact font of a simple font.
    const fs::path wholeType1C = work / "text-whole-type1c-fonts-12-pages.pdf";
    if (includes(wholeType1C) && TestSupport::writeWholeType1CPDF(wholeType1C, 12)) {
        compareDocument(wholeType1C, "12 pages by ps2pdf, 7 base fonts embedded whole (Type1C)",
                        "qpdf object streams, -9", objectStreams, true, work, options.repetitions);
    }
    for (const char* installed :
         {"/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf", "/usr/share/doc/libtasn1-doc/libtasn1.pdf"}) {
        if (fs::exists(installed) && includes(installed)) {
            compareDocument(installed, "installed, made by pdfTeX", "qpdf object streams, -9", objectStreams, true,
                            work, options.repetitions);
        }
    }
}
