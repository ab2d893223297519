#pragma once

#include <cstdint>
#include <cstdio>  // jpeglib.h wants FILE declared before it
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "Platform/ImageCodec.h"

namespace TestSupport {

// Images the tests make for themselves: pixels in memory, PNG bytes from the
// application's own encoder and JPEG bytes written with libjpeg directly.

// One colour, 0 to 255 a channel; opaque unless told otherwise.
struct Colour {
    int red = 0;
    int green = 0;
    int blue = 0;
    int alpha = 255;
};

// width × height pixels, all of `colour`.
Platform::ImageCodec::Image solidImage(int width, int height, Colour colour);

// The solid image as PNG (a translucent grey when no colour is given); empty,
// and the test failed, when the encoder refuses it.
std::string pngOf(int width, int height, Colour colour = {200, 200, 200, 200});

// A one-colour PNG (a palette of that colour, opaque) written a row at a
// time with libpng, so that making even a huge one holds one row: 10,000 ×
// 10,000 pixels come to about 100 KB.
std::string hugeOneColourPNG(int width, int height, Colour colour);

// The red, green and blue samples of every pixel, row after row: the samples
// of a JCS_RGB fixture.
std::vector<std::uint8_t> rgbSamples(const Platform::ImageCodec::Image& image);

// What writeJPEG writes: `samples` holds a row after row of `space`'s
// components (1 for grey, 4 for CMYK, 3 otherwise).
struct JpegFixture {
    int width = 0;
    int height = 0;
    J_COLOR_SPACE space = JCS_RGB;
    std::vector<std::uint8_t> samples;
    int quality = 95;
    bool fullChroma = false;  // no chroma subsampling
    bool progressive = false;
    bool adobeMarker = true;                                // CMYK only
    std::string app1 = {};                                  // an APP1 segment (Exif), the first after the header
    std::vector<std::pair<int, std::string>> markers = {};  // further (marker, payload) segments
};

std::string writeJPEG(const JpegFixture& fixture);

}  // namespace TestSupport
