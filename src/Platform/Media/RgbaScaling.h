#pragma once

// Platform-internal: a decoded frame scaled into a tightly packed RGBA
// picture (rows of exactly width × 4 bytes, as ImageCodec::Image holds).
#include <cstdint>

#include "Platform/Media/FFmpegHandles.h"

namespace Platform::Media {

// libswscale writes whole SIMD blocks past a row's last pixel and wants
// aligned rows, so it never writes into the packed picture itself: it scales
// into `scratch`, a frame of padded, aligned rows that FFmpeg allocates (and
// that is reused while its size stays), and the rows are copied out.
// `scaler` turns `source` into RGBA of width × height. False when a size is
// not positive, no buffer could be had or the scaler gave no rows.
bool scaleToPackedRgba(SwsContext& scaler, const AVFrame& source, int width, int height, FrameHandle& scratch,
                       std::uint8_t* packed);

}  // namespace Platform::Media
