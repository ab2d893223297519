// The program's side of PdfPages: the pages are drawn by quorvelai-pdf-pages,
// which lies beside the engine libraries, and read back from its output.
#include "Platform/PdfPages.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

#include "Platform/AppPaths.h"
#include "Platform/ProcessRunner.h"

namespace Platform::PdfPages {

namespace {

constexpr std::string_view pageMark{"PAGE"};
constexpr std::size_t pageHeaderBytes = 4 + 2 * sizeof(std::uint32_t);

// The whole pages in the drawing program's output; a page cut short by the
// program's end is left out.
std::vector<ImageCodec::Image> pagesOf(std::string_view output, int width)
{
    std::vector<ImageCodec::Image> pages;
    while (output.size() >= pageHeaderBytes && output.starts_with(pageMark)) {
        std::uint32_t size[2];
        std::memcpy(size, output.data() + pageMark.size(), sizeof size);
        if (size[0] != std::uint32_t(width) || size[1] == 0 || size[1] > 8 * std::uint32_t(width)) {
            break;
        }
        const std::size_t bytes = std::size_t(size[0]) * size[1] * 4;
        if (output.size() - pageHeaderBytes < bytes) {
            break;
        }
        const auto* pixels = reinterpret_cast<const std::uint8_t*>(output.data() + pageHeaderBytes);
        pages.push_back(ImageCodec::Image{int(size[0]), int(size[1]), {pixels, pixels + bytes}});
        output.remove_prefix(pageHeaderBytes + bytes);
    }
    return pages;
}

}  // namespace

std::optional<std::vector<ImageCodec::Image>> render(const std::filesystem::path& file, int width, int maxPages,
                                                     std::stop_token stopToken)
{
    if (width <= 0 || width > 16384 || maxPages <= 0) {
        return std::nullopt;
    }
    ProcessRequest request;
    request.arguments = {(AppPaths::enginesDirectory() / "quorvelai-pdf-pages").string(),
                         file.string(),
                         std::to_string(width),
                         std::to_string(maxPages),
                         std::to_string(pageDeadline.count()),
                         std::to_string(drawingMemoryMiB)};
    // The program ends itself at a page's deadline; this is the backstop.
    request.timeout = pageDeadline * maxPages + std::chrono::seconds(5);
    request.terminateSignal = SIGKILL;
    request.cancellationSignals = {StopSignal{std::chrono::milliseconds(0), SIGKILL}};
    request.keptOutputBytes = std::size_t(maxPages) * (pageHeaderBytes + std::size_t(width) * 8 * width * 4);
    const auto result = ProcessRunner::run(request, std::move(stopToken));
    const std::string& output = result ? result->standardOutput : result.error().partial.standardOutput;
    auto pages = pagesOf(output, width);
    if (pages.empty()) {
        return std::nullopt;
    }
    return pages;
}

std::optional<ImageCodec::Image> renderFirstPage(std::string_view bytes, int side, std::stop_token stopToken)
{
    if (side <= 0 || bytes.empty()) {
        return std::nullopt;
    }
    // The drawing program reads files: the bytes go to a file of the user's
    // own for as long as it draws.
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    std::string name = (folder / "QuorvelAICopiedPDF-XXXXXX").string();
    const int descriptor = ::mkstemp(name.data());
    if (descriptor < 0) {
        return std::nullopt;
    }
    bool written = true;
    for (std::string_view rest = bytes; written && !rest.empty();) {
        const ssize_t step = ::write(descriptor, rest.data(), rest.size());
        written = step > 0;
        if (written) {
            rest.remove_prefix(std::size_t(step));
        }
    }
    ::close(descriptor);
    auto pages = written ? render(name, side, 1, std::move(stopToken)) : std::nullopt;
    ::unlink(name.c_str());
    if (!pages || pages->empty()) {
        return std::nullopt;
    }
    ImageCodec::Image page = std::move(pages->front());
    if (page.height <= side) {
        return page;
    }
    // A tall page: narrower, so it is `side` high.
    const int width = std::max(1, int(std::lround(double(page.width) * side / page.height)));
    return ImageCodec::resized(page, width, side);
}

}  // namespace Platform::PdfPages
