#pragma once

#include <cstddef>
#include <list>
#include <memory>

#include "Core/Annotation/ImageAnnotation.h"
#include "Core/Annotation/ImageAnnotationBitmap.h"

// The pixellated forms of one base image, one per block size, so a mosaic
// need not be recomputed on every redraw. A mosaic is stored at block
// resolution: one pixel per key × key block of the base image, the average of
// the block's pixels, blocks on one grid from the image origin (the blocks on
// the right and bottom edges may be cut short). The renderer draws it
// enlarged by the key without interpolation, so two mosaics of one size line
// up.
//
// The cache is bounded: it keeps the most recently used mosaics within its
// byte budget (always the newest one, whatever its size) and computes a
// dropped one again when it is asked for. The document replaces the whole
// cache whenever its base image changes.
//
// Main thread only.
class ImageAnnotationMosaicCache {
public:
    struct Mosaic {
        int blockSize = 0;
        ImageAnnotationImage blocks;  // ceil(width / blockSize) × ceil(height / blockSize)
    };

    static constexpr std::size_t defaultByteBudget = 32u * 1024 * 1024;

    ImageAnnotationMosaicCache(ImageAnnotationImage baseImage, ImageAnnotationSize canvasSize,
                               std::size_t byteBudget = defaultByteBudget);

    // The block size in pixels for a mosaic scale: rounded half away from
    // zero, at least 2.
    static int key(double scale);

    // The mosaic for the scale; nothing when the base image has no pixels.
    const Mosaic* mosaicImage(double scale);

    const ImageAnnotationImage& baseImage() const { return baseImage_; }
    ImageAnnotationSize canvasSize() const { return canvasSize_; }
    // The bytes of every mosaic held now.
    std::size_t byteCount() const;

private:
    ImageAnnotationImage baseImage_;
    ImageAnnotationSize canvasSize_;
    std::size_t byteBudget_;
    std::list<Mosaic> mosaics_;  // most recently used first
};
