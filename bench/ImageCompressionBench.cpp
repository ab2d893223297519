// The shelf's image compression against the command-line tools people reach
// for, in one run on a corpus made here: for each format and strength, the
// bytes, the time and the SSIM (luma, against the decoded source) of ours and
// of each peer side by side. Goal: our bytes at most the smallest peer's at an
// SSIM no lower.
//   PNG:  pngquant --quality=0-Q --speed S, then optipng -o2; optipng -o2 alone
//   JPEG: cjpeg -quality 90/84/79 -progressive -optimize (from PPM), the
//         same after djpeg on the JPEG itself, and jpegoptim --max=90/84/79 --strip-all --all-progressive
//   WebP: cwebp -q 88/82/75 -m 4 -sharp_yuv (from PNG); for graphics, which
//         ours encodes losslessly, cwebp -lossless -exact -q 88/82/75 -m 4 -mt
//   PDF:  qpdf --optimize-images and Ghostscript's /ebook (PdfCompressionBench.cpp)
//   GIF:  gifsicle -O3 (SSIM of the first frame)
//
// Ours is the shelf's own entry (ClipboardDropTransformService::process) timed
// inside this process, so the application's start-up is not in it; a peer's
// time is the wall time of its programs, their start-up included. Both run on
// the same processors in the same run: --cpus=N keeps this process and every
// program it starts on its first N allowed processors (or run it under
// `taskset -c`), and the header says which ones.
//
// Options (see --help): --only=NAME[,NAME...] keeps the corpus files whose
// name holds one of the words ("pdf" for the PDF comparison), --strength=ID
// one strength, --repetitions=N runs ours and the peers N times in turn and
// prints the median times, and the median of ours ÷ each peer's run by run.
// --stress=N prints every row twice: first as the machine is, then beside
// `stress-ng --cpu N` started by the bench on every processor (not only the
// ones kept by --cpus), once the one-minute load has passed N / 2; each
// table is headed by the load average. The stress is stopped at the end.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <csignal>
#include <thread>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchOptions.h"
#include "CompressionCorpus.h"
#include "Core/Transforms/ClipboardDropTransformOperation.h"
#include "Core/Transforms/ClipboardDropTransformService.h"
#include "Core/Transforms/ExternalImageEncoderRunner.h"
#include "Core/Transforms/ImageClassifier.h"
#include "ImageFixtures.h"
#include "PdfCompressionBench.h"
#include "Platform/AtomicFile.h"
#include "Platform/ImageCodec.h"
#include "Platform/ProcessRunner.h"

namespace {

namespace fs = std::filesystem;
using Image = Platform::ImageCodec::Image;
using Strength = ClipboardDropCompressionStrength;

struct Outcome {
    std::string encoder;
    std::optional<std::string> bytes;  // none: the encoder failed
    double milliseconds = 0;           // the median of `times`
    std::vector<double> times;
};

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Another run of the same encoder: its time joins the others; its bytes must
// be the first run's.
void addRun(Outcome& outcome, const Outcome& run)
{
    if (outcome.times.empty()) {
        outcome = run;
        outcome.times = {run.milliseconds};
        return;
    }
    outcome.times.push_back(run.milliseconds);
    outcome.milliseconds = median(outcome.times);
    if (outcome.bytes != run.bytes) {
        std::fprintf(stderr, "%s wrote other bytes in a later run\n", outcome.encoder.c_str());
    }
}

struct Options {
    std::vector<std::string> only;  // empty: every corpus file and the PDF comparison
    std::optional<std::string> strength;
    int repetitions = 1;
    int cpus = 0;    // 0: the processors this process was given
    int stress = 0;  // 0: one table, as the machine is; N: a second beside stress-ng --cpu N

    bool includes(std::string_view name) const
    {
        return only.empty() || std::ranges::any_of(only, [&](const std::string& word) {
                   return name.find(word) != std::string_view::npos;
               });
    }
};

[[noreturn]] void usage(const char* program, int status)
{
    std::fprintf(status == 0 ? stdout : stderr,
                 "usage: %s [--only=NAME[,NAME...]] [--strength=light|standard|strong] [--repetitions=N]\n"
                 "          [--cpus=N] [--stress=N]\n"
                 "  --only         corpus files whose name holds one of the words (png, jpg, webp, gif,\n"
                 "                 photo, screenshot, wallpaper, ...); pdf: the PDF comparison\n"
                 "  --strength     one strength instead of all three\n"
                 "  --repetitions  ours and the peers run N times in turn; times are medians\n"
                 "  --cpus         ours and the peers on the first N processors this process may use\n"
                 "  --stress       every row again beside stress-ng --cpu N on all processors\n",
                 program);
    std::exit(status);
}

Options parseOptions(int argc, char* argv[])
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const auto value = [&](std::string_view option) { return BenchOptions::valueOf(argument, option); };
        if (argument == "--help" || argument == "-h") {
            usage(argv[0], 0);
        } else if (const auto words = value("--only")) {
            std::ranges::move(BenchOptions::commaWords(*words), std::back_inserter(options.only));
        } else if (const auto strength = value("--strength")) {
            options.strength = *strength;
        } else if (const auto count = value("--cpus")) {
            options.cpus = std::atoi(count->c_str());
            if (options.cpus < 1) {
                usage(argv[0], 2);
            }
        } else if (const auto count = value("--stress")) {
            options.stress = std::atoi(count->c_str());
            if (options.stress < 1) {
                usage(argv[0], 2);
            }
        } else if (const auto count = value("--repetitions")) {
            options.repetitions = std::atoi(count->c_str());
            if (options.repetitions < 1) {
                usage(argv[0], 2);
            }
        } else {
            usage(argv[0], 2);
        }
    }
    return options;
}

// SSIM of the luma of two images of one size, over 8 × 8 windows every 4 pixels.
double lumaSSIM(const Image& a, const Image& b)
{
    if (a.width != b.width || a.height != b.height) {
        return 0;
    }
    const auto luma = [](const Image& image) {
        std::vector<double> y(std::size_t(image.width) * image.height);
        for (std::size_t i = 0; i < y.size(); ++i) {
            const std::uint8_t* p = &image.rgba[i * 4];
            y[i] = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
        }
        return y;
    };
    const auto ya = luma(a);
    const auto yb = luma(b);
    constexpr double c1 = (0.01 * 255) * (0.01 * 255);
    constexpr double c2 = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    int windows = 0;
    for (int y0 = 0; y0 + 8 <= a.height; y0 += 4) {
        for (int x0 = 0; x0 + 8 <= a.width; x0 += 4) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int y = y0; y < y0 + 8; ++y) {
                for (int x = x0; x < x0 + 8; ++x) {
                    const double va = ya[std::size_t(y) * a.width + x];
                    const double vb = yb[std::size_t(y) * a.width + x];
                    sa += va;
                    sb += vb;
                    saa += va * va;
                    sbb += vb * vb;
                    sab += va * vb;
                }
            }
            const double n = 64;
            const double ma = sa / n, mb = sb / n;
            const double va = saa / n - ma * ma, vb = sbb / n - mb * mb, cov = sab / n - ma * mb;
            total += (2 * ma * mb + c1) * (2 * cov + c2) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++windows;
        }
    }
    return windows > 0 ? total / windows : 1;
}

double millisecondsOf(const std::function<bool()>& work, bool* succeeded)
{
    const auto start = std::chrono::steady_clock::now();
    *succeeded = work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

bool runTool(std::vector<std::string> arguments)
{
    Platform::ProcessRequest request;
    request.arguments = std::move(arguments);
    const auto result = Platform::ProcessRunner::run(request);
    if (!result || !result->succeeded()) {
        std::fprintf(stderr, "%s failed: %s\n", request.arguments.front().c_str(),
                     result ? result->standardError.c_str() : result.error().detail.c_str());
        return false;
    }
    return true;
}

std::string readOrEmpty(const fs::path& file)
{
    return Platform::AtomicFile::read(file, Platform::AtomicFile::Links::followed).value_or(std::string{});
}

// Runs `work`, which leaves its result in `output`, and times it.
Outcome measure(std::string encoder, const fs::path& output, const std::function<bool()>& work)
{
    fs::remove(output);
    bool succeeded = false;
    const double ms = millisecondsOf(work, &succeeded);
    Outcome outcome{std::move(encoder), std::nullopt, ms, {}};
    if (succeeded) {
        outcome.bytes = readOrEmpty(output);
    }
    return outcome;
}

std::string ppmOf(const Image& image)
{
    std::string ppm = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        ppm.append(reinterpret_cast<const char*>(&image.rgba[i]), 3);
    }
    return ppm;
}

struct CorpusFile {
    std::string name;  // with its extension, which picks the planner's path
    std::string bytes;
};

// A 16 × 16 icon: a dark disc with a light ring on a transparent ground,
// a PNG of about a hundred bytes, where the tools' start-up is all the work.
Image tinyIcon()
{
    Image icon{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0)};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const int distance = (2 * x - 15) * (2 * x - 15) + (2 * y - 15) * (2 * y - 15);
            std::uint8_t* p = &icon.rgba[std::size_t(y * 16 + x) * 4];
            if (distance <= 100) {
                p[0] = 40, p[1] = 60, p[2] = 120, p[3] = 255;
            } else if (distance <= 196) {
                p[0] = 230, p[1] = 230, p[2] = 240, p[3] = 255;
            }
        }
    }
    return icon;
}

std::vector<CorpusFile> makeCorpus()
{
    const Image screenshot = TestSupport::screenshotImage(1440, 900);
    const Image photo = TestSupport::photoImage(2400, 1600);
    return {
        {"screenshot-1440x900.png", *Platform::ImageCodec::encodePNG(screenshot)},
        {"tiny-icon-16x16.png", *Platform::ImageCodec::encodePNG(tinyIcon())},
        {"photo-2400x1600-q95.jpg",
         TestSupport::writeJPEG(
             {.width = photo.width, .height = photo.height, .samples = TestSupport::rgbSamples(photo), .quality = 95})},
        {"photo-2400x1600-q100.webp", *Platform::ImageCodec::encodeWebP(photo, {.quality = 100})},
        {"screenshot-1440x900-lossless.webp", *Platform::ImageCodec::encodeWebP(screenshot, {.lossless = true})},
    };
}

// Xfce's flat wallpaper of vertical bands (3840 × 2160 RGBA, from the
// xfdesktop4-data package), where a palette gains nothing and the lossless
// step alone does; none where it is not installed.
std::optional<CorpusFile> flatWallpaper()
{
    const auto bytes = Platform::AtomicFile::read("/usr/share/backgrounds/xfce/xfce-verticals.png");
    if (!bytes) {
        return std::nullopt;
    }
    return CorpusFile{"flat-wallpaper-3840x2160.png", *bytes};
}

// A looping animation of twenty frames that FFmpeg draws (a Mandelbrot zoom,
// dithered to a palette made for it, as GIF converters write them); none
// where FFmpeg fails.
std::optional<CorpusFile> animatedGIF(const fs::path& work)
{
    const fs::path gif = work / "made.gif";
    if (!runTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                  "mandelbrot=size=480x270:rate=10,trim=duration=2,split[a][b];[a]palettegen[p];[b][p]paletteuse",
                  "-loop", "0", "-y", gif.string()})) {
        return std::nullopt;
    }
    return CorpusFile{"mandelbrot-480x270-20-frames.gif", readOrEmpty(gif)};
}

int strengthIndex(Strength strength)
{
    return strength == Strength::light ? 0 : strength == Strength::standard ? 1 : 2;
}

std::vector<Outcome> peers(const CorpusFile& file, const fs::path& source, const Image& reference, Strength strength,
                           const fs::path& work)
{
    const auto& settings = ClipboardDropCompressionStrengths::settings(strength);
    const std::string extension = source.extension().string();
    std::vector<Outcome> outcomes;
    if (extension == ".png") {
        const fs::path out = work / "peer.png";
        outcomes.push_back(measure("pngquant + optipng -o2", out, [&] {
            return runTool({"/usr/bin/pngquant", "--quality=0-" + std::to_string(settings.pngQualityMax), "--speed",
                            std::to_string(settings.pngSpeed), "--output", out.string(), "--", source.string()}) &&
                   runTool({"/usr/bin/optipng", "-quiet", "-o2", out.string()});
        }));
        const fs::path lossless = work / "peer-lossless.png";
        outcomes.push_back(measure("optipng -o2 alone", lossless, [&] {
            fs::copy_file(source, lossless, fs::copy_options::overwrite_existing);
            return runTool({"/usr/bin/optipng", "-quiet", "-o2", lossless.string()});
        }));
    } else if (extension == ".jpg") {
        const int quality = std::array{90, 84, 79}[strengthIndex(strength)];
        const fs::path ppm = work / "source.ppm";
        (void)Platform::AtomicFile::write(ppm, ppmOf(reference));
        const fs::path out = work / "peer.jpg";
        outcomes.push_back(measure("cjpeg -quality " + std::to_string(quality), out, [&] {
            return runTool({"/usr/bin/cjpeg", "-quality", std::to_string(quality), "-progressive", "-optimize",
                            "-outfile", out.string(), ppm.string()});
        }));
        // The same tool on the same input: cjpeg reads no JPEG, so the row
        // above is given the decoded picture for free; this one decodes it.
        const fs::path decoded = work / "decoded.ppm";
        outcomes.push_back(measure("djpeg, then cjpeg -quality " + std::to_string(quality), out, [&] {
            return runTool({"/usr/bin/djpeg", "-outfile", decoded.string(), source.string()}) &&
                   runTool({"/usr/bin/cjpeg", "-quality", std::to_string(quality), "-progressive", "-optimize",
                            "-outfile", out.string(), decoded.string()});
        }));
        outcomes.push_back(measure("jpegoptim --max=" + std::to_string(quality), out, [&] {
            fs::copy_file(source, out, fs::copy_options::overwrite_existing);
            return runTool({"/usr/bin/jpegoptim", "-q", "--max=" + std::to_string(quality), "--strip-all",
                            "--all-progressive", out.string()});
        }));
    } else if (extension == ".webp") {
        const int quality = std::array{88, 82, 75}[strengthIndex(strength)];
        const fs::path png = work / "source.png";
        (void)Platform::AtomicFile::write(png, *Platform::ImageCodec::encodePNG(reference));
        const fs::path out = work / "peer.webp";
        outcomes.push_back(measure("cwebp -q " + std::to_string(quality) + " -m 4 -sharp_yuv", out, [&] {
            return runTool({"/usr/bin/cwebp", "-quiet", "-q", std::to_string(quality), "-m", "4", "-sharp_yuv",
                            png.string(), "-o", out.string()});
        }));
        // Our settings for what the classifier calls a graphic.
        if (ImageClassifier::classify(reference) == ImageClassifier::VisualClass::graphic) {
            outcomes.push_back(measure("cwebp -lossless -exact -q " + std::to_string(quality) + " -m 4 -mt", out, [&] {
                return runTool({"/usr/bin/cwebp", "-quiet", "-lossless", "-exact", "-q", std::to_string(quality), "-m",
                                "4", "-mt", png.string(), "-o", out.string()});
            }));
        }
    } else if (extension == ".gif") {
        const fs::path out = work / "peer.gif";
        outcomes.push_back(measure("gifsicle -O3", out, [&] {
            return runTool({"/usr/bin/gifsicle", "-O3", source.string(), "--output", out.string()});
        }));
    }
    (void)file;
    return outcomes;
}

// A peer's row ends with ours ÷ its time and whether its bytes are ours.
void printRow(const Outcome& outcome, const Image& reference, std::size_t sourceBytes, const Outcome* ours = nullptr)
{
    if (!outcome.bytes) {
        std::printf("    %-38s failed\n", outcome.encoder.c_str());
        return;
    }
    const auto decoded = Platform::ImageCodec::decode(*outcome.bytes);
    const double ssim = decoded ? lumaSSIM(reference, *decoded) : 0;
    std::printf("    %-38s %10zu B %6.1f %% %9.1f ms   SSIM %.4f", outcome.encoder.c_str(), outcome.bytes->size(),
                100.0 * double(outcome.bytes->size()) / double(sourceBytes), outcome.milliseconds, ssim);
    if (ours != nullptr && ours->bytes && ours->times.size() == outcome.times.size()) {
        // Each run of ours against the peer's run beside it, so that a busy
        // moment of the machine falls on both sides of a ratio.
        std::vector<double> ratios;
        for (std::size_t i = 0; i < outcome.times.size(); ++i) {
            if (outcome.times[i] > 0) {
                ratios.push_back(ours->times[i] / outcome.times[i]);
            }
        }
        std::printf("   ours %.2f x%s", median(ratios), ours->bytes == outcome.bytes ? ", same bytes" : "");
    }
    std::printf("\n");
}

double ssimOf(const Outcome& outcome, const Image& reference)
{
    const auto decoded = outcome.bytes ? Platform::ImageCodec::decode(*outcome.bytes) : std::nullopt;
    return decoded ? lumaSSIM(reference, *decoded) : 0;
}

// Keeps this process, and so every program it starts, on its first `count`
// allowed processors (all of them for 0), and names the processors it runs on.
std::string pinToProcessors(int count)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof(allowed), &allowed);
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    std::string names;
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && (count == 0 || taken < count); ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            names += (taken++ == 0 ? "" : ",") + std::to_string(cpu);
        }
    }
    if (count > 0 && sched_setaffinity(0, sizeof(chosen), &chosen) != 0) {
        std::perror("sched_setaffinity");
    }
    return std::to_string(taken) + " (" + names + ")";
}

// The one-, five- and fifteen-minute load averages, as uptime gives them.
std::string loadAverages()
{
    const std::string text = readOrEmpty("/proc/loadavg");
    std::size_t end = 0;
    for (int field = 0; field < 3 && end != std::string::npos; ++field) {
        end = text.find(' ', end == 0 ? 0 : end + 1);
    }
    return text.substr(0, end);
}

double oneMinuteLoad()
{
    return std::atof(readOrEmpty("/proc/loadavg").c_str());
}

// stress-ng --cpu N on every processor of the machine, in a process group of
// its own, stopped (the group and every worker in it) when this goes.
class Stress {
public:
    explicit Stress(int workers)
    {
        const std::string count = std::to_string(workers);  // nothing is allocated after the fork
        const pid_t child = ::fork();
        if (child == 0) {
            ::setpgid(0, 0);
            cpu_set_t every;
            CPU_ZERO(&every);
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                CPU_SET(cpu, &every);
            }
            ::sched_setaffinity(0, sizeof(every), &every);
            ::execlp("stress-ng", "stress-ng", "--cpu", count.c_str(), "--timeout", "3600s", "--quiet",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        pid_ = child;
        if (pid_ > 0) {
            ::setpgid(pid_, pid_);
        }
    }
    ~Stress()
    {
        if (pid_ > 0) {
            ::kill(-pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Stress(const Stress&) = delete;
    Stress& operator=(const Stress&) = delete;

    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

void describeEncoders(const ExternalImageEncoderRunner& runner)
{
    const auto where = [&](ExternalImageEncoder encoder) {
        const auto found = runner.executableURL(encoder);
        return found ? found->string() : std::string("not found");
    };
    std::printf("Encoders of ours on this machine:\n");
    std::printf("  pngquant: %s\n", where(ExternalImageEncoder::pngquant).c_str());
    std::printf("  oxipng: %s; optipng (stands in for it): %s\n", where(ExternalImageEncoder::oxipng).c_str(),
                where(ExternalImageEncoder::optipng).c_str());
    std::printf("  cjpegli: %s%s\n", where(ExternalImageEncoder::cjpegli).c_str(),
                runner.executableURL(ExternalImageEncoder::cjpegli) ? "" : " (libjpeg-turbo in process stands in)");
    std::printf("  WebP: libwebp in process; HEIC: libheif %s\n\n",
                Platform::ImageCodec::canEncodeHEIC() ? "with an HEVC encoder" : "without an HEVC encoder");
}

// Every row of the corpus, ours and the peers in the same run; the goals met
// are counted into `goalsMet` of `groups`.
void printTable(const std::vector<CorpusFile>& corpus, const Options& options, const fs::path& work, int& goalsMet,
                int& groups)
{
    for (const CorpusFile& file : corpus) {
        if (!options.includes(file.name)) {
            continue;
        }
        const fs::path source = work / file.name;
        (void)Platform::AtomicFile::write(source, file.bytes);
        const auto reference = Platform::ImageCodec::decode(file.bytes);
        if (!reference) {
            std::fprintf(stderr, "cannot decode %s\n", file.name.c_str());
            return;
        }
        std::printf("%s: %zu B\n", file.name.c_str(), file.bytes.size());
        for (Strength strength : ClipboardDropCompressionStrengths::allCases()) {
            if (options.strength && *options.strength != ClipboardDropCompressionStrengths::id(strength)) {
                continue;
            }
            std::printf("  %s\n", std::string(ClipboardDropCompressionStrengths::id(strength)).c_str());
            const fs::path ours = work / ("ours" + source.extension().string());
            const auto& service = ClipboardDropTransformService::shared();
            const auto operation = ClipboardDropTransformOperation::compress(strength);
            // Ours and the peers in turn, so a busy moment of the machine
            // falls on all of them alike.
            Outcome ourOutcome;
            std::vector<Outcome> peerOutcomes;
            for (int run = 0; run < options.repetitions; ++run) {
                addRun(ourOutcome, measure("ours (in process)", ours,
                                           [&] { return service.process(source, operation, ours, {}).has_value(); }));
                const auto runs = peers(file, source, *reference, strength, work);
                peerOutcomes.resize(runs.size());
                for (std::size_t i = 0; i < runs.size(); ++i) {
                    addRun(peerOutcomes[i], runs[i]);
                }
            }
            printRow(ourOutcome, *reference, file.bytes.size());
            for (const Outcome& peer : peerOutcomes) {
                printRow(peer, *reference, file.bytes.size(), &ourOutcome);
            }
            // Met: no peer is smaller at an SSIM at least ours.
            const double ourSSIM = ssimOf(ourOutcome, *reference);
            bool met = ourOutcome.bytes.has_value();
            for (const Outcome& peer : peerOutcomes) {
                if (met && peer.bytes && peer.bytes->size() < ourOutcome.bytes->size() &&
                    ssimOf(peer, *reference) >= ourSSIM) {
                    met = false;
                }
            }
            std::printf("    goal %s\n", met ? "met" : "NOT met: a peer is smaller at an SSIM at least ours");
            goalsMet += met ? 1 : 0;
            ++groups;
        }
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    const Options options = parseOptions(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as it is measured
    // A folder of this run's own: several runs may go on at once.
    const fs::path work = fs::temp_directory_path() / ("image-compression-bench-" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    const auto& runner = ExternalImageEncoderRunner::shared();
    std::printf("Processors for ours and the peers alike: %s\n", pinToProcessors(options.cpus).c_str());
    std::printf("Times: ours in process (the shelf's ClipboardDropTransformService::process, no start-up);\n"
                "       a peer's the wall time of its programs, their start-up included\n\n");
    describeEncoders(runner);

    std::vector<CorpusFile> corpus = makeCorpus();
    if (auto wallpaper = flatWallpaper()) {
        corpus.push_back(std::move(*wallpaper));
    }
    if (auto gif = animatedGIF(work)) {
        corpus.push_back(std::move(*gif));
    }
    int goalsMet = 0;
    int groups = 0;
    std::printf("As the machine is (load average %s)\n", loadAverages().c_str());
    printTable(corpus, options, work, goalsMet, groups);
    std::printf("  (load average %s at the end)\n\n%d of %d goals met\n", loadAverages().c_str(), goalsMet, groups);
    if (options.stress > 0) {
        Stress stress(options.stress);
        // The one-minute load catches up with the stress within a minute or so.
        for (int second = 0; second < 90 && stress.running() && oneMinuteLoad() < options.stress / 2.0; ++second) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        if (!stress.running()) {
            std::fprintf(stderr, "stress-ng did not start: no loaded table\n");
        } else {
            goalsMet = 0;
            groups = 0;
            std::printf("\nBeside stress-ng --cpu %d on every processor (load average %s)\n", options.stress,
                        loadAverages().c_str());
            printTable(corpus, options, work, goalsMet, groups);
            std::printf("  (load average %s at the end)\n\n%d of %d goals met beside stress-ng\n",
                        loadAverages().c_str(), goalsMet, groups);
        }
    }
    if (options.includes("pdf")) {
        comparePDFCompression(work);
    }
    fs::remove_all(work);
    return 0;
}
