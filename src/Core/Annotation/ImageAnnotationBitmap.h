#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/ImageCodec.h"

// The pixels under the annotations: an immutable buffer shared by the
// document, its undo snapshots, the mosaic cache and the renderer, never
// copied between them. Each pixel is one 32-bit word 0xAARRGGBB in native
// byte order with premultiplied colour, the layout of Cairo's ARGB32, so
// drawing reads it in place; straight RGBA is converted only when pixels come
// in (decoding) or go out (export).
class ImageAnnotationBitmap {
public:
    ImageAnnotationBitmap(int width, int height, std::vector<std::uint32_t> premultipliedARGB);

    static std::shared_ptr<const ImageAnnotationBitmap> fromStraightRGBA(const Platform::ImageCodec::Image& image);
    Platform::ImageCodec::Image toStraightRGBA() const;

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t byteCount() const { return pixels_.size() * sizeof(std::uint32_t); }
    const std::vector<std::uint32_t>& pixels() const { return pixels_; }
    std::uint32_t pixel(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }

private:
    int width_;
    int height_;
    std::vector<std::uint32_t> pixels_;
};

using ImageAnnotationImage = std::shared_ptr<const ImageAnnotationBitmap>;
