#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "Platform/ImageCodec.h"

namespace Platform::Media {

// A movie's pictures at times the caller asks for, upright (its display
// matrix applied) and fitted in a box given when the source opens.
class VideoFrameSource {
public:
    virtual ~VideoFrameSource() = default;

    // The video stream's own duration, not the file's: an audio track that
    // runs longer does not count.
    virtual std::chrono::microseconds duration() const = 0;

    // The picture shown at `time` (from the stream's start) or up to 50 ms
    // after it, never one that was gone before it: the first frame starting
    // in [time, time + 50 ms], else the frame on screen at `time`; past the
    // last frame, the last frame. Times must not decrease from call to call.
    // The frame stays the caller's for as long as it holds it; a source hands
    // its buffer out again only once the caller has let it go. Nothing when
    // decoding fails.
    virtual std::shared_ptr<const ImageCodec::Image> frameAt(std::chrono::microseconds time) = 0;
};

// The movie's first video stream (a cover picture does not count), opened
// with Media's guards; frames no larger than boxSide × boxSide, aspect kept
// and never enlarged. Nothing when the file cannot be opened, has no video,
// or its coded size is above the pixel budget. Blocks: call it on a worker.
std::unique_ptr<VideoFrameSource> openVideoFrameSource(const std::filesystem::path& file, int boxSide);

}  // namespace Platform::Media
