// The shelf's movie conversions against the ffmpeg program, in one run on
// clips made here:
// - movie → GIF: time, bytes and SSIM (ffmpeg's ssim filter, against the source at
//   ten frames a second fitted in 720 × 720, sampled as ours samples it) of
//   ours and of ffmpeg's palettegen / paletteuse at 256, 128 and 64 colours,
//   one palette for the whole movie and one per frame; ffmpeg's bytes at our
//   SSIM are interpolated between the two settings around it. Goal: our bytes
//   at most ffmpeg's at equal SSIM.
// - MOV → MP4 (stream copy, index at the front): our time against
//   `ffmpeg -c copy -movflags +faststart`, best of three.
// - GIF → MP4: our time against ffmpeg's pad and libx264 at the same bit rate
//   (GIFToMP4Bench.cpp), median of three.
// - the peak resident memory of a movie → GIF at the frame cap (3,000
//   frames), beside one of 300 frames: a conversion that holds one frame at a
//   time uses the same memory for both.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Core/Transforms/VideoExportTransforms.h"
#include "GIFToMP4Bench.h"
#include "PrivateXServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::minutes commandLimit{20};

bool run(const std::vector<std::string>& arguments)
{
    const auto result = TestSupport::runCommand(arguments, {}, commandLimit);
    if (!result.succeeded()) {
        std::fprintf(stderr, "failed: %s\n%s\n", arguments.front().c_str(), result.standardError.c_str());
    }
    return result.succeeded();
}

bool makeClip(const fs::path& file, const std::string& picture, const std::string& seconds, bool sound)
{
    std::vector<std::string> arguments{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", picture};
    if (sound) {
        arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "sine=frequency=440"});
    }
    arguments.insert(arguments.end(),
                     {"-t", seconds, "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p"});
    if (sound) {
        arguments.insert(arguments.end(), {"-c:a", "aac", "-b:a", "128k"});
    }
    arguments.push_back(file.string());
    return run(arguments);
}

double millisecondsOf(const std::function<bool()>& work, bool* succeeded = nullptr)
{
    const auto start = Clock::now();
    const bool done = work();
    if (succeeded != nullptr) {
        *succeeded = done;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ffmpeg's SSIM ("All") of a GIF against the source sampled as the GIF is:
// at each tenth of a second the first frame starting then or later
// (`fps=10:round=up`; the filter's default takes the nearest, often the one
// before, and the peers below are sampled the same way as ours).
std::optional<double> gifSSIM(const fs::path& gif, const fs::path& source, int width, int height)
{
    const std::string graph = "[1:v]fps=10:round=up,scale=" + std::to_string(width) + ":" + std::to_string(height) +
                              ":flags=bicubic,format=yuv420p[reference];[0:v]format=yuv420p[gif];[gif][reference]ssim";
    const auto result = TestSupport::runCommand({"ffmpeg", "-v", "info", "-nostats", "-i", gif.string(), "-i",
                                                 source.string(), "-lavfi", graph, "-f", "null", "-"},
                                                {}, commandLimit);
    const std::size_t at = result.standardError.rfind("All:");
    if (!result.succeeded() || at == std::string::npos) {
        return std::nullopt;
    }
    return std::stod(result.standardError.substr(at + 4));
}

struct GIFOutcome {
    std::string name;
    std::uintmax_t bytes = 0;
    double ssim = 0;
    double milliseconds = 0;
};

// ffmpeg's bytes at `ssim`, interpolated between the outcomes around it.
std::optional<double> bytesAtSSIM(std::vector<GIFOutcome> outcomes, double ssim)
{
    std::ranges::sort(outcomes, {}, &GIFOutcome::ssim);
    for (std::size_t i = 0; i + 1 < outcomes.size(); ++i) {
        const GIFOutcome& low = outcomes[i];
        const GIFOutcome& high = outcomes[i + 1];
        if (low.ssim <= ssim && ssim <= high.ssim && high.ssim > low.ssim) {
            const double share = (ssim - low.ssim) / (high.ssim - low.ssim);
            return double(low.bytes) + share * (double(high.bytes) - double(low.bytes));
        }
    }
    return std::nullopt;
}

void movieToGIF(const fs::path& folder, const std::string& name, const std::string& label, const fs::path& source)
{
    std::printf("\nmovie → GIF: %s\n", label.c_str());
    const fs::path ours = folder / (name + "-ours.gif");
    bool converted = false;
    const double oursTime =
        millisecondsOf([&] { return bool(VideoExportTransforms::convertVideoToGIF(source, ours, {})); }, &converted);
    if (!converted) {
        std::printf("  ours failed\n");
        return;
    }
    // The GIF's own size, from its logical screen descriptor.
    std::FILE* file = std::fopen(ours.c_str(), "rb");
    unsigned char header[10] = {};
    const bool read = file != nullptr && std::fread(header, 1, sizeof header, file) == sizeof header;
    if (file != nullptr) {
        std::fclose(file);
    }
    if (!read) {
        return;
    }
    const int width = header[6] | header[7] << 8;
    const int height = header[8] | header[9] << 8;
    const GIFOutcome mine{"ours (libimagequant, a palette a frame)", fs::file_size(ours),
                          gifSSIM(ours, source, width, height).value_or(0), oursTime};

    std::vector<GIFOutcome> global;
    std::vector<GIFOutcome> perFrame;
    for (const int colors : {256, 128, 64}) {
        for (const bool single : {false, true}) {
            const fs::path gif =
                folder / (name + "-ffmpeg-" + std::to_string(colors) + (single ? "-single" : "") + ".gif");
            const std::string palette = single ? ":stats_mode=single" : "";
            const std::string use = single ? "=new=1" : "";
            const std::string graph = "fps=10:round=up,scale=" + std::to_string(width) + ":" + std::to_string(height) +
                                      ":flags=bicubic,split[a][b];[a]palettegen=max_colors=" + std::to_string(colors) +
                                      palette + "[p];[b][p]paletteuse" + use;
            bool made = false;
            const double time = millisecondsOf(
                [&] {
                    return run({"ffmpeg", "-v", "error", "-y", "-i", source.string(), "-vf", graph, "-loop", "0",
                                gif.string()});
                },
                &made);
            if (!made) {
                continue;
            }
            GIFOutcome outcome{"ffmpeg " + std::to_string(colors) + (single ? " colours a frame" : " colours"),
                               fs::file_size(gif), gifSSIM(gif, source, width, height).value_or(0), time};
            (single ? perFrame : global).push_back(outcome);
        }
    }
    const auto print = [](const GIFOutcome& outcome) {
        std::printf("  %-42s %11ju B   SSIM %.4f   %9.0f ms\n", outcome.name.c_str(), outcome.bytes, outcome.ssim,
                    outcome.milliseconds);
    };
    print(mine);
    for (const GIFOutcome& outcome : global) {
        print(outcome);
    }
    for (const GIFOutcome& outcome : perFrame) {
        print(outcome);
    }
    for (const auto& [label, outcomes] :
         {std::pair{"one palette", &global}, std::pair{"a palette a frame", &perFrame}}) {
        if (const auto bytes = bytesAtSSIM(*outcomes, mine.ssim)) {
            std::printf("  ffmpeg (%s) at our SSIM: %.0f B; ours / ffmpeg = %.2f\n", label, *bytes,
                        double(mine.bytes) / *bytes);
        } else {
            std::printf("  ffmpeg (%s) does not bracket our SSIM %.4f\n", label, mine.ssim);
        }
    }
    // Time against ffmpeg's 256-colour runs: the settings nearest ours.
    if (!global.empty() && !perFrame.empty()) {
        std::printf("  time: ours / ffmpeg 256 colours = %.2f, ours / ffmpeg 256 colours a frame = %.2f\n",
                    mine.milliseconds / global.front().milliseconds, mine.milliseconds / perFrame.front().milliseconds);
    }
}

void movToMP4(const fs::path& folder, const fs::path& source)
{
    std::printf("\nMOV → MP4 (stream copy), %ju B source\n", fs::file_size(source));
    double ours = 1e300;
    double peer = 1e300;
    for (int round = 0; round < 3; ++round) {
        const fs::path mp4 = folder / "remux-ours.mp4";
        bool done = false;
        ours = std::min(ours, millisecondsOf(
                                  [&] {
                                      return bool(VideoExportTransforms::exportVideo(
                                          source, mp4, VideoExportTransforms::ExportType::mpeg4, {}));
                                  },
                                  &done));
        if (!done) {
            std::printf("  ours failed\n");
            return;
        }
        peer = std::min(peer, millisecondsOf([&] {
                            return run({"ffmpeg", "-v", "error", "-y", "-i", source.string(), "-c", "copy", "-movflags",
                                        "+faststart", (folder / "remux-ffmpeg.mp4").string()});
                        }));
    }
    double start = 1e300;
    for (int round = 0; round < 3; ++round) {
        start = std::min(start, millisecondsOf([] { return run({"ffmpeg", "-v", "error", "-version"}); }));
    }
    std::printf("  ours %.0f ms, ffmpeg -c copy %.0f ms, of which %.0f ms start the program; ours / ffmpeg = %.2f, "
                "without its start %.2f\n",
                ours, peer, start, ours / peer, ours / std::max(1.0, peer - start));
}

// The peak resident memory of one movie → GIF, run by this program started
// again as a process of its own (`--convert-gif SOURCE OUTPUT`, which prints
// its own peak): nothing measured before it counts.
std::optional<long> peakResidentKilobytes(const fs::path& source, const fs::path& gif)
{
    const auto result = TestSupport::runCommand(
        {fs::read_symlink("/proc/self/exe").string(), "--convert-gif", source.string(), gif.string()}, {},
        commandLimit);
    if (!result.succeeded()) {
        return std::nullopt;
    }
    return std::stol(result.standardOutput);
}

void gifMemory(const fs::path& folder, const fs::path& longClip, const fs::path& shortClip)
{
    std::printf("\nmovie → GIF peak resident memory (640 × 360 source, GIF 640 × 360)\n");
    for (const auto& [label, clip] :
         {std::pair{"300 frames", shortClip}, std::pair{"3,000 frames (the cap)", longClip}}) {
        const fs::path gif = folder / "memory.gif";
        const auto start = Clock::now();
        const auto peak = peakResidentKilobytes(clip, gif);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (peak) {
            std::printf("  %-24s %7.1f MiB peak, %6.1f s, GIF %ju B\n", label, double(*peak) / 1024, seconds,
                        fs::file_size(gif));
        } else {
            std::printf("  %-24s failed\n", label);
        }
    }
}

}  // namespace

// Arguments choose parts: gif, remux, gif-to-mp4, memory (all of them without any).
// `--convert-gif SOURCE OUTPUT` is the memory measurement's own process.
int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--convert-gif") {
        const bool converted = bool(VideoExportTransforms::convertVideoToGIF(argv[2], argv[3], {}));
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%ld\n", usage.ru_maxrss);
        return converted ? 0 : 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come
    char pattern[] = "/tmp/quorvelai-movie-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return 1;
    }
    const fs::path folder = pattern;
    const fs::path graphic = folder / "graphic.mp4";
    const fs::path smooth = folder / "smooth.mp4";
    const fs::path mov = folder / "remux.mov";
    const fs::path capped = folder / "capped.mp4";
    const fs::path shortCapped = folder / "short.mp4";
    const std::vector<std::string> parts(argv + 1, argv + argc);
    const auto wanted = [&](const std::string& part) { return parts.empty() || std::ranges::count(parts, part) > 0; };
    std::printf("making clips in %s\n", folder.c_str());
    if ((wanted("gif") &&
         (!makeClip(graphic, "testsrc2=size=1280x720:rate=30", "4", false) ||
          !makeClip(smooth, "gradients=size=1280x720:rate=30:speed=0.02,noise=alls=6:allf=t", "4", false))) ||
        (wanted("remux") && !makeClip(mov, "testsrc2=size=1920x1080:rate=30", "60", true)) ||
        (wanted("memory") && (!makeClip(capped, "testsrc2=size=640x360:rate=10", "300", false) ||
                              !makeClip(shortCapped, "testsrc2=size=640x360:rate=10", "30", false)))) {
        fs::remove_all(folder);
        return 1;
    }
    if (wanted("gif")) {
        movieToGIF(folder, "graphic", "graphic (testsrc2, 1280 × 720, 4 s)", graphic);
        movieToGIF(folder, "grain", "grain (a green field of film grain, 1280 × 720, 4 s)", smooth);
    }
    if (wanted("remux")) {
        movToMP4(folder, mov);
    }
    bool succeeded = true;
    if (wanted("gif-to-mp4")) {
        succeeded = compareGIFToMP4(folder, 3);
    }
    if (wanted("memory")) {
        gifMemory(folder, capped, shortCapped);
    }
    fs::remove_all(folder);
    return succeeded ? 0 : 1;
}
