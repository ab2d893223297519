/*
 * Keeps one scratch frame across calls and reallocates it only when its size, format or
 * writability changes, then copies its rows into the packed buffer.
 */
#include "Platform/Media/RgbaScaling.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace Platform::Media {

namespace {

// A writable RGBA frame of the size, its rows aligned and padded by FFmpeg.
bool prepareScratch(FrameHandle& scratch, int width, int height)
{
    if (scratch && scratch->width == width && scratch->height == height && scratch->format == AV_PIX_FMT_RGBA &&
        av_frame_is_writable(scratch.get())) {
        return true;
    }
    scratch.reset(av_frame_alloc());
    if (!scratch) {
        return false;
    }
    scratch->format = AV_PIX_FMT_RGBA;
    scratch->width = width;
    scratch->height = height;
    return av_frame_get_buffer(scratch.get(), 0) >= 0;
}

}  // namespace

bool scaleToPackedRgba(SwsContext& scaler, const AVFrame& source, int width, int height, FrameHandle& scratch,
                       std::uint8_t* packed)
{
    if (width <= 0 || height <= 0 || source.height <= 0 || !prepareScratch(scratch, width, height)) {
        return false;
    }
    if (sws_scale(&scaler, source.data, source.linesize, 0, source.height, scratch->data, scratch->linesize) <= 0) {
        return false;
    }
    // Exactly width × 4 bytes are copied per row, dropping the padding, so packed must hold width
    // × height × 4 bytes.
    av_image_copy_plane(packed, width * 4, scratch->data[0], scratch->linesize[0], width * 4, height);
    return true;
}

}  // namespace Platform::Media
