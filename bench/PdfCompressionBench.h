#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The shelf's PDF compression at each strength beside `qpdf` and
// Ghostscript's pdfwrite with /ebook and /screen, on documents made here (A4
// pages with 300-dpi photographs and Japanese text, text alone) and text
// documents Debian installs: bytes, time (with the load average beside
// each document's table), each page's SSIM against the
// source's (the lowest and the mean), the lowest image resolution, whether
// pdftotext reads the same text as from the source, and whether ours meets
// its goal against them. Part of the image compression bench's run and a
// program of its own (pdf_compression_bench); its files live under `work`.
struct PdfBenchOptions {
    // The documents whose file name holds one of the words; empty: all of them.
    std::vector<std::string> only;
    // Each row's work runs this many times in turn with the others; its time
    // is the median.
    int repetitions = 1;
};
void comparePDFCompression(const std::filesystem::path& work, const PdfBenchOptions& options = {});
