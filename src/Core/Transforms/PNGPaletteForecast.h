#pragma once

#include <cstdint>

#include "Platform/ImageCodec.h"

// Whether a palette (pngquant's) can be expected to beat a PNG source, told
// from the source before the palette is attempted. A palette loses to the
// source it came from where that source is flat (its file a small share of
// its pixels' bytes) and made of smooth shades: the PNG predicts each shade
// from its neighbours almost for free, while the palette's indices, dithered
// between neighbouring entries, follow no such order and take several times
// the source's bytes. There the palette is not attempted at all and the
// lossless step on the source decides. Screenshots, flat too but made of
// even areas and hard edges (text, borders), keep their palette attempt.
namespace PNGPaletteForecast {

// What the forecast counts: neighbouring pixel pairs (each sampled pixel
// with its left and upper neighbours, on every fourth row) that differ, by
// at most `gentleStep` in every channel (a shade) or by more (an edge).
struct Steps {
    std::uint64_t pairs = 0;
    std::uint64_t gentle = 0;
    std::uint64_t hard = 0;
};
inline constexpr int gentleStep = 4;
Steps countSteps(const Platform::ImageCodec::Image& image);

// A PNG file holding its pixels in no more than this share of their 4 bytes
// each (1 / flatShare) is flat.
inline constexpr std::uint64_t flatShare = 16;
bool isFlat(std::uint64_t fileBytes, std::uint64_t pixels);

// False where the palette is not worth attempting: a flat source whose
// sampled pairs are at least one in a hundred shades and the shades at least
// four times the edges.
bool paletteMayGain(std::uint64_t fileBytes, const Platform::ImageCodec::Image& image);

}  // namespace PNGPaletteForecast
