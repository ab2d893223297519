#pragma once

// Images made to hurt their reader: strips whose rows or sums cost far more
// than their pixels, headers that lie about the picture, animations a still
// encoder would flatten. Small where the hurt is in the header; where the
// file itself must be big, made at test time (sparse where it can be).
#include <cstdint>
#include <filesystem>
#include <string>

namespace TestSupport {

// A one-colour 8-bit palette PNG of width × height, (30, 120, 200): about
// a kilobyte per million pixels, so 10^8 × 1 is about 100 KB.
std::string stripPNG(int width, int height);

// A TIFF of width × height in the same colour, made from RGBA in memory.
std::string stripTIFF(int width, int height);

// An AVIF of a 64 × 64 picture whose image spatial extents ("ispe") claim
// claimedWidth × claimedHeight; empty where this machine cannot encode AVIF.
std::string lyingAVIF(int claimedWidth, int claimedHeight);

// A lossless animated WebP of `frames` frames of width × height, each shown
// for frameMilliseconds, each different (a gradient sliding by a few pixels
// over noise), looping forever.
std::string animatedWebP(int frames, int width, int height, int frameMilliseconds);

// A PNG of width × height whose animation control chunk (acTL) says it has
// `frames` frames; the frames themselves are left out, so a reader without
// animation support sees the one default image.
std::string animatedPNG(int width, int height, int frames);

// An AVIF of 64 × 64 pixels whose file type box calls it an image sequence
// ("avis" among its brands); empty where this machine cannot encode AVIF.
std::string sequenceBrandedAVIF();

// The number of frames and the total duration (ms) of an animated WebP; 0, 0
// for anything else.
struct WebPAnimationSummary {
    int frames = 0;
    int milliseconds = 0;
};
WebPAnimationSummary webpAnimation(const std::string& bytes);

}  // namespace TestSupport
