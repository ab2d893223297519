#pragma once

// Platform-internal: what the format files of Platform/ImageCodec/ share with
// each other and with the dispatch in Platform/ImageCodec/ImageCodec.cpp. Nothing outside
// the image codec includes this header; callers use Platform/ImageCodec.h.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Geometry.h"
#include "Platform/ImageCodec.h"

namespace Platform::ImageCodec {

using Byte = std::uint8_t;

inline const Byte* bytesOf(std::string_view bytes)
{
    return reinterpret_cast<const Byte*>(bytes.data());
}

inline std::uint16_t readBE16(const Byte* p)
{
    return std::uint16_t(p[0] << 8 | p[1]);
}
inline std::uint32_t readBE32(const Byte* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline std::uint16_t readLE16(const Byte* p)
{
    return std::uint16_t(p[1] << 8 | p[0]);
}
inline std::uint32_t readLE32(const Byte* p)
{
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// Bytes in memory handed out in order, for the libraries that pull their
// input through a read callback.
struct MemorySource {
    const Byte* data;
    std::size_t size;
    std::size_t position = 0;
};

// The pixel budget: a positive size whose pixel count stays within `budget`.
// Every format checks it before it allocates pixels.
bool fitsBudget(std::int64_t width, std::int64_t height, std::int64_t budget);

// A width × height image, transparent black. Throws std::bad_alloc for a
// size this process cannot address; the dispatch turns that into no image.
Image transparentImage(int width, int height);

// The orientation (1–8) an Exif block gives, from an APP1-style payload that
// begins with "Exif\0\0"; 0 when the payload is no Exif block. Exif without an
// orientation tag (or with a bad value) means upright (1).
int exifOrientation(const Byte* payload, std::size_t size);

// Straight alpha, in place, for RGBA pixels whose colour is premultiplied.
void unpremultiply(std::vector<Byte>& pixels);

// Whether every pixel is fully opaque: the writers then leave alpha out.
bool isOpaque(const Image& image);

// Whether an Exif orientation turns the picture a quarter, so that width and
// height trade places.
bool swapsSides(int orientation);

// A header as the file stores it; the dispatch turns the size upright.
struct StoredHeader {
    int width = 0;
    int height = 0;
    // The Exif orientation (1–8) that turns the stored pixels upright.
    int orientation = 1;
};

// Pixels as the file stores them; the dispatch turns them upright. An Image
// converts to one that is already upright, as most formats store it.
struct StoredImage {
    StoredImage(Image image, int orientation = 1) : image(std::move(image)), orientation(orientation) {}

    Image image;
    int orientation;
};

// One image format: how its data begins, what its header says and its pixels.
// Each format's file defines one of these; the dispatch holds the list.
struct FormatCodec {
    Format format;
    // Whether the data begins as this format's does: its signature only,
    // asked in the order of the dispatch's list.
    bool (*matches)(std::string_view bytes);
    // The stored size, from the headers alone; nothing for a damaged header.
    std::optional<StoredHeader> (*inspect)(std::string_view bytes);
    // The stored pixels; nothing for damaged data or an image (or a part of
    // one) above the pixel budget. May throw std::bad_alloc.
    std::optional<StoredImage> (*decode)(std::string_view bytes, std::int64_t pixelBudget);
    // A preview decoded at its size (see decodePreview), by a format that
    // shrinks while it decodes: the stored pixels at previewSize() of the
    // stored size, within the preview's byte budgets. None where the format
    // is decoded whole, then shrunk. May throw std::bad_alloc.
    std::optional<StoredImage> (*decodeShrunk)(std::string_view bytes, int side, std::int64_t budget) = nullptr;
    // What decode() holds at its peak per pixel of the stored size, in
    // bytes: the picture and the library's own buffers. A preview decoded
    // whole stays within previewWholeDecodeByteBudget by it.
    int wholeDecodeBytesPerPixel = 4;
};

// The size a preview shrinks a width × height image to: the aspect ratio
// kept, never enlarged, just covering a side × side square, with neither
// side above previewStripRatio × side (a strip longer than that no longer
// covers the square), and within the pixel budget (a degenerate strip may
// lose its ratio to stay within either).
PixelSize previewSize(int width, int height, int side, std::int64_t budget);

// An image that arrives a row at a time, shrunk as it comes: each pixel of
// the preview is the mean of the source pixels that fall in it, colour
// weighted by alpha as in resized(). Only the preview's sums are held, never
// the source, nothing per source pixel or column. Making one may throw
// std::bad_alloc; adding never allocates.
class ShrinkingSink {
public:
    ShrinkingSink(int sourceWidth, int sourceHeight, PixelSize size);

    // What one of `size` holds, in bytes.
    static std::int64_t bytesFor(PixelSize size);

    // `count` RGBA pixels of source row `y`, at the columns firstColumn,
    // firstColumn + step, … (an interlaced pass holds every step-th pixel).
    void addRow(int y, const Byte* pixels, int firstColumn, int step, int count);
    Image image() const;

private:
    struct Sums {
        std::uint64_t red = 0;
        std::uint64_t green = 0;
        std::uint64_t blue = 0;
        std::uint64_t alpha = 0;
        std::uint32_t pixels = 0;
    };

    int sourceWidth_;
    int sourceHeight_;
    PixelSize size_;
    std::vector<Sums> sums_;
};

// The formats that shrink while they decode (see decodePreview): the stored
// pixels at previewSize() of the stored size, holding no row or preview
// above the budget, nor more than previewByteBudget bytes for the rows (the
// decoder's own included) and the preview together. May throw std::bad_alloc.
std::optional<StoredImage> decodeShrunkJPEG(std::string_view bytes, int side, std::int64_t budget);
std::optional<StoredImage> decodeShrunkPNG(std::string_view bytes, int side, std::int64_t budget);

std::optional<StoredImage> decodeShrunkHEIF(std::string_view bytes, int side, std::int64_t budget);

// A JPEG's stored pixels at the smallest of libjpeg's scalings that still
// covers width × height (of the stored, not the upright, image), within the
// budget at its stored size. May throw std::bad_alloc.
std::optional<StoredImage> decodeScaledJPEG(std::string_view bytes, int width, int height, std::int64_t budget);

// The ICC profile a file embeds (PNG's iCCP, JPEG's APP2 segments, WebP's
// ICCP chunk, HEIF's colour profile); nothing when it embeds none.
std::optional<std::string> pngColorProfile(std::string_view bytes);
std::optional<std::string> jpegColorProfile(std::string_view bytes);
std::optional<std::string> webpColorProfile(std::string_view bytes);
std::optional<std::string> heifColorProfile(std::string_view bytes);

// Carries RGBA rows from a file's embedded ICC profile into sRGB, as
// decodeInSRGB() does, a row at a time (so a decoder may hand each row on as
// soon as it is converted). Empty, with nothing to do, for no profile, an
// RGB profile that calls itself sRGB, one that is not RGB, or one lcms2
// refuses.
class SRGBConversion {
public:
    explicit SRGBConversion(const std::optional<std::string>& iccProfile);
    explicit operator bool() const { return transform_ != nullptr; }
    void convertRow(Byte* row, int width) const;

private:
    std::shared_ptr<void> transform_;
};

extern const FormatCodec avifCodec;
extern const FormatCodec bmpCodec;
extern const FormatCodec gifCodec;
extern const FormatCodec heifCodec;
extern const FormatCodec jpegCodec;
extern const FormatCodec pngCodec;
extern const FormatCodec tiffCodec;
extern const FormatCodec webpCodec;

}  // namespace Platform::ImageCodec
