#pragma once

#include <expected>
#include <filesystem>
#include <memory>

#include "Platform/PdfDocument.h"

namespace Platform {

// What the PDF engine library (libquorvelai-pdf.so: libqpdf) gives the
// program. The program's PdfDocument loads the library the first time a PDF
// is read and calls through this table, so starting the program does not map
// libqpdf. (Pages are drawn by poppler in a program of their own: PdfPages.)
struct PdfEngine {
    std::expected<std::unique_ptr<PdfDocument::State>, PdfDocument::OpenFailure> (*openDocument)(
        const std::filesystem::path& file);
};

// The library's own definitions behind the table.
std::expected<std::unique_ptr<PdfDocument::State>, PdfDocument::OpenFailure> openQpdfDocument(
    const std::filesystem::path& file);

}  // namespace Platform

// The library's one entry point.
extern "C" const Platform::PdfEngine* quorvelai_pdf_engine();
