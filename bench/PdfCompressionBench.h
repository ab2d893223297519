#pragma once

#include <filesystem>

// The shelf's PDF compression beside `qpdf --optimize-images` and
// Ghostscript's pdfwrite with /ebook, on a document made here (A4 pages with
// 300-dpi photographs and Japanese text): bytes, time, the lowest image
// resolution, and whether pdftotext reads the same text as from the source.
// Part of the image compression bench's run; its files live under `work`.
void comparePDFCompression(const std::filesystem::path& work);
