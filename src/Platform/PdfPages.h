#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/ImageCodec.h"

// PDF pages as pictures, through poppler-glib.
namespace Platform::PdfPages {

// The first `maxPages` pages drawn on white, each `width` pixels wide (and
// at most eight times as high); nothing when the file is no PDF poppler
// opens. Blocks: call it on a worker.
std::optional<std::vector<ImageCodec::Image>> render(const std::filesystem::path& file, int width, int maxPages);

// The first page of a PDF held in memory (a copied document), drawn on white
// to fit a `side` × `side` square; nothing when the bytes are no PDF poppler
// opens or it has no page. Blocks: call it on a worker.
std::optional<ImageCodec::Image> renderFirstPage(std::string_view bytes, int side);

}  // namespace Platform::PdfPages
