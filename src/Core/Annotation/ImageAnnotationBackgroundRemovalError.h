#pragma once

#include <string>

// How removing an image's background failed.
enum class ImageAnnotationBackgroundRemovalError {
    // The image holds no pixels to analyse.
    bitmapUnavailable,
    // The analysis found no distinct subject.
    foregroundUnavailable,
    // Building the mask or the result failed.
    outputUnavailable,
    // The caller stopped the work (its editor closed): nobody is told.
    cancelled,
};

// The Japanese sentence the editor shows; empty for `cancelled`.
std::string description(ImageAnnotationBackgroundRemovalError error);
