#include "Core/Transforms/StillImageTransforms.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>

#include "Core/Transforms/TransformFileSupport.h"
#include "Core/Transforms/ImageCompressionPlanner.h"
#include "Core/Transforms/ShelfFormatTable.h"
#include "Core/Transforms/WebPImageEncoder.h"
#include "Core/Support/FileErrors.h"
#include "Core/Support/Text.h"
#include "Platform/AppPaths.h"
#include "Platform/AtomicFile.h"

namespace StillImageTransforms {

namespace {

using Error = ClipboardDropTransformError;
using Format = Platform::ImageCodec::Format;
using Image = Platform::ImageCodec::Image;

bool isLossy(Format format)
{
    return format == Format::jpeg || format == Format::heif || format == Format::webp || format == Format::avif;
}

std::optional<std::string> readSource(const Path& sourceURL)
{
    auto bytes = Platform::AtomicFile::read(sourceURL, Platform::AtomicFile::Links::followed);
    return bytes ? std::optional(std::move(*bytes)) : std::nullopt;
}

// The whole source, upright and in sRGB.
std::optional<Image> decodeUpright(const Path& sourceURL)
{
    const auto bytes = readSource(sourceURL);
    return bytes ? Platform::ImageCodec::decodeInSRGB(*bytes) : std::nullopt;
}

// The source upright and in sRGB, shrunk by the ratio that brings its longer
// side to the resize's target, decoded straight at that size where the
// format allows.
std::optional<Image> decodeShrunk(const Path& sourceURL, double scale)
{
    const auto bytes = readSource(sourceURL);
    const auto header = bytes ? Platform::ImageCodec::inspect(*bytes) : std::nullopt;
    if (!header) {
        return std::nullopt;
    }
    const int longer = std::max(header->width, header->height);
    const double ratio = double(targetLongerSide(longer, scale)) / longer;
    const int width = std::max(1, int(std::lround(header->width * ratio)));
    const int height = std::max(1, int(std::lround(header->height * ratio)));
    auto scaled = Platform::ImageCodec::decodeScaledInSRGB(*bytes, width, height);
    return scaled ? std::optional(std::move(scaled->image)) : std::nullopt;
}

// Translucent pixels blended onto white: JPEG keeps no alpha, and without
// this the colour hidden under a transparent pixel would show.
Image flattenedOntoWhite(Image image)
{
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        const unsigned alpha = image.rgba[i + 3];
        for (std::size_t c = 0; c < 3; ++c) {
            image.rgba[i + c] = std::uint8_t((image.rgba[i + c] * alpha + 255 * (255 - alpha) + 127) / 255);
        }
        image.rgba[i + 3] = 255;
    }
    return image;
}

// The encoder of the format at a quality from 0 to 1 (none: lossless or the
// encoder's own choice).
std::optional<std::string> encoded(const Image& image, Format format, std::optional<double> quality)
{
    namespace Codec = Platform::ImageCodec;
    const int percent = int(std::lround(quality.value_or(0.82) * 100));
    switch (format) {
    case Format::jpeg:
        return Codec::encodeJPEG(flattenedOntoWhite(image), percent);
    case Format::png:
        return Codec::encodePNG(image);
    case Format::heif:
        return Codec::encodeHEIC(image, percent);
    case Format::tiff:
        return Codec::encodeTIFF(image);
    case Format::bmp:
        return Codec::encodeBMP(image);
    case Format::avif:
        return Codec::encodeAVIF(image, percent);
    default:
        return std::nullopt;
    }
}

// The row of a format that is resized, or written again, as a still image.
const ShelfFormat* stillImageFormat(const Path& url)
{
    const ShelfFormat* format = ShelfFormatTable::forFile(url);
    return format && format->resizeEngine == ShelfResizeEngine::stillImage && format->imageCodec ? format : nullptr;
}

// Writes the image in the format its output's extension names, replacing
// whatever lay there.
Result writeImage(const Image& image, const Path& outputURL, std::optional<double> quality, std::stop_token stopToken)
{
    const ShelfFormat* format = stillImageFormat(outputURL);
    if (!format) {
        return std::unexpected(Error::unsupportedOperation());
    }
    const Format codec = *format->imageCodec;
    if (auto removed = TransformFileSupport::removeExistingFile(outputURL); !removed) {
        return removed;
    }
    if (codec == Format::webp) {
        return WebPImageEncoder::write(image, outputURL, quality.value_or(0.86), std::move(stopToken));
    }
    if ((codec == Format::heif && !Platform::ImageCodec::canEncodeHEIC()) ||
        (codec == Format::avif && !Platform::ImageCodec::canEncodeAVIF())) {
        return std::unexpected(Error::unsupportedImageEncoder(std::string(format->typeIdentifier)));
    }
    const auto bytes = encoded(image, codec, quality);
    if (!bytes) {
        return std::unexpected(Error::imageWriteFailed());
    }
    const auto written = Platform::AtomicFile::write(outputURL, *bytes, Platform::AtomicFile::Access::standard);
    return written ? Result{}
                   : std::unexpected(Error::platformFailure(FileErrors::description(outputURL, written.error())));
}

}  // namespace

Result convertImage(const Path& sourceURL, ClipboardDropConversionTarget target, const Path& outputURL,
                    std::stop_token stopToken)
{
    if (stopToken.stop_requested()) {
        return std::unexpected(Error::cancelled());
    }
    using Target = ClipboardDropConversionTarget;
    if (target != Target::jpeg && target != Target::png && target != Target::webP) {
        return std::unexpected(Error::unsupportedOperation());
    }
    const auto image = decodeUpright(sourceURL);
    if (!image) {
        return std::unexpected(Error::imageDecodeFailed());
    }
    return writeImage(*image, outputURL, target == Target::jpeg ? 0.82 : 0.86, std::move(stopToken));
}

double effectiveScale(double scale) { return scale <= 0.1 ? 0.1 : std::min(scale, 0.95); }

int targetLongerSide(int longerSide, double scale)
{
    return std::max(1, int(std::lround(longerSide * effectiveScale(scale))));
}

Result resizeImageFile(const Path& sourceURL, double scale, const Path& outputURL, std::stop_token stopToken)
{
    if (stopToken.stop_requested()) {
        return std::unexpected(Error::cancelled());
    }
    const ShelfFormat* format = stillImageFormat(sourceURL);
    if (!format) {
        return std::unexpected(Error::unsupportedOperation());
    }
    const auto smaller = decodeShrunk(sourceURL, scale);
    if (!smaller) {
        return std::unexpected(Error::imageDecodeFailed());
    }
    return writeImage(*smaller, outputURL, isLossy(*format->imageCodec) ? std::optional(0.82) : std::nullopt,
                      std::move(stopToken));
}

bool isIndexedPNG(const Path& url)
{
    std::ifstream file(url, std::ios::binary);
    std::array<char, 26> header{};
    if (!file || !file.read(header.data(), header.size())) {
        return false;
    }
    static constexpr std::array<unsigned char, 8> signature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    for (std::size_t i = 0; i < signature.size(); ++i) {
        if (static_cast<unsigned char>(header[i]) != signature[i]) {
            return false;
        }
    }
    return header[25] == 3;
}

bool shouldPreservePNGPaletteCompression(const Path& sourceURL)
{
    const ShelfFormat* format = ShelfFormatTable::forFile(sourceURL);
    return format && format->imageCodec == Format::png &&
           format->compressEngine == ShelfCompressEngine::imagePlanner && isIndexedPNG(sourceURL);
}

Result optimizeResizedPNG(const Path& outputURL, std::stop_token stopToken)
{
    const Path temporaryURL = Platform::AppPaths::shared().temporaryDirectory() /
                              (std::string(resizedPNGPrefix) + Text::makeUUID() + ".png");
    Result result = ImageCompressionPlanner(ClipboardDropCompressionStrength::light)
                        .compress(outputURL, temporaryURL, std::move(stopToken));
    if (result) {
        result = TransformFileSupport::copyReplacingItem(temporaryURL, outputURL);
    }
    (void)TransformFileSupport::removeExistingFile(temporaryURL);
    return result;
}

}  // namespace StillImageTransforms
