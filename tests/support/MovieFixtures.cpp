/*
 * Runs ffmpeg and ffprobe through Platform::ProcessRunner and turns what they print into values
 * for tests: JSON probes, packet lists, key-frame flags, SSIM scores and raw grey pixels. Most
 * helpers go through outputOf, which yields standard output or nothing and prints the failing
 * tool's complaint on standard error. firstPictureSSIM calls the runner itself because ffmpeg
 * prints its SSIM summary on standard error. Text output is split into lines by hand, and a
 * failing tool gives an empty, null or negative result instead of an exception.
 */
#include "MovieFixtures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Platform/ProcessRunner.h"

namespace TestSupport {

namespace {

// The tool's standard output; nothing (and its complaint on standard error) when it fails.
std::optional<std::string> outputOf(std::vector<std::string> arguments)
{
    Platform::ProcessRequest request;
    request.arguments = std::move(arguments);
    request.parsesOutput = true;
    // A hung tool is ended after five minutes and counts as failed.
    request.timeout = std::chrono::minutes(5);
    const auto run = Platform::ProcessRunner::run(request);
    if (!run || !run->succeeded()) {
        // The first argument names the tool; when the run could not start at all, the runner's
        // error detail is printed instead of standard error.
        std::fprintf(stderr, "%s failed: %s\n", request.arguments.front().c_str(),
                     run ? run->standardError.c_str() : run.error().detail.c_str());
        return std::nullopt;
    }
    return run->standardOutput;
}

}  // namespace

bool makeMovie(const std::vector<std::string>& arguments, const std::filesystem::path& output)
{
    // -nostdin keeps ffmpeg off the test's input, -v error limits logging to errors, and -y
    // overwrites an existing output; the output path goes last.
    std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.push_back(output.string());
    return outputOf(std::move(command)).has_value();
}

nlohmann::json probeMovie(const std::filesystem::path& file)
{
    const auto json =
        outputOf({"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", file.string()});
    // With no callback and exceptions off, malformed text parses to a discarded value instead of
    // throwing; a failed run gives null.
    return json ? nlohmann::json::parse(*json, nullptr, false) : nlohmann::json();
}

nlohmann::json firstStream(const nlohmann::json& probe, const std::string& type)
{
    // A null probe from a failed run has no streams key and so also gives null.
    if (probe.contains("streams")) {
        for (const auto& stream : probe["streams"]) {
            if (stream.value("codec_type", "") == type) {
                return stream;
            }
        }
    }
    return nullptr;
}

std::vector<VideoPacket> videoPackets(const std::filesystem::path& file)
{
    // csv=p=0 drops the section name, so each line reads like "0.040000,1520": the decode time, a
    // comma, then the size.
    const auto csv = outputOf({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "packet=dts_time,size", "-of", "csv=p=0", file.string()});
    std::vector<VideoPacket> packets;
    std::size_t start = 0;
    while (csv && start < csv->size()) {
        std::size_t end = csv->find('\n', start);
        if (end == std::string::npos) {
            end = csv->size();
        }
        const std::string line = csv->substr(start, end - start);
        // Lines without a comma are skipped; atof stops at the comma, so "0.040000,1520" gives
        // time 0.04 and 1520 bytes.
        if (const auto comma = line.find(','); comma != std::string::npos) {
            packets.push_back({std::atof(line.c_str()), std::atoll(line.c_str() + comma + 1)});
        }
        start = end + 1;
    }
    return packets;
}

double firstPictureSSIM(const std::filesystem::path& file, const std::filesystem::path& reference, int width,
                        int height)
{
    // Both inputs are scaled to the same size and pixel format and trimmed to one frame, so the
    // ssim filter compares just the two first pictures.
    const std::string scale = "scale=" + std::to_string(width) + ":" + std::to_string(height) +
                              ":flags=bicubic,format=yuv420p,trim=end_frame=1";
    Platform::ProcessRequest request;
    // -v info is needed here, unlike the other calls, because the SSIM summary is an info line on
    // standard error; -f null discards the output.
    request.arguments = {"ffmpeg", "-nostdin",
                         "-v",     "info",
                         "-i",     file.string(),
                         "-i",     reference.string(),
                         "-lavfi", "[0:v]" + scale + "[a];[1:v]" + scale + "[b];[a][b]ssim",
                         "-f",     "null",
                         "-"};
    request.parsesOutput = true;
    request.timeout = std::chrono::minutes(2);
    const auto run = Platform::ProcessRunner::run(request);
    if (!run || !run->succeeded()) {
        return -1;
    }
    const auto at = run->standardError.rfind("All:");
    // atof stops at the first character that is not part of a number, so "All:0.987654 (19.09)"
    // gives 0.987654.
    return at == std::string::npos ? -1 : std::atof(run->standardError.c_str() + at + 4);
}

std::vector<bool> videoKeyFrames(const std::filesystem::path& file)
{
    const auto csv = outputOf({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags",
                               "-of", "csv=p=0", file.string()});
    std::vector<bool> keys;
    if (!csv) {
        return keys;
    }
    std::size_t start = 0;
    while (start < csv->size()) {
        std::size_t end = csv->find('\n', start);
        if (end == std::string::npos) {
            end = csv->size();
        }
        if (end > start) {
            // Each line holds one packet's flags, which start with K for a key frame; an empty
            // line is skipped.
            keys.push_back((*csv)[start] == 'K');
        }
        start = end + 1;
    }
    return keys;
}

std::vector<unsigned char> greyPicture(const std::filesystem::path& file, double seconds, int width, int height)
{
    // -ss before -i seeks the input, and one frame is written to standard output as raw 8-bit grey
    // bytes.
    const auto bytes = outputOf({"ffmpeg", "-nostdin", "-v", "error", "-ss", std::to_string(seconds), "-i",
                                 file.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    // For 320 × 240 exactly 76800 bytes must come back; any other count means the picture is
    // missing or has another size.
    if (!bytes || bytes->size() != std::size_t(width) * height) {
        return {};
    }
    return {bytes->begin(), bytes->end()};
}

GreyPictures everyGreyPicture(const std::filesystem::path& file, int width, int height)
{
    // -fps_mode passthrough emits each decoded frame once, none duplicated or dropped to fit a
    // rate; a second ffprobe run gives each frame's presentation time.
    const auto bytes = outputOf({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-fps_mode", "passthrough",
                                 "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    const auto csv = outputOf({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                               "-of", "csv=p=0", file.string()});
    const std::size_t pictureSize = std::size_t(width) * height;
    // A zero size is rejected before the modulo divides by it; 76801 bytes at 320 × 240 is not a
    // whole number of pictures.
    if (!bytes || !csv || pictureSize == 0 || bytes->size() % pictureSize != 0) {
        return {};
    }
    GreyPictures all;
    for (std::size_t at = 0; at < bytes->size(); at += pictureSize) {
        const auto first = bytes->begin() + std::ptrdiff_t(at);
        all.pictures.emplace_back(first, first + std::ptrdiff_t(pictureSize));
    }
    for (std::size_t start = 0; start < csv->size();) {
        // find returns npos for a last line without a newline; min clamps it to the size.
        const std::size_t end = std::min(csv->find('\n', start), csv->size());
        if (end > start) {
            all.times.push_back(std::atof(csv->substr(start, end - start).c_str()));
        }
        start = end + 1;
    }
    return all;
}

std::size_t threadCount()
{
    std::size_t count = 0;
    // Each entry of /proc/self/task is one thread of this process.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

bool holdsOpen(const std::filesystem::path& file)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // Each entry links to what its descriptor refers to; paths are compared as written, so the
        // file must be given as the absolute path the kernel shows.
        if (std::filesystem::read_symlink(entry.path(), error) == file) {
            return true;
        }
    }
    return false;
}

}  // namespace TestSupport
