#pragma once

// C++17, as the engine's libqpdf side (QpdfDocument.cpp) that includes it.

#include <atomic>
#include <filesystem>
#include <memory>

#include "Platform/PdfObjects.h"

namespace Platform {

// What the PDF engine library (libquorvelai-pdf.so: libqpdf) gives the
// program. The program's PdfDocument loads the library the first time a PDF
// is read and calls through this table, so starting the program does not map
// libqpdf. (Pages are drawn by poppler in a program of their own: PdfPages.)
struct PdfEngine {
    // The open document, or nothing with the reason in `failure`. `stopped`
    // (may be null) set from another thread ends the reading at the next
    // read of the file.
    std::unique_ptr<PdfObjects::DocumentState> (*openDocument)(const std::filesystem::path& file,
                                                               PdfObjects::OpenFailure& failure,
                                                               const std::atomic<bool>* stopped);
};

// The library's own definitions behind the table.
std::unique_ptr<PdfObjects::DocumentState> openQpdfDocument(const std::filesystem::path& file,
                                                            PdfObjects::OpenFailure& failure,
                                                            const std::atomic<bool>* stopped);

}  // namespace Platform
