#pragma once

#include <optional>
#include <string_view>

#include "Platform/ImageCodec.h"

// SVG documents as pictures, through librsvg.
namespace Platform::SvgPictures {

// The document drawn on transparency to fit a `side` × `side` square, its
// proportions kept (a document without a size of its own fills the square);
// nothing when the bytes are no SVG librsvg reads. Nothing outside the bytes
// is loaded: references to other files or addresses draw nothing. Blocks:
// call it on a worker.
std::optional<ImageCodec::Image> render(std::string_view bytes, int side);

// Whether the bytes begin like an SVG document (an XML text whose first
// element is <svg>), read from the first few kilobytes only.
bool looksLikeSVG(std::string_view bytes);

}  // namespace Platform::SvgPictures
