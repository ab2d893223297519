/*
 * Reads and writes uncompressed BMP files. readBmpLayout parses the file header and the info
 * header into a BmpLayout: size, row order, stride, where the pixels start and one BitField per
 * channel. inspectBMP reduces that layout to a size, and decodeBMP uses it to turn each stored
 * pixel into RGBA. encodeBMP writes bottom-up rows, 24-bit with a 40-byte header for an opaque
 * image, or 32-bit with a 108-byte header whose masks mark the fourth byte as alpha.
 */
#include "Platform/ImageCodec/FormatCodec.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <string>

namespace Platform::ImageCodec {

namespace {

bool isBMP(std::string_view bytes)
{
    // Only the two-byte signature is checked here; readBmpLayout refuses a header that is too
    // short or of an unknown kind.
    return bytes.starts_with("BM");
}

// One channel's mask, held as where its run of set bits starts (shift) and how long it is (bits),
// so that extract can scale a channel of any width to 8 bits.
struct BitField {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    // A zero mask is accepted and means the channel is absent. Otherwise the set bits must be one
    // run: 0x03e0 gives shift 5 and bits 5, and 0x3e0 >> 5 = 0x1f = 2^5 - 1, so it passes, while
    // 0x0505 gives bits 4 and 0x505 != 15, so it fails. The 64-bit shift keeps a full 32-bit mask
    // from overflowing.
    static std::optional<BitField> of(std::uint32_t mask)
    {
        BitField field{mask, 0, 0};
        if (mask == 0) {
            return field;
        }
        field.shift = std::countr_zero(mask);
        field.bits = std::popcount(mask);
        if ((mask >> field.shift) != (std::uint64_t(1) << field.bits) - 1) {
            return std::nullopt;  // not one run of bits
        }
        return field;
    }

    // An absent channel reads as 255, so a missing alpha means opaque. A channel of 8 bits or more
    // keeps its top 8 bits; a narrower one is scaled with rounding, so a 5-bit 31 gives
    // (31*255+15)/31 = 255 and a 5-bit 16 gives 4095/31 = 132.
    Byte extract(std::uint32_t pixel) const
    {
        if (mask == 0) {
            return 255;
        }
        const std::uint64_t value = (pixel & mask) >> shift;
        if (bits >= 8) {
            return Byte(value >> (bits - 8));
        }
        const std::uint64_t maximum = (std::uint64_t(1) << bits) - 1;
        return Byte((value * 255 + maximum / 2) / maximum);
    }
};

// The stride is the bytes of one stored row including its padding, and pixelOffset counts from the
// start of the file; topDown comes from a negative stored height.
struct BmpLayout {
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bitsPerPixel = 0;
    BitField red, green, blue, alpha;
    std::uint64_t pixelOffset = 0;
    std::uint64_t stride = 0;
};

// The compression codes this reader handles; any other code is refused.
constexpr std::uint32_t bmpRGB = 0;
constexpr std::uint32_t bmpBitFields = 3;
constexpr std::uint32_t bmpAlphaBitFields = 6;

// Uncompressed 16-, 24- and 32-bit bitmaps, with or without bit fields.
std::optional<BmpLayout> readBmpLayout(std::string_view bytes)
{
    const Byte* p = bytesOf(bytes);
    const std::size_t size = bytes.size();
    // Twenty-six bytes cover the file header and every field of the 12-byte core header; the
    // 40-byte header is checked separately against 54 bytes.
    if (size < 26 || p[0] != 'B' || p[1] != 'M') {
        return std::nullopt;
    }
    BmpLayout layout;
    layout.pixelOffset = readLE32(p + 10);
    const std::uint32_t headerSize = readLE32(p + 14);
    std::int64_t height = 0;
    unsigned planes = 0;
    std::uint32_t compression = bmpRGB;
    if (headerSize == 12) {  // the old OS/2 core header
        layout.width = readLE16(p + 18);
        height = readLE16(p + 20);
        planes = readLE16(p + 22);
        layout.bitsPerPixel = readLE16(p + 24);
    } else if (headerSize >= 40 && size >= 54) {
        layout.width = std::int32_t(readLE32(p + 18));
        height = std::int32_t(readLE32(p + 22));
        planes = readLE16(p + 26);
        layout.bitsPerPixel = readLE16(p + 28);
        compression = readLE32(p + 30);
    } else {
        return std::nullopt;
    }
    // INT_MIN is refused because its negation does not fit the int height.
    if (planes != 1 || layout.width <= 0 || height == 0 || height == INT_MIN) {
        return std::nullopt;
    }
    layout.topDown = height < 0;
    layout.height = int(height < 0 ? -height : height);

    std::uint32_t masks[4] = {};
    // Without bit fields, the depth fixes the masks: 16-bit is 5-5-5 with the top bit unused,
    // while 24- and 32-bit use 8 bits per channel.
    if (compression == bmpRGB) {
        switch (layout.bitsPerPixel) {
        case 16:
            masks[0] = 0x7c00;
            masks[1] = 0x03e0;
            masks[2] = 0x001f;
            break;
        case 24:
            masks[0] = 0xff0000;
            masks[1] = 0x00ff00;
            masks[2] = 0x0000ff;
            break;
        // The fourth byte is nominally unused; writers that fill it mean alpha.
        case 32:
            masks[0] = 0xff0000;
            masks[1] = 0x00ff00;
            masks[2] = 0x0000ff;
            masks[3] = 0xff000000;
            break;
        default: return std::nullopt;
        }
    } else if (compression == bmpBitFields || compression == bmpAlphaBitFields) {
        if (layout.bitsPerPixel != 16 && layout.bitsPerPixel != 32) {
            return std::nullopt;
        }
        // After a 40-byte header the masks follow it; later headers hold them at the same place.
        const bool withAlpha = compression == bmpAlphaBitFields || headerSize >= 56;
        // The three or four masks must lie inside the data before they are read.
        if (size < 54 + (withAlpha ? 16u : 12u)) {
            return std::nullopt;
        }
        for (int i = 0; i < (withAlpha ? 4 : 3); ++i) {
            masks[i] = readLE32(p + 54 + 4 * i);
        }
    } else {
        return std::nullopt;
    }
    const auto red = BitField::of(masks[0]);
    const auto green = BitField::of(masks[1]);
    const auto blue = BitField::of(masks[2]);
    const auto alpha = BitField::of(masks[3]);
    // A colour mask of zero is refused even though BitField accepts it, so only alpha may be
    // absent.
    if (!red || !green || !blue || !alpha || masks[0] == 0 || masks[1] == 0 || masks[2] == 0) {
        return std::nullopt;
    }
    layout.red = *red;
    layout.green = *green;
    layout.blue = *blue;
    layout.alpha = *alpha;
    // Rows are padded to whole 32-bit words: width 3 at 24 bits gives (72+31)/32*4 = 12 bytes,
    // which is 9 of pixels and 3 of padding.
    layout.stride = (std::uint64_t(layout.width) * layout.bitsPerPixel + 31) / 32 * 4;
    return layout;
}

std::optional<StoredImage> decodeBMP(std::string_view bytes, std::int64_t budget)
{
    const auto layout = readBmpLayout(bytes);
    // The budget is checked before any pixel is allocated, and every stored row must lie inside
    // the data.
    if (!layout || !fitsBudget(layout->width, layout->height, budget) ||
        layout->pixelOffset + layout->stride * std::uint64_t(layout->height) > bytes.size()) {
        return std::nullopt;
    }
    const Byte* data = bytesOf(bytes);
    // This is 2, 3 or 4, since the layout allows only 16, 24 and 32 bits.
    const int bytesPerPixel = layout->bitsPerPixel / 8;
    Image image = transparentImage(layout->width, layout->height);
    bool anyAlpha = false;
    for (int y = 0; y < layout->height; ++y) {
        // In a bottom-up file, output row 0 is the last row stored.
        const int storedRow = layout->topDown ? y : layout->height - 1 - y;
        const Byte* row = data + layout->pixelOffset + layout->stride * std::uint64_t(storedRow);
        Byte* out = &image.rgba[std::size_t(y) * layout->width * 4];
        for (int x = 0; x < layout->width; ++x, out += 4) {
            const Byte* s = row + std::size_t(x) * bytesPerPixel;
            // A 24-bit pixel is assembled little-endian from its three bytes, so blue sits in the
            // low byte, matching the 0x0000ff mask.
            const std::uint32_t pixel = bytesPerPixel == 2   ? readLE16(s)
                                        : bytesPerPixel == 3 ? std::uint32_t(s[0] | s[1] << 8 | s[2] << 16)
                                                             : readLE32(s);
            out[0] = layout->red.extract(pixel);
            out[1] = layout->green.extract(pixel);
            out[2] = layout->blue.extract(pixel);
            out[3] = layout->alpha.extract(pixel);
            // This notes whether any pixel carries a nonzero alpha, which decides the fallback
            // below.
            anyAlpha = anyAlpha || (layout->alpha.mask != 0 && out[3] != 0);
        }
    }
    if (layout->alpha.mask != 0 && !anyAlpha) {
        // An alpha channel that is zero everywhere was never written: the image is opaque.
        for (std::size_t i = 3; i < image.rgba.size(); i += 4) {
            image.rgba[i] = 255;
        }
    }
    return image;
}

std::optional<StoredHeader> inspectBMP(std::string_view bytes)
{
    // This parses the same layout that decodeBMP does, but it does not check that the pixel rows
    // fit in the data.
    return readBmpLayout(bytes).transform([](const BmpLayout& layout) {
        return StoredHeader{layout.width, layout.height};
    });
}

// Writes the low `bytes` bytes of the value, least significant first.
void appendLE(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(char(value >> (8 * i) & 0xff));
    }
}

}  // namespace

// No decodeShrunk is given, so a preview decodes the whole image and then shrinks it.
const FormatCodec bmpCodec{Format::bmp, isBMP, inspectBMP, decodeBMP};

// Bottom-up rows; a translucent image gets a version 4 header whose masks
// name the fourth byte alpha, which every reader of bit fields understands.
std::optional<std::string> encodeBMP(const Image& image)
{
    // The pixel buffer must hold exactly width × height RGBA pixels.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != std::size_t(image.width) * std::size_t(image.height) * 4) {
        return std::nullopt;
    }
    const bool withAlpha = !isOpaque(image);
    const std::uint32_t headerSize = withAlpha ? 108 : 40;
    const int bytesPerPixel = withAlpha ? 4 : 3;
    // Each row is padded to four bytes: an opaque width of 5 has 15 bytes of pixels, so (15+3)/4*4
    // = 16.
    const std::uint64_t stride = (std::uint64_t(image.width) * bytesPerPixel + 3) / 4 * 4;
    const std::uint64_t pixelOffset = 14 + headerSize;
    const std::uint64_t fileSize = pixelOffset + stride * std::uint64_t(image.height);
    // The file size field is 32 bits wide.
    if (fileSize > UINT32_MAX || image.width > INT32_MAX || image.height > INT32_MAX) {
        return std::nullopt;
    }
    std::string out = "BM";
    out.reserve(std::size_t(fileSize));
    appendLE(out, std::uint32_t(fileSize), 4);
    appendLE(out, 0, 4);  // reserved
    appendLE(out, std::uint32_t(pixelOffset), 4);
    appendLE(out, headerSize, 4);
    appendLE(out, std::uint32_t(image.width), 4);
    appendLE(out, std::uint32_t(image.height), 4);
    appendLE(out, 1, 2);  // planes
    appendLE(out, std::uint32_t(bytesPerPixel * 8), 2);
    // A translucent image uses bit fields, with the masks written after the 40 bytes of basic
    // fields.
    appendLE(out, withAlpha ? bmpBitFields : bmpRGB, 4);
    appendLE(out, std::uint32_t(stride * std::uint64_t(image.height)), 4);
    appendLE(out, 2835, 4);  // 72 dots per inch, horizontally
    appendLE(out, 2835, 4);  // and vertically
    appendLE(out, 0, 4);     // no palette
    appendLE(out, 0, 4);
    if (withAlpha) {
        // The masks name red, green, blue and alpha in the order of the BGRA bytes written below.
        for (const std::uint32_t mask : {0x00ff0000u, 0x0000ff00u, 0x000000ffu, 0xff000000u}) {
            appendLE(out, mask, 4);
        }
        appendLE(out, 0x73524742, 4);  // the colour space: "sRGB"
        // This completes the 108-byte header: 40 + 16 of masks + 4 of colour space + 48 zeros.
        out.append(36 + 12, '\0');     // no end points, no gamma
    }
    // A positive height in the header means the rows are stored bottom-up.
    for (int y = image.height - 1; y >= 0; --y) {
        const Byte* pixel = &image.rgba[std::size_t(y) * image.width * 4];
        for (int x = 0; x < image.width; ++x, pixel += 4) {
            // Pixels are stored as blue, green, red.
            out.push_back(char(pixel[2]));
            out.push_back(char(pixel[1]));
            out.push_back(char(pixel[0]));
            if (withAlpha) {
                out.push_back(char(pixel[3]));
            }
        }
        // The row is padded with zeros up to the stride.
        out.append(std::size_t(stride - std::uint64_t(image.width) * bytesPerPixel), '\0');
    }
    return out;
}

}  // namespace Platform::ImageCodec
