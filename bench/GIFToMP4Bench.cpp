/*
 * Converts each generated GIF twice, once with GIFToMP4Converter and once with ffmpeg's libx264 at
 * the same average bitrate, and prints one row per GIF. The row holds the median times, file
 * sizes, first packet sizes and SSIM against the GIF for both. A GIF whose fixture or conversion
 * fails is reported and skipped, so the other GIFs still get their rows, but the function then
 * answers false.
 */
#include "GIFToMP4Bench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "Core/Transforms/GIFToMP4Converter.h"
#include "Core/Transforms/VideoTranscoder.h"
#include "FfmpegSSIM.h"
#include "MovieFixtures.h"

namespace {

namespace fs = std::filesystem;
using BenchTiming::median;
using BenchTiming::secondsOf;

// ffmpeg's SSIM (All) of the whole movie against the GIF, frames paired by
// their times; -1 when it fails.
double wholeSSIM(const fs::path& movie, const fs::path& gif, int width, int height)
{
    // The ssim filter compares frames of one size, so both streams are scaled to the same even
    // size and pixel format before they meet.
    const std::string size = std::to_string(width) + ":" + std::to_string(height);
    return FfmpegSSIM::all({"-i", movie.string(), "-i", gif.string()}, "[0:v]scale=" + size +
                                                                           ",format=yuv420p[a];[1:v]scale=" + size +
                                                                           ",format=yuv420p[b];[a][b]ssim");
}

// Bytes of the movie's first video packet, or 0 when it has none; printed in the table's key
// columns.
std::int64_t firstPacketBytes(const fs::path& movie)
{
    const auto packets = TestSupport::videoPackets(movie);
    return packets.empty() ? 0 : packets.front().bytes;
}

}  // namespace

bool compareGIFToMP4(const fs::path& work, int repetitions)
{
    const fs::path folder = work / "gif-to-mp4";
    fs::create_directories(folder);
    struct Gif {
        std::string name;
        int width;
        int height;
        // Handed to makeMovie after -f lavfi, so ffmpeg renders it straight into the .gif fixture.
        std::string source;  // a lavfi source
    };
    const std::vector<Gif> gifs = {
        {"testsrc-481x271-15fps-10s.gif", 481, 271, "testsrc2=size=481x271:rate=15:duration=10"},
        {"mandelbrot-640x480-10fps-8s.gif", 640, 480, "mandelbrot=size=640x480:rate=10,trim=duration=8"},
    };
    std::printf("\nGIF → MP4: median of %d runs, ours and ffmpeg's taking turns\n", repetitions);
    std::printf("(key: the first key frame's bytes; SSIM of the first picture and of all, against the GIF)\n");
    std::printf("%-34s %9s %7s %8s %6s %9s %9s %6s %8s %8s %7s %7s %7s %7s\n", "gif", "b/s", "ours s", "ffmpeg s",
                "ratio", "ours B", "ffmpeg B", "ratio", "ours key", "ffm key", "o 1st", "f 1st", "o all", "f all");
    bool succeededAll = true;
    for (const Gif& gif : gifs) {
        const fs::path source = folder / gif.name;
        if (!TestSupport::makeMovie({"-f", "lavfi", "-i", gif.source}, source)) {
            succeededAll = false;
            continue;
        }
        // Both encoders get this bitrate, so their sizes and SSIM are compared at equal budgets.
        const std::int64_t bitrate = GIFToMP4Converter::averageBitrate(
            {VideoTranscoder::evenDimension(gif.width), VideoTranscoder::evenDimension(gif.height)});
        const fs::path ours = folder / "ours.mp4";
        const fs::path theirs = folder / "ffmpeg.mp4";
        std::vector<double> ourTimes;
        std::vector<double> theirTimes;
        bool succeeded = true;
        // Each round runs ours and then ffmpeg, so a slow spell on the machine falls on both. The
        // first failure ends the rounds.
        for (int run = 0; run < repetitions && succeeded; ++run) {
            bool ran = false;
            ourTimes.push_back(
                secondsOf([&] { return bool(GIFToMP4Converter::convertGIFToMP4(source, ours, {})); }, &ran));
            succeeded = ran;
            theirTimes.push_back(secondsOf(
                [&] {
                    // Padding with ceil(iw/2)*2 gives even dimensions, which yuv420p needs:
                    // 481x271 becomes 482x272, with the added column and row white.
                    return TestSupport::makeMovie({"-i", source.string(), "-vf",
                                                   "pad=ceil(iw/2)*2:ceil(ih/2)*2:color=white", "-c:v", "libx264",
                                                   "-b:v", std::to_string(bitrate), "-pix_fmt", "yuv420p"},
                                                  theirs);
                },
                &ran));
            // A failure on either side marks the whole GIF as failed.
            succeeded = succeeded && ran;
        }
        if (!succeeded) {
            std::fprintf(stderr, "%s: a conversion failed\n", gif.name.c_str());
            succeededAll = false;
            continue;
        }
        const double ourTime = median(ourTimes);
        const double theirTime = median(theirTimes);
        const int width = VideoTranscoder::evenDimension(gif.width);
        const int height = VideoTranscoder::evenDimension(gif.height);
        const auto ourBytes = static_cast<long long>(fs::file_size(ours));
        const auto theirBytes = static_cast<long long>(fs::file_size(theirs));
        // Both ratio columns divide ours by ffmpeg's, so a value below 1 means ours was faster or
        // smaller; for example, 1.2 s against 1.5 s prints 0.800.
        std::printf("%-34s %9lld %7.2f %8.2f %6.3f %9lld %9lld %6.3f %8lld %8lld %7.4f %7.4f %7.4f %7.4f\n",
                    gif.name.c_str(), static_cast<long long>(bitrate), ourTime, theirTime, ourTime / theirTime,
                    ourBytes, theirBytes, double(ourBytes) / double(theirBytes),
                    static_cast<long long>(firstPacketBytes(ours)), static_cast<long long>(firstPacketBytes(theirs)),
                    TestSupport::firstPictureSSIM(ours, source, width, height),
                    TestSupport::firstPictureSSIM(theirs, source, width, height),
                    wholeSSIM(ours, source, width, height), wholeSSIM(theirs, source, width, height));
        // Flushed so each row appears as soon as its GIF is done, since the SSIM runs make every
        // row slow.
        std::fflush(stdout);
    }
    return succeededAll;
}
