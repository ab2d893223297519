#include "Platform/ImageCodec/Libheif.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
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

namespace {

// The primary image decoded by libheif as interleaved RGBA, checked against
// the size its header claims (a picture of another size is damaged: the
// budget was checked, and inspect() answers, for the header's size).
struct DecodedHEIF {
    std::unique_ptr<heif_image, HeifRelease> picture;
    const Byte* plane = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
    bool premultiplied = false;
};

// What libheif holds at its peak while it decodes a picture, per pixel: the
// RGBA result (4 bytes), the decoded YCbCr planes it converts from and the
// video decoder's own picture. Measured on an 8000² HEIC: 442 MiB for the
// whole preview, 6.9 bytes a pixel.
constexpr std::int64_t heifWorkingBytesPerPixel = 7;

std::optional<DecodedHEIF> decodeHEIFPicture(const HeifPrimary& primary, std::int64_t budget, std::int64_t byteBudget)
{
    heif_image_handle* handle = primary.handle.get();
    const int claimedWidth = heif_image_handle_get_width(handle);
    const int claimedHeight = heif_image_handle_get_height(handle);
    if (!fitsBudget(claimedWidth, claimedHeight, budget) ||
        std::int64_t(claimedWidth) * claimedHeight * heifWorkingBytesPerPixel > byteBudget) {
        return std::nullopt;
    }
    heif_image* image = nullptr;
    if (heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok) {
        return std::nullopt;
    }
    DecodedHEIF decoded;
    decoded.picture.reset(image);
    decoded.width = heif_image_get_width(image, heif_channel_interleaved);
    decoded.height = heif_image_get_height(image, heif_channel_interleaved);
    decoded.plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &decoded.stride);
    decoded.premultiplied =
        heif_image_handle_has_alpha_channel(handle) && heif_image_handle_is_premultiplied_alpha(handle);
    if (decoded.plane == nullptr || decoded.width != claimedWidth || decoded.height != claimedHeight ||
        std::int64_t(decoded.stride) < std::int64_t(decoded.width) * 4) {
        return std::nullopt;
    }
    return decoded;
}

const Byte* rowOf(const DecodedHEIF& decoded, int y)
{
    return decoded.plane + std::size_t(y) * decoded.stride;
}

}  // namespace

std::optional<StoredImage> decodeHEIF(std::string_view bytes, std::int64_t budget)
{
    const auto primary = heifPrimary(bytes);
    const auto decoded =
        primary ? decodeHEIFPicture(*primary, budget, std::numeric_limits<std::int64_t>::max()) : std::nullopt;
    if (!decoded) {
        return std::nullopt;
    }
    const int width = decoded->width;
    Image image = transparentImage(width, decoded->height);
    for (int y = 0; y < decoded->height; ++y) {
        std::memcpy(&image.rgba[std::size_t(y) * width * 4], rowOf(*decoded, y), std::size_t(width) * 4);
    }
    if (decoded->premultiplied) {
        unpremultiply(image.rgba);
    }
    return image;
}

// libheif's picture shrunk a row at a time straight from its plane: no copy
// of the picture at its stored size is made beside libheif's own.
std::optional<StoredImage> decodeShrunkHEIF(std::string_view bytes, int side, std::int64_t budget)
{
    const auto primary = heifPrimary(bytes);
    const auto decoded =
        primary ? decodeHEIFPicture(*primary, defaultPixelBudget, previewWholeDecodeByteBudget) : std::nullopt;
    if (!decoded) {
        return std::nullopt;
    }
    const PixelSize size = previewSize(decoded->width, decoded->height, side, budget);
    if (ShrinkingSink::bytesFor(size) > previewByteBudget) {
        return std::nullopt;
    }
    ShrinkingSink sink(decoded->width, decoded->height, size);
    std::vector<Byte> row(decoded->premultiplied ? std::size_t(decoded->width) * 4 : 0);
    for (int y = 0; y < decoded->height; ++y) {
        const Byte* pixels = rowOf(*decoded, y);
        if (decoded->premultiplied) {
            std::memcpy(row.data(), pixels, row.size());
            unpremultiply(row);
            pixels = row.data();
        }
        sink.addRow(y, pixels, 0, 1, decoded->width);
    }
    return sink.image();
}

const FormatCodec heifCodec{Format::heif, isHEIF, inspectHEIF, decodeHEIF, decodeShrunkHEIF};

}  // namespace Platform::ImageCodec
