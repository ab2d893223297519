#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>

#include "Core/Transforms/ClipboardDropTransformError.h"
#include "Core/Transforms/ClipboardDropTransformOperation.h"
#include "Platform/MovieStreamCopy.h"
#include "Platform/VideoFrameSource.h"

// The shelf's conversions of movies that keep their pictures as they are: a
// movie to MP4, a movie's audio to m4a, and a movie to an animated GIF.
namespace VideoExportTransforms {

using Path = std::filesystem::path;
using Result = std::expected<void, ClipboardDropTransformError>;
using ExportType = ClipboardDropVideoExportType;

// How an export reaches its file. MP4 copies H.264 or HEVC video with AAC
// audio (either may be missing) and re-encodes anything else through the
// transcoder; m4a copies AAC and encodes other audio as AAC (96 kb/s, at most
// 48 kHz, stereo). A file with nothing to export is `unavailable`.
enum class ExportRoute { copyStreams, transcodeVideo, encodeAudioAsAAC, unavailable };
ExportRoute exportRoute(const Platform::Media::MovieStreams& streams, ExportType type);

// The movie as MP4 ("mp4" muxer) or its audio as m4a ("ipod" muxer), index at
// the front. Replaces whatever lies at the output. A source without audio
// gives no m4a: videoExportUnavailable.
Result exportVideo(const Path& sourceURL, const Path& outputURL, ExportType type, std::stop_token stopToken);

// Movie to GIF: ten frames a second, each shown for 10 cs, no larger than
// 720 × 720, looping forever.
inline constexpr int gifBoxSide = 720;
inline constexpr int gifFrameDelayCentiseconds = 10;
inline constexpr std::chrono::microseconds gifFrameInterval{100'000};

// What a GIF may grow to before the conversion gives up with imageWriteFailed.
struct GIFLimits {
    int maxFrames = 3000;                 // five minutes of movie
    std::int64_t maxBytes = 200'000'000;  // 200 MB of GIF
};

// ceil(duration × 10), at least 1, counted exactly on the duration's microseconds.
std::int64_t gifFrameCount(std::chrono::microseconds duration);

// Opens the movie's video stream and writes its GIF (writeGIF).
Result convertVideoToGIF(const Path& sourceURL, const Path& outputURL, std::stop_token stopToken);

// The frames of the source at 0, 0.1, 0.2 … s (the last at the video's end at
// most) into a GIF at the output, one frame at a time: no more than the frame
// being written is held. Fails with videoExportUnavailable for a source of no
// duration or a frame it cannot give, imageWriteFailed past the limits or
// when the file cannot be written, `cancelled` between frames.
Result writeGIF(Platform::Media::VideoFrameSource& source, const Path& outputURL, std::stop_token stopToken,
                const GIFLimits& limits = {});

}  // namespace VideoExportTransforms
