#include "Platform/Media.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "Platform/ImageCodec.h"
#include "Platform/Media/MediaInput.h"
#include "Platform/TypeRegistry.h"

extern "C" {
#include <libavutil/display.h>
}

namespace Platform::Media {

namespace {

bool fitsPixelBudget(std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 && width * height <= ImageCodec::defaultPixelBudget;
}

// One side of the turned size: its length rounded half away from zero;
// nothing below one pixel or beyond what an int holds.
std::optional<int> displayedLength(double length)
{
    const double rounded = std::round(std::abs(length));
    if (!std::isfinite(rounded) || rounded < 1 || rounded > INT_MAX) {
        return std::nullopt;
    }
    return int(rounded);
}

// The coded size turned as a size by the stream's display matrix
// (width' = a·w + c·h, height' = b·w + d·h, no translation).
std::optional<PixelSize> displayedSize(const AVStream& stream, int width, int height)
{
    std::size_t size = 0;
    const auto* matrix = reinterpret_cast<const std::int32_t*>(
        av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
    if (matrix == nullptr || size < 9 * sizeof(std::int32_t)) {
        return PixelSize{width, height};
    }
    const auto fixed = [&](int index) { return double(matrix[index]) / 65536.0; };
    const auto turnedWidth = displayedLength(fixed(0) * width + fixed(3) * height);
    const auto turnedHeight = displayedLength(fixed(1) * width + fixed(4) * height);
    if (!turnedWidth || !turnedHeight) {
        return std::nullopt;
    }
    return PixelSize{*turnedWidth, *turnedHeight};
}

}  // namespace

bool isMovieFile(const std::filesystem::path& file)
{
    const auto mime = TypeRegistry::mimeTypeForFileName(file.filename().string());
    return mime && std::string_view(*mime).starts_with("video/");
}

std::optional<PixelSize> videoPixelSize(const std::filesystem::path& file)
{
    if (!isMovieFile(file)) {
        return std::nullopt;
    }
    const auto input = MediaInput::open(file);
    if (!input) {
        return std::nullopt;
    }
    AVStream* stream = input->firstVideoStream();
    if (stream == nullptr) {
        return std::nullopt;
    }
    const AVCodecParameters* coded = stream->codecpar;
    if (coded->width == 0 || coded->height == 0) {
        // Streams without a container header for their size (MPEG program and
        // transport streams) tell it only to a decoder, which is held to the budget.
        if (!input->readStreamInfo(ImageCodec::defaultPixelBudget)) {
            return std::nullopt;
        }
    }
    if (!fitsPixelBudget(coded->width, coded->height)) {
        return std::nullopt;
    }
    return displayedSize(*stream, coded->width, coded->height);
}

}  // namespace Platform::Media
