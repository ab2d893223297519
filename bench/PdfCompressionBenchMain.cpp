// The shelf's PDF compression beside qpdf and Ghostscript, alone
// (PdfCompressionBench.h): scripts/bench pdf_compression_bench [WORD...],
// where words choose documents by file name ("type1c", "shared-mime").
// Each row is printed as it is measured.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "PdfCompressionBench.h"

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    namespace fs = std::filesystem;
    // A folder of this run's own: several runs may go on at once.
    const fs::path work = fs::temp_directory_path() / ("pdf-compression-bench-" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    comparePDFCompression(work, std::vector<std::string>(argv + 1, argv + argc));
    fs::remove_all(work);
    return 0;
}
