#pragma once

#include <expected>
#include <filesystem>
#include <memory>

#include "Platform/PdfDocument.h"
#include "Platform/PdfPages.h"

namespace Platform {

// What the PDF engine library (libquorvelai-pdf.so: libqpdf and poppler)
// gives the program. The program's PdfDocument and PdfPages load the library
// the first time a PDF is read and call through this table, so starting the
// program maps neither library.
struct PdfEngine {
    std::expected<std::unique_ptr<PdfDocument::State>, PdfDocument::OpenFailure> (*openDocument)(
        const std::filesystem::path& file);
    decltype(&PdfPages::render) renderPages;
    decltype(&PdfPages::renderFirstPage) renderFirstPage;
};

// The library's own definitions behind the table.
std::expected<std::unique_ptr<PdfDocument::State>, PdfDocument::OpenFailure> openQpdfDocument(
    const std::filesystem::path& file);

}  // namespace Platform

// The library's one entry point.
extern "C" const Platform::PdfEngine* quorvelai_pdf_engine();
