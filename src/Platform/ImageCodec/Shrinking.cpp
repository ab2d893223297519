#include "Platform/ImageCodec/FormatCodec.h"

#include <algorithm>
#include <cmath>

namespace Platform::ImageCodec {

PixelSize previewSize(int width, int height, int side, std::int64_t budget)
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
    // A strip covers the square only by being as long as it is: its longer
    // side stops at a few times the square's, the shorter one in proportion.
    const std::int64_t longest = std::int64_t(side) * previewStripRatio;
    if (shrunkWidth > longest) {
        shrunkHeight = std::max<std::int64_t>(1, shrunkHeight * longest / shrunkWidth);
        shrunkWidth = longest;
    } else if (shrunkHeight > longest) {
        shrunkWidth = std::max<std::int64_t>(1, shrunkWidth * longest / shrunkHeight);
        shrunkHeight = longest;
    }
    if (shrunkWidth * shrunkHeight > budget) {
        const double scale = std::sqrt(double(budget) / double(shrunkWidth * shrunkHeight));
        shrunkWidth = std::max<std::int64_t>(1, std::int64_t(double(shrunkWidth) * scale));
        shrunkHeight = std::clamp<std::int64_t>(std::int64_t(double(shrunkHeight) * scale), 1,
                                                std::max<std::int64_t>(1, budget / shrunkWidth));
    }
    return {int(shrunkWidth), int(shrunkHeight)};
}

std::int64_t ShrinkingSink::bytesFor(PixelSize size)
{
    return std::int64_t(size.width) * size.height * std::int64_t(sizeof(Sums));
}

ShrinkingSink::ShrinkingSink(int sourceWidth, int sourceHeight, PixelSize size)
    : sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      size_(size),
      sums_(std::size_t(size.width) * std::size_t(size.height))
{
}

void ShrinkingSink::addRow(int y, const Byte* pixels, int firstColumn, int step, int count)
{
    if (y < 0 || y >= sourceHeight_ || firstColumn < 0 || step <= 0) {
        return;
    }
    Sums* row = &sums_[std::size_t(std::int64_t(y) * size_.height / sourceHeight_) * std::size_t(size_.width)];
    // Column x falls in cell x * width / sourceWidth: the cell is followed
    // along the row rather than divided out, or held in a table as long as
    // the source row.
    const std::int64_t cells = size_.width;
    std::int64_t column = firstColumn;
    std::int64_t cell = column * cells / sourceWidth_;
    std::int64_t remainder = column * cells % sourceWidth_;
    const std::int64_t cellStep = std::int64_t(step) * cells / sourceWidth_;
    const std::int64_t remainderStep = std::int64_t(step) * cells % sourceWidth_;
    for (int i = 0; i < count && column < sourceWidth_; ++i) {
        const Byte* p = pixels + std::size_t(i) * 4;
        Sums& sum = row[cell];
        sum.red += std::uint64_t(p[0]) * p[3];
        sum.green += std::uint64_t(p[1]) * p[3];
        sum.blue += std::uint64_t(p[2]) * p[3];
        sum.alpha += p[3];
        ++sum.pixels;
        column += step;
        cell += cellStep;
        remainder += remainderStep;
        if (remainder >= sourceWidth_) {
            ++cell;
            remainder -= sourceWidth_;
        }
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
