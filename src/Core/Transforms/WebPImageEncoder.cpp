/*
 * Encodes an image to WebP through the platform codec and writes it as one atomic replacement.
 * write and writeLossless differ only in the lossless flag; both map the 0-to-1 quality with
 * libwebpQuality and then share writeEncoded's checks.
 */
#include "Core/Transforms/WebPImageEncoder.h"

#include <algorithm>

#include "Core/Support/FileErrors.h"
#include "Platform/AtomicFile.h"

namespace WebPImageEncoder {

namespace {

using Error = ClipboardDropTransformError;

// The checks run cheapest first: cancellation, an empty image, a side beyond WebP's limit, then
// the encode itself, so nothing that could not be written is ever encoded.
Result writeEncoded(const Platform::ImageCodec::Image& image, const std::filesystem::path& url,
                    Platform::ImageCodec::WebPEncoding encoding, const std::stop_token& stopToken)
{
    if (stopToken.stop_requested()) {
        return std::unexpected(Error::cancelled());
    }
    if (image.width <= 0 || image.height <= 0) {
        return std::unexpected(Error::imageWriteFailed());
    }
    if (std::max(image.width, image.height) > Platform::ImageCodec::webpMaximumSide) {
        return std::unexpected(Error::imageTooLargeForFormat("WebP", Platform::ImageCodec::webpMaximumSide));
    }
    const auto encoded = Platform::ImageCodec::encodeWebP(image, encoding, stopToken);
    // This is checked before the encode's result, so a stop during encoding reports cancelled even
    // when the stop made the encode fail.
    if (stopToken.stop_requested()) {
        return std::unexpected(Error::cancelled());
    }
    if (!encoded) {
        return std::unexpected(Error::imageWriteFailed());
    }
    // Whole or not at all, like every transform's result; being made again from
    // its source at will, it is not waited for on the disk.
    if (auto written = Platform::AtomicFile::write(url, *encoded, Platform::AtomicFile::Access::standard,
                                                   Platform::AtomicFile::Durability::replacedWhole);
        !written) {
        // The error carries the path and the platform's reason as a readable description.
        return std::unexpected(Error::platformFailure(FileErrors::description(url, written.error())));
    }
    return {};
}

}  // namespace

float libwebpQuality(double quality)
{
    // For example, 0.8 gives 80, 1.5 gives 100 and -0.2 gives 0.
    return quality <= 0 ? 0.0f : float(100 * std::min(quality, 1.0));
}

Result write(const Platform::ImageCodec::Image& image, const std::filesystem::path& url, double quality,
             std::stop_token stopToken)
{
    return writeEncoded(image, url, {.lossless = false, .quality = libwebpQuality(quality)}, stopToken);
}

Result writeLossless(const Platform::ImageCodec::Image& image, const std::filesystem::path& url, double quality,
                     std::stop_token stopToken)
{
    return writeEncoded(image, url, {.lossless = true, .quality = libwebpQuality(quality)}, stopToken);
}

}  // namespace WebPImageEncoder
