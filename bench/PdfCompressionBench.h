#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The shelf's PDF compression at each strength beside `qpdf` and
// Ghostscript's pdfwrite with /ebook and /screen, on documents made here (A4
// pages with 300-dpi photographs and Japanese text, text alone) and text
// documents Debian installs: bytes, time, each page's SSIM against the
// source's (the lowest and the mean), the lowest image resolution, whether
// pdftotext reads the same text as from the source, and whether ours meets
// its goal against them. Part of the image compression bench's run and a
// program of its own (pdf_compression_bench); its files live under `work`.
// With `only` given, just the documents whose file names contain one of its
// words are made and compared.
void comparePDFCompression(const std::filesystem::path& work, const std::vector<std::string>& only = {});
