/*
 * Shrinks the image to a working copy, then walks its rows collecting premultiplied colour keys
 * and summing channel differences with each pixel's left neighbour. The scan returns photo once
 * the colours pass photoColorLimit. After the scan, few colours mean graphic; otherwise the mean
 * difference decides.
 */
#include "Core/Transforms/ImageClassifier.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <unordered_set>

namespace ImageClassifier {

namespace {

constexpr double workingSide = 256;

// A pixel's key: its premultiplied bytes packed as R, G, B, A from the top.
std::uint32_t colorKey(const std::uint8_t* pixel)
{
    // Premultiplying gives every fully transparent pixel key 0, so hidden colours count as one.
    // The +127 rounds: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
    const unsigned alpha = pixel[3];
    const auto premultiplied = [alpha](unsigned channel) { return (channel * alpha + 127) / 255; };
    return premultiplied(pixel[0]) << 24 | premultiplied(pixel[1]) << 16 | premultiplied(pixel[2]) << 8 | alpha;
}

}  // namespace

Platform::PixelSize workingSize(int width, int height)
{
    const double w = std::max(width, 1);
    const double h = std::max(height, 1);
    // For 1024×512, scale = min(1, 0.5, 0.25) = 0.25, giving 256×128; a 100×50 image keeps scale
    // 1.
    const double scale = std::min({1.0, workingSide / h, workingSide / w});
    return {std::max(1, int(std::lround(w * scale))), std::max(1, int(std::lround(h * scale)))};
}

VisualClass classify(const Platform::ImageCodec::Image& image)
{
    if (image.width <= 0 || image.height <= 0) {
        return VisualClass::photo;
    }
    const Platform::PixelSize size = workingSize(image.width, image.height);
    const Platform::ImageCodec::Image copy = size.width == image.width && size.height == image.height
                                                 ? image
                                                 : Platform::ImageCodec::resized(image, size.width, size.height);

    std::unordered_set<std::uint32_t> colors;
    colors.reserve(std::min<std::size_t>(std::size_t(size.width) * size.height, photoColorLimit + 1));
    std::int64_t differenceSum = 0;
    std::int64_t differenceCount = 0;
    for (int y = 0; y < size.height; ++y) {
        const std::uint8_t* row = &copy.rgba[std::size_t(y) * size.width * 4];
        std::uint32_t left = 0;
        for (int x = 0; x < size.width; ++x) {
            const std::uint32_t key = colorKey(row + std::size_t(x) * 4);
            colors.insert(key);
            // left starts afresh on each row, so differences never span rows; only R, G and B are
            // compared, never alpha.
            if (x > 0) {
                for (int shift : {24, 16, 8}) {
                    differenceSum += std::abs(int(key >> shift & 0xff) - int(left >> shift & 0xff));
                }
                differenceCount += 3;
            }
            if (colors.size() > photoColorLimit) {
                return VisualClass::photo;
            }
            left = key;
        }
    }
    if (colors.size() <= graphicColorLimit) {
        return VisualClass::graphic;
    }
    // For example, a sum of 1200 over 1500 comparisons gives 0.8, which just counts as sharp.
    const bool sharpEdges =
        differenceCount > 0 && double(differenceSum) / double(differenceCount) >= sharpEdgeMeanDifference;
    return sharpEdges ? VisualClass::graphic : VisualClass::photo;
}

}  // namespace ImageClassifier
