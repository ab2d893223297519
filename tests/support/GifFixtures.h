#pragma once

#include <string>
#include <vector>

#include <gif_lib.h>

// Animated GIFs written with giflib's own encoder, frame by frame, for the
// GIF frame reader's and the GIF to MP4 conversion's tests.
namespace TestSupport {

// One frame on a palette of four: 0 black, 1 red, 2 green, 3 blue.
struct GifFrameFixture {
    int left = 0;
    int top = 0;
    int width = 1;
    int height = 1;
    int disposal = 1;
    int delayHundredths = 10;
    int transparentIndex = -1;
    std::vector<GifPixelType> pixels = {};  // width × height indices; all `fill` when empty
    GifPixelType fill = 1;
    // Data blocks well formed, but the compressed pixels end at once: the
    // frame does not decode, and the frames after it still can.
    bool undecodable = false;
};

std::string gifOf(int canvasWidth, int canvasHeight, const std::vector<GifFrameFixture>& frames);

}  // namespace TestSupport
