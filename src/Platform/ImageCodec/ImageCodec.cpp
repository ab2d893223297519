#include "Platform/ImageCodec.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "Platform/ImageCodec/FormatCodec.h"

// The dispatch: which format the bytes are, the pixel budget and the
// orientation every format shares. Each format is a file of its own in
// Platform/ImageCodec/ defining its FormatCodec; a new one is declared in
// FormatCodec.h and listed once in `codecs`.

namespace Platform::ImageCodec {

namespace {

// Every format read, in the order their signatures are tried.
constexpr const FormatCodec* codecs[] = {
    &pngCodec, &jpegCodec, &gifCodec, &webpCodec, &bmpCodec, &heifCodec, &avifCodec, &tiffCodec,
};

const FormatCodec* codecFor(std::string_view bytes)
{
    for (const FormatCodec* codec : codecs) {
        if (codec->matches(bytes)) {
            return codec;
        }
    }
    return nullptr;
}

// The stored pixels turned upright for an Exif orientation.
Image upright(Image stored, int orientation)
{
    if (orientation <= 1 || orientation > 8) {
        return stored;
    }
    const int w = stored.width;
    const int h = stored.height;
    Image out{swapsSides(orientation) ? h : w, swapsSides(orientation) ? w : h, {}};
    out.rgba.resize(stored.rgba.size());
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = x;
            int sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;  // mirrored left to right
            case 3:
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;                      // turned half round
            case 4: sy = h - 1 - y; break;  // mirrored top to bottom
            case 5:
                sx = y;
                sy = x;
                break;  // transposed
            case 6:
                sx = y;
                sy = h - 1 - x;
                break;  // needs a quarter turn clockwise
            case 7:
                sx = w - 1 - y;
                sy = h - 1 - x;
                break;  // transversed
            case 8:
                sx = w - 1 - y;
                sy = x;
                break;  // needs a quarter turn anticlockwise
            default: break;
            }
            std::memcpy(&out.rgba[(std::size_t(y) * out.width + x) * 4], &stored.rgba[(std::size_t(sy) * w + sx) * 4],
                        4);
        }
    }
    return out;
}

// Whether decoding the image whole, then turning it upright, stays within
// a preview's whole-decode byte budget.
bool fitsWholeDecodeBytes(const FormatCodec& codec, const StoredHeader& header)
{
    const std::int64_t pixels = std::int64_t(header.width) * header.height;
    const std::int64_t turned = header.orientation > 1 ? 4 : 0;  // upright() writes a second picture
    return header.width > 0 && header.height > 0 && pixels <= defaultPixelBudget &&
           pixels * (codec.wholeDecodeBytesPerPixel + turned) <= previewWholeDecodeByteBudget;
}

}  // namespace

bool fitsBudget(std::int64_t width, std::int64_t height, std::int64_t budget)
{
    return width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX && width * height <= budget;
}

Image transparentImage(int width, int height)
{
    if (std::uint64_t(width) * std::uint64_t(height) > SIZE_MAX / 4) {
        throw std::bad_alloc();
    }
    return Image{width, height, std::vector<Byte>(std::size_t(width) * std::size_t(height) * 4, 0)};
}

int exifOrientation(const Byte* payload, std::size_t size)
{
    if (size < 14 || std::memcmp(payload, "Exif\0\0", 6) != 0) {
        return 0;
    }
    const Byte* tiff = payload + 6;
    const std::size_t length = size - 6;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) {
        return 1;
    }
    const auto u16 = [&](std::size_t at) { return little ? readLE16(tiff + at) : readBE16(tiff + at); };
    const auto u32 = [&](std::size_t at) { return little ? readLE32(tiff + at) : readBE32(tiff + at); };
    if (u16(2) != 42) {
        return 1;
    }
    const std::uint64_t directory = u32(4);
    if (directory + 2 > length) {
        return 1;
    }
    const unsigned count = u16(directory);
    for (unsigned i = 0; i < count; ++i) {
        const std::uint64_t entry = directory + 2 + 12 * std::uint64_t(i);
        if (entry + 12 > length) {
            break;
        }
        if (u16(entry) != 0x0112) {
            continue;
        }
        const unsigned type = u16(entry + 2);
        const std::uint32_t value = type == 3 ? u16(entry + 8) : type == 4 ? u32(entry + 8) : 0;
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

bool swapsSides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

bool isAnimated(std::string_view bytes)
{
    const Byte* data = bytesOf(bytes);
    if (webpCodec.matches(bytes)) {
        // An extended header (VP8X) with its animation flag.
        return bytes.size() >= 21 && bytes.substr(12, 4) == "VP8X" && (data[20] & 0x02) != 0;
    }
    if (pngCodec.matches(bytes)) {
        // The chunks up to the first pixels: an animation control chunk among them.
        for (std::size_t at = 8; at + 8 <= bytes.size();) {
            const std::string_view type = bytes.substr(at + 4, 4);
            if (type == "acTL") {
                return true;
            }
            if (type == "IDAT") {
                return false;
            }
            at += 12 + std::size_t(readBE32(data + at));
        }
        return false;
    }
    if (heifCodec.matches(bytes) || avifCodec.matches(bytes)) {
        // The file type box's brands: an image sequence's.
        const std::size_t boxSize = std::min<std::size_t>(readBE32(data), bytes.size());
        for (std::size_t at = 8; at + 4 <= boxSize; at += 4) {
            const std::string_view brand = bytes.substr(at, 4);
            if (brand == "avis" || brand == "msf1" || brand == "hevc" || brand == "hevx" || brand == "hevs") {
                return true;
            }
        }
    }
    return false;
}

std::optional<ImageHeader> inspect(std::string_view bytes)
{
    const FormatCodec* codec = codecFor(bytes);
    if (codec == nullptr) {
        return std::nullopt;
    }
    const auto stored = codec->inspect(bytes);
    if (!stored) {
        return std::nullopt;
    }
    const bool swap = swapsSides(stored->orientation);
    return ImageHeader{codec->format, swap ? stored->height : stored->width, swap ? stored->width : stored->height};
}

std::optional<Image> decode(std::string_view bytes, std::int64_t pixelBudget)
{
    const FormatCodec* codec = codecFor(bytes);
    if (codec == nullptr) {
        return std::nullopt;
    }
    try {
        auto stored = codec->decode(bytes, pixelBudget);
        if (!stored) {
            return std::nullopt;
        }
        return upright(std::move(stored->image), stored->orientation);
    } catch (const std::bad_alloc&) {
        // An image within the budget can still be more than this machine has free.
    }
    return std::nullopt;
}

std::optional<Image> decodePreview(std::string_view bytes, int side, std::int64_t pixelBudget)
{
    const FormatCodec* codec = codecFor(bytes);
    if (codec == nullptr || side <= 0) {
        return std::nullopt;
    }
    try {
        std::optional<StoredImage> stored;
        if (codec->decodeShrunk != nullptr) {
            stored = codec->decodeShrunk(bytes, side, pixelBudget);
        } else if (const auto header = codec->inspect(bytes); header && fitsWholeDecodeBytes(*codec, *header)) {
            stored = codec->decode(bytes, pixelBudget);
        }
        if (!stored) {
            return std::nullopt;
        }
        Image image = upright(std::move(stored->image), stored->orientation);
        const PixelSize size = previewSize(image.width, image.height, side, pixelBudget);
        if (size.width == image.width && size.height == image.height) {
            return image;
        }
        // Shrunk a row at a time as the streaming formats are: resized()
        // holds sums per source row or column, a strip's worth.
        if (ShrinkingSink::bytesFor(size) > previewByteBudget) {
            return std::nullopt;
        }
        ShrinkingSink sink(image.width, image.height, size);
        for (int y = 0; y < image.height; ++y) {
            sink.addRow(y, &image.rgba[std::size_t(y) * std::size_t(image.width) * 4], 0, 1, image.width);
        }
        return sink.image();
    } catch (const std::bad_alloc&) {
        // As in decode(): within the budget, yet more than this machine has free.
    }
    return std::nullopt;
}

std::optional<ScaledImage> decodeScaled(std::string_view bytes, int width, int height, std::int64_t pixelBudget)
{
    const FormatCodec* codec = codecFor(bytes);
    if (codec == nullptr || width <= 0 || height <= 0) {
        return std::nullopt;
    }
    try {
        std::optional<StoredImage> stored;
        if (codec == &jpegCodec) {
            // libjpeg scales the stored image: a quarter turn asks for the sides swapped.
            const auto header = codec->inspect(bytes);
            const bool swap = header && swapsSides(header->orientation);
            stored = header ? decodeScaledJPEG(bytes, swap ? height : width, swap ? width : height, pixelBudget)
                            : std::nullopt;
        } else {
            stored = codec->decode(bytes, pixelBudget);
        }
        if (!stored) {
            return std::nullopt;
        }
        Image decoded = upright(std::move(stored->image), stored->orientation);
        ScaledImage scaled{{}, decoded.width, decoded.height};
        scaled.image =
            decoded.width == width && decoded.height == height ? std::move(decoded) : resized(decoded, width, height);
        return scaled;
    } catch (const std::bad_alloc&) {
        // As in decode(): within the budget, yet more than this machine has free.
    }
    return std::nullopt;
}

}  // namespace Platform::ImageCodec
