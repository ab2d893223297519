#pragma once

#include <cairo.h>

#include "Platform/ImageCodec.h"

// Platform-internal: what a backend drew with cairo, handed on as our image.
namespace Platform::CairoImage {

// An image surface's pixels as straight RGBA: ARGB32 (premultiplied) keeps
// its alpha, RGB24 is opaque; both are native-endian words.
ImageCodec::Image imageOfSurface(cairo_surface_t* surface);

}  // namespace Platform::CairoImage
