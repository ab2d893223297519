#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>

#include "Core/Transforms/ClipboardDropTransformError.h"
#include "Platform/Geometry.h"

// Turns an animated GIF into an H.264 MPEG-4 movie: every frame composed on
// the GIF's canvas (offsets, disposal, transparency) over white, on a canvas
// whose odd sides grow by one white row or column, each shown for its own
// delay, the last one too. The pictures go through the video transcoder's
// encoder (Platform::Media::encodePictures) at their own times.
namespace GIFToMP4Converter {

using Path = std::filesystem::path;
using Result = std::expected<void, ClipboardDropTransformError>;

// The movie's average bit rate: 5 bits per pixel, at least 600000 bit/s.
std::int64_t averageBitrate(Platform::PixelSize movieSize);

// The frame rate the encoder plans its bits with, from the GIF's typical
// (median) delay: 1 s ÷ that delay, rounded, held to 1 ... 50 (the shortest
// delay shown is 20 ms); 10 without frames. The pictures keep their own times.
int plannedFrameRate(std::chrono::milliseconds typicalDelay);

// Replaces the output with the movie. A source that is no GIF, or none of
// whose frames decodes, fails with imageDecodeFailed and leaves no output; a
// frame that does not decode is passed over, so the frame before it stays
// until the next one. An encoder failure gives videoExportUnavailable, a stop
// request cancelled (what was written then stays for the caller).
Result convertGIFToMP4(const Path& sourceURL, const Path& outputURL, std::stop_token stopToken);

}  // namespace GIFToMP4Converter
