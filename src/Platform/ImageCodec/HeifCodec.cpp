#include "Platform/ImageCodec/Libheif.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace Platform::ImageCodec {

namespace {

// HEIC and HEIF (an ISO base media file whose brand libheif knows as one).
bool isHEIF(std::string_view bytes)
{
    return hasHeifMimeType(bytes, "image/heic") || hasHeifMimeType(bytes, "image/heif");
}

struct HeifPrimary {
    std::unique_ptr<heif_context, HeifRelease> context;
    std::unique_ptr<heif_image_handle, HeifRelease> handle;
};

// The data must outlive the result: libheif reads it in place.
std::optional<HeifPrimary> heifPrimary(std::string_view bytes)
{
    initialiseHEIF();
    HeifPrimary primary;
    primary.context.reset(heif_context_alloc());
    if (!primary.context ||
        heif_context_read_from_memory_without_copy(primary.context.get(), bytes.data(), bytes.size(), nullptr).code !=
            heif_error_Ok) {
        return std::nullopt;
    }
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(primary.context.get(), &handle).code != heif_error_Ok) {
        return std::nullopt;
    }
    primary.handle.reset(handle);
    return primary;
}

}  // namespace

void initialiseHEIF()
{
    static const bool initialised = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)initialised;
}

bool hasHeifMimeType(std::string_view bytes, std::string_view mimePrefix)
{
    if (bytes.size() < 12 || bytes.substr(4, 4) != "ftyp") {
        return false;
    }
    const int length = int(std::min<std::size_t>(bytes.size(), INT_MAX));
    return std::string_view(heif_get_file_mime_type(bytesOf(bytes), length)).starts_with(mimePrefix);
}

std::optional<StoredHeader> inspectHEIF(std::string_view bytes)
{
    const auto primary = heifPrimary(bytes);
    if (!primary) {
        return std::nullopt;
    }
    const int width = heif_image_handle_get_width(primary->handle.get());
    const int height = heif_image_handle_get_height(primary->handle.get());
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    return StoredHeader{width, height};
}

void unpremultiply(std::vector<Byte>& pixels)
{
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const unsigned alpha = pixels[i + 3];
        for (std::size_t c = 0; c < 3 && alpha != 0; ++c) {
            pixels[i + c] = Byte(std::min(255u, (pixels[i + c] * 255u + alpha / 2) / alpha));
        }
    }
}

std::optional<StoredImage> decodeHEIF(std::string_view bytes, std::int64_t budget)
{
    const auto primary = heifPrimary(bytes);
    if (!primary) {
        return std::nullopt;
    }
    heif_image_handle* handle = primary->handle.get();
    const int claimedWidth = heif_image_handle_get_width(handle);
    const int claimedHeight = heif_image_handle_get_height(handle);
    if (!fitsBudget(claimedWidth, claimedHeight, budget)) {
        return std::nullopt;
    }
    heif_image* decoded = nullptr;
    if (heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok) {
        return std::nullopt;
    }
    const std::unique_ptr<heif_image, HeifRelease> picture(decoded);
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    int stride = 0;
    const Byte* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    // A picture of another size than its header claims is damaged: the
    // budget was checked, and inspect() answers, for the header's size.
    if (plane == nullptr || width != claimedWidth || height != claimedHeight || stride < width * 4) {
        return std::nullopt;
    }
    Image image = transparentImage(width, height);
    for (int y = 0; y < height; ++y) {
        std::memcpy(&image.rgba[std::size_t(y) * width * 4], plane + std::size_t(y) * stride, std::size_t(width) * 4);
    }
    if (heif_image_handle_has_alpha_channel(handle) && heif_image_handle_is_premultiplied_alpha(handle)) {
        unpremultiply(image.rgba);
    }
    return image;
}

const FormatCodec heifCodec{Format::heif, isHEIF, inspectHEIF, decodeHEIF};

}  // namespace Platform::ImageCodec
