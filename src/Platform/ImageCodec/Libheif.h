#pragma once

// Platform-internal: what the two formats read through libheif (HEIF/HEIC and
// AVIF) share. Nothing outside the image codec includes this header.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <libheif/heif.h>

#include "Platform/ImageCodec/FormatCodec.h"

namespace Platform::ImageCodec {

// libheif's one-time start; safe to call from any thread, as often as wanted.
void initialiseHEIF();

struct HeifRelease {
    void operator()(heif_context* context) const { heif_context_free(context); }
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
    void operator()(heif_image* image) const { heif_image_release(image); }
    void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
    void operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
};

// Whether the data is an ISO base media file whose brand libheif reads as a
// MIME type beginning with `mimePrefix` ("image/heic", "image/avif").
bool hasHeifMimeType(std::string_view bytes, std::string_view mimePrefix);

// The primary image's size as displayed (libheif applies the file's rotation
// and mirroring), and its pixels turned the same way.
std::optional<StoredHeader> inspectHEIF(std::string_view bytes);
std::optional<StoredImage> decodeHEIF(std::string_view bytes, std::int64_t budget);

// Whether this machine's libheif has an encoder for the format.
bool canEncodeWithHeif(heif_compression_format format);

// The image as the primary image of a new HEIF file, encoded by libheif's
// encoder for the format at a quality from 0 to 100: RGB, or RGBA when any
// pixel is translucent. Nothing when there is no such encoder.
std::optional<std::string> encodeWithHeif(const Image& image, heif_compression_format format, int quality);

}  // namespace Platform::ImageCodec
