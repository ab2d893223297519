#include "Platform/ImageCodec/FormatCodec.h"

#include <algorithm>
#include <cmath>

namespace Platform::ImageCodec {

PreviewSize previewSize(int width, int height, int side, std::int64_t budget)
{
    if (width <= 0 || height <= 0 || side <= 0 || budget <= 0) {
        return {};
    }
    // The shorter side becomes `side` (unless it is shorter already), the
    // longer one in proportion.
    std::int64_t shrunkWidth = width;
    std::int64_t shrunkHeight = height;
    if (width <= height && width > side) {
        shrunkWidth = side;
        shrunkHeight = std::int64_t(height) * side / width;
    } else if (height < width && height > side) {
        shrunkHeight = side;
        shrunkWidth = std::int64_t(width) * side / height;
    }
    if (shrunkWidth * shrunkHeight > budget) {
        const double scale = std::sqrt(double(budget) / double(shrunkWidth * shrunkHeight));
        shrunkWidth = std::max<std::int64_t>(1, std::int64_t(double(shrunkWidth) * scale));
        shrunkHeight = std::clamp<std::int64_t>(std::int64_t(double(shrunkHeight) * scale), 1,
                                                std::max<std::int64_t>(1, budget / shrunkWidth));
    }
    return {int(shrunkWidth), int(shrunkHeight)};
}

ShrinkingSink::ShrinkingSink(int sourceWidth, int sourceHeight, PreviewSize size)
    : sourceHeight_(sourceHeight),
      size_(size),
      columnCell_(std::size_t(sourceWidth)),
      sums_(std::size_t(size.width) * std::size_t(size.height))
{
    for (int x = 0; x < sourceWidth; ++x) {
        columnCell_[std::size_t(x)] = int(std::int64_t(x) * size.width / sourceWidth);
    }
}

void ShrinkingSink::addRow(int y, const Byte* pixels, int firstColumn, int step, int count)
{
    if (y < 0 || y >= sourceHeight_) {
        return;
    }
    Sums* row = &sums_[std::size_t(std::int64_t(y) * size_.height / sourceHeight_) * std::size_t(size_.width)];
    for (int i = 0; i < count; ++i) {
        const std::size_t column = std::size_t(firstColumn) + std::size_t(i) * std::size_t(step);
        if (column >= columnCell_.size()) {
            return;
        }
        const Byte* p = pixels + std::size_t(i) * 4;
        Sums& cell = row[columnCell_[column]];
        cell.red += std::uint64_t(p[0]) * p[3];
        cell.green += std::uint64_t(p[1]) * p[3];
        cell.blue += std::uint64_t(p[2]) * p[3];
        cell.alpha += p[3];
        ++cell.pixels;
    }
}

Image ShrinkingSink::image() const
{
    Image image = transparentImage(size_.width, size_.height);
    for (std::size_t i = 0; i < sums_.size(); ++i) {
        const Sums& cell = sums_[i];
        if (cell.pixels == 0 || cell.alpha == 0) {
            continue;  // stays transparent black
        }
        const auto mean = [](std::uint64_t sum, std::uint64_t count) { return Byte((sum + count / 2) / count); };
        Byte* out = &image.rgba[i * 4];
        out[0] = mean(cell.red, cell.alpha);
        out[1] = mean(cell.green, cell.alpha);
        out[2] = mean(cell.blue, cell.alpha);
        out[3] = mean(cell.alpha, cell.pixels);
    }
    return image;
}

}  // namespace Platform::ImageCodec
