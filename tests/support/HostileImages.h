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

}  // namespace TestSupport
