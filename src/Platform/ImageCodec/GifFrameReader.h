#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/ImageCodec.h"

namespace Platform::ImageCodec {

// The frames of an animated GIF, one at a time, each composed on the logical
// screen as a viewer shows it: frame offsets, disposal to the background (2)
// and to the previous picture (3), transparency. Only one canvas is held, so
// memory stays at the canvas's size whatever the number of frames.
//
// The pixel budget bounds the canvas, every frame's rectangle (decoded whole,
// then clipped to the canvas), and all frame rectangles together, so a file
// declaring a huge canvas or countless frames ends early instead of working
// through them.
class GifFrameReader {
public:
    // Whether all frame rectangles together are held to the budget. A caller
    // that must see every frame (a conversion, which its stop request ends)
    // lifts that bound; the canvas and each frame stay within the budget.
    enum class FrameTotal { withinBudget, unbounded };

    // The shortest delay a frame is shown for: smaller (and zero) delays are raised to it.
    static constexpr std::chrono::milliseconds minimumDelay{20};

    struct Frame {
        // The whole canvas as this frame leaves it; valid until the next call.
        const Image& canvas;
        std::chrono::milliseconds delay;
    };

    // What a GIF holds, read block by block without composing any picture.
    struct Survey {
        int canvasWidth = 0;
        int canvasHeight = 0;
        std::int64_t frameCount = 0;
        // All frame rectangles together, each counted whole.
        std::int64_t framePixels = 0;
        // The median of the frames' delays, each raised to minimumDelay as
        // nextFrame gives it; zero without frames.
        std::chrono::milliseconds typicalDelay{0};
        // The canvas and every frame within the pixel budget, and all frames
        // together within the frame total. The survey stops at the first
        // frame that breaks a bound, so its figures then end there.
        bool withinBudget = true;
        // Every frame's data read to its end (decoded, when asked) and the
        // trailer reached.
        bool complete = false;
    };
    // Whether a survey decodes each frame's pixels (to learn that they are
    // readable) or only walks past their data blocks.
    enum class FrameData { skipped, decoded };
    // Nothing when the bytes are no GIF at all (no signature, no screen
    // descriptor). Memory stays at one row of the widest frame.
    static std::optional<Survey> survey(std::string_view bytes, FrameData frameData,
                                        std::int64_t pixelBudget = defaultPixelBudget,
                                        std::int64_t frameTotalBudget = defaultPixelBudget);

    // Nothing when the bytes are no GIF or its canvas is above the budget. The
    // reader keeps its own copy of the bytes.
    static std::unique_ptr<GifFrameReader> open(std::string_view bytes, std::int64_t pixelBudget = defaultPixelBudget,
                                                FrameTotal frameTotal = FrameTotal::withinBudget);
    ~GifFrameReader();
    GifFrameReader(const GifFrameReader&) = delete;
    GifFrameReader& operator=(const GifFrameReader&) = delete;

    int canvasWidth() const;
    int canvasHeight() const;
    // The next frame; nothing after the last one, on damaged data, or once
    // the frames read so far have spent the budget. A frame whose pixels do
    // not decode (its data breaks off, it has no colour table) is passed
    // over with its delay, while its data blocks still lead to the next one.
    std::optional<Frame> nextFrame();

private:
    struct State;
    explicit GifFrameReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace Platform::ImageCodec
