/*
 * Decides whether a palette attempt on a PNG is worth making by combining the file's bytes per
 * pixel with how sharply neighbouring RGBA pixels differ on sampled rows. paletteMayGain runs
 * countSteps only when isFlat holds.
 */
#include "Core/Transforms/PNGPaletteForecast.h"

#include <algorithm>
#include <cstdlib>

namespace PNGPaletteForecast {

namespace {

// Every pair adds to pairs, identical ones included; only differing pairs go to gentle or hard, by
// their largest channel difference: a largest difference of 3 is gentle and 5 is hard.
void countPair(const std::uint8_t* pixel, const std::uint8_t* neighbour, Steps& steps)
{
    ++steps.pairs;
    int largest = 0;
    for (int channel = 0; channel < 4; ++channel) {
        largest = std::max(largest, std::abs(int(pixel[channel]) - int(neighbour[channel])));
    }
    if (largest == 0) {
        return;
    }
    ++(largest <= gentleStep ? steps.gentle : steps.hard);
}

}  // namespace

Steps countSteps(const Platform::ImageCodec::Image& image)
{
    Steps steps;
    const std::size_t width = std::size_t(std::max(image.width, 0));
    const std::size_t height = std::size_t(std::max(image.height, 0));
    // An image under 2×2, or with fewer bytes than width×height×4, gives all-zero counts, which
    // paletteMayGain reads as having no smooth shades.
    if (width < 2 || height < 2 || image.rgba.size() < width * height * 4) {
        return steps;
    }
    const std::size_t rowBytes = width * 4;
    // Row 0 and column 0 lack an upper or left neighbour, so sampling starts at 1 and takes rows
    // 1, 5, 9 and so on.
    for (std::size_t y = 1; y < height; y += 4) {
        const std::uint8_t* row = image.rgba.data() + y * rowBytes;
        const std::uint8_t* above = row - rowBytes;
        for (std::size_t x = 1; x < width; ++x) {
            countPair(row + x * 4, row + (x - 1) * 4, steps);
            countPair(row + x * 4, above + x * 4, steps);
        }
    }
    return steps;
}

bool isFlat(std::uint64_t fileBytes, std::uint64_t pixels)
{
    // A 1000×1000 image holds 4,000,000 pixel bytes, so a file of at most 250,000 bytes (×16 ≤
    // 4,000,000) is flat.
    return fileBytes * flatShare <= pixels * 4;
}

bool paletteMayGain(std::uint64_t fileBytes, const Platform::ImageCodec::Image& image)
{
    const std::uint64_t pixels = std::uint64_t(std::max(image.width, 0)) * std::uint64_t(std::max(image.height, 0));
    if (!isFlat(fileBytes, pixels)) {
        return true;
    }
    const Steps steps = countSteps(image);
    // With 10,000 pairs, 200 gentle and 40 hard: 20,000 ≥ 10,000 and 200 ≥ 160, so the shades are
    // smooth and the palette is skipped.
    const bool smoothShades = steps.gentle * 100 >= steps.pairs && steps.gentle > 0 && steps.gentle >= 4 * steps.hard;
    return !smoothShades;
}

}  // namespace PNGPaletteForecast
