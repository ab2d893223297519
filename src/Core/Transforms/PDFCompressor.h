#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "Core/Transforms/ClipboardDropTransformError.h"
#include "Core/Transforms/ClipboardDropTransformOperation.h"
#include "Platform/PdfDocument.h"

// Makes a PDF smaller by re-encoding its images and nothing else: pages,
// text, fonts, links, annotations, outlines and encryption stay as they are,
// so Japanese text is still found and copied. Each image is brought down to
// the strength's resolution where it is drawn largest (and to the size limit
// of the document's largest page), encoded as JPEG at the strength's quality,
// and put in only when that is smaller than what the file held. Masks,
// images in colour spaces other than grey and RGB (ICC-based RGB included)
// and JPEG 2000, JBIG2 or fax-encoded images are left as they are.
namespace PDFCompressor {

using Path = std::filesystem::path;
using Result = std::expected<void, ClipboardDropTransformError>;

// The document information's creator of every compressed PDF.
inline constexpr std::string_view creator = "Quorvel AI";

// A page's box as the size limit counts it: a box without area stands for a
// US Letter page (612 × 792 points) at the origin.
Platform::PdfDocument::Rectangle normalizedPageBox(const Platform::PdfDocument::Rectangle& mediaBox);

// The longest side, in pixels, an image of the document keeps: the largest
// side of its normalised page boxes (792 without pages) at `dpi`, rounded
// half away from zero and never below `dpi` itself.
int maxImagePixelSize(const std::vector<Platform::PdfDocument::Page>& pages, int dpi);

// How long a compression may take on the wall clock, as long as an external
// image encoder may run: a document of very many images or pages otherwise
// holds its shelf entry for as long as it takes.
inline constexpr std::chrono::milliseconds defaultDeadline{450'000};

// Told before each image is looked at: its index and how many there are.
using ImageProgress = std::function<void(std::size_t index, std::size_t count)>;

// Writes the compressed document to the output, replacing what lies there.
// A document that opens only with a user password, one without pages and a
// file that is no PDF fail with unsupportedOperation; a document that cannot
// be written, or whose result lost pages or their rotation, with
// imageWriteFailed; a damaged one whose result would lack parts of it that
// could not be read, with a platform failure that says so. No output is left
// by a failure. The stop token is checked before the work, while content
// is followed, between images and while the file is written; a stopped
// compression ends cancelled and leaves no output. A compression still at
// work at its deadline stops the same way and leaves a copy of the source as
// its output, as a compression that does not pay does.
Result compress(const Path& sourceURL, const Path& outputURL, ClipboardDropCompressionStrength strength,
                std::stop_token stopToken, const ImageProgress& progress = {},
                std::chrono::milliseconds deadline = defaultDeadline);

}  // namespace PDFCompressor
