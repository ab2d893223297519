#pragma once

#include <cstdint>

// Pictures turned upright by their stream's display matrix (the turns a
// stream needs: clockwiseQuarterTurns of VideoPump.h).
namespace Platform::Media {

// `from` (width × height RGBA) turned clockwise by quarter turns (1 to 3)
// into `to`, which holds as many pixels.
void turnClockwise(const std::uint8_t* from, int width, int height, int quarterTurns, std::uint8_t* to);

}  // namespace Platform::Media
