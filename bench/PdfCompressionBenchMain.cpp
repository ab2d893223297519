// The shelf's PDF compression beside qpdf and Ghostscript, alone
// (PdfCompressionBench.h): scripts/bench pdf_compression_bench.
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "PdfCompressionBench.h"

int main()
{
    namespace fs = std::filesystem;
    // A folder of this run's own: several runs may go on at once.
    const fs::path work = fs::temp_directory_path() / ("pdf-compression-bench-" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    comparePDFCompression(work);
    fs::remove_all(work);
    return 0;
}
