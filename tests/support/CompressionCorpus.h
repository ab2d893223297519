#pragma once

#include <string>

#include "Platform/ImageCodec.h"

namespace TestSupport {

// Images made here to be compressed, the same on every run: what users put on
// the shelf, without files taken from anywhere.

// A desktop screenshot: flat panels, a title bar with a soft gradient,
// rounded buttons and lines of anti-aliased "text" on light and dark ground,
// with a small photograph in a corner. Truecolour, few thousand colours.
Platform::ImageCodec::Image screenshotImage(int width, int height);

// A photograph-like scene: smooth gradients of light and colour under fine
// grain, with soft-edged shapes; tens of thousands of colours.
Platform::ImageCodec::Image photoImage(int width, int height);

// A page of printed text as a scanner reads it: off-white paper under a
// little grain and shading, lines of dark anti-aliased "text" within margins.
Platform::ImageCodec::Image scannedPageImage(int width, int height);

// An APP1 payload: an Exif block whose only tag is the orientation (1–8).
std::string exifOrientationSegment(int orientation);

}  // namespace TestSupport
