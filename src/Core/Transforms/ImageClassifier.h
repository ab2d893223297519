#pragma once

#include "Platform/Geometry.h"
#include "Platform/ImageCodec.h"

// Whether a decoded image looks like a graphic (few colours, or a moderate
// number with sharp transitions) or like a photograph, from two cheap
// measures on a copy of at most 256 pixels a side: its distinct colours and
// how much horizontally neighbouring pixels differ.
namespace ImageClassifier {

enum class VisualClass { graphic, photo };

// Colours up to this many make a graphic whatever the edges.
inline constexpr std::size_t graphicColorLimit = 512;
// One more colour than this makes a photograph, and the scan stops there.
inline constexpr std::size_t photoColorLimit = 4096;
// The mean difference per colour channel from which edges are sharp.
inline constexpr double sharpEdgeMeanDifference = 0.8;

// The copy's size: the image's, scaled down so that its longer side is 256
// when it is longer, each side rounded half away from zero and at least 1.
Platform::PixelSize workingSize(int width, int height);

VisualClass classify(const Platform::ImageCodec::Image& image);

}  // namespace ImageClassifier
