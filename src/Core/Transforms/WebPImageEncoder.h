#pragma once

#include <expected>
#include <filesystem>
#include <stop_token>

#include "Core/Transforms/ClipboardDropTransformError.h"
#include "Platform/ImageCodec.h"

// WebP files written through libwebp, lossy or lossless, at a quality from 0
// to 1. The file is replaced only by a complete new one; a failed encode
// leaves whatever was there.
namespace WebPImageEncoder {

using Result = std::expected<void, ClipboardDropTransformError>;

// The quality on libwebp's scale: 0 for 0 and below, else 100 × min(quality, 1).
float libwebpQuality(double quality);

// Lossy (conversions, resizing, photographs being compressed).
Result write(const Platform::ImageCodec::Image& image, const std::filesystem::path& url, double quality,
             std::stop_token stopToken);
// Lossless (graphics being compressed): every pixel as it was.
Result writeLossless(const Platform::ImageCodec::Image& image, const std::filesystem::path& url, double quality,
                     std::stop_token stopToken);

}  // namespace WebPImageEncoder
