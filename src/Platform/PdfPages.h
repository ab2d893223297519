#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "Platform/ImageCodec.h"

// PDF pages as pictures, drawn by poppler in a process of its own
// (quorvelai-pdf-pages), so a page that never ends costs that process only.
namespace Platform::PdfPages {

// A page still drawing this long after the one before it is given up, with
// every page after it.
inline constexpr std::chrono::seconds pageDeadline{5};
// The drawing process's address space.
inline constexpr int drawingMemoryMiB = 1024;

// The first `maxPages` pages drawn on white, each `width` pixels wide (and at
// most eight times as high); the pages drawn before one that was given up
// (past its deadline, its memory, or a stop request). Nothing when the file
// is no PDF poppler opens, or not even its first page could be drawn.
// Blocks: call it on a worker.
std::optional<std::vector<ImageCodec::Image>> render(const std::filesystem::path& file, int width, int maxPages,
                                                     std::stop_token stopToken = {});

// The first page of a PDF held in memory (a copied document), drawn as
// render() draws it and fitted into a `side` × `side` square; nothing when
// the bytes are no PDF poppler opens or its first page cannot be drawn, or a
// stop was requested meanwhile. Blocks: call it on a worker.
std::optional<ImageCodec::Image> renderFirstPage(std::string_view bytes, int side, std::stop_token stopToken = {});

}  // namespace Platform::PdfPages
