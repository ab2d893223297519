#pragma once

#include <cstdint>
#include <vector>

#include "Platform/ForegroundMasker.h"

// Generated images with painted ground truth for background removal: every
// pixel knows which subject it belongs to. Shapes scale with the size, so one
// scene serves a quick test and a 12 MP benchmark alike.
struct ForegroundScene {
    int width = 0;
    int height = 0;
    // Cairo's ARGB32, premultiplied.
    std::vector<std::uint32_t> pixels;
    // 0 for background, otherwise the number of the subject (1, 2, …).
    std::vector<std::uint8_t> objects;
    int objectCount = 0;

    Platform::ForegroundMasker::PixelsView view() const { return {width, height, pixels.data()}; }
};

namespace ForegroundScenes {

// A red ellipse and a blue box, both shaded, on a slightly noisy flat grey.
ForegroundScene twoObjectsOnFlatColour(int width, int height);
// A figure standing on the bottom edge in front of a sky-to-sand gradient.
ForegroundScene subjectTouchingEdgeOverGradient(int width, int height);
// A white window: lines of dark glyph strokes (one subject per line) and three
// coloured icons with white symbols inside.
ForegroundScene screenshotWithTextAndIcons(int width, int height);
// A magenta and yellow subject on a busy texture of greens and browns.
ForegroundScene subjectOnTexture(int width, int height);
// One colour everywhere.
ForegroundScene uniform(int width, int height);

// Intersection over union of the mask (covered at least half) with the truth:
// of every subject together for object 0, else of that subject alone, judged
// within its bounding box grown by a tenth of its size, other subjects'
// pixels left out.
double iou(const Platform::ForegroundMasker::Mask& mask, const ForegroundScene& scene, int object = 0);

}  // namespace ForegroundScenes
