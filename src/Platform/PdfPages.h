#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "Platform/ImageCodec.h"

// PDF pages as pictures, through poppler-glib.
namespace Platform::PdfPages {

// The first `maxPages` pages drawn on white, each `width` pixels wide (and
// at most eight times as high); nothing when the file is no PDF poppler
// opens. Blocks: call it on a worker.
std::optional<std::vector<ImageCodec::Image>> render(const std::filesystem::path& file, int width, int maxPages);

}  // namespace Platform::PdfPages
