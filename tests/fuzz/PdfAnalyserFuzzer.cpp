// PDFs dropped on the shelf, read as their compression reads them: opened
// through the PDF engine (libqpdf), every page's content and the forms it
// draws walked for where images are placed, every image's data read within
// its cap, then the whole compression written to a file beside it. Any bytes
// end in a compressed PDF with the source's pages, or in the compressor's
// error; no read gives more than its cap, and nothing runs without end.

#include <algorithm>
#include <fstream>
#include <set>
#include <stop_token>

#include "Core/Transforms/PDFCompressor.h"
#include "FuzzSupport.h"
#include "Platform/PdfDocument.h"

namespace {

using Document = Platform::PdfDocument;

// Small caps keep every input quick; the limits are the same code.
constexpr std::size_t contentCap = 1 << 16;
constexpr std::size_t imageCap = 1 << 18;
constexpr std::size_t maxFormsFollowed = 64;

// The analyser's answers for one document, each checked against its promise.
void walk(const Document& document)
{
    const auto pages = document.pages();
    for (const auto& page : pages) {
        FuzzSupport::check(page.mediaBox.width >= 0 && page.mediaBox.height >= 0, "a page box of negative size");
    }
    std::set<Document::ObjectId> followed;
    std::vector<Document::ContentSource> sources;
    for (std::size_t index = 0; index < pages.size() && index < 8; ++index) {
        sources.push_back({index, std::nullopt});
    }
    // Breadth first through the forms the pages draw, each form once.
    for (std::size_t next = 0; next < sources.size(); ++next) {
        const auto operations = document.contentOperations(sources[next], contentCap);
        if (!operations) {
            continue;
        }
        for (const auto& operation : *operations) {
            if (operation.kind != Document::ContentOperation::Kind::paintXObject) {
                continue;
            }
            const auto xobject = document.xobject(sources[next], operation.name);
            if (xobject && xobject->kind == Document::XObject::Kind::form && followed.size() < maxFormsFollowed &&
                followed.insert(xobject->id).second) {
                sources.push_back({sources[next].pageIndex, xobject->id});
            }
        }
    }
    const auto images = document.images();
    FuzzSupport::check(
        std::is_sorted(images.begin(), images.end(), [](const auto& a, const auto& b) { return a.id < b.id; }),
        "images out of object order");
    for (const auto& image : images) {
        if (const auto data = document.imageData(image.id, imageCap)) {
            FuzzSupport::check(data->size() <= imageCap, "image data above its cap");
        }
    }
}

}  // namespace

// The PDF engine library is loaded before the first input, so libFuzzer
// counts its code from the start (it is the code under test).
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::check(!Document::open(FuzzSupport::emptyHome().temporary() / "none.pdf"), "a missing file opened");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto folder = FuzzSupport::emptyHome().temporary();
    const auto source = folder / "dropped.pdf";
    const auto output = folder / "dropped-compressed.pdf";
    {
        std::ofstream file(source, std::ios::binary);
        file.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }

    std::size_t pageCount = 0;
    if (auto document = Document::open(source)) {
        pageCount = document->pages().size();
        walk(*document);
    }

    const auto compressed =
        PDFCompressor::compress(source, output, ClipboardDropCompressionStrength::standard, std::stop_token{});
    if (compressed) {
        FuzzSupport::check(pageCount > 0, "a document that did not open compressed");
        const auto written = Document::open(output);
        FuzzSupport::check(written && written->pages().size() == pageCount, "a compression that lost pages");
    } else {
        FuzzSupport::check(!compressed.error().isCancelled(), "a compression cancelled without a stop");
    }
    return 0;
}
