// The shelf's video transcoder against the ffmpeg program doing the same
// work, on clips made here, in one run: for each clip the time and the video
// bit rate of ours (the shelf's own entry, transcodeVideo, with its look at
// the pictures), of ours with the average rate control it had before
// (libx264 aiming at the formula's rate on average, no buffer model), and of
//   ffmpeg -i in -vf [<transpose>,]scale=W:H,fps=F -c:v libx264 -profile:v high
//          -b:v <formula> -g <our key-frame interval> -c:a aac -b:a 96k -ac 2
// side by side, at the same thread count (--threads=N gives the peers N
// threads per codec; 0, the default, lets each codec choose, as ffmpeg and
// the shelf do). ffmpeg's command and the old row are averages at the
// formula's rate; ours is constant quality under that rate as a ceiling. For
// each, the video's bytes, its rate ÷ the formula's (ours must stay at or
// below 1) and its SSIM against the source at the target size.
// Then a ladder of plain constant-quality encodes,
//   ffmpeg -i in -vf <the same> -c:v libx264 -crf C -an   (C = 14, 18, … 34)
// and the ladder's bytes and time at our SSIM (interpolated between the two
// rungs around it, log bytes against SSIM): ours ÷ the ladder's bytes at
// equal SSIM.
// Goals: our time at most 1.05 × ffmpeg's and about the old row's; our bytes
// at most 0.8 × the old row's over all clips at a mean SSIM at least its, and
// at most 1.0 × the ladder's at equal SSIM on every clip.
//   scripts/bench video_transcoder_bench [--threads=N] [--repetitions=R]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "Core/Transforms/VideoTranscoder.h"
#include "FfmpegSSIM.h"
#include "MovieFixtures.h"
#include "Platform/ProcessRunner.h"
#include "TestFiles.h"

namespace {

namespace fs = std::filesystem;
using BenchTiming::median;
using BenchTiming::secondsOf;

struct Clip {
    std::string name;
    std::vector<std::string> recipe;  // ffmpeg arguments before the output
    double scale;
    double multiplier;
    // The turn the clip's display matrix asks for (written by a stream copy
    // with a rotate tag, which is how Debian 12's ffmpeg writes one), or nothing.
    const char* transpose;
};

// Lines of code-like text for the screen recording's editor window.
std::string editorText()
{
    static const char* const words[] = {"const",   "auto",   "settings", "video",    "frame",  "rate",    "bitrate",
                                        "ceiling", "return", "encoder",  "pictures", "buffer", "quality", "interval",
                                        "scale",   "source", "output",   "width",    "height", "double"};
    std::string text;
    unsigned seed = 7;
    for (int line = 1; line <= 120; ++line) {
        seed = seed * 1103515245 + 12345;
        text += std::to_string(line) + "  " + std::string(4 * ((seed >> 8) % 4), ' ');
        for (unsigned word = 0, count = 2 + (seed >> 12) % 8; word < count; ++word) {
            seed = seed * 1103515245 + 12345;
            text += std::string(word > 0 ? " " : "") + words[(seed >> 16) % 20];
        }
        text += "\n";
    }
    return text;
}

std::vector<Clip> clips(const fs::path& folder)
{
    const fs::path editor = folder / "editor.txt";
    TestSupport::writeFile(editor, editorText());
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
               {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "20", "-c:a", "aac", "-ac", "6"}),
         0.5, 0.86, "transpose=cclock"},
        // Compression of a 720p24 clip without sound.
        {"plain-720p24.mp4",
         lavfi({"testsrc2=size=1280x720:rate=24:duration=8"}, {"-c:v", "libx264", "-preset", "ultrafast"}), 1.0, 0.62,
         nullptr},
        // Compression of a slow pan over a photograph (a Debian wallpaper) with light grain.
        {"pan-1080p30.mp4",
         {"-loop", "1", "-i", "/usr/share/backgrounds/xfce/xfce-teal.jpg", "-vf",
          "scale=3840:-2,zoompan=z='1.2+0.002*on':x='iw/2-(iw/zoom/2)+on*2':y='ih/2-(ih/zoom/2)':d=1:"
          "s=1920x1080:fps=30,noise=alls=2:allf=t,format=yuv420p",
          "-t", "6", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "16"},
         1.0,
         0.62,
         nullptr},
        // Compression of a screen recording, as a recorder writes one: an
        // editor window whose text scrolls by a line every two seconds, a
        // counter in its title bar and a moving cursor.
        {"screen-1080p30.mp4",
         lavfi({"color=c=0xf4f4f4:size=1920x1080:rate=30:duration=8", "color=c=black:size=12x18:rate=30:duration=8"},
               {"-filter_complex",
                "[0:v]drawbox=x=0:y=0:w=iw:h=40:color=0x2b2b2b:t=fill,"
                "drawbox=x=0:y=40:w=300:h=ih-40:color=0xdde3ea:t=fill,"
                "drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf:textfile=" +
                    editor.string() +
                    ":fontsize=20:line_spacing=6:fontcolor=0x202020:x=330:y='60-26*floor(t/2)',"
                    "drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:text='%{eif\\:floor(t*6)\\:d}':"
                    "fontsize=18:fontcolor=white:x=20:y=10[desk];"
                    "[desk][1:v]overlay=x='900+300*sin(t*0.9)':y='500+200*cos(t*0.6)',format=yuv420p",
                "-c:v", "libx264", "-preset", "ultrafast", "-crf", "18"}),
         1.0, 0.62, nullptr},
    };
}

// The filters that turn and scale the source as ours does.
std::string peerFilters(const Clip& clip, const Platform::Media::VideoEncodeSettings& video)
{
    std::string filters = clip.transpose != nullptr ? std::string(clip.transpose) + "," : std::string();
    return filters + "scale=" + std::to_string(video.size.width) + ":" + std::to_string(video.size.height) +
           ",fps=" + std::to_string(video.frameRate);
}

bool runProcess(std::vector<std::string> arguments)
{
    Platform::ProcessRequest request;
    request.arguments = std::move(arguments);
    const auto run = Platform::ProcessRunner::run(request);
    if (!run || !run->succeeded()) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", run ? run->standardError.c_str() : run.error().detail.c_str());
        return false;
    }
    return true;
}

bool runFFmpeg(const Clip& clip, const fs::path& source, const Platform::Media::TranscodeSettings& settings,
               double formula, int threads, const fs::path& output)
{
    const auto& video = settings.video;
    return runProcess({"ffmpeg",
                       "-nostdin",
                       "-v",
                       "error",
                       "-y",
                       "-threads",
                       std::to_string(threads),
                       "-noautorotate",
                       "-i",
                       source.string(),
                       "-vf",
                       peerFilters(clip, video),
                       "-c:v",
                       "libx264",
                       "-profile:v",
                       "high",
                       "-b:v",
                       std::to_string(std::llround(formula)),
                       "-g",
                       std::to_string(video.keyFrameInterval),
                       "-c:a",
                       "aac",
                       "-b:a",
                       "96k",
                       "-ac",
                       "2",
                       "-threads",
                       std::to_string(threads),
                       output.string()});
}

// A plain constant-quality encode of the pictures alone at the rate factor.
bool runLadderRung(const Clip& clip, const fs::path& source, const Platform::Media::VideoEncodeSettings& video,
                   int rateFactor, int threads, const fs::path& output)
{
    return runProcess({"ffmpeg",
                       "-nostdin",
                       "-v",
                       "error",
                       "-y",
                       "-threads",
                       std::to_string(threads),
                       "-noautorotate",
                       "-i",
                       source.string(),
                       "-vf",
                       peerFilters(clip, video),
                       "-c:v",
                       "libx264",
                       "-crf",
                       std::to_string(rateFactor),
                       "-an",
                       "-threads",
                       std::to_string(threads),
                       output.string()});
}

double videoBitrate(const fs::path& file)
{
    const auto video = TestSupport::firstStream(TestSupport::probeMovie(file), "video");
    return video.is_object() && video.contains("bit_rate") ? std::atof(video["bit_rate"].get<std::string>().c_str())
                                                           : 0;
}

// ffmpeg's SSIM (All) of the movie against the source scaled to the
// target's size and rate (turned upright by ffmpeg itself); -1 when it fails.
double ssimAgainstSource(const fs::path& movie, const fs::path& source,
                         const Platform::Media::VideoEncodeSettings& video)
{
    // The movie as stored: ffmpeg's own output keeps the source's display matrix beside its turned pictures.
    return FfmpegSSIM::all({"-noautorotate", "-i", movie.string(), "-i", source.string()},
                           "[1:v]scale=" + std::to_string(video.size.width) + ":" + std::to_string(video.size.height) +
                               ",fps=" + std::to_string(video.frameRate) + "[ref];[0:v][ref]ssim");
}

// The clip's source, turned by a display matrix when it asks for one.
bool makeSource(const Clip& clip, const fs::path& source)
{
    if (clip.transpose == nullptr) {
        return TestSupport::makeMovie(clip.recipe, source);
    }
    const fs::path stored = source.parent_path() / ("stored-" + source.filename().string());
    return TestSupport::makeMovie(clip.recipe, stored) &&
           TestSupport::makeMovie({"-i", stored.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"}, source);
}

std::int64_t videoBytes(const fs::path& file)
{
    std::int64_t bytes = 0;
    for (const auto& packet : TestSupport::videoPackets(file)) {
        bytes += packet.bytes;
    }
    return bytes;
}

// One encoder's figures on one clip.
struct Row {
    const char* name;
    std::vector<double> times = {};
    std::int64_t bytes = 0;
    double rateOfFormula = 0;
    double ssim = 0;
};

// The rows summed over the clips.
struct Totals {
    std::int64_t bytes = 0;
    double seconds = 0;
    double ssims = 0;
    int clips = 0;

    void add(const Row& row)
    {
        bytes += row.bytes;
        seconds += median(row.times);
        ssims += row.ssim;
        clips += 1;
    }
};

// One encode of the constant-quality ladder.
struct Rung {
    int rateFactor = 0;
    double seconds = 0;
    std::int64_t bytes = 0;
    double ssim = 0;
};

// The ladder's bytes and time at that SSIM.
struct LadderPoint {
    double bytes = 0;
    double seconds = 0;
    bool extrapolated = false;  // the SSIM lies outside the ladder's
};

// Between the two rungs (in the order of their rate factors) around the SSIM,
// log bytes and time linear in SSIM; past either end, along its last two.
std::optional<LadderPoint> ladderAt(const std::vector<Rung>& ladder, double ssim)
{
    if (ladder.size() < 2) {
        return std::nullopt;
    }
    std::size_t lower = 0;
    while (lower + 2 < ladder.size() && ladder[lower + 1].ssim > ssim) {
        lower += 1;
    }
    const Rung& a = ladder[lower];
    const Rung& b = ladder[lower + 1];
    if (!(a.ssim > b.ssim) || a.bytes <= 0 || b.bytes <= 0) {
        return std::nullopt;
    }
    const double share = (a.ssim - ssim) / (a.ssim - b.ssim);
    return LadderPoint{
        std::exp(std::log(double(a.bytes)) + share * (std::log(double(b.bytes)) - std::log(double(a.bytes)))),
        a.seconds + share * (b.seconds - a.seconds), share < 0 || share > 1};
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
    std::printf("threads per codec: %s; median of %d runs, the encoders taking turns\n",
                threads == 0 ? "as each codec chooses" : std::to_string(threads).c_str(), repetitions);
    std::printf("%-22s %-14s %9s  %-12s %7s %10s %8s %8s\n", "clip", "target", "formula", "encoder", "s", "bytes",
                "rate/f", "SSIM");
    Totals ourTotals;
    Totals oldTotals;
    Totals ffmpegTotals;
    std::vector<std::string> ladderLines;
    double worstOfLadder = 0;
    int status = 0;
    for (const Clip& clip : clips(folder)) {
        const fs::path source = folder / clip.name;
        if (!makeSource(clip, source)) {
            status = 1;
            continue;
        }
        const fs::path ours = folder / ("ours-" + clip.name);
        const fs::path old = folder / ("old-" + clip.name);
        const fs::path theirs = folder / ("ffmpeg-" + fs::path(clip.name).stem().string() + ".mp4");
        const auto facts = Platform::Media::movieFacts(source);
        // The kind of pictures as the transcoder finds it, for the peers' key-frame interval.
        const auto content =
            facts ? VideoTranscoder::samplePictureContent(source, facts->nominalFrameRate) : std::nullopt;
        const auto kind = content && VideoTranscoder::looksLikeScreen(*content) ? VideoTranscoder::PictureKind::screen
                                                                                : VideoTranscoder::PictureKind::camera;
        auto settings =
            facts ? VideoTranscoder::transcodeSettings(*facts, clip.scale, clip.multiplier, ours, kind) : std::nullopt;
        auto cameraSettings =
            facts ? VideoTranscoder::transcodeSettings(*facts, clip.scale, clip.multiplier, ours) : std::nullopt;
        if (!settings || !cameraSettings) {
            std::fprintf(stderr, "%s: no settings\n", clip.name.c_str());
            status = 1;
            continue;
        }
        settings->threads = threads;
        cameraSettings->threads = threads;
        // The formula's rate: ffmpeg's average and the old one, our ceiling.
        const double formula = VideoTranscoder::targetVideoBitrate(
            facts->dataRate,
            {VideoTranscoder::evenDimension(std::llround(std::abs(double(facts->displaySize.width)))),
             VideoTranscoder::evenDimension(std::llround(std::abs(double(facts->displaySize.height))))},
            settings->video.size, VideoTranscoder::normalizedFrameRate(facts->nominalFrameRate), clip.multiplier);
        auto oldSettings = *cameraSettings;
        oldSettings.video.rateFactor.reset();
        oldSettings.video.bitrate = std::llround(formula);
        const auto transcodes = [&](const Platform::Media::TranscodeSettings& chosen, const fs::path& output) {
            return [&chosen, &output, &source] {
                fs::remove(output);
                return bool(Platform::Media::transcodeMovie(source, output, chosen, {}));
            };
        };
        Row rows[] = {{"ours"}, {"old average"}, {"ffmpeg"}};
        const std::function<bool()> work[] = {
            [&] {
                fs::remove(ours);
                return bool(VideoTranscoder::transcodeVideo(source, ours, clip.scale, clip.multiplier, {}));
            },
            transcodes(oldSettings, old), [&] { return runFFmpeg(clip, source, *settings, formula, threads, theirs); }};
        bool succeeded = true;
        for (int run = 0; run < repetitions && succeeded; ++run) {
            for (int encoder = 0; encoder < 3 && succeeded; ++encoder) {
                rows[encoder].times.push_back(secondsOf(work[encoder], &succeeded));
            }
        }
        if (!succeeded) {
            std::fprintf(stderr, "%s: a transcode failed\n", clip.name.c_str());
            status = 1;
            continue;
        }
        const fs::path outputs[] = {ours, old, theirs};
        const std::string target = std::to_string(settings->video.size.width) + "x" +
                                   std::to_string(settings->video.size.height) + "@" +
                                   std::to_string(settings->video.frameRate);
        Totals* totals[] = {&ourTotals, &oldTotals, &ffmpegTotals};
        for (int encoder = 0; encoder < 3; ++encoder) {
            Row& row = rows[encoder];
            row.bytes = videoBytes(outputs[encoder]);
            row.rateOfFormula = videoBitrate(outputs[encoder]) / formula;
            row.ssim = ssimAgainstSource(outputs[encoder], source, settings->video);
            totals[encoder]->add(row);
            std::printf("%-22s %-14s %9.0f  %-12s %7.2f %10lld %8.3f %8.5f\n", encoder == 0 ? clip.name.c_str() : "",
                        encoder == 0 ? target.c_str() : "", formula, row.name, median(row.times),
                        static_cast<long long>(row.bytes), row.rateOfFormula, row.ssim);
        }
        std::printf("%-22s pictures: %s (changed %.4f, flat %.3f); key frames every %d\n", "",
                    kind == VideoTranscoder::PictureKind::screen ? "screen" : "camera",
                    content ? content->changedShare : -1.0, content ? content->flatShare : -1.0,
                    settings->video.keyFrameInterval);
        std::vector<Rung> ladder;
        for (int rateFactor = 14; rateFactor <= 34; rateFactor += 4) {
            const fs::path rung = folder / ("crf" + std::to_string(rateFactor) + "-" + theirs.filename().string());
            bool made = true;
            const double seconds = secondsOf(
                [&] { return runLadderRung(clip, source, settings->video, rateFactor, threads, rung); }, &made);
            if (!made) {
                status = 1;
                break;
            }
            ladder.push_back({rateFactor, seconds, videoBytes(rung), ssimAgainstSource(rung, source, settings->video)});
            std::printf("%-22s %-14s %9s  crf %-8d %7.2f %10lld %8s %8.5f\n", "", "", "", rateFactor, seconds,
                        static_cast<long long>(ladder.back().bytes), "", ladder.back().ssim);
            fs::remove(rung);
        }
        if (const auto equal = ladderAt(ladder, rows[0].ssim)) {
            const double ofLadder = double(rows[0].bytes) / equal->bytes;
            worstOfLadder = std::max(worstOfLadder, ofLadder);
            std::printf("%-22s %-14s %9s  %-12s %7.2f %10.0f %8s %8.5f  ours ÷ ladder: bytes %.3f, time %.3f%s\n", "",
                        "", "", "crf ladder", equal->seconds, equal->bytes, "", rows[0].ssim, ofLadder,
                        median(rows[0].times) / equal->seconds, equal->extrapolated ? " (extrapolated)" : "");
        }
        std::fflush(stdout);
    }
    if (worstOfLadder > 0) {
        std::printf("all clips: bytes ours ÷ the CRF ladder's at equal SSIM, highest %.3f\n", worstOfLadder);
    }
    if (ourTotals.clips > 0) {
        std::printf("all clips: bytes ours ÷ old %.3f, ÷ ffmpeg's %.3f; time ours ÷ old %.3f, ÷ ffmpeg's %.3f; "
                    "mean SSIM ours %.5f, old %.5f, ffmpeg's %.5f\n",
                    double(ourTotals.bytes) / double(oldTotals.bytes),
                    double(ourTotals.bytes) / double(ffmpegTotals.bytes), ourTotals.seconds / oldTotals.seconds,
                    ourTotals.seconds / ffmpegTotals.seconds, ourTotals.ssims / ourTotals.clips,
                    oldTotals.ssims / oldTotals.clips, ffmpegTotals.ssims / ffmpegTotals.clips);
    }
    fs::remove_all(folder);
    return status;
}
