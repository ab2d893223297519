/*
 * Computes the pixellated forms of one base image on demand and keeps them in a most-recently-used
 * list. mosaicImage turns the scale into a block size with key. It then either moves a held mosaic
 * of that size to the front, or builds one with pixellated and drops the oldest mosaics until the
 * byte budget is met, always keeping the new one.
 */
#include "Core/Annotation/ImageAnnotationMosaicCache.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The averages of every key × key block, premultiplied colour averaged with
// its alpha, so transparent pixels add no colour.
ImageAnnotationImage pixellated(const ImageAnnotationBitmap& image, int key)
{
    const int width = image.width();
    const int height = image.height();
    // The column count rounds up: width 10 with key 4 gives 3 columns, the last only 2 pixels
    // wide.
    const int columns = (width + key - 1) / key;
    const int rows = (height + key - 1) / key;
    std::vector<std::uint32_t> blocks(static_cast<std::size_t>(columns) * rows);
    // Holds the four channel sums for each block column of one block row, and is cleared for every
    // new row.
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(columns) * 4);
    const auto& pixels = image.pixels();
    for (int row = 0; row < rows; ++row) {
        std::fill(sums.begin(), sums.end(), 0);
        const int top = row * key;
        const int bottom = std::min(height, top + key);
        for (int y = top; y < bottom; ++y) {
            const std::uint32_t* line = pixels.data() + static_cast<std::size_t>(y) * width;
            for (int x = 0; x < width; ++x) {
                const std::uint32_t word = line[x];
                std::uint64_t* sum = &sums[static_cast<std::size_t>(x / key) * 4];
                // Each byte of the 32-bit word is summed as its own channel, whichever channel it
                // holds.
                sum[0] += word >> 24;
                sum[1] += (word >> 16) & 0xFF;
                sum[2] += (word >> 8) & 0xFF;
                sum[3] += word & 0xFF;
            }
        }
        for (int column = 0; column < columns; ++column) {
            // The edge block is cut short: for column 2 with width 10 and key 4, min(10,12)-8=2.
            const int blockWidth = std::min(width, (column + 1) * key) - column * key;
            const std::uint64_t count = static_cast<std::uint64_t>(blockWidth) * (bottom - top);
            const std::uint64_t* sum = &sums[static_cast<std::size_t>(column) * 4];
            const auto average = [&](int channel) {
                // Adding count/2 rounds to the nearest value: a sum of 7 over 2 pixels gives
                // (7+1)/2=4.
                return static_cast<std::uint32_t>((sum[channel] + count / 2) / count);
            };
            blocks[static_cast<std::size_t>(row) * columns + column] =
                (average(0) << 24) | (average(1) << 16) | (average(2) << 8) | average(3);
        }
    }
    return std::make_shared<const ImageAnnotationBitmap>(columns, rows, std::move(blocks));
}

}  // namespace

ImageAnnotationMosaicCache::ImageAnnotationMosaicCache(ImageAnnotationImage baseImage, ImageAnnotationSize canvasSize,
                                                       std::size_t byteBudget)
    : baseImage_(std::move(baseImage)), canvasSize_(canvasSize), byteBudget_(byteBudget)
{
}

int ImageAnnotationMosaicCache::key(double scale)
{
    const double rounded = std::round(scale);
    // The negated test also sends NaN and any scale that rounds below 2 to 2.
    if (!(rounded >= 2)) {
        return 2;
    }
    // The cap keeps the conversion to int in range for very large scales.
    return static_cast<int>(std::min(rounded, 1e6));
}

const ImageAnnotationMosaicCache::Mosaic* ImageAnnotationMosaicCache::mosaicImage(double scale)
{
    if (!baseImage_ || baseImage_->width() == 0 || baseImage_->height() == 0) {
        return nullptr;
    }
    const int blockSize = key(scale);
    const auto found =
        std::find_if(mosaics_.begin(), mosaics_.end(), [&](const Mosaic& m) { return m.blockSize == blockSize; });
    if (found != mosaics_.end()) {
        // splice moves the list node without copying it, so the returned address stays valid until
        // a later call drops that mosaic.
        mosaics_.splice(mosaics_.begin(), mosaics_, found);
        return &mosaics_.front();
    }
    mosaics_.push_front(Mosaic{blockSize, pixellated(*baseImage_, blockSize)});
    // The size test keeps the newest mosaic even when it alone exceeds the budget.
    while (mosaics_.size() > 1 && byteCount() > byteBudget_) {
        mosaics_.pop_back();
    }
    return &mosaics_.front();
}

std::size_t ImageAnnotationMosaicCache::byteCount() const
{
    std::size_t bytes = 0;
    for (const auto& mosaic : mosaics_) {
        bytes += mosaic.blocks->byteCount();
    }
    return bytes;
}
