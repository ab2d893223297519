// quorvelai-pdf-pages: draws a PDF's first pages for the application's
// thumbnails and previews, in a process of its own, so a page that would take
// days to draw (forms nested a thousandfold) costs only this process.
//
//   quorvelai-pdf-pages FILE WIDTH MAX-PAGES PAGE-SECONDS MEMORY-MIB
//
// Each page that is drawn goes to standard output as it is done: the bytes
// "PAGE", its width and height (native 32-bit unsigned), then its straight
// RGBA pixels. A page still drawing PAGE-SECONDS after the one before it was
// written (or after the start) ends the process with SIGALRM; the process's
// address space is limited to MEMORY-MIB. Exit status: 0 when every page was
// tried, 1 when the file is no PDF, 2 for wrong arguments, 3 when standard
// output is closed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Platform/Pdf/PopplerPages.h"
#include "Platform/Posix/ResourceLimits.h"

namespace {

namespace ResourceLimits = Platform::ResourceLimits;

bool writeAll(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes, size);
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= std::size_t(written);
    }
    return true;
}

bool parsePositive(const char* text, long* value)
{
    char* end = nullptr;
    *value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && *value > 0 && *value < (1L << 30);
}

}  // namespace

int main(int argc, char** argv)
{
    long width = 0;
    long maxPages = 0;
    long pageSeconds = 0;
    long memoryMiB = 0;
    if (argc != 6 || !parsePositive(argv[2], &width) || !parsePositive(argv[3], &maxPages) ||
        !parsePositive(argv[4], &pageSeconds) || !parsePositive(argv[5], &memoryMiB)) {
        std::fputs("usage: quorvelai-pdf-pages FILE WIDTH MAX-PAGES PAGE-SECONDS MEMORY-MIB\n", stderr);
        return 2;
    }
    if (!ResourceLimits::addressSanitized) {
        ResourceLimits::limit(RLIMIT_AS, rlim_t(memoryMiB) << 20);
    }
    // A page's deadline also bounds its processor time.
    ResourceLimits::limit(RLIMIT_CPU, rlim_t(pageSeconds * maxPages + 1), rlim_t(pageSeconds * maxPages + 2));
    ::alarm(unsigned(pageSeconds));
    bool written = true;
    const bool opened = Platform::PopplerPages::drawPages(
        argv[1], int(width), int(maxPages), [&](const Platform::ImageCodec::Image& page) {
            const std::uint32_t size[2] = {std::uint32_t(page.width), std::uint32_t(page.height)};
            written = written && writeAll("PAGE", 4) && writeAll(size, sizeof size) &&
                      writeAll(page.rgba.data(), page.rgba.size());
            ::alarm(unsigned(pageSeconds));
        });
    ::alarm(0);
    if (!written) {
        return 3;
    }
    return opened ? 0 : 1;
}
