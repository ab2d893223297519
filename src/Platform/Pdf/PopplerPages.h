#pragma once

#include <filesystem>
#include <functional>

#include "Platform/ImageCodec.h"

// Platform-internal: poppler's drawing of PDF pages, run only inside the page
// drawing program (quorvelai-pdf-pages), never in the application itself.
namespace Platform::PopplerPages {

// Draws the first `maxPages` pages on white, each `width` pixels wide (and at
// most eight times as high), handing each to `onPage` as it is done; a page
// that cannot be drawn is left out. Answers false when poppler cannot open
// the file as a PDF.
bool drawPages(const std::filesystem::path& file, int width, int maxPages,
               const std::function<void(const ImageCodec::Image&)>& onPage);

}  // namespace Platform::PopplerPages
