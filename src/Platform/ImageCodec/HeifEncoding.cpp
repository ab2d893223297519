/*
 * Encodes an RGBA Image into a HEIF container with a chosen libheif compression format, and reads
 * the raw ICC profile of a HEIF file's primary image. Encoding runs in a fixed order: initialise
 * libheif, allocate a context, pick the encoder for the format, convert the pixels into a libheif
 * image, set the quality, encode, then write the context into a string through a callback. Each
 * libheif object is held by a unique_ptr with HeifRelease, so every early failure returns nothing
 * while the objects made so far are released. The HEIC functions are the HEVC case of the general
 * ones.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "Platform/ImageCodec/Libheif.h"

// Writing through libheif: HEIC (HEVC through x265) and AVIF (AV1) share the
// container and everything but the encoder. Also the colour profile a HEIF
// file carries.

namespace Platform::ImageCodec {

namespace {

// libheif's writer callback: userdata is the std::string handed to heif_context_write, so each
// chunk is appended in order; it reports success for every chunk.
heif_error appendTo(heif_context*, const void* data, std::size_t size, void* userdata)
{
    static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

// The pixels as a libheif image: RGB, or RGBA when any pixel is translucent.
std::unique_ptr<heif_image, HeifRelease> heifImageOf(const Image& image)
{
    // An opaque image drops its alpha channel, so the encoder gets 3 bytes a pixel and no alpha is
    // stored.
    const bool withAlpha = !isOpaque(image);
    heif_image* made = nullptr;
    if (heif_image_create(image.width, image.height, heif_colorspace_RGB,
                          withAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &made)
            .code != heif_error_Ok) {
        return nullptr;
    }
    // Owning the image from here releases it on each early return below.
    std::unique_ptr<heif_image, HeifRelease> picture(made);
    if (heif_image_add_plane(made, heif_channel_interleaved, image.width, image.height, 8).code != heif_error_Ok) {
        return nullptr;
    }
    int stride = 0;
    Byte* plane = heif_image_get_plane(made, heif_channel_interleaved, &stride);
    const int channels = withAlpha ? 4 : 3;
    // The stride must fit a row of width × channels bytes, e.g. 300 for a 100-wide opaque image,
    // or the row copy would overrun.
    if (plane == nullptr || stride < image.width * channels) {
        return nullptr;
    }
    for (int y = 0; y < image.height; ++y) {
        const Byte* source = &image.rgba[std::size_t(y) * image.width * 4];
        Byte* row = plane + std::size_t(y) * stride;
        for (int x = 0; x < image.width; ++x) {
            // Takes the first 3 or 4 bytes of each RGBA source pixel, so RGB output drops alpha
            // pixel by pixel.
            std::memcpy(row + std::size_t(x) * channels, source + std::size_t(x) * 4, std::size_t(channels));
        }
    }
    return picture;
}

}  // namespace

std::optional<std::string> encodeWithHeif(const Image& image, heif_compression_format format, int quality)
{
    // The buffer must hold exactly width × height × 4 bytes, e.g. 24 for a 2×3 image.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != std::size_t(image.width) * std::size_t(image.height) * 4) {
        return std::nullopt;
    }
    initialiseHEIF();
    const std::unique_ptr<heif_context, HeifRelease> context(heif_context_alloc());
    heif_encoder* encoder = nullptr;
    if (!context || heif_context_get_encoder_for_format(context.get(), format, &encoder).code != heif_error_Ok) {
        return std::nullopt;
    }
    const std::unique_ptr<heif_encoder, HeifRelease> encoderRelease(encoder);
    const auto picture = heifImageOf(image);
    // Quality is clamped first, e.g. 150 becomes 100; conversion, quality and encoding stop at the
    // first failure.
    if (!picture || heif_encoder_set_lossy_quality(encoder, std::clamp(quality, 0, 100)).code != heif_error_Ok ||
        heif_context_encode_image(context.get(), picture.get(), encoder, nullptr, nullptr).code != heif_error_Ok) {
        return std::nullopt;
    }
    std::string out;
    heif_writer writer{1, appendTo};
    if (heif_context_write(context.get(), &writer, &out).code != heif_error_Ok) {
        return std::nullopt;
    }
    return out;
}

bool canEncodeWithHeif(heif_compression_format format)
{
    initialiseHEIF();
    return heif_have_encoder_for_format(format) != 0;
}

bool canEncodeHEIC()
{
    return canEncodeWithHeif(heif_compression_HEVC);
}

std::optional<std::string> encodeHEIC(const Image& image, int quality)
{
    return encodeWithHeif(image, heif_compression_HEVC, quality);
}

std::optional<std::string> heifColorProfile(std::string_view bytes)
{
    initialiseHEIF();
    const std::unique_ptr<heif_context, HeifRelease> context(heif_context_alloc());
    if (!context ||
        heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr).code !=
            heif_error_Ok) {
        return std::nullopt;
    }
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok) {
        return std::nullopt;
    }
    const std::unique_ptr<heif_image_handle, HeifRelease> handleRelease(handle);
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    // Only the two ICC profile types are returned; any other colour information gives nothing.
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) {
        return std::nullopt;
    }
    // Sized by libheif's reported length; a length of zero gives nothing.
    std::string profile(heif_image_handle_get_raw_color_profile_size(handle), '\0');
    if (profile.empty() || heif_image_handle_get_raw_color_profile(handle, profile.data()).code != heif_error_Ok) {
        return std::nullopt;
    }
    return profile;
}

}  // namespace Platform::ImageCodec
