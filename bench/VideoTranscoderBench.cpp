// The shelf's video transcoder against the ffmpeg program doing the same
// work, on clips made here, in one run: for each clip the time and the video
// bit rate of ours and of
//   ffmpeg -i in -vf <transpose>,scale=W:H,fps=F -c:v libx264 -profile:v high
//          -b:v <formula> -g <2F> -c:a aac -b:a 96k -ac 2
// side by side, at the same thread count (--threads=N gives both N threads
// per codec; 0, the default, lets each codec choose, as ffmpeg does).
// Goal: our time at most 1.05 × ffmpeg's.
//   scripts/bench video_transcoder_bench [--threads=N] [--repetitions=R]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "Core/Transforms/VideoTranscoder.h"
#include "MovieFixtures.h"
#include "Platform/ProcessRunner.h"

namespace {

namespace fs = std::filesystem;
using BenchTiming::median;
using BenchTiming::secondsOf;

struct Clip {
    std::string name;
    std::vector<std::string> recipe;  // ffmpeg arguments before the output
    double scale;
    double multiplier;
    const char* transpose;  // the turn the clip's display matrix asks for, or nothing
};

std::vector<Clip> clips()
{
    const auto lavfi = [](std::vector<std::string> sources, std::vector<std::string> rest) {
        std::vector<std::string> arguments;
        for (auto& source : sources) {
            arguments.insert(arguments.end(), {"-f", "lavfi", "-i", std::move(source)});
        }
        arguments.insert(arguments.end(), rest.begin(), rest.end());
        return arguments;
    };
    return {
        // Compression: grainy 1080p30 with stereo sound.
        {"grain-1080p30.mp4",
         lavfi({"testsrc2=size=1920x1080:rate=30:duration=6", "anoisesrc=duration=6:sample_rate=48000"},
               {"-vf", "noise=alls=3:allf=t", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "18", "-c:a", "aac",
                "-b:a", "192k", "-ac", "2"}),
         1.0, 0.62, nullptr},
        // Resizing: 1080p60 stored sideways under a display matrix, with 5.1 sound.
        {"sideways-1080p60.mov",
         lavfi({"testsrc2=size=1920x1080:rate=60:duration=6", "sine=frequency=300:duration=6:sample_rate=48000"},
               {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "20", "-c:a", "aac", "-ac", "6",
                "-metadata:s:v:0", "rotate=90"}),
         0.5, 0.86, "transpose=cclock"},
        // Compression of a 720p24 clip without sound.
        {"plain-720p24.mp4",
         lavfi({"testsrc2=size=1280x720:rate=24:duration=8"}, {"-c:v", "libx264", "-preset", "ultrafast"}), 1.0,
         0.62, nullptr},
    };
}

bool runFFmpeg(const Clip& clip, const fs::path& source, const Platform::Media::TranscodeSettings& settings,
               int threads, const fs::path& output)
{
    const auto& video = settings.video;
    std::string filters = clip.transpose != nullptr ? std::string(clip.transpose) + "," : std::string();
    filters += "scale=" + std::to_string(video.size.width) + ":" + std::to_string(video.size.height) +
               ",fps=" + std::to_string(video.frameRate);
    Platform::ProcessRequest request;
    request.arguments = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-threads", std::to_string(threads),
                         "-noautorotate", "-i", source.string(), "-vf", filters, "-c:v", "libx264", "-profile:v",
                         "high", "-b:v", std::to_string(video.bitrate), "-g", std::to_string(video.keyFrameInterval),
                         "-c:a", "aac", "-b:a", "96k", "-ac", "2", "-threads", std::to_string(threads),
                         output.string()};
    const auto run = Platform::ProcessRunner::run(request);
    if (!run || !run->succeeded()) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", run ? run->standardError.c_str() : run.error().detail.c_str());
        return false;
    }
    return true;
}

double videoBitrate(const fs::path& file)
{
    const auto video = TestSupport::firstStream(TestSupport::probeMovie(file), "video");
    return video.is_object() && video.contains("bit_rate") ? std::atof(video["bit_rate"].get<std::string>().c_str())
                                                            : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int threads = 0;
    int repetitions = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.starts_with("--threads=")) {
            threads = std::atoi(argument.c_str() + 10);
        } else if (argument.starts_with("--repetitions=")) {
            repetitions = std::max(1, std::atoi(argument.c_str() + 14));
        } else {
            std::fprintf(stderr, "usage: video_transcoder_bench [--threads=N] [--repetitions=R]\n");
            return 2;
        }
    }
    char pattern[] = "/tmp/quorvelai-transcode-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return 1;
    }
    const fs::path folder = pattern;
    std::printf("threads per codec: %s; median of %d runs, ours and ffmpeg's taking turns\n",
                threads == 0 ? "as each codec chooses" : std::to_string(threads).c_str(), repetitions);
    std::printf("%-22s %-18s %9s %9s %6s  %10s %10s %10s\n", "clip", "target", "ours s", "ffmpeg s", "ratio",
                "formula", "ours b/s", "ffmpeg b/s");
    int status = 0;
    for (const Clip& clip : clips()) {
        const fs::path source = folder / clip.name;
        if (!TestSupport::makeMovie(clip.recipe, source)) {
            status = 1;
            continue;
        }
        const fs::path ours = folder / ("ours-" + clip.name);
        const fs::path theirs = folder / ("ffmpeg-" + fs::path(clip.name).stem().string() + ".mp4");
        const auto facts = Platform::Media::movieFacts(source);
        auto settings = facts ? VideoTranscoder::transcodeSettings(*facts, clip.scale, clip.multiplier, ours)
                              : std::nullopt;
        if (!settings) {
            std::fprintf(stderr, "%s: no settings\n", clip.name.c_str());
            status = 1;
            continue;
        }
        settings->threads = threads;
        std::vector<double> ourTimes;
        std::vector<double> theirTimes;
        bool succeeded = true;
        for (int run = 0; run < repetitions && succeeded; ++run) {
            bool ran = false;
            ourTimes.push_back(secondsOf(
                [&] {
                    fs::remove(ours);
                    return bool(Platform::Media::transcodeMovie(source, ours, *settings, {}));
                },
                &ran));
            succeeded = ran;
            theirTimes.push_back(secondsOf([&] { return runFFmpeg(clip, source, *settings, threads, theirs); }, &ran));
            succeeded = succeeded && ran;
        }
        if (!succeeded) {
            std::fprintf(stderr, "%s: a transcode failed\n", clip.name.c_str());
            status = 1;
            continue;
        }
        const double ourTime = median(ourTimes);
        const double theirTime = median(theirTimes);
        const std::string target = std::to_string(settings->video.size.width) + "x" +
                                   std::to_string(settings->video.size.height) + "@" +
                                   std::to_string(settings->video.frameRate);
        std::printf("%-22s %-18s %9.2f %9.2f %6.3f  %10lld %10.0f %10.0f\n", clip.name.c_str(), target.c_str(),
                    ourTime, theirTime, ourTime / theirTime, static_cast<long long>(settings->video.bitrate),
                    videoBitrate(ours), videoBitrate(theirs));
        std::fflush(stdout);
    }
    fs::remove_all(folder);
    return status;
}
