// Animated GIFs on the drop shelf, stepped frame by frame for their
// thumbnails: any bytes give frames on a canvas within the budget, each with
// its delay at least the floor, or nothing, and the reading always ends.

#include "FuzzSupport.h"
#include "Platform/ImageCodec/GifFrameReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Platform::ImageCodec::GifFrameReader;
    // A small budget keeps every input quick; the limits are the same code.
    constexpr std::int64_t budget = 1 << 20;
    auto reader = GifFrameReader::open(FuzzSupport::textOf(data, size), budget);
    if (!reader) {
        return 0;
    }
    FuzzSupport::check(std::int64_t{reader->canvasWidth()} * reader->canvasHeight() <= budget,
                       "a canvas above the budget");
    while (const auto frame = reader->nextFrame()) {
        FuzzSupport::check(frame->canvas.width == reader->canvasWidth() &&
                               frame->canvas.height == reader->canvasHeight(),
                           "a frame off the canvas's size");
        FuzzSupport::check(frame->delay >= GifFrameReader::minimumDelay, "a delay under the floor");
    }
    return 0;
}
