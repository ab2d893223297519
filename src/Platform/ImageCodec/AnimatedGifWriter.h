#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "Platform/ImageCodec.h"

namespace Platform::ImageCodec {

// Writes an animated GIF one frame at a time: each frame is quantised to its
// own palette of at most 256 colours by libimagequant (dithered) and written
// to the file in order, so memory stays at a few frames' size (the colours
// last written at each pixel, kept to compare the next frame with, and the
// frames being quantised) however many frames follow. The first frame covers the canvas; each later one only the
// rectangle around the pixels that changed (by more than a video codec's
// noise), with the unchanged ones in it transparent.
class AnimatedGifWriter {
public:
    struct Settings {
        int width = 0;
        int height = 0;
        // The NETSCAPE2.0 loop count: 0 plays forever.
        int loopCount = 0;
        // The file never grows past this: the frame that would cross it fails.
        std::int64_t maxBytes = INT64_MAX;
        // Frames quantised at once, each on a thread of the writer's own. At
        // 1 a frame is in the file when addFrame returns; above, addFrame
        // returns once its frame is queued, a failure shows at a later call
        // or at finish, and bytesWritten lags behind by the queued frames.
        // The file's bytes are the same either way.
        int parallelFrames = 1;
    };

    // Creates (or truncates) the file, private to its owner, and writes the
    // header and the loop count. Nothing when the file cannot be created or
    // the size is not a GIF's (1 to 65535 on each side).
    static std::unique_ptr<AnimatedGifWriter> create(const std::filesystem::path& file, const Settings& settings);
    ~AnimatedGifWriter();
    AnimatedGifWriter(const AnimatedGifWriter&) = delete;
    AnimatedGifWriter& operator=(const AnimatedGifWriter&) = delete;

    // Appends one frame of exactly the canvas's size, shown for `delay`
    // hundredths of a second; translucent pixels are taken as opaque. False
    // when it (or, with parallel frames, one before it) cannot be quantised
    // or written (the byte limit among them); the writer takes no more frames
    // after that.
    bool addFrame(const Image& frame, int delayCentiseconds);

    // Writes the frames still queued and the trailer and closes the file;
    // false when that fails or a frame failed before.
    bool finish();

    std::int64_t bytesWritten() const;

private:
    struct State;
    explicit AnimatedGifWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace Platform::ImageCodec
