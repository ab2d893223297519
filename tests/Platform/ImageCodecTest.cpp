/*
 * Tests Platform::ImageCodec against images built in memory, either by this file's writers
 * (libpng, giflib, libwebp, libheif, and hand-assembled RIFF, BMP, TIFF and Exif bytes) or by
 * TestSupport helpers. Each fixture goes through inspect, decode, decodePreview, decodeScaled,
 * resized or an encoder, and the results are compared byte for byte or within a mean tolerance. A
 * replaced global operator new records the largest single allocation in largestAllocation. Tests
 * that check memory reset it just before the call under test and read it right after, so the order
 * reset, call, read matters. expectDecodes is the shared check: inspect's format and size must
 * agree with decode before any pixels are compared. Tests that need an HEVC or AV1 encoder skip
 * when libheif has none.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <webp/encode.h>

#include "HostileImages.h"
#include "ImageFixtures.h"
#include "Platform/ImageCodec.h"

namespace FreeProcessors = Platform::FreeProcessors;
namespace ImageCodec = Platform::ImageCodec;
using ImageCodec::Format;
using ImageCodec::Image;
using Byte = std::uint8_t;
using TestSupport::JpegFixture;
using TestSupport::rgbSamples;
using TestSupport::writeJPEG;

// Every C++ allocation in this program is recorded, so a test can tell that a
// refused image was refused before its pixels were allocated. Anything above
// a gigabyte is refused outright instead of swamping the machine.
namespace {
// Largest size any operator new call has asked for since the last reset. It is atomic because the
// tests run codecs that split work across several threads.
std::atomic<std::size_t> largestAllocation{0};
}

// Replaces the global allocating operator new for the whole test binary, so C++ allocations made
// inside the codec are seen too; memory taken directly with malloc by C libraries is not recorded.
void* operator new(std::size_t size)
{
    std::size_t seen = largestAllocation.load();
    // Raises the recorded maximum without losing a larger value stored concurrently: on failure
    // compare_exchange_weak reloads seen, and the loop ends once seen is at least size. The size
    // is recorded before the refusal below, so a refused 2 GiB request still shows up in
    // largestAllocation.
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {}
    // 1 << 30 is one GiB. Larger requests throw std::bad_alloc just as a failed allocation would,
    // and the code under test must survive that.
    if (size > (std::size_t(1) << 30)) {
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would be mistaken for failure; asking for one byte keeps a
    // zero-size new returning a usable non-null pointer.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    // Out of memory: throw, as the standard operator new does, rather than return null.
    throw std::bad_alloc();
}
// GCC pairs the replaced operator new with its own delete and takes free() for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept
{
    // Memory from the operator new above came from malloc, so each replaced delete hands it back
    // to free.
    std::free(memory);
}
// Sized form: the size is ignored because free needs none.
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
#pragma GCC diagnostic pop

namespace {

// --- images ------------------------------------------------------------------

struct RGBA {
    // One pixel in the byte order Image::rgba holds: red, green, blue, alpha, as pixelAt reads
    // them.
    Byte r, g, b, a;
};

// Builds a width × height image of one colour, pixel by pixel in row order; a zero width or height
// gives an empty buffer.
Image solid(int width, int height, RGBA colour)
{
    Image image{width, height, {}};
    for (int i = 0; i < width * height; ++i) {
        image.rgba.insert(image.rgba.end(), {colour.r, colour.g, colour.b, colour.a});
    }
    return image;
}

// Builds an image from pixels listed row by row, top row first. Callers must pass exactly width ×
// height pixels, because the count is taken as given.
Image fromPixels(int width, int height, std::vector<RGBA> pixels)
{
    Image image{width, height, {}};
    for (const RGBA& p : pixels) {
        image.rgba.insert(image.rgba.end(), {p.r, p.g, p.b, p.a});
    }
    return image;
}

// Smooth colour and alpha ramps: what lossy coders keep well.
Image gradient(int width, int height, bool withAlpha)
{
    Image image{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Each ramp runs from 0 at one edge to 255 at the other. For width 32, red is
            // x*255/31, so x = 16 gives 131. Blue follows x + y, and alpha, when asked for, falls
            // from 255 on the left to 55 on the right. Width and height must be at least 2,
            // because the ramps divide by width − 1 and height − 1.
            image.rgba.push_back(Byte(x * 255 / (width - 1)));
            image.rgba.push_back(Byte(y * 255 / (height - 1)));
            image.rgba.push_back(Byte((x + y) * 255 / (width + height - 2)));
            image.rgba.push_back(withAlpha ? Byte(255 - x * 200 / (width - 1)) : 255);
        }
    }
    return image;
}

// Pseudo-random pixels, transparent ones holding colour too: for lossless coders.
Image noise(int width, int height)
{
    // The buffer is sized up front: width × height × 4 bytes, each filled below.
    Image image{width, height, std::vector<Byte>(std::size_t(width) * height * 4)};
    // A fixed seed, so each call with the same size gives the same pixels, and a test can rebuild
    // the expected image by calling noise again.
    std::uint32_t state = 12345;
    for (Byte& value : image.rgba) {
        // A linear congruential step. Only the top byte is kept, since the low bits of such a
        // generator repeat with short periods.
        state = state * 1664525u + 1013904223u;
        value = Byte(state >> 24);
    }
    // Every fourth pixel (16 bytes apart, starting at the first alpha byte) becomes fully
    // transparent while its colour bytes stay random. A coder that drops or rewrites hidden colour
    // therefore fails an exact comparison.
    for (std::size_t i = 3; i < image.rgba.size(); i += 16) {
        image.rgba[i] = 0;
    }
    return image;
}

// No bounds check: x and y must lie inside the image.
RGBA pixelAt(const Image& image, int x, int y)
{
    const Byte* p = &image.rgba[(std::size_t(y) * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// Mean absolute difference per byte, alpha included. Both buffers must have the same size, which
// expectDecodes asserts before calling it. For bytes {10, 20} against {13, 20} the result is 1.5.
double meanDifference(const Image& a, const Image& b)
{
    double total = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        total += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
    }
    return total / double(a.rgba.size());
}

// --- writers for the fixtures --------------------------------------------------

std::string bytesOf(const std::vector<Byte>& data)
{
    return std::string(data.begin(), data.end());
}

// Appends the low count bytes of value, least significant first: 0x0102 with count 3 gives 02 01
// 00.
void appendLE(std::string& out, std::uint32_t value, int count)
{
    for (int i = 0; i < count; ++i) {
        out.push_back(char((value >> (8 * i)) & 0xff));
    }
}

// Appends the count bytes most significant first: 0x0102 with count 3 gives 00 01 02.
void appendBE(std::string& out, std::uint32_t value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        out.push_back(char((value >> (8 * i)) & 0xff));
    }
}

// Overwrites count bytes starting at position at instead of appending; out must already be at
// least at + count long.
void putLE(std::string& out, std::size_t at, std::uint32_t value, int count)
{
    for (int i = 0; i < count; ++i) {
        out[at + i] = char((value >> (8 * i)) & 0xff);
    }
}

// Big-endian counterpart of putLE, used to patch PNG and JPEG headers in place.
void putBE(std::string& out, std::size_t at, std::uint32_t value, int count)
{
    for (int i = 0; i < count; ++i) {
        out[at + i] = char((value >> (8 * (count - 1 - i))) & 0xff);
    }
}

// Bitwise CRC-32 of the kind PNG chunks carry. It is needed after a test rewrites a chunk's data,
// so that libpng reads past the checksum to the changed fields.
std::uint32_t crc32(std::string_view data)
{
    std::uint32_t crc = 0xffffffffu;
    for (const unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // 0u - (crc & 1u) is all ones when the bit shifted out is set and zero otherwise, so
            // the polynomial is folded in only for set bits, without a branch.
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Describes a PNG for writePNG in libpng's own terms, so tests can pick any colour type, bit
// depth, interlacing, palette and transparency chunk.
struct PngFixture {
    int width = 0;
    int height = 0;
    int colorType = PNG_COLOR_TYPE_RGBA;
    int bitDepth = 8;
    bool interlaced = false;
    // An empty palette or alpha list writes no PLTE or tRNS chunk. paletteAlpha may be shorter
    // than the palette; the later entries then stay opaque, as PNG defines.
    std::vector<png_color> palette;
    std::vector<Byte> paletteAlpha;
    // The single transparent colour of a grey or RGB image, written as a tRNS chunk.
    std::optional<png_color_16> colourKey;
    // Every row must have the same byte count, bit packing included, because writePNG divides the
    // total by height to find it.
    std::vector<Byte> rows;  // packed rows, one after another
};

// Write callback: libpng hands over each piece of output, and the std::string registered with
// png_set_write_fn collects it.
void pngAppend(png_structp png, png_bytep data, std::size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// Writes a fixture through libpng into a string. No setjmp is arranged for libpng errors, so the
// fixture must describe an image libpng accepts: a palette for palette images, and rows sized for
// width, depth and colour type.
std::string writePNG(const PngFixture& fixture)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The flush callback is null, since a string has nothing to flush.
    png_set_write_fn(png, &out, pngAppend, nullptr);
    png_set_IHDR(png, info, fixture.width, fixture.height, fixture.bitDepth, fixture.colorType,
                 fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!fixture.palette.empty()) {
        png_set_PLTE(png, info, fixture.palette.data(), int(fixture.palette.size()));
    }
    if (!fixture.paletteAlpha.empty()) {
        png_set_tRNS(png, info, fixture.paletteAlpha.data(), int(fixture.paletteAlpha.size()), nullptr);
    }
    if (fixture.colourKey) {
        png_set_tRNS(png, info, nullptr, 0, &*fixture.colourKey);
    }
    std::vector<png_bytep> rowPointers;
    // The row length is derived from the data, not from width and depth. Three 2-bit palette
    // pixels fill one byte, so rows {0b1001'0000} with height 1 gives rowBytes 1.
    const std::size_t rowBytes = fixture.rows.size() / std::size_t(fixture.height);
    for (int y = 0; y < fixture.height; ++y) {
        rowPointers.push_back(const_cast<png_bytep>(&fixture.rows[std::size_t(y) * rowBytes]));
    }
    // The header goes out before the image, and png_write_end after it; in this order the file is
    // complete with its end chunk.
    png_write_info(png, info);
    png_write_image(png, rowPointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Wraps an Image as an 8-bit RGBA fixture, optionally Adam7-interlaced, so the interlaced read
// path can be checked against a known buffer.
PngFixture rgbaPNG(const Image& image, bool interlaced)
{
    return PngFixture{image.width, image.height, PNG_COLOR_TYPE_RGBA, 8, interlaced, {}, {}, {}, image.rgba};
}

// An Exif block whose first directory holds a camera make and the orientation.
std::string exifBlock(int orientation, bool bigEndian)
{
    // TIFF header: a byte-order mark, then 42 in that order. Both orders are produced, so decoders
    // must honour either.
    std::string tiff = bigEndian ? std::string("MM\0\x2a", 4) : std::string("II\x2a\0", 4);
    const auto put = [&](std::uint32_t value, int count) {
        bigEndian ? appendBE(tiff, value, count) : appendLE(tiff, value, count);
    };
    put(8, 4);  // first directory right after the header
    put(2, 2);  // two entries
    // First entry: tag 0x010f, type ASCII, count 4. Four bytes fit in the entry's value field, so
    // the string is stored inline rather than at an offset.
    put(0x010f, 2);
    put(2, 2);  // ASCII
    put(4, 4);
    tiff += std::string("Qv\0\0", 4);
    // Second entry: tag 0x0112 with the caller's orientation as one SHORT. The value fills the
    // first two bytes of the four-byte field, and the two zero bytes after it pad the field.
    put(0x0112, 2);
    put(3, 2);  // SHORT
    put(1, 4);
    put(std::uint32_t(orientation), 2);
    put(0, 2);
    put(0, 4);  // no next directory
    // The APP1 payload starts with Exif and two zero bytes before the TIFF data. Offsets inside
    // are relative to the TIFF header, which is why the first directory sits at 8.
    return std::string("Exif\0\0", 6) + tiff;
}

// Uses libwebp's advanced API so that exact and use_argb can be set. An empty string comes back
// when encoding fails; inspect then rejects it and expectDecodes reports a failure.
std::string encodeWebP(const Image& image, bool lossless, float quality = 90)
{
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = lossless ? 1 : 0;
    config.quality = quality;
    config.exact = 1;  // keep the colour of transparent pixels
    WebPPicture picture;
    WebPPictureInit(&picture);
    // Lossless coding works on ARGB. With use_argb 0, WebPPictureImportRGBA converts to YUV for
    // the lossy coder.
    picture.use_argb = lossless ? 1 : 0;
    picture.width = image.width;
    picture.height = image.height;
    WebPPictureImportRGBA(&picture, image.rgba.data(), image.width * 4);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool encoded = WebPEncode(&config, &picture) != 0;
    // Copied out before WebPMemoryWriterClear frees the writer's buffer.
    std::string out(reinterpret_cast<const char*>(writer.mem), writer.size);
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&picture);
    return encoded ? out : std::string();
}

// Four-byte name, little-endian payload size, payload, and a zero pad byte when the size is odd.
// The size field excludes the pad, so a 5-byte payload makes a 14-byte chunk.
std::string riffChunk(std::string_view name, std::string_view payload)
{
    std::string chunk(name);
    appendLE(chunk, std::uint32_t(payload.size()), 4);
    chunk += payload;
    if (payload.size() % 2 != 0) {
        chunk.push_back('\0');
    }
    return chunk;
}

// A frame placed at x, y on the canvas. ANMF stores the offsets halved, so an odd value would land
// one pixel to the left or above.
struct WebPFrame {
    int x = 0;  // even
    int y = 0;  // even
    Image image;
};

// An animated WebP assembled chunk by chunk from losslessly coded frames.
std::string animatedWebP(int width, int height, const std::vector<WebPFrame>& frames)
{
    std::string header;
    appendLE(header, 0x02 | 0x10, 1);  // animation, alpha
    appendLE(header, 0, 3);
    // Canvas width and height are stored minus one in 24 bits each, so width 4 is written as 3.
    appendLE(header, std::uint32_t(width - 1), 3);
    appendLE(header, std::uint32_t(height - 1), 3);
    std::string animation;
    appendLE(animation, 0, 4);  // background colour
    appendLE(animation, 0, 2);  // loop forever
    // VP8X must come first and ANIM before the frames. The outer RIFF size is added last, by
    // wrapping the whole body in riffChunk.
    std::string body = "WEBP" + riffChunk("VP8X", header) + riffChunk("ANIM", animation);
    for (const WebPFrame& frame : frames) {
        std::string payload;
        // Frame header: the halved offsets and the sizes minus one, then the duration, each 24
        // bits, then one flags byte: 16 bytes before the image data.
        appendLE(payload, std::uint32_t(frame.x / 2), 3);
        appendLE(payload, std::uint32_t(frame.y / 2), 3);
        appendLE(payload, std::uint32_t(frame.image.width - 1), 3);
        appendLE(payload, std::uint32_t(frame.image.height - 1), 3);
        appendLE(payload, 100, 3);                            // duration
        appendLE(payload, 0x02, 1);                           // no blending, no disposal
        payload += encodeWebP(frame.image, true).substr(12);  // the VP8L chunk after "RIFF....WEBP"
        body += riffChunk("ANMF", payload);
    }
    return riffChunk("RIFF", body);
}

// One image descriptor for writeGIF. It holds the position and size on the logical screen and one
// palette index per pixel, row by row. transparentIndex is −1 for none.
struct GifFrame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool interlaced = false;
    int transparentIndex = -1;
    std::vector<Byte> indices;          // rows top to bottom
    std::vector<GifColorType> colours;  // a local table; empty: the global one
};

// giflib output callback. Returning length tells giflib that every byte was taken.
int gifAppend(GifFileType* gif, const GifByteType* data, int length)
{
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), std::size_t(length));
    return length;
}

// Lists rows in GIF interlace order: four passes starting at rows 0, 4, 2 and 1, with steps 8, 8,
// 4 and 2. For height 11 this gives 0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9.
std::vector<int> interlacedRows(int height)
{
    std::vector<int> rows;
    const int starts[] = {0, 4, 2, 1};
    const int steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = starts[pass]; y < height; y += steps[pass]) {
            rows.push_back(y);
        }
    }
    return rows;
}

// Writes a GIF through giflib into a string, frames in the given order. Each frame's indices stay
// in display order and are reordered here only when the frame is interlaced. giflib's return codes
// are not examined, so fixtures must be ones giflib accepts.
std::string writeGIF(int width, int height, std::vector<GifColorType> globalColours,
                     const std::vector<GifFrame>& frames)
{
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gifAppend, &error);
    // Version 89a is needed for the graphics control extension that carries transparency.
    EGifSetGifVersion(gif, true);
    // Colour tables must have a power-of-two size for GifMakeMapObject; the fixtures use 4 and 16.
    // A null map writes the screen descriptor without a global table.
    ColorMapObject* global =
        globalColours.empty() ? nullptr : GifMakeMapObject(int(globalColours.size()), globalColours.data());
    EGifPutScreenDesc(gif, width, height, 8, 0, global);
    for (const GifFrame& frame : frames) {
        if (frame.transparentIndex >= 0) {
            // Disposal to background, no user input, a delay of 10 and the frame's transparent
            // index. The extension is written only for frames that have a transparent index.
            GraphicsControlBlock control{DISPOSE_BACKGROUND, false, 10, frame.transparentIndex};
            GifByteType extension[4];
            EGifGCBToExtension(&control, extension);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
        }
        ColorMapObject* local =
            frame.colours.empty() ? nullptr : GifMakeMapObject(int(frame.colours.size()), frame.colours.data());
        EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced, local);
        std::vector<int> order;
        for (int y = 0; y < frame.height; ++y) {
            order.push_back(y);
        }
        if (frame.interlaced) {
            order = interlacedRows(frame.height);
        }
        // EGifPutLine takes rows in the order the file stores them, so interlaced frames are fed
        // in pass order.
        for (const int y : order) {
            EGifPutLine(gif, const_cast<GifPixelType*>(&frame.indices[std::size_t(y) * frame.width]), frame.width);
        }
        GifFreeMapObject(local);
    }
    // Closing writes the trailer and frees the giflib state; the global table is released after
    // that.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(global);
    return out;
}

// A bitmap with the given header size; bit-field masks go after a 40-byte
// header, or inside a larger one.
std::string writeBMP(std::uint32_t headerSize, int width, int height, int bitsPerPixel, std::uint32_t compression,
                     std::vector<std::uint32_t> masks, const std::vector<Byte>& pixelData)
{
    // Space for the 14-byte file header and the info header. It is zero-filled, so fields left
    // unset, such as resolution and colour counts, read as 0.
    std::string out(14 + headerSize, '\0');
    out[0] = 'B';
    out[1] = 'M';
    // Info header fields sit at fixed file offsets: size, width, height (negative means top-down),
    // planes, bits per pixel, compression and the pixel byte count.
    putLE(out, 14, headerSize, 4);
    putLE(out, 18, std::uint32_t(width), 4);
    putLE(out, 22, std::uint32_t(height), 4);
    putLE(out, 26, 1, 2);
    putLE(out, 28, std::uint32_t(bitsPerPixel), 2);
    putLE(out, 30, compression, 4);
    putLE(out, 34, std::uint32_t(pixelData.size()), 4);
    for (std::size_t i = 0; i < masks.size(); ++i) {
        // A 40-byte header has no room for masks, so they follow it and push the pixel data back
        // by 12 or 16 bytes. Larger headers hold the masks from their own byte 40, which is file
        // offset 54.
        if (headerSize == 40) {
            appendLE(out, masks[i], 4);
        } else {
            putLE(out, 54 + 4 * i, masks[i], 4);
        }
    }
    // The pixel offset is written only now, after the masks may have grown the header: 54 with no
    // masks, 66 with three after a 40-byte header, 138 for a 124-byte header.
    putLE(out, 10, std::uint32_t(out.size()), 4);
    out += bytesOf(pixelData);
    // The file size is written last, once the pixels are appended.
    putLE(out, 2, std::uint32_t(out.size()), 4);
    return out;
}

// libheif writer callback that collects output into the string passed as userData, reporting
// success each time.
heif_error heifAppend(heif_context*, const void* data, std::size_t size, void* userData)
{
    static_cast<std::string*>(userData)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// HEIC (HEVC) or AVIF (AV1), stored with an orientation that libheif writes as
// rotation and mirror boxes; nothing when this machine's libheif has no such encoder.
std::optional<std::string> encodeHEIC(const Image& image, heif_compression_format compression = heif_compression_HEVC,
                                      heif_orientation orientation = heif_orientation_normal)
{
    heif_init(nullptr);
    // A missing encoder gives nullopt, which the tests treat as a reason to skip. A failed encode
    // or write later gives an empty string, which they treat as a failure.
    if (!heif_have_encoder_for_format(compression)) {
        return std::nullopt;
    }
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, compression, &encoder);
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_image* picture = nullptr;
    heif_image_create(image.width, image.height, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &picture);
    // An interleaved RGBA image with one 8-bit plane. libheif picks the plane's stride, which may
    // exceed width × 4, so the rows are copied one at a time.
    heif_image_add_plane(picture, heif_channel_interleaved, image.width, image.height, 8);
    int stride = 0;
    Byte* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(plane + std::size_t(y) * stride, &image.rgba[std::size_t(y) * image.width * 4],
                    std::size_t(image.width) * 4);
    }
    std::string out;
    heif_encoding_options* options = heif_encoding_options_alloc();
    // The orientation goes in as an encoding option: the stored picture stays unturned, and a
    // decoder must apply the rotation and mirror boxes.
    options->image_orientation = orientation;
    const bool encoded = heif_context_encode_image(context, picture, encoder, options, nullptr).code == heif_error_Ok;
    heif_writer writer{1, heifAppend};
    const bool written = encoded && heif_context_write(context, &writer, &out).code == heif_error_Ok;
    heif_encoding_options_free(options);
    heif_image_release(picture);
    heif_encoder_release(encoder);
    heif_context_free(context);
    // An empty string rather than nullopt: the encoder exists, so a failure here must fail the
    // calling test rather than skip it.
    if (!written) {
        return std::string();
    }
    return out;
}

// Sets a tag of the first directory of a little-endian TIFF to one LONG value.
void setTIFFTag(std::string& tiff, std::uint16_t tag, std::uint32_t value)
{
    // Only little-endian files are handled. ASSERT_EQ returns from this void helper, and the
    // caller must notice the failure itself.
    ASSERT_EQ(tiff.substr(0, 4), std::string("II*\0", 4));
    // Reads count bytes at position at as a little-endian number. at() throws on a position past
    // the end instead of reading beyond it.
    const auto le = [&](std::size_t at, int count) {
        std::uint32_t result = 0;
        for (int i = count - 1; i >= 0; --i) {
            result = result << 8 | Byte(tiff.at(at + i));
        }
        return result;
    };
    const std::uint32_t directory = le(4, 4);
    // The directory starts with a two-byte entry count. Each entry is 12 bytes: tag, type, count
    // and a four-byte value field.
    for (std::uint32_t i = 0, count = le(directory, 2); i < count; ++i) {
        const std::size_t entry = directory + 2 + 12 * std::size_t(i);
        if (le(entry, 2) == tag) {
            // The entry is rewritten as one LONG stored inline, whatever its type was before, so
            // values above 65535, such as a width of 100000, fit.
            putLE(tiff, entry + 2, 4, 2);  // LONG
            putLE(tiff, entry + 4, 1, 4);
            putLE(tiff, entry + 8, value, 4);
            return;
        }
    }
    // Records a fatal failure when the tag is absent; the tag is never added.
    FAIL() << "no tag " << tag;
}

// --- checks --------------------------------------------------------------------

// Decodes and inspects one fixture; the pixels must match within the tolerance
// (a mean absolute difference per channel; 0 means exact).
void expectDecodes(const std::string& bytes, Format format, const Image& expected, double tolerance = 0)
{
    // inspect and decode must agree: a format or size mismatch means the header path and the
    // decode path read the file differently.
    const auto header = ImageCodec::inspect(bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->format, format);
    EXPECT_EQ(header->width, expected.width);
    EXPECT_EQ(header->height, expected.height);
    const auto image = ImageCodec::decode(bytes);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, expected.width);
    ASSERT_EQ(image->height, expected.height);
    // Sizes are asserted first, so meanDifference never reads past the shorter buffer.
    ASSERT_EQ(image->rgba.size(), expected.rgba.size());
    // A zero tolerance compares every byte, including the colour held by transparent pixels.
    if (tolerance == 0) {
        EXPECT_EQ(image->rgba, expected.rgba);
    } else {
        EXPECT_LE(meanDifference(*image, expected), tolerance);
    }
}

// Palette entries for the GIF fixtures, as giflib red, green, blue triples.
const GifColorType red{255, 0, 0};
const GifColorType green{0, 255, 0};
const GifColorType blue{0, 0, 255};
const GifColorType white{255, 255, 255};

// --- round trips ---------------------------------------------------------------

TEST(ImageCodecTest, EncodedPNGDecodesToTheSamePixels)
{
    const Image image = noise(7, 5);
    const auto png = ImageCodec::encodePNG(image);
    ASSERT_TRUE(png);
    EXPECT_TRUE(ImageCodec::isPNG(*png));
    expectDecodes(*png, Format::png, image);

    // 15 bytes cannot hold a 2 × 2 RGBA image (16 bytes), and a default Image has no size, so
    // encodePNG must refuse both.
    EXPECT_FALSE(ImageCodec::encodePNG(Image{2, 2, std::vector<Byte>(15)}));
    EXPECT_FALSE(ImageCodec::encodePNG(Image{}));
}

TEST(ImageCodecTest, PNGColourTypesAndDepthsBecomeRGBA)
{
    struct Case {
        const char* name;
        PngFixture fixture;
        Image expected;
    };
    // In the 1-bit grey row 0b1010'0000, the first three bits 1, 0, 1 become white, black, white.
    // 16-bit samples keep their high byte, so 0x1212 becomes 0x12. The 2-bit palette row
    // 0b1001'0000 holds indices 2, 1, 0: blue is opaque because it lies past the two tRNS entries,
    // green gets alpha 128, and red stays opaque. The colour key makes only the exact RGB 4, 5, 6
    // transparent.
    const std::vector<Case> cases = {
        {"grey, 1 bit",
         {3, 1, PNG_COLOR_TYPE_GRAY, 1, false, {}, {}, {}, {0b1010'0000}},
         fromPixels(3, 1, {{255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}})},
        {"grey, 16 bits",
         {2, 1, PNG_COLOR_TYPE_GRAY, 16, false, {}, {}, {}, {0x12, 0x12, 0xf0, 0xf0}},
         fromPixels(2, 1, {{0x12, 0x12, 0x12, 255}, {0xf0, 0xf0, 0xf0, 255}})},
        {"grey and alpha",
         {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {}, {}, {}, {10, 200, 250, 0}},
         fromPixels(2, 1, {{10, 10, 10, 200}, {250, 250, 250, 0}})},
        {"RGB, 16 bits",
         {1, 2, PNG_COLOR_TYPE_RGB, 16, false, {}, {}, {}, {1, 1, 2, 2, 3, 3, 0xfe, 0xfe, 0x80, 0x80, 0, 0}},
         fromPixels(1, 2, {{1, 2, 3, 255}, {0xfe, 0x80, 0, 255}})},
        {"RGBA, 16 bits",
         {2,
          1,
          PNG_COLOR_TYPE_RGBA,
          16,
          false,
          {},
          {},
          {},
          {9, 9, 8, 8, 7, 7, 6, 6, 0xaa, 0xaa, 0xbb, 0xbb, 0xcc, 0xcc, 0, 0}},
         fromPixels(2, 1, {{9, 8, 7, 6}, {0xaa, 0xbb, 0xcc, 0}})},
        {"palette, 2 bits, partial transparency",
         {3,
          1,
          PNG_COLOR_TYPE_PALETTE,
          2,
          false,
          {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
          {255, 128},
          {},
          {0b1001'0000}},
         fromPixels(3, 1, {{0, 0, 255, 255}, {0, 255, 0, 128}, {255, 0, 0, 255}})},
        {"RGB with a transparent colour key",
         {2, 1, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, png_color_16{0, 4, 5, 6, 0}, {1, 2, 3, 4, 5, 6}},
         fromPixels(2, 1, {{1, 2, 3, 255}, {4, 5, 6, 0}})},
        {"interlaced", rgbaPNG(noise(13, 11), true), noise(13, 11)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectDecodes(writePNG(c.fixture), Format::png, c.expected);
    }
}

TEST(ImageCodecTest, LosslessFormatsKeepEveryPixel)
{
    const Image image = noise(9, 6);
    // Lossless WebP, with exact set, must return even the random colour that noise leaves in
    // transparent pixels.
    expectDecodes(encodeWebP(image, true), Format::webp, image);

    // Three rows of palette indices, one transparent, in a local colour table.
    GifFrame frame{0, 0, 3, 2, false, 3, {0, 1, 2, 3, 2, 1}, {red, green, blue, white}};
    // Index 3 is the transparent one, so the fourth pixel (the first of the second row) decodes to
    // all zeros, colour dropped; the other pixels take the local table's colours.
    expectDecodes(
        writeGIF(3, 2, {}, {frame}), Format::gif,
        fromPixels(
            3, 2,
            {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 0, 0}, {0, 0, 255, 255}, {0, 255, 0, 255}}));
}

TEST(ImageCodecTest, LossyFormatsStayClose)
{
    const Image opaque = gradient(32, 24, false);
    const Image translucent = gradient(32, 24, true);
    // A grey image made by copying red into green and blue, so the JPEG's one-channel samples
    // (greySamples) decode to the same RGBA.
    const Image grey = [] {
        Image image = gradient(32, 24, false);
        for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
            image.rgba[i + 1] = image.rgba[i + 2] = image.rgba[i];
        }
        return image;
    }();
    std::vector<Byte> greySamples;
    for (std::size_t i = 0; i < grey.rgba.size(); i += 4) {
        greySamples.push_back(grey.rgba[i]);
    }
    struct Case {
        const char* name;
        std::string bytes;
        Format format;
        Image expected;
    };
    const std::vector<Case> cases = {
        {"JPEG", writeJPEG({.width = 32, .height = 24, .samples = rgbSamples(opaque)}), Format::jpeg, opaque},
        {"progressive JPEG",
         writeJPEG({.width = 32, .height = 24, .samples = rgbSamples(opaque), .quality = 90, .progressive = true}),
         Format::jpeg, opaque},
        {"greyscale JPEG", writeJPEG({.width = 32, .height = 24, .space = JCS_GRAYSCALE, .samples = greySamples}),
         Format::jpeg, grey},
        {"WebP", encodeWebP(opaque, false), Format::webp, opaque},
        {"WebP with alpha", encodeWebP(translucent, false), Format::webp, translucent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Tolerance 3 is a mean over every byte of the image, so a few larger errors near edges
        // still pass.
        expectDecodes(c.bytes, c.format, c.expected, 3.0);
    }
}

TEST(ImageCodecTest, HEIFDecodesWithItsAlphaPlane)
{
    const Image image = gradient(64, 48, true);
    // Default arguments: HEVC and normal orientation.
    const auto heic = encodeHEIC(image);
    if (!heic) {
        GTEST_SKIP() << "libheif has no HEVC encoder on this machine";
    }
    ASSERT_FALSE(heic->empty());
    expectDecodes(*heic, Format::heif, image, 4.0);
}

TEST(ImageCodecTest, TIFFBitmapAndAVIFWritersRoundTrip)
{
    Image opaque = noise(9, 6);
    // Every alpha is forced to 255, so the bitmap can be written at 24 bits; the size check below
    // relies on that layout.
    for (std::size_t i = 3; i < opaque.rgba.size(); i += 4) {
        opaque.rgba[i] = 255;
    }
    Image translucent = gradient(32, 24, true);
    // The first pixel becomes fully transparent. Tolerance 0.5 over 32 × 24 × 4 = 3072 bytes
    // allows a summed error of 1536.
    translucent.rgba[3] = 0;
    {
        SCOPED_TRACE("TIFF");
        expectDecodes(*ImageCodec::encodeTIFF(opaque), Format::tiff, opaque);
        // libtiff hands alpha over premultiplied: faint pixels come back close, not exact.
        expectDecodes(*ImageCodec::encodeTIFF(translucent), Format::tiff, translucent, 0.5);
    }
    {
        SCOPED_TRACE("BMP");
        expectDecodes(*ImageCodec::encodeBMP(opaque), Format::bmp, opaque);
        expectDecodes(*ImageCodec::encodeBMP(noise(9, 6)), Format::bmp, noise(9, 6));
        // 9 pixels × 3 bytes = 27, padded to 28 per row, for 6 rows, after the 54-byte headers.
        EXPECT_EQ(ImageCodec::encodeBMP(opaque)->size(), 54u + 6 * 28);  // 24-bit rows padded to 4 bytes
    }
    for (const Image* image : {&opaque, &translucent}) {
        // A width one more than the buffer holds, and a zero height: both encoders must refuse.
        EXPECT_FALSE(ImageCodec::encodeTIFF(Image{image->width + 1, image->height, image->rgba}));
        EXPECT_FALSE(ImageCodec::encodeBMP(Image{image->width, 0, {}}));
    }
    // The skip comes after the TIFF and BMP checks, so those still run on a machine without an AV1
    // encoder.
    if (!ImageCodec::canEncodeAVIF()) {
        GTEST_SKIP() << "libheif has no AV1 encoder on this machine";
    }
    SCOPED_TRACE("AVIF");
    const Image smooth = gradient(64, 48, false);
    expectDecodes(*ImageCodec::encodeAVIF(smooth, 90), Format::avif, smooth, 4.0);
    expectDecodes(*ImageCodec::encodeAVIF(gradient(64, 48, true), 90), Format::avif, gradient(64, 48, true), 4.0);
}

TEST(ImageCodecTest, TIFFAndAVIFAreMeasuredAndTurnedUpright)
{
    // Stored 2 × 3, red green / cyan magenta / blue yellow, to be turned a quarter clockwise.
    const Image stored = fromPixels(2, 3,
                                    {{255, 0, 0, 255},
                                     {0, 255, 0, 255},
                                     {0, 255, 255, 255},
                                     {255, 0, 255, 255},
                                     {0, 0, 255, 255},
                                     {255, 255, 0, 255}});
    const Image upright = fromPixels(3, 2,
                                     {{0, 0, 255, 255},
                                      {0, 255, 255, 255},
                                      {255, 0, 0, 255},
                                      {255, 255, 0, 255},
                                      {255, 0, 255, 255},
                                      {0, 255, 0, 255}});
    // Tag 274 is set to 6 after encoding. The stored 2 × 3 must come back as the 3 × 2 upright,
    // whose top row is the stored left column read bottom up: blue, cyan, red.
    std::string tiff = *ImageCodec::encodeTIFF(stored);
    setTIFFTag(tiff, 274, 6);  // Orientation
    expectDecodes(tiff, Format::tiff, upright);

    // inspect must also report the turned size: a 40 × 30 photo with orientation 6 measures 30 ×
    // 40.
    std::string photo = *ImageCodec::encodeTIFF(gradient(40, 30, false));
    setTIFFTag(photo, 274, 6);
    const auto measured = ImageCodec::inspect(photo);
    ASSERT_TRUE(measured);
    EXPECT_EQ(std::pair(measured->width, measured->height), std::pair(30, 40));

    // Here the turn is carried by libheif's rotation box rather than a tag, and inspect and decode
    // must both honour it.
    const auto avif = encodeHEIC(gradient(40, 30, false), heif_compression_AV1, heif_orientation_rotate_90_cw);
    if (!avif) {
        GTEST_SKIP() << "libheif has no AV1 encoder on this machine";
    }
    const auto header = ImageCodec::inspect(*avif);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->format, Format::avif);
    EXPECT_EQ(std::pair(header->width, header->height), std::pair(30, 40));
    const auto image = ImageCodec::decode(*avif);
    ASSERT_TRUE(image);
    EXPECT_EQ(std::pair(image->width, image->height), std::pair(30, 40));
}

TEST(ImageCodecTest, CMYKJPEGsFollowTheAdobeMarker)
{
    // Red and a mid grey. Adobe's writers store the inks inverted and say so in
    // APP14; without that marker the values are plain ink amounts.
    const std::vector<Byte> inks = {0, 255, 255, 0, 0, 0, 0, 128};
    std::vector<Byte> inverted;
    for (const Byte ink : inks) {
        inverted.push_back(Byte(255 - ink));
    }
    const Image expected = fromPixels(2, 1, {{255, 0, 0, 255}, {127, 127, 127, 255}});
    // JpegFixture writes the Adobe marker unless adobeMarker is false. The same expected image
    // must therefore come from inverted samples with the marker, and from plain ones without it.
    const JpegFixture adobe{.width = 2, .height = 1, .space = JCS_CMYK, .samples = inverted, .quality = 100};
    const JpegFixture plain{
        .width = 2, .height = 1, .space = JCS_CMYK, .samples = inks, .quality = 100, .adobeMarker = false};
    {
        SCOPED_TRACE("Adobe");
        expectDecodes(writeJPEG(adobe), Format::jpeg, expected, 3.0);
    }
    {
        SCOPED_TRACE("no Adobe marker");
        expectDecodes(writeJPEG(plain), Format::jpeg, expected, 3.0);
    }
}

TEST(ImageCodecTest, JPEGsAreTurnedUprightByTheirExifOrientation)
{
    // Stored 2 × 3: red green / cyan magenta / blue yellow.
    const std::vector<std::pair<char, RGBA>> palette = {{'R', {255, 0, 0, 255}},   {'G', {0, 255, 0, 255}},
                                                        {'C', {0, 255, 255, 255}}, {'M', {255, 0, 255, 255}},
                                                        {'B', {0, 0, 255, 255}},   {'Y', {255, 255, 0, 255}}};
    const Image stored = fromPixels(2, 3,
                                    {palette[0].second, palette[1].second, palette[2].second, palette[3].second,
                                     palette[4].second, palette[5].second});
    // Names a decoded pixel after the palette colour within a summed difference of 60, so small
    // JPEG errors do not matter; '?' marks anything else.
    const auto nameOf = [&](RGBA p) {
        for (const auto& [name, colour] : palette) {
            if (std::abs(p.r - colour.r) + std::abs(p.g - colour.g) + std::abs(p.b - colour.b) < 60) {
                return name;
            }
        }
        return '?';
    };
    // What the viewer sees, rows separated by '/'.
    const std::pair<int, const char*> cases[] = {
        {1, "RG/CM/BY"}, {2, "GR/MC/YB"}, {3, "YB/MC/GR"}, {4, "BY/CM/RG"},
        {5, "RCB/GMY"},  {6, "BCR/YMG"},  {7, "YMG/BCR"},  {8, "GMY/RCB"},
    };
    for (const auto& [orientation, upright] : cases) {
        SCOPED_TRACE(orientation);
        const JpegFixture fixture{.width = 2,
                                  .height = 3,
                                  .samples = rgbSamples(stored),
                                  .quality = 100,
                                  .fullChroma = true,
                                  .app1 = exifBlock(orientation, orientation % 2 == 1)};
        const std::string jpeg = writeJPEG(fixture);
        const auto image = ImageCodec::decode(jpeg);
        ASSERT_TRUE(image);
        std::string seen;
        for (int y = 0; y < image->height; ++y) {
            seen += y > 0 ? "/" : "";
            for (int x = 0; x < image->width; ++x) {
                seen += nameOf(pixelAt(*image, x, y));
            }
        }
        EXPECT_EQ(seen, upright);
        // inspect must report the upright size too, so for orientations 5 to 8 the width and
        // height swap.
        const auto header = ImageCodec::inspect(jpeg);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->width, image->width);
        EXPECT_EQ(header->height, image->height);
    }
}

// Decoding into the encoder as rows come gives encodeJPEG(decodeInSRGB())'s
// very bytes, whatever the source: upright JPEGs of each kind (the encoder
// then runs beside the decoder), a turned one and other formats (decoded
// whole first), a damaged one (whatever its decoder makes of it).
TEST(ImageCodecTest, RecompressingAsJPEGWritesTheBytesOfDecodingThenEncoding)
{
    const Image photo = noise(333, 251);
    std::vector<Byte> cmyk;
    // CMYK samples built from the noise, with K as the inverted red.
    for (std::size_t i = 0; i < photo.rgba.size(); i += 4) {
        cmyk.insert(cmyk.end(), {photo.rgba[i], photo.rgba[i + 1], photo.rgba[i + 2], Byte(255 - photo.rgba[i])});
    }
    const std::string baseline = writeJPEG({.width = 333, .height = 251, .samples = rgbSamples(photo)});
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"baseline 4:2:0", baseline},
        {"progressive 4:4:4",
         writeJPEG(
             {.width = 333, .height = 251, .samples = rgbSamples(photo), .fullChroma = true, .progressive = true})},
        {"grey",
         writeJPEG({.width = 8, .height = 300, .space = JCS_GRAYSCALE, .samples = std::vector<Byte>(2400, 90)})},
        {"CMYK", writeJPEG({.width = 333, .height = 251, .space = JCS_CMYK, .samples = cmyk})},
        {"turned upright",
         writeJPEG({.width = 333, .height = 251, .samples = rgbSamples(photo), .app1 = exifBlock(6, false)})},
        {"cut short", baseline.substr(0, baseline.size() * 2 / 3)},
        {"PNG", *ImageCodec::encodePNG(gradient(120, 90, true))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each source is tried at two qualities. The expected bytes come from decodeInSRGB and
        // then encodeJPEG at the same quality, and recompressAsJPEG must match them byte for byte,
        // even for the cut-short file, whatever its decoder makes of it.
        for (const int quality : {90, 79}) {
            const auto decoded = ImageCodec::decodeInSRGB(c.bytes);
            ASSERT_TRUE(decoded);
            const auto expected = ImageCodec::encodeJPEG(*decoded, quality);
            ASSERT_TRUE(expected);
            const auto recompressed = ImageCodec::recompressAsJPEG(c.bytes, quality);
            ASSERT_TRUE(recompressed);
            EXPECT_TRUE(*recompressed == *expected) << recompressed->size() << " against " << expected->size();
        }
    }

    // Nothing to decode, or more pixels than the budget: the decode failed,
    // and nothing was encoded.
    using ImageCodec::RecompressionFailure;
    EXPECT_EQ(ImageCodec::recompressAsJPEG("hello", 90).error(), RecompressionFailure::decodeFailed);
    EXPECT_EQ(ImageCodec::recompressAsJPEG(baseline.substr(0, 300), 90).error(), RecompressionFailure::decodeFailed);
    // 333 × 251 = 83,583 pixels. A budget one below that is refused as a failed decode even though
    // the file is whole; the exact count passes.
    EXPECT_EQ(ImageCodec::recompressAsJPEG(baseline, 90, 333 * 251 - 1).error(), RecompressionFailure::decodeFailed);
    EXPECT_TRUE(ImageCodec::recompressAsJPEG(baseline, 90, 333 * 251));
}

// Runs `work` on a thread kept to the first `count` processors this one may
// use: the codecs size their threads to the processors they are given.
template <typename Work>
void onProcessors(int count, Work work)
{
    // The calling thread's allowed set is read first, so the new thread is limited to processors
    // this process may use.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    std::thread thread([&] {
        cpu_set_t chosen;
        CPU_ZERO(&chosen);
        // Takes the first count allowed processors; if fewer are allowed, the thread gets them
        // all.
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &chosen);
                ++taken;
            }
        }
        // A failed ASSERT inside the thread only ends the lambda, and work then does not run.
        ASSERT_EQ(sched_setaffinity(0, sizeof(chosen), &chosen), 0);
        work();
    });
    // Joined before returning, so the references that work captured stay valid and its results are
    // visible to the caller.
    thread.join();
}

int usableProcessors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Counts the processors in this thread's affinity mask, or reports 1 when the mask cannot be
    // read.
    return sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
}

// Where processors are free for a second encoder, the scans are split
// between two threads and joined: the file is the one a single encoder
// writes, at every quality and size (a width and height off the 16-pixel
// blocks, a picture a single block row high).
TEST(ImageCodecTest, RecompressingAsJPEGWritesTheSameBytesWithOneEncoderOrTwo)
{
    // The same three processors under high or low load. allowSecondLine must refuse the first and
    // allow the second, so busy forces one encoder and quiet allows two.
    const FreeProcessors::Reading busy{.usableProcessors = 3, .loadAverage = 12};
    const FreeProcessors::Reading quiet{.usableProcessors = 3, .loadAverage = 0.2};
    ASSERT_FALSE(FreeProcessors::allowSecondLine(busy));
    ASSERT_TRUE(FreeProcessors::allowSecondLine(quiet));
    // 645 × 487 is off the 16-pixel blocks both ways, 1200 × 9 is a single block row, and 17 × 300
    // is one pixel past a block in width.
    for (const auto& [width, height] : {std::pair{645, 487}, std::pair{1200, 9}, std::pair{17, 300}}) {
        const Image photo = noise(width, height);
        const std::string jpeg = writeJPEG({.width = width, .height = height, .samples = rgbSamples(photo)});
        for (const int quality : {95, 84, 40}) {
            SCOPED_TRACE(std::to_string(width) + "×" + std::to_string(height) + " at " + std::to_string(quality));
            const std::string single =
                ImageCodec::recompressAsJPEG(jpeg, quality, ImageCodec::defaultPixelBudget, {}, busy).value_or("");
            const std::string split =
                ImageCodec::recompressAsJPEG(jpeg, quality, ImageCodec::defaultPixelBudget, {}, quiet).value_or("");
            // A picture held whole (a turned photo, a conversion) is split the same way.
            const auto splitWhole = ImageCodec::encodeJPEG(*ImageCodec::decode(jpeg), quality, {}, quiet);
            ASSERT_TRUE(splitWhole);
            EXPECT_FALSE(single.empty());
            EXPECT_TRUE(split == single) << split.size() << " against " << single.size();
            EXPECT_TRUE(*splitWhole == single) << splitWhole->size() << " against " << single.size();
            const auto decoded = ImageCodec::decode(split);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->width, width);
        }
    }
}

// A large picture narrows in bands of rows on several threads: the same
// bits as on one, translucent pixels and all.
TEST(ImageCodecTest, ResizingGivesTheSameBitsOnOneProcessorOrSeveral)
{
    ASSERT_GE(usableProcessors(), 3) << "three bands need three processors";
    Image picture = noise(1601, 1999);
    // Every seventh pixel (28 bytes apart) gets an alpha equal to its byte index mod 256,
    // spreading translucent values through the noise.
    for (std::size_t i = 3; i < picture.rgba.size(); i += 4 * 7) {
        picture.rgba[i] = Byte(i % 256);
    }
    // Sizes that shrink both ways, shrink by one pixel each way, and give a three-pixel strip
    // grown in height.
    for (const auto& [width, height] : {std::pair{256, 320}, std::pair{1600, 1998}, std::pair{3, 2000}}) {
        SCOPED_TRACE(std::to_string(width) + "×" + std::to_string(height));
        Image alone;
        Image banded;
        // The same call, pinned first to one processor and then to three. Only the pinning
        // differs, so any difference in the bits comes from banding.
        onProcessors(1, [&] { alone = ImageCodec::resized(picture, width, height); });
        onProcessors(3, [&] { banded = ImageCodec::resized(picture, width, height); });
        ASSERT_EQ(alone.width, width);
        EXPECT_TRUE(banded.rgba == alone.rgba);
    }
}

// Two pixels averaged into one land on halves: each rounds away from zero,
// as std::round does (2.5 to 3, never to the even 2), and stays within a byte.
TEST(ImageCodecTest, ResizingRoundsHalvesAwayFromZero)
{
    struct Case {
        std::array<Byte, 4> left;
        std::array<Byte, 4> right;
        std::array<Byte, 4> expected;
    };
    // In the first case the averages 0.5, 2.5 and 254.5 must round up to 1, 3 and 255. In the last
    // two cases the colour weight lies on one side only or nowhere; with no alpha at all, the
    // colour becomes zero.
    const Case cases[] = {
        {{0, 2, 254, 255}, {1, 3, 255, 255}, {1, 3, 255, 255}},
        {{10, 20, 30, 255}, {10, 20, 30, 255}, {10, 20, 30, 255}},
        // Translucent: alpha 2.5 rounds to 3; colour is weighted by alpha.
        {{200, 0, 100, 2}, {200, 0, 100, 3}, {200, 0, 100, 3}},
        // Only one pixel has any alpha: the other's colour counts for nothing.
        {{255, 255, 255, 0}, {0, 128, 7, 1}, {0, 128, 7, 1}},
        {{9, 9, 9, 0}, {200, 200, 200, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Image pair{2, 1, {}};
        pair.rgba.insert(pair.rgba.end(), c.left.begin(), c.left.end());
        pair.rgba.insert(pair.rgba.end(), c.right.begin(), c.right.end());
        // Halving the width makes the single output pixel the average of the two inputs.
        const Image one = ImageCodec::resized(pair, 1, 1);
        ASSERT_EQ(one.rgba.size(), 4u);
        EXPECT_EQ((std::array<Byte, 4>{one.rgba[0], one.rgba[1], one.rgba[2], one.rgba[3]}), c.expected)
            << int(c.left[0]) << "," << int(c.left[3]) << " and " << int(c.right[0]) << "," << int(c.right[3]);
    }
}

// A stop while a JPEG is being written (its output already grown past the
// encoder's first buffer) ends the encode with nothing and frees what it
// wrote once: the stops land at several points of a timed encode, most of
// them in the final passes that write the progressive scans.
TEST(ImageCodecTest, AJPEGEncodeStoppedWhileItWritesEndsWithNothing)
{
    const Image picture = noise(1800, 1400);
    for (const FreeProcessors::Reading processors :
         {FreeProcessors::Reading{.usableProcessors = 1, .loadAverage = 0},
          FreeProcessors::Reading{.usableProcessors = 3, .loadAverage = 0}}) {
        // A full encode is timed first. Stops are then scheduled at fractions of that time, so
        // they land at different stages of later encodes.
        const auto started = std::chrono::steady_clock::now();
        const auto whole = ImageCodec::encodeJPEG(picture, 90, {}, processors);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(whole);
        for (const double fraction : {0.5, 0.7, 0.8, 0.9, 0.95}) {
            SCOPED_TRACE(std::to_string(processors.usableProcessors) + " processors, stopped at " +
                         std::to_string(fraction));
            std::stop_source stop;
            std::jthread stopper([&] {
                std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(took * fraction));
                stop.request_stop();
            });
            // Timing varies between runs, so an encode may finish before its stop arrives. The
            // check accepts nothing or the whole file, never a partial one.
            const auto encoded = ImageCodec::encodeJPEG(picture, 90, stop.get_token(), processors);
            stopper.join();
            // Finished before the stop came, it is the whole file.
            EXPECT_TRUE(!encoded || *encoded == *whole);
        }
    }
}

// A stop asked for ends a WebP encode with nothing, lossy or lossless.
TEST(ImageCodecTest, AWebPEncodeEndsWhenStopped)
{
    const Image picture = noise(320, 200);
    std::stop_source stop;
    // The stop is requested before either call. The call without the token shows that the encode
    // works at all; the one with it must give nothing.
    stop.request_stop();
    for (const bool lossless : {false, true}) {
        SCOPED_TRACE(lossless);
        EXPECT_TRUE(ImageCodec::encodeWebP(picture, {.lossless = lossless, .quality = 80}));
        EXPECT_FALSE(ImageCodec::encodeWebP(picture, {.lossless = lossless, .quality = 80}, stop.get_token()));
    }
}

// A work file for another program: the same pixels and colour type, stored
// rather than compressed.
TEST(ImageCodecTest, TheFastestPNGKeepsPixelsAndColourType)
{
    for (const bool withAlpha : {false, true}) {
        SCOPED_TRACE(withAlpha);
        const Image image = gradient(301, 77, withAlpha);
        const auto smallest = ImageCodec::encodePNG(image);
        const auto fastest = ImageCodec::encodePNG(image, ImageCodec::PNGCompression::fastest);
        ASSERT_TRUE(smallest && fastest);
        // Byte 25 is the IHDR colour type: 8 signature bytes, 8 bytes of chunk length and name,
        // then 4 of width, 4 of height and 1 of bit depth.
        EXPECT_EQ((*fastest)[25], (*smallest)[25]) << "colour type";
        // Stored data takes at least one byte per channel per pixel: 301 × 77 × 3 = 69,531 bytes
        // without alpha, 92,708 with it.
        EXPECT_GE(fastest->size(), std::size_t(301) * 77 * (withAlpha ? 4 : 3));
        const auto decoded = ImageCodec::decode(*fastest);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->rgba, image.rgba);
    }
}

TEST(ImageCodecTest, GIFGivesItsFirstFrameOnTheLogicalScreen)
{
    // The first frame covers part of the screen and has a transparent pixel;
    // the second covers all of it and must not show.
    const GifFrame first{1, 2, 2, 2, false, 3, {0, 3, 1, 2}, {}};
    const GifFrame second{0, 0, 4, 4, false, -1, std::vector<Byte>(16, 0), {}};
    const std::string gif = writeGIF(4, 4, {red, green, blue, white}, {first, second});
    Image expected = solid(4, 4, {0, 0, 0, 0});
    // The first frame sits at (1, 2) with indices 0, 3, 1, 2, and 3 is transparent: red at (1, 2),
    // nothing at (2, 2), green at (1, 3) and blue at (2, 3). Every pixel outside the frame stays
    // transparent black.
    std::memcpy(&expected.rgba[(2 * 4 + 1) * 4], "\xff\x00\x00\xff", 4);
    std::memcpy(&expected.rgba[(3 * 4 + 1) * 4], "\x00\xff\x00\xff", 4);
    std::memcpy(&expected.rgba[(3 * 4 + 2) * 4], "\x00\x00\xff\xff", 4);
    expectDecodes(gif, Format::gif, expected);

    // An interlaced frame stores its rows out of order; row y uses colour y here.
    std::vector<GifColorType> greys;
    std::vector<Byte> rows;
    for (int i = 0; i < 16; ++i) {
        // Sixteen greys, so the table has a power-of-two size; only the first eleven are used.
        greys.push_back({Byte(i * 16), Byte(i * 16), Byte(i * 16)});
    }
    Image ramp{2, 11, {}};
    for (int y = 0; y < 11; ++y) {
        // Both pixels of row y use index y, and ramp expects grey y × 16 there, so a row put in
        // the wrong place by interlacing shows up as a wrong grey.
        rows.insert(rows.end(), {Byte(y), Byte(y)});
        for (int x = 0; x < 2; ++x) {
            ramp.rgba.insert(ramp.rgba.end(), {Byte(y * 16), Byte(y * 16), Byte(y * 16), 255});
        }
    }
    expectDecodes(writeGIF(2, 11, greys, {GifFrame{0, 0, 2, 11, true, -1, rows, {}}}), Format::gif, ramp);
}

TEST(ImageCodecTest, AnimatedWebPGivesItsFirstFrameOnTheCanvas)
{
    const std::string webp =
        animatedWebP(4, 4, {{2, 2, solid(2, 2, {255, 0, 0, 255})}, {0, 0, solid(4, 4, {0, 0, 255, 255})}});
    Image expected = solid(4, 4, {0, 0, 0, 0});
    // The first frame, a red 2 × 2 at (2, 2), fills the canvas's bottom-right quarter. The rest
    // stays transparent, and the later blue frame must not appear.
    for (const auto& [x, y] : {std::pair{2, 2}, {3, 2}, {2, 3}, {3, 3}}) {
        std::memcpy(&expected.rgba[std::size_t(y * 4 + x) * 4], "\xff\x00\x00\xff", 4);
    }
    expectDecodes(webp, Format::webp, expected);
}

TEST(ImageCodecTest, BitmapsOfEachLayoutDecode)
{
    struct Case {
        const char* name;
        std::string bytes;
        Image expected;
    };
    // At 24 bits, the first stored row becomes the bottom one and bytes run blue, green, red, so
    // 1, 2, 3 decode to 3, 2, 1; each 9-byte row carries 3 padding bytes. In the 5-6-5 case, the
    // third pixel 0x8410 has fields 16, 32, 16, which scale by rounding to 132, 130, 132: 16 × 255
    // / 31 = 131.6 and 32 × 255 / 63 = 129.5.
    const std::vector<Case> cases = {
        // Rows are stored bottom first and padded to four bytes.
        {"24-bit, bottom-up", writeBMP(40, 3, 2, 24, 0, {}, {1,  2,  3,  4,  5,  6,  7,  8,  9,  0, 0, 0,
                                                             10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0}),
         fromPixels(3, 2,
                    {{30, 20, 10, 255},
                     {60, 50, 40, 255},
                     {90, 80, 70, 255},
                     {3, 2, 1, 255},
                     {6, 5, 4, 255},
                     {9, 8, 7, 255}})},
        {"32-bit, top-down, alpha in the fourth byte",
         writeBMP(40, 2, -2, 32, 0, {}, {1, 2, 3, 255, 4, 5, 6, 128, 7, 8, 9, 0, 10, 11, 12, 64}),
         fromPixels(2, 2, {{3, 2, 1, 255}, {6, 5, 4, 128}, {9, 8, 7, 0}, {12, 11, 10, 64}})},
        {"32-bit with the fourth byte left zero", writeBMP(40, 2, 1, 32, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}),
         fromPixels(2, 1, {{3, 2, 1, 255}, {6, 5, 4, 255}})},
        {"16-bit 5-6-5 bit fields",
         writeBMP(40, 3, 1, 16, 3, {0xf800, 0x07e0, 0x001f}, {0x00, 0xf8, 0xe0, 0x07, 0x10, 0x84, 0, 0}),
         fromPixels(3, 1, {{255, 0, 0, 255}, {0, 255, 0, 255}, {132, 130, 132, 255}})},
        {"32-bit bit fields in a version 5 header",
         writeBMP(124, 1, 2, 32, 3, {0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000}, {1, 2, 3, 4, 5, 6, 7, 8}),
         fromPixels(1, 2, {{5, 6, 7, 8}, {1, 2, 3, 4}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectDecodes(c.bytes, Format::bmp, c.expected);
    }

    // An 8-bit palette bitmap and run-length-compressed data (compression 1) must both be refused
    // rather than misread.
    const std::string palette = writeBMP(40, 1, 1, 8, 0, {}, {0, 0, 0, 0});
    EXPECT_FALSE(ImageCodec::decode(palette));
    const std::string compressed = writeBMP(40, 1, 1, 24, 1, {}, {0, 0, 0, 0});
    EXPECT_FALSE(ImageCodec::decode(compressed));
}

// --- limits and damage ---------------------------------------------------------

struct Fixture {
    const char* name;
    std::string bytes;
};

// Small files covering the parser paths the budget and damage tests walk: interlacing, progressive
// JPEG with Exif, a two-frame GIF with transparency, each WebP kind, BMP and TIFF. HEIC and AVIF
// join only when libheif can encode them.
std::vector<Fixture> smallFixtures()
{
    const JpegFixture exif{.width = 16,
                           .height = 16,
                           .samples = rgbSamples(gradient(16, 16, false)),
                           .quality = 80,
                           .progressive = true,
                           .app1 = exifBlock(6, false)};
    std::vector<Fixture> fixtures = {
        {"PNG", *ImageCodec::encodePNG(noise(5, 4))},
        {"interlaced PNG", writePNG(rgbaPNG(noise(9, 9), true))},
        {"progressive JPEG with Exif", writeJPEG(exif)},
        {"baseline JPEG", writeJPEG({.width = 8, .height = 8, .samples = rgbSamples(gradient(8, 8, false))})},
        {"GIF", writeGIF(4, 4, {red, green, blue, white},
                         {GifFrame{0, 0, 4, 4, true, 1, {0, 1, 2, 3, 3, 2, 1, 0, 0, 1, 2, 3, 3, 2, 1, 0}, {}},
                          GifFrame{1, 1, 2, 2, false, -1, {1, 1, 1, 1}, {}}})},
        {"lossless WebP", encodeWebP(noise(6, 5), true)},
        {"lossy WebP with alpha", encodeWebP(gradient(16, 16, true), false)},
        {"animated WebP", animatedWebP(4, 4, {{0, 0, solid(2, 2, {1, 2, 3, 255})}, {0, 0, noise(4, 4)}})},
        {"BMP", writeBMP(40, 3, 2, 24, 0, {}, std::vector<Byte>(24, 7))},
        {"TIFF with alpha", *ImageCodec::encodeTIFF(noise(5, 3))},
    };
    if (const auto heic = encodeHEIC(gradient(16, 16, false))) {
        fixtures.push_back({"HEIC", *heic});
    }
    if (const auto avif = ImageCodec::encodeAVIF(gradient(16, 16, false))) {
        fixtures.push_back({"AVIF", *avif});
    }
    return fixtures;
}

TEST(ImageCodecTest, ThePixelBudgetRefusesLargerImages)
{
    for (const Fixture& fixture : smallFixtures()) {
        SCOPED_TRACE(fixture.name);
        const auto header = ImageCodec::inspect(fixture.bytes);
        ASSERT_TRUE(header);
        // int64, so width × height cannot overflow. Exactly that many pixels must decode, and one
        // fewer must be refused.
        const std::int64_t pixels = std::int64_t(header->width) * header->height;
        EXPECT_TRUE(ImageCodec::decode(fixture.bytes, pixels));
        EXPECT_FALSE(ImageCodec::decode(fixture.bytes, pixels - 1));
    }
}

TEST(ImageCodecTest, HugeHeadersAreRefusedBeforeAnythingIsAllocated)
{
    // Real small files whose headers are rewritten to claim an enormous size.
    std::string png = *ImageCodec::encodePNG(noise(2, 2));
    // IHDR width and height sit at 16 and 20, after the 8-byte signature and the chunk's length
    // and name. The CRC at 29 covers the 17 bytes from the name at 12 through the 13 data bytes.
    // It is rewritten so libpng reads on to the claimed size instead of stopping at a bad
    // checksum.
    putBE(png, 16, 100000, 4);
    putBE(png, 20, 100000, 4);
    putBE(png, 29, crc32(std::string_view(png).substr(12, 17)), 4);

    std::string gif = writeGIF(2, 2, {red, green, blue, white}, {GifFrame{0, 0, 2, 2, false, -1, {0, 1, 2, 3}, {}}});
    // The logical screen's width and height follow the six-byte signature.
    putLE(gif, 6, 65535, 2);
    putLE(gif, 8, 65535, 2);

    std::string jpeg = writeJPEG({.width = 8, .height = 8, .samples = rgbSamples(gradient(8, 8, false))});
    // Baseline frame header: the marker, two length bytes and the precision byte, then the height
    // at +5 and the width at +7.
    const std::size_t frame = jpeg.find("\xff\xc0");
    ASSERT_NE(frame, std::string::npos);
    putBE(jpeg, frame + 5, 60000, 2);
    putBE(jpeg, frame + 7, 60000, 2);

    std::string webp = encodeWebP(noise(2, 2), true);
    ASSERT_EQ(webp.substr(12, 4), "VP8L");
    // The VP8L bits after the signature byte at 20 hold 14 bits of width − 1 and 14 of height − 1,
    // with alpha and version in the top 4, which are kept. 16383 in each field claims 16384 ×
    // 16384.
    const std::uint32_t bits = std::uint32_t(Byte(webp[21])) | std::uint32_t(Byte(webp[22])) << 8 |
                               std::uint32_t(Byte(webp[23])) << 16 | std::uint32_t(Byte(webp[24])) << 24;
    putLE(webp, 21, (bits & 0xf0000000u) | 16383u << 14 | 16383u, 4);

    // 100000 × −100000 claims a top-down 32-bit bitmap of 40 GB, backed by only 64 bytes of
    // pixels.
    const std::string bmp = writeBMP(40, 100000, -100000, 32, 0, {}, std::vector<Byte>(64));

    std::string tiff = *ImageCodec::encodeTIFF(noise(2, 2));
    setTIFFTag(tiff, 256, 100000);  // ImageWidth
    setTIFFTag(tiff, 257, 100000);  // ImageLength
    setTIFFTag(tiff, 278, 100000);  // RowsPerStrip: still one strip

    // Holds references, so the strings above must outlive the loop.
    const struct {
        const char* name;
        const std::string& bytes;
        int width;
        int height;
    } cases[] = {
        {"PNG", png, 100000, 100000}, {"GIF", gif, 65535, 65535},   {"JPEG", jpeg, 60000, 60000},
        {"WebP", webp, 16384, 16384}, {"BMP", bmp, 100000, 100000}, {"TIFF", tiff, 100000, 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto header = ImageCodec::inspect(c.bytes);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->width, c.width);
        EXPECT_EQ(header->height, c.height);
        // Reset just before the refused calls, so only what decode and decodePreview ask for
        // counts; it must stay under 1 MiB.
        largestAllocation = 0;
        EXPECT_FALSE(ImageCodec::decode(c.bytes));
        EXPECT_FALSE(ImageCodec::decodePreview(c.bytes, 96));
        EXPECT_LT(largestAllocation.load(), std::size_t(1) << 20);
    }
}

void expectNothingOrAnImage(std::string_view bytes)
{
    // A damaged size field can still claim a big image within the default
    // budget; a small budget keeps the loops quick without skipping any parser.
    const auto image = ImageCodec::decode(bytes, 1 << 20);
    if (image) {
        ASSERT_GT(image->width, 0);
        ASSERT_GT(image->height, 0);
        // Any image returned must be complete. The size_t products avoid int overflow, and the
        // buffer must hold exactly four bytes per pixel.
        ASSERT_EQ(image->rgba.size(), std::size_t(image->width) * std::size_t(image->height) * 4);
    }
    const auto header = ImageCodec::inspect(bytes);
    if (header) {
        ASSERT_GT(header->width, 0);
        ASSERT_GT(header->height, 0);
    }
    // The formats that shrink while they decode read the data on a path of their own.
    const bool shrinks = ImageCodec::isPNG(bytes) || bytes.starts_with("\xff\xd8\xff");
    const auto preview = shrinks ? ImageCodec::decodePreview(bytes, 4, 1 << 20) : std::nullopt;
    if (preview) {
        ASSERT_GT(preview->width, 0);
        ASSERT_GT(preview->height, 0);
        ASSERT_EQ(preview->rgba.size(), std::size_t(preview->width) * std::size_t(preview->height) * 4);
    }
    // So does a JPEG decoded at a target size.
    const bool jpeg = bytes.starts_with("\xff\xd8\xff");
    // A 3 × 2 target: a scaled result must come back at exactly that size, 24 bytes.
    const auto scaled = jpeg ? ImageCodec::decodeScaled(bytes, 3, 2, 1 << 20) : std::nullopt;
    if (scaled) {
        ASSERT_EQ(scaled->image.width, 3);
        ASSERT_EQ(scaled->image.height, 2);
        ASSERT_EQ(scaled->image.rgba.size(), 24u);
    }
}

TEST(ImageCodecTest, TruncatedAndDamagedFilesNeverBreakTheDecoder)
{
    // Each fixture must decode whole first, so later refusals are known to come from the damage
    // alone.
    for (const Fixture& fixture : smallFixtures()) {
        SCOPED_TRACE(fixture.name);
        ASSERT_TRUE(ImageCodec::decode(fixture.bytes));
        // Every prefix, from empty up to one byte short of the whole file.
        for (std::size_t length = 0; length < fixture.bytes.size(); ++length) {
            SCOPED_TRACE(length);
            expectNothingOrAnImage(std::string_view(fixture.bytes).substr(0, length));
            // Stops at the first fatal failure, so one broken parser does not repeat its failure
            // for thousands of lengths.
            if (HasFatalFailure()) {
                return;
            }
        }
        std::string damaged = fixture.bytes;
        for (std::size_t position = 0; position < damaged.size(); ++position) {
            SCOPED_TRACE(position);
            // Each byte is flipped entirely and then in its lowest bit, and restored afterwards,
            // so each damaged copy differs from the original in one byte only.
            for (const Byte pattern : {Byte(0xff), Byte(0x01)}) {
                damaged[position] = char(fixture.bytes[position] ^ pattern);
                expectNothingOrAnImage(damaged);
            }
            damaged[position] = fixture.bytes[position];
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

// Damage libjpeg reads past: the header tells the size the decode has, as
// the shelf shows one and decodes the other.
TEST(ImageCodecTest, ADamagedJPEGsHeaderTellsTheSizeItDecodesAt)
{
    const std::string jpeg = writeJPEG({.width = 8, .height = 6, .samples = rgbSamples(gradient(8, 6, false))});
    struct Case {
        const char* name;
        std::string inserted;  // after the first segment
    };
    // After SOI (bytes 0–1) comes a marker at 2–3 whose big-endian length at 4–5 counts itself, so
    // that segment ends at 4 plus the length. The junk goes right there, before the next marker.
    const std::size_t firstSegmentEnd = 4 + (std::size_t(Byte(jpeg[4])) << 8 | Byte(jpeg[5]));
    const Case cases[] = {
        {"stray bytes before a marker", std::string("\x12\x34\x56", 3)},
        {"FF 00, which is no marker", std::string("\xff\x00", 2)},
        {"FF 00 among stray bytes", std::string("\x12\xff\x00\xff\xff\x00\x34", 7)},
        {"an application segment of length 0", std::string("\xff\xe5\x00\x00", 4)},
        {"a comment of length 1", std::string("\xff\xfe\x00\x01", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string damaged = jpeg.substr(0, firstSegmentEnd) + c.inserted + jpeg.substr(firstSegmentEnd);
        const auto image = ImageCodec::decode(damaged);
        const auto header = ImageCodec::inspect(damaged);
        // decode and inspect must both see 8 × 6 despite the junk.
        EXPECT_TRUE(image && image->width == 8 && image->height == 6);
        EXPECT_TRUE(header && header->width == 8 && header->height == 6)
            << (header ? std::to_string(header->width) + " × " + std::to_string(header->height) : "no header");
    }
}

TEST(ImageCodecTest, UnknownBytesAreNoImage)
{
    // Empty input, text, a PNG signature one byte short, a bare GIF signature with no screen
    // descriptor, and a RIFF container of another kind must all give no image and no header.
    for (const std::string_view bytes :
         {std::string_view(), std::string_view("hello"), std::string_view("\x89PNG\r\n\x1a", 7),
          std::string_view("GIF89a"), std::string_view("RIFF\0\0\0\0WAVE", 12)}) {
        EXPECT_FALSE(ImageCodec::decode(bytes));
        EXPECT_FALSE(ImageCodec::inspect(bytes));
    }
    EXPECT_TRUE(ImageCodec::isPNG(std::string_view("\x89PNG\r\n\x1a\n", 8)));
    EXPECT_FALSE(ImageCodec::isPNG(std::string_view("\x89PNG\r\n\x1a", 7)));
    EXPECT_FALSE(ImageCodec::isPNG("\xff\xd8\xff\xe0"));
}

// --- resizing ------------------------------------------------------------------

TEST(ImageCodecTest, ShrinkingAveragesTheCoveredArea)
{
    const Image square = fromPixels(2, 2, {{10, 20, 30, 255}, {30, 40, 50, 255}, {50, 60, 70, 255}, {70, 80, 90, 255}});
    // (10 + 30 + 50 + 70) / 4 = 40 for red, and likewise 50 for green and 60 for blue.
    EXPECT_EQ(ImageCodec::resized(square, 1, 1).rgba, (std::vector<Byte>{40, 50, 60, 255}));

    // Three pixels into two: each output covers one and a half inputs.
    const Image row = fromPixels(3, 1, {{0, 0, 0, 255}, {90, 90, 90, 255}, {180, 180, 180, 255}});
    // Output 0 covers input 0 and half of input 1: (0 + 45) / 1.5 = 30. Output 1 covers half of
    // input 1 and all of input 2: (45 + 180) / 1.5 = 150.
    EXPECT_EQ(ImageCodec::resized(row, 2, 1).rgba, (std::vector<Byte>{30, 30, 30, 255, 150, 150, 150, 255}));

    // Shrinking one way while growing the other.
    const Image wide = fromPixels(2, 1, {{0, 100, 200, 255}, {100, 200, 0, 255}});
    const Image tall = ImageCodec::resized(wide, 1, 3);
    // The width halves to the averages 50, 150, 100, while the height grows from 1 to 3 by
    // repeating that one row.
    EXPECT_EQ(tall.rgba, (std::vector<Byte>{50, 150, 100, 255, 50, 150, 100, 255, 50, 150, 100, 255}));
}

TEST(ImageCodecTest, TransparentNeighboursLendNoColour)
{
    // The transparent pixel still holds blue: none of it may show.
    const Image pair = fromPixels(2, 1, {{255, 0, 0, 255}, {0, 0, 255, 0}});
    // Alpha averages to 127.5, rounded to 128. Colour is weighted by alpha, so only the red pixel
    // contributes.
    EXPECT_EQ(ImageCodec::resized(pair, 1, 1).rgba, (std::vector<Byte>{255, 0, 0, 128}));

    const Image grown = ImageCodec::resized(pair, 4, 1);
    // Output centres map to source x = −0.25, 0.25, 0.75 and 1.25, clamped to the edges. Alpha
    // 255, 191.25, 63.75 and 0 round to 255, 191, 64 and 0. Colour stays red wherever any alpha
    // remains, and is zero where alpha is 0.
    EXPECT_EQ(grown.rgba, (std::vector<Byte>{255, 0, 0, 255, 255, 0, 0, 191, 255, 0, 0, 64, 0, 0, 0, 0}));
}

TEST(ImageCodecTest, GrowingStretchesToExactlyTheTargetSize)
{
    const Image dot = solid(1, 1, {12, 34, 56, 78});
    const Image stretched = ImageCodec::resized(dot, 3, 2);
    EXPECT_EQ(stretched.width, 3);
    EXPECT_EQ(stretched.height, 2);
    EXPECT_EQ(stretched.rgba, solid(3, 2, {12, 34, 56, 78}).rgba);

    // Bilinear between sample centres; the edges keep the edge pixels.
    const Image ramp = fromPixels(2, 1, {{0, 0, 0, 255}, {255, 255, 255, 255}});
    const Image grown = ImageCodec::resized(ramp, 4, 1);
    // The same centre mapping: 0, then 0.25 × 255 = 63.75 rounding to 64, then 0.75 × 255 = 191.25
    // rounding to 191, then 255.
    EXPECT_EQ(grown.rgba, (std::vector<Byte>{0, 0, 0, 255, 64, 64, 64, 255, 191, 191, 191, 255, 255, 255, 255, 255}));

    const Image same = noise(5, 3);
    // Resizing to the same size must give an exact copy.
    EXPECT_EQ(ImageCodec::resized(same, 5, 3).rgba, same.rgba);
}

// --- previews ------------------------------------------------------------------

TEST(ImageCodecTest, ThePreviewOfAHugePNGNeverHoldsItWhole)
{
    // 97 KB on disk, 400 MB as RGBA.
    const std::string png = TestSupport::hugeOneColourPNG(10'000, 10'000, {30, 120, 200});
    // The file must stay small for the test to mean anything; its one colour compresses to almost
    // nothing.
    ASSERT_LT(png.size(), 200'000u);
    // 10,000 × 10,000 is above previewPixelBudget, so a whole decode is refused, yet the preview
    // below must succeed.
    EXPECT_FALSE(ImageCodec::decode(png, ImageCodec::previewPixelBudget)) << "whole, it is far above the budget";

    // Reset just before the preview, so only its allocations count.
    largestAllocation = 0;
    const auto preview = ImageCodec::decodePreview(png, 96);
    const std::size_t largest = largestAllocation.load();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->width, 96);
    EXPECT_EQ(preview->height, 96);
    EXPECT_EQ(preview->rgba, solid(96, 96, {30, 120, 200, 255}).rgba);
    EXPECT_LT(largest, std::size_t(1) << 20) << "nothing near the 400 MB of the whole image was allocated";
}

TEST(ImageCodecTest, PreviewsAreTheImageShrunkToCoverTheSquare)
{
    const Image photo = gradient(640, 480, false);
    const struct {
        const char* name;
        std::string bytes;
        double tolerance;
    } cases[] = {
        {"PNG", *ImageCodec::encodePNG(gradient(300, 200, true)), 1.0},
        {"interlaced PNG", writePNG(rgbaPNG(gradient(300, 200, true), true)), 1.0},
        {"JPEG, scaled by libjpeg", writeJPEG({.width = 640, .height = 480, .samples = rgbSamples(photo)}), 3.0},
        {"JPEG turned upright",
         writeJPEG({.width = 640, .height = 480, .samples = rgbSamples(photo), .app1 = exifBlock(6, false)}), 3.0},
        {"WebP, decoded whole", encodeWebP(gradient(300, 200, true), true), 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto whole = ImageCodec::decode(c.bytes);
        ASSERT_TRUE(whole);
        // The shorter side becomes 96, the longer one in proportion.
        const int shorter = std::min(whole->width, whole->height);
        // For a 300 × 200 source, shorter is 200, so the preview is 144 × 96. The 640 × 480 JPEG
        // gives 128 × 96, and its turned copy 96 × 128.
        const int width = whole->width * 96 / shorter;
        const int height = whole->height * 96 / shorter;

        const auto preview = ImageCodec::decodePreview(c.bytes, 96);
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->width, width);
        EXPECT_EQ(preview->height, height);
        ASSERT_EQ(preview->rgba.size(), std::size_t(width) * height * 4);
        // The reference is a whole decode shrunk with the same resized function, so the tolerance
        // measures only the effect of shrinking while decoding.
        EXPECT_LT(meanDifference(*preview, ImageCodec::resized(*whole, width, height)), c.tolerance);
    }
}

TEST(ImageCodecTest, PreviewsOfStripsStayWithinTheirBoxAndTheirBytes)
{
    // Each within the general pixel budget that the shelf's callers pass,
    // yet a preview covering the square would be the whole strip: sums of
    // 40 bytes and more per source pixel.
    const std::int64_t longest = 96 * ImageCodec::previewStripRatio;
    // The long side is capped at longest and the short side follows the proportion, down to one
    // pixel. A width of 0 means decodePreview must refuse the file.
    const struct {
        const char* name;
        std::string bytes;
        int width, height;  // 0 × 0: refused
    } cases[] = {
        {"tall PNG, read a row at a time", TestSupport::stripPNG(1, 2'000'000), 1, int(longest)},
        {"wide PNG whose rows fit the byte budget", TestSupport::stripPNG(4'000'000, 1), int(longest), 1},
        {"thin PNG, kept in proportion", TestSupport::stripPNG(1000, 100'000), 3, int(longest)},
        {"wide PNG whose one row is gigabytes in libpng's buffers", TestSupport::stripPNG(100'000'000, 1), 0, 0},
        {"tall TIFF, decoded whole", TestSupport::stripTIFF(1, 2'000'000), 1, int(longest)},
        {"wide TIFF, decoded whole", TestSupport::stripTIFF(2'000'000, 1), int(longest), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        largestAllocation = 0;
        const auto preview = ImageCodec::decodePreview(c.bytes, 96, ImageCodec::defaultPixelBudget);
        const std::size_t largest = largestAllocation.load();
        if (c.width == 0) {
            EXPECT_FALSE(preview);
            EXPECT_LT(largest, std::size_t(1) << 20) << "refused before anything was allocated for it";
            continue;
        }
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->width, c.width);
        EXPECT_EQ(preview->height, c.height);
        EXPECT_TRUE(preview->rgba == solid(c.width, c.height, {30, 120, 200, 255}).rgba) << "one colour throughout";
        if (c.bytes.starts_with("\x89PNG")) {
            // PNG is read one source row at a time: under 1 MiB for strips one pixel wide, and
            // under 17 MiB for wide ones, where a single 4,000,000-pixel RGBA row is already 16
            // MB.
            EXPECT_LT(largest, std::size_t(c.width > 1 ? 17 : 1) << 20)
                << "one source row, never sums per source pixel";
        }
    }
}

TEST(ImageCodecTest, AHeaderThatLiesAboutThePictureIsRefusedRatherThanBelieved)
{
    // What inspect() says is what budgets are checked against: a decode of
    // another size would make those checks about some other image.
    for (const auto& [width, height] : {std::pair{10'000, 10'000}, std::pair{16, 16}, std::pair{64, 64}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + " claimed over 64 x 64");
        const std::string avif = TestSupport::lyingAVIF(width, height);
        // An empty string from lyingAVIF means there is no AV1 encoder, so the whole test is
        // skipped.
        if (avif.empty()) {
            GTEST_SKIP() << "no AV1 encoder";
        }
        const auto header = ImageCodec::inspect(avif);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->width, width);
        const auto image = ImageCodec::decode(avif);
        const auto preview = ImageCodec::decodePreview(avif, 48, ImageCodec::defaultPixelBudget);
        if (width == 64) {
            ASSERT_TRUE(image) << "the truth is decoded";
            EXPECT_EQ(image->width, 64);
            EXPECT_TRUE(preview);
            continue;
        }
        EXPECT_FALSE(image) << "decoded " << (image ? image->width : 0) << " x " << (image ? image->height : 0);
        EXPECT_FALSE(preview);
        EXPECT_FALSE(ImageCodec::decodeScaled(avif, 20, 10));
    }
}

// --- decoding at a target size ------------------------------------------------

// The gradient with waves in blue: detail that scaling must average, yet no
// hard edge for a JPEG to ring around.
Image wavyGradient(int width, int height)
{
    Image image = gradient(width, height, false);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Blue becomes 128 + 100 × sin(x / 7) × cos(y / 9), which stays between 28 and 228, so
            // it never clips.
            image.rgba[(std::size_t(y) * width + x) * 4 + 2] = Byte(128 + 100 * std::sin(x / 7.0) * std::cos(y / 9.0));
        }
    }
    return image;
}

// Largest absolute difference of any one byte; a must not be longer than b.
int largestDifference(const Image& a, const Image& b)
{
    int largest = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        largest = std::max(largest, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
    }
    return largest;
}

// A JPEG's quality read back from its luminance table, as libjpeg's encoder
// (and the encoders that share its tables) scales it; grey ones too.
TEST(ImageCodecTest, AJPEGsQualityIsReadFromItsHeader)
{
    const Image picture = noise(64, 48);
    // Each quality is tried for a colour JPEG and a grey one, and the estimate must give back the
    // exact number.
    for (const int quality : {5, 20, 38, 50, 60, 75, 84, 90, 95, 100}) {
        EXPECT_EQ(ImageCodec::estimatedJPEGQuality(
                      writeJPEG({.width = 64, .height = 48, .samples = rgbSamples(picture), .quality = quality})),
                  quality);
        EXPECT_EQ(ImageCodec::estimatedJPEGQuality(writeJPEG({.width = 64,
                                                              .height = 48,
                                                              .space = JCS_GRAYSCALE,
                                                              .samples = std::vector<Byte>(64 * 48, 128),
                                                              .quality = quality})),
                  quality);
    }
    // Our own encoder's files read as the quality they were written at.
    EXPECT_EQ(ImageCodec::estimatedJPEGQuality(*ImageCodec::encodeJPEG(picture, 79)), 79);
    const std::string jpeg = writeJPEG({.width = 64, .height = 48, .samples = rgbSamples(picture)});
    // Twenty bytes end before the quantisation tables, so there is nothing to read. A PNG and
    // empty input likewise give no estimate.
    EXPECT_FALSE(ImageCodec::estimatedJPEGQuality(jpeg.substr(0, 20)));  // cut before its tables
    EXPECT_FALSE(ImageCodec::estimatedJPEGQuality(*ImageCodec::encodePNG(picture)));
    EXPECT_FALSE(ImageCodec::estimatedJPEGQuality(""));
}

TEST(ImageCodecTest, DecodingAtATargetSizeScalesJPEGsWhileTheyDecode)
{
    const Image stored = wavyGradient(800, 600);
    const std::string jpeg = writeJPEG({.width = 800, .height = 600, .samples = rgbSamples(stored), .quality = 95});
    const std::string turned = writeJPEG(
        {.width = 800, .height = 600, .samples = rgbSamples(stored), .quality = 95, .app1 = exifBlock(6, false)});
    const std::string png = *ImageCodec::encodePNG(stored);
    // decodedWidth and decodedHeight are what libjpeg produced before averaging, in upright terms.
    // For 800 × 600 to 290 × 210, 2/8 would give 200 × 150, which is too small, so 3/8 gives 300 ×
    // 225, which is then averaged down. The turned file is 600 × 800 upright, and 300 × 400 is
    // exactly half of that. Growing targets and other formats decode whole.
    const struct {
        const char* name;
        const std::string& bytes;
        int width, height;
        int decodedWidth, decodedHeight;
    } cases[] = {
        {"JPEG at 4/8, nothing left to average", jpeg, 400, 300, 400, 300},
        {"JPEG at 3/8, then averaged", jpeg, 290, 210, 300, 225},
        {"JPEG at 7/8", jpeg, 700, 525, 700, 525},
        {"JPEG at 1/8", jpeg, 100, 75, 100, 75},
        {"JPEG grown: decoded whole", jpeg, 1000, 750, 800, 600},
        {"JPEG with orientation 6, upright", turned, 300, 400, 300, 400},
        {"PNG, decoded whole", png, 400, 300, 800, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto whole = ImageCodec::decode(c.bytes);
        ASSERT_TRUE(whole);
        const Image expected = ImageCodec::resized(*whole, c.width, c.height);

        largestAllocation = 0;
        const auto scaled = ImageCodec::decodeScaled(c.bytes, c.width, c.height);
        const std::size_t largest = largestAllocation.load();
        ASSERT_TRUE(scaled);
        EXPECT_EQ(scaled->decodedWidth, c.decodedWidth);
        EXPECT_EQ(scaled->decodedHeight, c.decodedHeight);
        ASSERT_EQ(scaled->image.width, c.width);
        ASSERT_EQ(scaled->image.height, c.height);
        ASSERT_EQ(scaled->image.rgba.size(), expected.rgba.size());
        // Both a mean bound and a largest-difference bound, so small errors spread thin and one
        // bad patch are each caught.
        EXPECT_LT(meanDifference(scaled->image, expected), 1.0);
        EXPECT_LE(largestDifference(scaled->image, expected), 10);
        if (c.decodedWidth < whole->width) {
            // When libjpeg scaled, no single allocation may reach the full RGBA size of the stored
            // image, 800 × 600 × 4 bytes.
            EXPECT_LT(largest, whole->rgba.size()) << "the full size was never held";
        }
    }
}

TEST(ImageCodecTest, DecodingAtATargetSizeKeepsTheBudget)
{
    const std::string jpeg = writeJPEG({.width = 400, .height = 300, .samples = rgbSamples(gradient(400, 300, false))});
    // 400 × 300 = 120,000 stored pixels. The budget counts the stored size, not the 50 × 38
    // target, so 119,999 is refused for JPEG and PNG alike; a zero target and a 40-byte prefix are
    // refused too.
    EXPECT_TRUE(ImageCodec::decodeScaled(jpeg, 50, 38, 120'000));
    EXPECT_FALSE(ImageCodec::decodeScaled(jpeg, 50, 38, 119'999)) << "the budget holds for the stored size";
    EXPECT_FALSE(ImageCodec::decodeScaled(*ImageCodec::encodePNG(gradient(400, 300, true)), 50, 38, 119'999));
    EXPECT_FALSE(ImageCodec::decodeScaled(jpeg, 0, 38));
    EXPECT_FALSE(ImageCodec::decodeScaled(jpeg.substr(0, 40), 50, 38));
}

TEST(ImageCodecTest, PreviewsKeepSmallImagesAndTheirBudget)
{
    const Image small = gradient(5, 4, true);
    // 5 × 4 is smaller than 96 both ways, so the preview is the image itself, unenlarged.
    const auto kept = ImageCodec::decodePreview(*ImageCodec::encodePNG(small), 96);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->width, 5);
    EXPECT_EQ(kept->height, 4);
    EXPECT_EQ(kept->rgba, small.rgba) << "never enlarged, every pixel as it was";

    const std::int64_t budget = 10'000;
    const auto png = ImageCodec::decodePreview(*ImageCodec::encodePNG(gradient(300, 200, true)), 96, budget);
    ASSERT_TRUE(png) << "a PNG shrinks while it decodes, whatever its size";
    EXPECT_LE(std::int64_t(png->width) * png->height, budget);
    // The budget of 10,000 pixels is below the usual 144 × 96 = 13,824, so the preview shrinks
    // further while keeping the 3 : 2 shape to within 0.02.
    EXPECT_NEAR(double(png->width) / png->height, 1.5, 0.02);

    const auto webp = ImageCodec::decodePreview(encodeWebP(gradient(300, 200, true), true), 96, budget);
    ASSERT_TRUE(webp) << "a WebP is scaled by libwebp while it decodes";
    EXPECT_LE(std::int64_t(webp->width) * webp->height, budget);
    EXPECT_EQ(webp->width, png->width);
    EXPECT_EQ(webp->height, png->height);

    // TIFF is decoded whole, and its 300 × 200 = 60,000 pixels exceed the budget of 10,000.
    EXPECT_FALSE(ImageCodec::decodePreview(*ImageCodec::encodeTIFF(gradient(300, 200, true)), 96, budget))
        << "a format decoded whole must fit the budget whole";
    // One row of 20,000 pixels alone exceeds the budget of 10,000.
    EXPECT_FALSE(ImageCodec::decodePreview(TestSupport::hugeOneColourPNG(20'000, 1, {1, 2, 3}), 96, budget))
        << "even one row of it is above the budget";
}

}  // namespace
