#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

#include "Core/Transforms/ClipboardDropTransformError.h"
#include "Core/Transforms/ShelfFormatTable.h"
#include "Platform/Media.h"

// Re-encodes a movie into a new H.264 and AAC movie of a scaled size at a
// bit rate computed from the source's: the engine of the shelf's video
// compression and resizing. The settings come from the rules below; the
// pictures and sound are moved by Platform::Media::transcodeMovie.
namespace VideoTranscoder {

using Path = std::filesystem::path;
using Result = std::expected<void, ClipboardDropTransformError>;
using Platform::PixelSize;

// A value below 3 becomes 2, an odd value grows by one: 0, 1, 2 give 2, 641 gives 642.
int evenDimension(std::int64_t value);

// A finite rate above 0 held to 12 ... 30; any other (0, negative, NaN, infinite) gives 30.
double normalizedFrameRate(double rate);

// The picture's bit-rate ceiling: the source's rate scaled by the pixels
// and the multiplier (the cap when the source's is unknown, 0 or less),
// never above the cap of 0.075 bit per pixel and frame (not multiplied), never
// below the floor of 180000 (280000 from 640 × 360 pixels on), which wins over the cap.
std::int64_t targetVideoBitrate(double sourceBitrate, PixelSize sourceSize, PixelSize targetSize, double frameRate,
                                double multiplier);

// The encoder's constant quality (libx264's rate factor): the pictures get
// the bits this quality needs, and never more than the ceiling allows. Set
// on the transcoder bench with the encoder's tuning for fidelity (see
// VideoEncodeSettings::rateFactor): at 18.5 the clips take 0.78 × the bytes
// of an average at the formula's rate, at a mean SSIM at least as high.
inline constexpr double qualityRateFactor = 18.5;

// The buffer model's maximum rate that holds a movie of that duration (in
// seconds) at or under the ceiling overall, the buffer's start included:
// ceiling × d ÷ (d + the buffer's start in seconds). An unknown duration (0
// or less) counts as one buffer's length.
std::int64_t maximumRateUnder(std::int64_t ceiling, double duration);

// The container the shelf format of the extension (in any case) names:
// QuickTime for mov, M4V for m4v; MPEG-4 for the others and for a format
// without a row.
Platform::Media::MovieFileType videoFileType(std::string_view extension);

// AAC at 96000 bit/s with the track's channels (1 when unknown as 0, at most
// 2) and rate (at least 8000 Hz, at most 48000 Hz); 44100 Hz stereo when the
// track tells neither.
Platform::Media::AudioEncodeSettings audioOutputSettings(const Platform::Media::MovieFacts::Audio& track);

// What the first pictures of a movie are like, measured on pairs of
// consecutive pictures from its first seconds.
struct PictureContent {
    // The share of pixels that change (by more than a little grain would
    // hide) from one picture to the next.
    double changedShare = 0;
    // The share of pixels equal to their right and lower neighbours: flat
    // areas such as a window's background, never camera grain.
    double flatShare = 0;
};

// Samples up to eight pairs of consecutive pictures (at the frame rate) from
// the first two seconds. Nothing when the pictures cannot be read. Blocks.
std::optional<PictureContent> samplePictureContent(const Path& sourceURL, double frameRate);

// A screen recording: large flat areas where few pixels change.
bool looksLikeScreen(const PictureContent& content);

// How the encoder is tuned for the kind of pictures.
enum class PictureKind { camera, screen };

// The key frames: at least every max(30, 2 × rate) frames for camera
// pictures; a screen's key frames, large and mostly repeating what the
// pictures before showed, every max(30, 10 × rate) frames.
int keyFrameInterval(int wholeFrameRate, PictureKind kind);

// The ceiling of the picture's bits per second for that source at the
// scale and multiplier (targetVideoBitrate at its size and rate).
std::int64_t videoCeiling(const Platform::Media::MovieFacts& facts, double scale, double bitrateMultiplier);

// Everything a transcode of that source needs: its upright size scaled (the
// product rounded, then made even), the frame rate normalized and rounded, the
// key-frame interval for the kind of pictures, High profile, constant quality
// at qualityRateFactor under the buffer model's rate of maximumRateUnder(the
// ceiling, the duration), the output's file type and the sound's settings;
// screen pictures tuned as such. Nothing when the displayed size is empty.
std::optional<Platform::Media::TranscodeSettings> transcodeSettings(const Platform::Media::MovieFacts& facts,
                                                                    double scale, double bitrateMultiplier,
                                                                    const Path& outputURL,
                                                                    PictureKind kind = PictureKind::camera);

// How a transcode's file is written beyond what the rules above give: its
// file type (by the output's extension when not named) and the index in front.
struct OutputFormat {
    std::optional<Platform::Media::MovieFileType> fileType;
    bool indexInFront = false;
};

// Replaces the output with the source re-encoded at the scale (used as
// given) and bit-rate multiplier. A screen recording is first encoded at
// constant quality alone, which spends its bits where the pictures change;
// when that takes more than the ceiling over the movie's duration it is
// encoded again under the buffer model. Fails with videoExportUnavailable for a
// file without pictures or duration, or one FFmpeg cannot transcode, and
// with cancelled once the stop token is stopped; what was written then stays.
// The output is written in the container its row names (MPEG-4 for a format
// without a row).
Result transcodeVideo(const ShelfFile& source, const ShelfFile& output, double scale, double bitrateMultiplier,
                      std::stop_token stopToken);
// The same, written in that format.
Result transcodeVideoAs(const Path& sourceURL, const Path& outputURL, double scale, double bitrateMultiplier,
                        const OutputFormat& format, std::stop_token stopToken);

// A finished transcode of the source as the shelf reports it: cancelled
// stays cancelled, any other failure is logged with FFmpeg's words and
// becomes videoExportUnavailable.
Result transcodeOutcome(const Platform::Media::TranscodeResult& transcoded, const Path& sourceURL);

}  // namespace VideoTranscoder
