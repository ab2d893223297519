#pragma once

#include "Platform/SvgPictures.h"

namespace Platform {

// What the SVG engine library (libquorvelai-svg.so: librsvg) gives the
// program. SvgPictures loads the library the first time an SVG is drawn, so
// starting the program maps none of librsvg.
struct SvgEngine {
    decltype(&SvgPictures::render) render;
};

}  // namespace Platform
