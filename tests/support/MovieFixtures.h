#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Movies made and measured with the ffmpeg and ffprobe programs, for the
// transcoder's tests and bench (the product never runs either).
namespace TestSupport {

// Runs `ffmpeg -nostdin -v error -y <arguments> <output>`; false, with
// ffmpeg's complaint on standard error, when it fails.
bool makeMovie(const std::vector<std::string>& arguments, const std::filesystem::path& output);

// ffprobe's streams and format of the file as JSON; null when it fails.
nlohmann::json probeMovie(const std::filesystem::path& file);

// The first stream of the type ("video", "audio") in a probe; null when none.
nlohmann::json firstStream(const nlohmann::json& probe, const std::string& type);

// Whether each packet of the first picture stream, in decoding order, is a key frame.
std::vector<bool> videoKeyFrames(const std::filesystem::path& file);

// The first picture stream's packets in decoding order: when each is decoded
// (seconds) and its size in bytes.
struct VideoPacket {
    double time = 0;
    std::int64_t bytes = 0;
};
std::vector<VideoPacket> videoPackets(const std::filesystem::path& file);

// ffmpeg's SSIM (All) of the first picture of each file, both scaled to the
// size; a negative value when it fails.
double firstPictureSSIM(const std::filesystem::path& file, const std::filesystem::path& reference, int width,
                        int height);

// One picture of the movie at the time, as 8-bit grey rows; empty when it fails.
std::vector<unsigned char> greyPicture(const std::filesystem::path& file, double seconds, int width, int height);

// Every picture of the first picture stream as the movie shows it (no picture
// repeated or dropped for a frame rate), as 8-bit grey rows, with its
// presentation time in seconds; empty when it fails.
struct GreyPictures {
    std::vector<std::vector<unsigned char>> pictures;
    std::vector<double> times;
};
GreyPictures everyGreyPicture(const std::filesystem::path& file, int width, int height);

// The number of threads of this process: after a run, every thread it
// started has been joined when the count is back where it was.
std::size_t threadCount();

// Whether this process holds the file open.
bool holdsOpen(const std::filesystem::path& file);

}  // namespace TestSupport
