#include "Core/Transforms/StillImageTransforms.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>

#include "Core/Support/FileErrors.h"
#include "Core/Support/Text.h"
#include "Core/Transforms/EncoderDeadline.h"
#include "Core/Transforms/ExternalImageEncoderRunner.h"
#include "Core/Transforms/ImageCompressionPlanner.h"
#include "Core/Transforms/ShelfFormatTable.h"
#include "Core/Transforms/TransformFileSupport.h"
#include "Core/Transforms/WebPImageEncoder.h"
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

// The source's bytes, refused when it is an animation: only its first frame
// would reach the output.
std::expected<std::string, Error> readStillSource(const Path& sourceURL)
{
    auto bytes = TransformFileSupport::readImageSource(sourceURL);
    if (bytes && Platform::ImageCodec::isAnimated(*bytes)) {
        return std::unexpected(Error::animationUnsupported());
    }
    return bytes;
}

// A picture a side of which is longer than a WebP can hold: known from the
// header, before anything is decoded.
std::optional<Error> webpSideError(int width, int height)
{
    if (std::max(width, height) > Platform::ImageCodec::webpMaximumSide) {
        return Error::imageTooLargeForFormat("WebP", Platform::ImageCodec::webpMaximumSide);
    }
    return std::nullopt;
}

// The whole source, upright and in sRGB; for a WebP target, refused at once
// when the header's size is more than a WebP can hold.
std::expected<Image, Error> decodeUpright(const Path& sourceURL, bool forWebP)
{
    const auto bytes = readStillSource(sourceURL);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    if (const auto header = Platform::ImageCodec::inspect(*bytes); header && forWebP) {
        if (const auto error = webpSideError(header->width, header->height)) {
            return std::unexpected(*error);
        }
    }
    auto image = Platform::ImageCodec::decodeInSRGB(*bytes);
    return image ? std::expected<Image, Error>(std::move(*image)) : std::unexpected(Error::imageDecodeFailed());
}

// What a resize holds at most: the source decoded whole, the resize's own
// rows and sums, and the result.
constexpr std::int64_t resizeByteBudget = std::int64_t(1) << 30;

// What resizing a width × height source to targetWidth × targetHeight holds
// at its peak, reckoned from the header: the decoded source (a JPEG decoded
// at a smaller scale holds less) and the resize's own.
std::int64_t resizeBytes(int width, int height, int targetWidth, int targetHeight)
{
    return std::int64_t(width) * height * 4 +
           Platform::ImageCodec::resizeWorkingBytes(width, height, targetWidth, targetHeight);
}

// The source upright and in sRGB, shrunk by the ratio that brings its longer
// side to the resize's target, decoded straight at that size where the
// format allows.
std::expected<Image, Error> decodeShrunk(const Path& sourceURL, double scale)
{
    const auto bytes = readStillSource(sourceURL);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    const auto header = Platform::ImageCodec::inspect(*bytes);
    if (!header) {
        return std::unexpected(Error::imageDecodeFailed());
    }
    const int longer = std::max(header->width, header->height);
    const double ratio = double(targetLongerSide(longer, scale)) / longer;
    const int width = std::max(1, int(std::lround(header->width * ratio)));
    const int height = std::max(1, int(std::lround(header->height * ratio)));
    if (resizeBytes(header->width, header->height, width, height) > resizeByteBudget) {
        return std::unexpected(Error::resizeTooLarge());
    }
    auto scaled = Platform::ImageCodec::decodeScaledInSRGB(*bytes, width, height);
    return scaled ? std::expected<Image, Error>(std::move(scaled->image)) : std::unexpected(Error::imageDecodeFailed());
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
std::optional<std::string> encoded(const Image& image, Format format, std::optional<double> quality,
                                   const std::stop_token& stopToken)
{
    namespace Codec = Platform::ImageCodec;
    const int percent = int(std::lround(quality.value_or(0.82) * 100));
    switch (format) {
    case Format::jpeg: return Codec::encodeJPEG(flattenedOntoWhite(image), percent, stopToken);
    case Format::png: return Codec::encodePNG(image, Codec::PNGCompression::smallest, stopToken);
    case Format::heif: return Codec::encodeHEIC(image, percent);
    case Format::tiff: return Codec::encodeTIFF(image);
    case Format::bmp: return Codec::encodeBMP(image);
    case Format::avif: return Codec::encodeAVIF(image, percent);
    default: return std::nullopt;
    }
}

// The row of a format that is resized, or written again, as a still image.
const ShelfFormat* stillImageFormat(const ShelfFile& file)
{
    const ShelfFormat* format = file.format;
    return format && format->resizeEngine == ShelfResizeEngine::stillImage && format->imageCodec ? format : nullptr;
}

// Writes the image in the format its output's extension names, replacing
// whatever lay there. The encoders stop at the caller's stop request
// (cancelled) or at the external encoders' deadline (the write failed).
Result writeImage(const Image& image, const ShelfFile& output, std::optional<double> quality, std::stop_token stopToken)
{
    const Path& outputURL = output.path;
    const ShelfFormat* format = stillImageFormat(output);
    if (!format) {
        return std::unexpected(Error::unsupportedOperation());
    }
    const Format codec = *format->imageCodec;
    if (auto removed = TransformFileSupport::removeExistingFile(outputURL); !removed) {
        return removed;
    }
    const EncoderDeadline deadline(stopToken, ExternalImageEncoderLimits{}.deadline);
    const auto failedAtDeadline = [&](Result result) {
        return !result && result.error().isCancelled() && !stopToken.stop_requested()
                   ? Result(std::unexpected(Error::imageWriteFailed()))
                   : result;
    };
    if (codec == Format::webp) {
        return failedAtDeadline(WebPImageEncoder::write(image, outputURL, quality.value_or(0.86), deadline.token()));
    }
    if ((codec == Format::heif && !Platform::ImageCodec::canEncodeHEIC()) ||
        (codec == Format::avif && !Platform::ImageCodec::canEncodeAVIF())) {
        return std::unexpected(Error::unsupportedImageEncoder(std::string(format->typeIdentifier)));
    }
    const auto bytes = encoded(image, codec, quality, deadline.token());
    if (stopToken.stop_requested()) {
        return std::unexpected(Error::cancelled());
    }
    if (!bytes) {
        return std::unexpected(Error::imageWriteFailed());
    }
    const auto written = Platform::AtomicFile::write(outputURL, *bytes, Platform::AtomicFile::Access::standard);
    return written ? Result{}
                   : std::unexpected(Error::platformFailure(FileErrors::description(outputURL, written.error())));
}

}  // namespace

Result convertImage(const ShelfFile& source, ClipboardDropConversionTarget target, const ShelfFile& output,
                    std::stop_token stopToken)
{
    const Path& sourceURL = source.path;
    if (stopToken.stop_requested()) {
        return std::unexpected(Error::cancelled());
    }
    using Target = ClipboardDropConversionTarget;
    if (target != Target::jpeg && target != Target::png && target != Target::webP) {
        return std::unexpected(Error::unsupportedOperation());
    }
    const auto image = decodeUpright(sourceURL, target == Target::webP);
    if (!image) {
        return std::unexpected(image.error());
    }
    return writeImage(*image, output, target == Target::jpeg ? 0.82 : 0.86, std::move(stopToken));
}

double effectiveScale(double scale)
{
    return scale <= 0.1 ? 0.1 : std::min(scale, 0.95);
}

int targetLongerSide(int longerSide, double scale)
{
    return std::max(1, int(std::lround(longerSide * effectiveScale(scale))));
}

Result resizeImageFile(const ShelfFile& source, double scale, const ShelfFile& output, std::stop_token stopToken)
{
    if (stopToken.stop_requested()) {
        return std::unexpected(Error::cancelled());
    }
    const Path& sourceURL = source.path;
    const ShelfFormat* format = stillImageFormat(source);
    if (!format) {
        return std::unexpected(Error::unsupportedOperation());
    }
    const auto smaller = decodeShrunk(sourceURL, scale);
    if (!smaller) {
        return std::unexpected(smaller.error());
    }
    return writeImage(*smaller, output, isLossy(*format->imageCodec) ? std::optional(0.82) : std::nullopt,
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

bool shouldPreservePNGPaletteCompression(const ShelfFile& source)
{
    const ShelfFormat* format = source.format;
    return format && format->imageCodec == Format::png && format->compressEngine == ShelfCompressEngine::imagePlanner &&
           isIndexedPNG(source.path);
}

Result optimizeResizedPNG(const ShelfFile& output, std::stop_token stopToken)
{
    const Path& outputURL = output.path;
    const Path temporaryURL =
        Platform::AppPaths::shared().temporaryDirectory() / (std::string(resizedPNGPrefix) + Text::makeUUID() + ".png");
    Result result = ImageCompressionPlanner(ClipboardDropCompressionStrength::light)
                        .compress(output, temporaryURL, std::move(stopToken));
    if (result) {
        result = TransformFileSupport::copyReplacingItem(temporaryURL, outputURL);
    }
    (void)TransformFileSupport::removeExistingFile(temporaryURL);
    return result;
}

}  // namespace StillImageTransforms
