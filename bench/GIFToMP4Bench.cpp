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
#include "MovieFixtures.h"

namespace {

namespace fs = std::filesystem;
using BenchTiming::median;
using BenchTiming::secondsOf;

}  // namespace

bool compareGIFToMP4(const fs::path& work, int repetitions)
{
    const fs::path folder = work / "gif-to-mp4";
    fs::create_directories(folder);
    struct Gif {
        std::string name;
        int width;
        int height;
        std::string source;  // a lavfi source
    };
    const std::vector<Gif> gifs = {
        {"testsrc-481x271-15fps-10s.gif", 481, 271, "testsrc2=size=481x271:rate=15:duration=10"},
        {"mandelbrot-640x480-10fps-8s.gif", 640, 480, "mandelbrot=size=640x480:rate=10,trim=duration=8"},
    };
    std::printf("\nGIF → MP4: median of %d runs, ours and ffmpeg's taking turns\n", repetitions);
    std::printf("%-34s %10s %9s %9s %6s %10s %10s\n", "gif", "b/s", "ours s", "ffmpeg s", "ratio", "ours B",
                "ffmpeg B");
    bool succeededAll = true;
    for (const Gif& gif : gifs) {
        const fs::path source = folder / gif.name;
        if (!TestSupport::makeMovie({"-f", "lavfi", "-i", gif.source}, source)) {
            succeededAll = false;
            continue;
        }
        const std::int64_t bitrate = GIFToMP4Converter::averageBitrate(
            {VideoTranscoder::evenDimension(gif.width), VideoTranscoder::evenDimension(gif.height)});
        const fs::path ours = folder / "ours.mp4";
        const fs::path theirs = folder / "ffmpeg.mp4";
        std::vector<double> ourTimes;
        std::vector<double> theirTimes;
        bool succeeded = true;
        for (int run = 0; run < repetitions && succeeded; ++run) {
            bool ran = false;
            ourTimes.push_back(
                secondsOf([&] { return bool(GIFToMP4Converter::convertGIFToMP4(source, ours, {})); }, &ran));
            succeeded = ran;
            theirTimes.push_back(secondsOf(
                [&] {
                    return TestSupport::makeMovie({"-i", source.string(), "-vf",
                                                   "pad=ceil(iw/2)*2:ceil(ih/2)*2:color=white", "-c:v", "libx264",
                                                   "-b:v", std::to_string(bitrate), "-pix_fmt", "yuv420p"},
                                                  theirs);
                },
                &ran));
            succeeded = succeeded && ran;
        }
        if (!succeeded) {
            std::fprintf(stderr, "%s: a conversion failed\n", gif.name.c_str());
            succeededAll = false;
            continue;
        }
        const double ourTime = median(ourTimes);
        const double theirTime = median(theirTimes);
        std::printf("%-34s %10lld %9.2f %9.2f %6.3f %10lld %10lld\n", gif.name.c_str(),
                    static_cast<long long>(bitrate), ourTime, theirTime, ourTime / theirTime,
                    static_cast<long long>(fs::file_size(ours)), static_cast<long long>(fs::file_size(theirs)));
        std::fflush(stdout);
    }
    return succeededAll;
}
