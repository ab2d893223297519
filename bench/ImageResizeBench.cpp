// The shelf's resize of a large JPEG: a 4000 × 3000 photograph shrunk by 0.5,
// 0.3 and 0.1, decoded straight at the target size (libjpeg's DCT scaling,
// then area averaging the rest) beside the full decode area-averaged down,
// both encoded as the resize writes them (JPEG at 82). Then the whole shelf
// step, file to file. Every path runs in a child process of its own, so the
// peak resident memory reported is that path's alone; an idle child shows
// what the bench itself holds. Time: the median of five runs. Figures only;
// nothing here fails.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CompressionCorpus.h"
#include "Core/Transforms/StillImageTransforms.h"
#include "ImageFixtures.h"
#include "Platform/AtomicFile.h"
#include "Platform/ImageCodec.h"

namespace {

namespace fs = std::filesystem;
namespace Codec = Platform::ImageCodec;

constexpr int runs = 5;

struct Measurement {
    double medianMilliseconds = 0;
    double peakMegabytes = 0;
    bool succeeded = false;
};

double medianMilliseconds(const std::function<bool()>& work, bool* succeeded)
{
    std::vector<double> times;
    *succeeded = true;
    for (int run = 0; run < runs && *succeeded; ++run) {
        const auto start = std::chrono::steady_clock::now();
        *succeeded = work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Runs `work` in a child process; its median time comes back through a pipe,
// its peak resident memory from wait4().
Measurement measureInChild(const std::function<bool()>& work)
{
    int channel[2];
    if (::pipe(channel) != 0) {
        return {};
    }
    std::fflush(nullptr);
    ::malloc_trim(0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        bool succeeded = false;
        const double milliseconds = medianMilliseconds(work, &succeeded);
        const double report[2] = {milliseconds, succeeded ? 1.0 : 0.0};
        (void)!::write(channel[1], report, sizeof report);
        ::_exit(0);
    }
    ::close(channel[1]);
    double report[2] = {};
    const bool reported = child > 0 && ::read(channel[0], report, sizeof report) == sizeof report;
    ::close(channel[0]);
    int status = 0;
    rusage usage{};
    if (child > 0) {
        ::wait4(child, &status, 0, &usage);
    }
    return {report[0], double(usage.ru_maxrss) / 1024.0, reported && report[1] != 0};
}

void printRow(const char* path, const Measurement& measurement)
{
    if (!measurement.succeeded) {
        std::printf("    %-44s failed\n", path);
        return;
    }
    std::printf("    %-44s %8.1f ms %8.1f MB peak\n", path, measurement.medianMilliseconds, measurement.peakMegabytes);
}

}  // namespace

int main()
{
    // Large buffers are always mapped and unmapped on their own, so what the
    // bench freed before a fork never counts toward the child's peak.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    const fs::path work = fs::temp_directory_path() / "image-resize-bench";
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path source = work / "photo-4000x3000.jpg";
    {
        const Codec::Image photo = TestSupport::photoImage(4000, 3000);
        (void)Platform::AtomicFile::write(source, TestSupport::writeJPEG({.width = photo.width,
                                                                          .height = photo.height,
                                                                          .samples = TestSupport::rgbSamples(photo),
                                                                          .quality = 92}));
    }
    const std::string bytes = Platform::AtomicFile::read(source, Platform::AtomicFile::Links::followed).value();
    std::printf("%s: %zu B, %d runs a path\n", source.filename().c_str(), bytes.size(), runs);
    printRow("idle child (the bench's own footprint)", measureInChild([] { return true; }));

    for (const double scale : {0.5, 0.3, 0.1}) {
        const int width = StillImageTransforms::targetLongerSide(4000, scale);
        const int height = int(std::lround(3000.0 * width / 4000));
        const auto scaled = Codec::decodeScaled(bytes, width, height);
        std::printf("  scale %.1f: %d × %d, decoded by libjpeg at %d × %d\n", scale, width, height,
                    scaled ? scaled->decodedWidth : 0, scaled ? scaled->decodedHeight : 0);
        printRow("full decode, then area-averaged", measureInChild([&] {
                     const auto whole = Codec::decodeInSRGB(bytes);
                     return whole && Codec::encodeJPEG(Codec::resized(*whole, width, height), 82);
                 }));
        printRow("decoded at the target size", measureInChild([&] {
                     const auto smaller = Codec::decodeScaledInSRGB(bytes, width, height);
                     return smaller && Codec::encodeJPEG(smaller->image, 82);
                 }));
        const fs::path output = work / "resized.jpg";
        printRow("resizeImageFile (file to file)", measureInChild([&] {
                     return StillImageTransforms::resizeImageFile(source, scale, output, {}).has_value();
                 }));
    }
    fs::remove_all(work);
    return 0;
}
