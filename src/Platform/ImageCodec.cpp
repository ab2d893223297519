/*
 * Turns encoded image bytes held in memory (PNG, JPEG, GIF, WebP, BMP and HEIF) into 8-bit RGBA
 * `Image` values. It can also read just an image's size, encode RGBA back to PNG, and resize RGBA
 * images. The public `inspect` and `decode` first recognise the format from the leading bytes
 * through `formatOf`, then hand off to one helper per format. Each decoder checks the declared
 * size against a pixel budget before allocating, fills a zeroed buffer made by `transparentImage`,
 * and reports any failure as an empty optional. `resized` filters each axis in turn on
 * premultiplied floats, using `Taps` weight tables built once per axis.
 */
#include "Platform/ImageCodec.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <gif_lib.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

// libpng and libjpeg report fatal errors by longjmp. Each function that calls
// setjmp holds no object with a destructor, and the jump only ever crosses
// library frames and our plain callbacks; the buffers live in the caller.

namespace Platform::ImageCodec {
namespace {

using Byte = std::uint8_t;

// Views the bytes as unsigned, so the shifts in the readers below never sign-extend a byte above
// 0x7f.
const Byte* bytesOf(std::string_view bytes) { return reinterpret_cast<const Byte*>(bytes.data()); }

// Big-endian: the first byte is the most significant, so bytes 0x01 0x02 read as 258. Callers must
// make sure the bytes exist.
std::uint16_t readBE16(const Byte* p) { return std::uint16_t(p[0] << 8 | p[1]); }
std::uint32_t readBE32(const Byte* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
// Little-endian: the first byte is the least significant, so bytes 0x01 0x02 read as 513.
std::uint16_t readLE16(const Byte* p) { return std::uint16_t(p[1] << 8 | p[0]); }
std::uint32_t readLE32(const Byte* p)
{
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// Rejects sides that are not positive and sides beyond int range. Two values of at most INT_MAX
// multiply within int64 without overflow. For example, 4000 by 3000 is 12,000,000 pixels, which
// passes a budget of 16 million.
bool fitsBudget(std::int64_t width, std::int64_t height, std::int64_t budget)
{
    return width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX && width * height <= budget;
}

// Every byte is zero, so every pixel starts as transparent black and any pixel a decoder leaves
// unwritten stays that way. A byte count that would overflow size_t throws bad_alloc, which
// `decode` turns into an empty result.
Image transparentImage(int width, int height)
{
    if (std::uint64_t(width) * std::uint64_t(height) > SIZE_MAX / 4) {
        throw std::bad_alloc();
    }
    return Image{width, height, std::vector<Byte>(std::size_t(width) * std::size_t(height) * 4, 0)};
}

// --- format detection --------------------------------------------------------

constexpr std::string_view pngSignature{"\x89PNG\r\n\x1a\n", 8};

// Box type "ftyp" must sit at offset 4 before libheif is asked. The length is clamped because the
// libheif call takes an int.
bool isHEIF(std::string_view bytes)
{
    if (bytes.size() < 12 || bytes.substr(4, 4) != "ftyp") {
        return false;
    }
    const int length = int(std::min<std::size_t>(bytes.size(), INT_MAX));
    const std::string_view mime = heif_get_file_mime_type(bytesOf(bytes), length);
    return mime.starts_with("image/heic") || mime.starts_with("image/heif");
}

// Order matters only for cost: the cheap prefix tests run first and HEIF runs last because it
// calls into libheif. "BM" is a two-byte prefix, so much data passes it; `readBmpLayout` does the
// real validation later.
std::optional<Format> formatOf(std::string_view bytes)
{
    if (bytes.starts_with(pngSignature)) {
        return Format::png;
    }
    if (bytes.starts_with("\xff\xd8\xff")) {
        return Format::jpeg;
    }
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) {
        return Format::gif;
    }
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
        return Format::webp;
    }
    if (bytes.starts_with("BM")) {
        return Format::bmp;
    }
    if (isHEIF(bytes)) {
        return Format::heif;
    }
    return std::nullopt;
}

// --- PNG ---------------------------------------------------------------------

struct MemorySource {
    // Start of the whole encoded file; both the PNG and GIF read callbacks use it.
    const Byte* data;
    std::size_t size;
    // Bytes already handed to the library. The read callbacks keep it at or below `size`, so `size
    // - position` never wraps.
    std::size_t position = 0;
};

// libpng requires its error callback not to return. This one jumps to the setjmp in `pngPrepare`,
// `pngReadPixels` or `pngWriteImage`, whichever is currently running. Warnings are dropped.
[[noreturn]] void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngIgnoreWarning(png_structp, png_const_charp) {}

// Copies the next `length` bytes for libpng. Asking past the end raises `png_error`, which reaches
// `pngFail` and unwinds to the active setjmp, so a truncated file fails cleanly instead of reading
// out of bounds.
void pngRead(png_structp png, png_bytep out, std::size_t length)
{
    auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
    if (length > source->size - source->position) {
        png_error(png, "truncated");
    }
    std::memcpy(out, source->data + source->position, length);
    source->position += length;
}

// Reads the size without libpng. After the 8-byte signature, the first chunk must have length 13
// and type IHDR; width and height then follow as big-endian words at offsets 16 and 20. No budget
// applies here.
std::optional<ImageHeader> inspectPNG(std::string_view bytes)
{
    const Byte* p = bytesOf(bytes);
    if (bytes.size() < 24 || readBE32(p + 8) != 13 || bytes.substr(12, 4) != "IHDR") {
        return std::nullopt;
    }
    const std::uint32_t width = readBE32(p + 16);
    const std::uint32_t height = readBE32(p + 20);
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) {
        return std::nullopt;
    }
    return ImageHeader{Format::png, int(width), int(height)};
}

// Reads the header and asks libpng for 8-bit RGBA rows.
bool pngPrepare(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height, int* passes)
{
    // A nonzero return means libpng failed somewhere inside `png_read_info` or the transform setup
    // below.
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_info(png, info);
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const bool hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // The transforms below bring every colour type to 8-bit RGBA: palette and low-depth gray are
    // expanded, tRNS becomes a real alpha channel, 16-bit samples are scaled down, gray is copied
    // into RGB, and opaque alpha 0xff is added after RGB when the source has no alpha at all.
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (hasTransparency) {
        png_set_tRNS_to_alpha(png);
    }
    if (bitDepth == 16) {
        png_set_scale_16(png);
    }
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 && !hasTransparency) {
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    }
    *passes = png_set_interlace_handling(png);
    // Applies the transforms, so the width, height, depth and row size read after this describe
    // the output rows.
    png_read_update_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    // Confirms the transforms really produced 4 bytes per pixel. Without this check, the rows
    // written in `pngReadRows` could overrun or misalign the buffer.
    return png_get_bit_depth(png, info) == 8 && png_get_rowbytes(png, info) == std::size_t(*width) * 4;
}

// Row y starts y*width*4 bytes into the buffer. This is only called under the setjmp in
// `pngReadPixels`.
void pngReadRows(png_structp png, Byte* pixels, png_uint_32 width, png_uint_32 height, int passes)
{
    // With interlace handling, every pass fills in the rows the earlier ones began.
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, pixels + std::size_t(y) * width * 4, nullptr);
        }
    }
}

// A separate setjmp point, because `pngPrepare`'s jump buffer is no longer valid once that
// function has returned.
bool pngReadPixels(png_structp png, Byte* pixels, png_uint_32 width, png_uint_32 height, int passes)
{
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    pngReadRows(png, pixels, width, height, passes);
    return true;
}

// Sequence: create the structs, register the memory reader, lift libpng's size limits, read the
// header, check the budget, allocate, then read the pixels. `Release` holds the addresses of the
// local pointers, so it frees whatever exists on every return path. The setjmp calls live in
// helpers, so a jump never bypasses its destructor.
std::optional<Image> decodePNG(std::string_view bytes, std::int64_t budget)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngIgnoreWarning);
    if (png == nullptr) {
        return std::nullopt;
    }
    png_infop info = png_create_info_struct(png);
    struct Release {
        png_structp* png;
        png_infop* info;
        ~Release() { png_destroy_read_struct(png, info, nullptr); }
    } release{&png, &info};
    if (info == nullptr) {
        return std::nullopt;
    }
    MemorySource source{bytesOf(bytes), bytes.size()};
    png_set_read_fn(png, &source, pngRead);
    // The pixel budget is the limit, not libpng's default million per side.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int passes = 1;
    // `width` and `height` are only meaningful when `pngPrepare` succeeds; they are the
    // post-transform size.
    if (!pngPrepare(png, info, &width, &height, &passes) || !fitsBudget(width, height, budget)) {
        return std::nullopt;
    }
    // The casts to int cannot lose data, because `fitsBudget` has just capped both sides at
    // INT_MAX.
    Image image = transparentImage(int(width), int(height));
    if (!pngReadPixels(png, image.rgba.data(), width, height, passes)) {
        return std::nullopt;
    }
    return image;
}

// Appends libpng's output to the std::string passed as the io pointer. A bad_alloc is only
// recorded inside the catch, and `png_error` is raised after it, so the longjmp never leaves a
// catch handler.
void pngWrite(png_structp png, png_bytep data, std::size_t length)
{
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    bool failed = false;
    try {
        out->append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    if (failed) {
        png_error(png, "out of memory");
    }
}

// Output goes straight into a string, so there is nothing to flush.
void pngFlush(png_structp) {}

// Writes rows top to bottom, each `width*4` bytes. The caller has already checked that the buffer
// matches width and height.
void pngWriteRows(png_structp png, const Image& image)
{
    for (int y = 0; y < image.height; ++y) {
        png_write_row(png, image.rgba.data() + std::size_t(y) * std::size_t(image.width) * 4);
    }
}

// Writes non-interlaced 8-bit RGBA. Any libpng failure, including the out-of-memory raised by
// `pngWrite`, lands on the setjmp here and returns false.
bool pngWriteImage(png_structp png, png_infop info, const Image* image, std::string* out)
{
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_write_fn(png, out, pngWrite, pngFlush);
    png_set_IHDR(png, info, png_uint_32(image->width), png_uint_32(image->height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    pngWriteRows(png, *image);
    png_write_end(png, nullptr);
    return true;
}

// --- JPEG --------------------------------------------------------------------

// A damaged progressive file can carry endless scans; real ones have a few dozen.
constexpr int maximumJpegScans = 1000;

// `manager` must stay the first member. libjpeg only keeps a pointer to it, and `jpegFail` casts
// that pointer back to the enclosing `JpegErrors` to find `jump`.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Installed as `error_exit`. It jumps to whichever of `jpegPrepare` or `jpegReadPixels` last ran
// setjmp on `jump`.
[[noreturn]] void jpegFail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }
void jpegIgnoreMessage(j_common_ptr, int) {}
void jpegIgnoreOutput(j_common_ptr) {}

// Called by libjpeg's progress monitor. Once the scan number passes the limit, decoding is aborted
// through the normal error path.
void jpegLimitScans(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > maximumJpegScans) {
        jpegFail(cinfo);
    }
}

// The orientation (1–8) from an APP1 payload, 0 when it is no Exif block.
// Exif without an orientation tag (or with a bad value) means upright.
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
    // The lambdas read in the byte order the block declares. Each caller checks bounds against
    // `length` first.
    const auto u16 = [&](std::size_t at) { return little ? readLE16(tiff + at) : readBE16(tiff + at); };
    const auto u32 = [&](std::size_t at) { return little ? readLE32(tiff + at) : readBE32(tiff + at); };
    if (u16(2) != 42) {
        return 1;
    }
    // 64-bit arithmetic keeps `directory + 2` and the entry offsets below from wrapping on a
    // hostile offset near 2^32.
    const std::uint64_t directory = u32(4);
    if (directory + 2 > length) {
        return 1;
    }
    // Each directory entry is 12 bytes: tag, type, count, then value. With the directory at offset
    // 8, entry 0 is at 10 and entry 1 at 22.
    const unsigned count = u16(directory);
    for (unsigned i = 0; i < count; ++i) {
        const std::uint64_t entry = directory + 2 + 12 * std::uint64_t(i);
        // A truncated entry list ends the search, and the image is treated as upright.
        if (entry + 12 > length) {
            break;
        }
        // Only the tag 0x0112 entry is read; this code takes its value as the orientation.
        if (u16(entry) != 0x0112) {
            continue;
        }
        const unsigned type = u16(entry + 2);
        // Type 3 holds a 16-bit value and type 4 a 32-bit one, both at entry+8. Any other type
        // yields 0, which the next line maps to upright.
        const std::uint32_t value = type == 3 ? u16(entry + 8) : type == 4 ? u32(entry + 8) : 0;
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

struct JpegHeader {
    int width = 0;
    int height = 0;
    int orientation = 1;
};

// Walks the marker segments up to the first frame header, reading the
// orientation from the first Exif block on the way.
std::optional<JpegHeader> scanJpegHeader(std::string_view bytes)
{
    const Byte* p = bytesOf(bytes);
    const std::size_t size = bytes.size();
    JpegHeader header;
    bool sawExif = false;
    std::size_t position = 2;
    while (position + 4 <= size) {
        if (p[position] != 0xff) {
            ++position;  // stray bytes between segments: look for the next marker
            continue;
        }
        const Byte marker = p[position + 1];
        if (marker == 0xff) {
            ++position;  // fill byte
            continue;
        }
        // These codes are treated as standalone markers with no length field, so only the two
        // marker bytes are skipped.
        if (marker == 0x01 || marker == 0xd8 || (marker >= 0xd0 && marker <= 0xd7)) {
            position += 2;
            continue;
        }
        if (marker == 0xd9 || marker == 0xda) {
            return std::nullopt;  // end of image or scan data before any frame header
        }
        // The segment length counts its own two bytes, so a value below 2 cannot be valid.
        const std::size_t length = readBE16(p + position + 2);
        if (length < 2) {
            return std::nullopt;
        }
        const std::size_t payload = position + 4;
        // Cannot underflow, because the loop condition keeps `payload` at or below `size`. A
        // segment that claims more than the file holds is clipped to what is there.
        const std::size_t payloadSize = std::min(length - 2, size - payload);
        // Only the first APP1 that parses as Exif counts. A non-Exif APP1, such as one holding
        // XMP, returns 0 and leaves the search open.
        if (marker == 0xe1 && !sawExif) {
            const int orientation = exifOrientation(p + payload, payloadSize);
            if (orientation != 0) {
                header.orientation = orientation;
                sawExif = true;
            }
        }
        // Frame headers are the 0xc0–0xcf markers except the three codes excluded here.
        const bool frameHeader = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frameHeader) {
            if (payload + 5 > size) {
                return std::nullopt;
            }
            // Payload byte 0 is the sample precision, followed by height and then width as
            // big-endian 16-bit values.
            header.height = readBE16(p + payload + 1);
            header.width = readBE16(p + payload + 3);
            if (header.width == 0 || header.height == 0) {
                return std::nullopt;
            }
            return header;
        }
        // Moves to the next marker. For example, a segment at offset 2 with length 17 puts the
        // next marker at 21.
        position += 2 + length;
    }
    return std::nullopt;
}

// Orientations 5–8 involve a transpose, so width and height trade places.
bool swapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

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
            case 2: sx = w - 1 - x; break;                      // mirrored left to right
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;      // turned half round
            case 4: sy = h - 1 - y; break;                      // mirrored top to bottom
            case 5: sx = y; sy = x; break;                      // transposed
            case 6: sx = y; sy = h - 1 - x; break;              // needs a quarter turn clockwise
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;      // transversed
            case 8: sx = w - 1 - y; sy = x; break;              // needs a quarter turn anticlockwise
            default: break;
            }
            std::memcpy(&out.rgba[(std::size_t(y) * out.width + x) * 4], &stored.rgba[(std::size_t(sy) * w + sx) * 4],
                        4);
        }
    }
    return out;
}

// `cinfo->err` must already point at `errors->manager`, because errors raised during create or
// header reading jump here. Gray, YCbCr and RGB are asked for as 4-channel RGBA with opaque alpha.
// CMYK and YCCK come out as raw 4-channel CMYK for `cmykToRGBA`. Any other colour space is
// refused.
bool jpegPrepare(jpeg_decompress_struct* cinfo, JpegErrors* errors, const Byte* data, std::size_t size)
{
    if (setjmp(errors->jump)) {
        return false;
    }
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
        cinfo->out_color_space = JCS_EXT_RGBA;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        cinfo->out_color_space = JCS_CMYK;
        break;
    default:
        return false;
    }
    jpeg_calc_output_dimensions(cinfo);
    // Confirms 4 bytes per pixel, which the row writes in `jpegReadRows` assume.
    return cinfo->output_components == 4;
}

// Reads one scanline at a time, placing line n at n*width*4. A call that returns no line is turned
// into a fatal error so the loop cannot spin forever.
void jpegReadRows(jpeg_decompress_struct* cinfo, Byte* pixels)
{
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = pixels + std::size_t(cinfo->output_scanline) * cinfo->output_width * 4;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
            jpegFail(reinterpret_cast<j_common_ptr>(cinfo));
        }
    }
}

// Setting the jump again makes errors during decompression land here rather than in the finished
// `jpegPrepare`.
bool jpegReadPixels(jpeg_decompress_struct* cinfo, JpegErrors* errors, Byte* pixels)
{
    if (setjmp(errors->jump)) {
        return false;
    }
    jpeg_start_decompress(cinfo);
    jpegReadRows(cinfo, pixels);
    return true;
}

// Ink to light. Adobe's writers store CMYK inverted (and say so in APP14).
void cmykToRGBA(std::vector<Byte>& pixels, bool inverted)
{
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        Byte* p = &pixels[i];
        const unsigned c = inverted ? p[0] : 255u - p[0];
        const unsigned m = inverted ? p[1] : 255u - p[1];
        const unsigned y = inverted ? p[2] : 255u - p[2];
        const unsigned k = inverted ? p[3] : 255u - p[3];
        p[0] = Byte((c * k + 127) / 255);
        p[1] = Byte((m * k + 127) / 255);
        p[2] = Byte((y * k + 127) / 255);
        p[3] = 255;
    }
}

std::optional<Image> decodeJPEG(std::string_view bytes, std::int64_t budget)
{
    // Both structs start zeroed. The error manager is installed before anything else so that
    // `jpegPrepare`'s first library call can already fail through `jpegFail`.
    JpegErrors errors{};
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFail;
    // Ignoring warnings, rather than turning them into errors, lets a damaged file still produce
    // its partial pixels.
    errors.manager.emit_message = jpegIgnoreMessage;  // damaged data still gives what it can
    errors.manager.output_message = jpegIgnoreOutput;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = jpegLimitScans;
    struct Release {
        jpeg_decompress_struct* cinfo;
        ~Release() { jpeg_destroy_decompress(cinfo); }
    } release{&cinfo};

    if (!jpegPrepare(&cinfo, &errors, bytesOf(bytes), bytes.size())) {
        return std::nullopt;
    }
    // The scan limit is attached only after the header has been read, so it watches decompression.
    cinfo.progress = &progress;
    // The output size is checked, because that is the size of the buffer that gets filled.
    if (!fitsBudget(cinfo.output_width, cinfo.output_height, budget)) {
        return std::nullopt;
    }
    Image image = transparentImage(int(cinfo.output_width), int(cinfo.output_height));
    if (!jpegReadPixels(&cinfo, &errors, image.rgba.data())) {
        return std::nullopt;
    }
    if (cinfo.out_color_space == JCS_CMYK) {
        cmykToRGBA(image.rgba, cinfo.saw_Adobe_marker);
    }
    // The orientation is read by a separate raw scan of the bytes; libjpeg is not asked for it.
    // Without a readable header the image stays as stored.
    const auto header = scanJpegHeader(bytes);
    return upright(std::move(image), header ? header->orientation : 1);
}

// Reports the upright size, matching what `decodeJPEG` returns. For example, a 4000×3000 frame
// with orientation 6 is reported as 3000×4000. No budget applies here.
std::optional<ImageHeader> inspectJPEG(std::string_view bytes)
{
    const auto header = scanJpegHeader(bytes);
    if (!header) {
        return std::nullopt;
    }
    const bool swap = swapsSides(header->orientation);
    return ImageHeader{Format::jpeg, swap ? header->height : header->width, swap ? header->width : header->height};
}

// --- WebP --------------------------------------------------------------------

std::optional<WebPBitstreamFeatures> webpFeatures(std::string_view bytes)
{
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(bytesOf(bytes), bytes.size(), &features) != VP8_STATUS_OK) {
        return std::nullopt;
    }
    return features;
}

// Decodes only the first frame, composited onto the canvas as RGBA with threading off. The budget
// is checked on the canvas size, which is what gets copied. The canvas memory belongs to the
// decoder, so it is copied out before the `unique_ptr` deletes the decoder at scope end.
std::optional<Image> decodeAnimatedWebP(std::string_view bytes, std::int64_t budget)
{
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        return std::nullopt;
    }
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data{bytesOf(bytes), bytes.size()};
    std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> decoder(WebPAnimDecoderNew(&data, &options),
                                                                                WebPAnimDecoderDelete);
    WebPAnimInfo info{};
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info) ||
        !fitsBudget(info.canvas_width, info.canvas_height, budget)) {
        return std::nullopt;
    }
    Byte* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || canvas == nullptr) {
        return std::nullopt;
    }
    Image image{int(info.canvas_width), int(info.canvas_height), {}};
    // The first frame's full canvas is width*height*4 bytes, and that is the amount copied.
    image.rgba.assign(canvas, canvas + std::size_t(info.canvas_width) * info.canvas_height * 4);
    return image;
}

// Still images decode directly into the zeroed buffer with a row stride of width*4. Animated files
// go to `decodeAnimatedWebP`, which checks the budget again on the canvas size.
std::optional<Image> decodeWebP(std::string_view bytes, std::int64_t budget)
{
    const auto features = webpFeatures(bytes);
    if (!features || !fitsBudget(features->width, features->height, budget)) {
        return std::nullopt;
    }
    if (features->has_animation) {
        return decodeAnimatedWebP(bytes, budget);
    }
    Image image = transparentImage(features->width, features->height);
    if (WebPDecodeRGBAInto(bytesOf(bytes), bytes.size(), image.rgba.data(), image.rgba.size(), image.width * 4) ==
        nullptr) {
        return std::nullopt;
    }
    return image;
}

// --- GIF ---------------------------------------------------------------------

int gifRead(GifFileType* gif, GifByteType* out, int length)
{
    auto* source = static_cast<MemorySource*>(gif->UserData);
    const std::size_t count = std::min<std::size_t>(std::size_t(std::max(length, 0)), source->size - source->position);
    std::memcpy(out, source->data + source->position, count);
    source->position += count;
    return int(count);
}

// Deleter for the `unique_ptr` in `decodeGIF`. The close error code is read and discarded.
struct GifClose {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// The frame rows in the order an interlaced frame stores them.
std::vector<int> gifRowOrder(int height, bool interlaced)
{
    std::vector<int> rows;
    rows.reserve(std::size_t(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y) {
            rows.push_back(y);
        }
        return rows;
    }
    constexpr int starts[] = {0, 4, 2, 1};
    constexpr int steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = starts[pass]; y < height; y += steps[pass]) {
            rows.push_back(y);
        }
    }
    return rows;
}

// The first frame over a transparent canvas of the logical screen's size: a
// first frame has nothing below it, so its disposal method plays no part yet.
std::optional<Image> gifFirstFrame(GifFileType* gif, int transparentIndex, std::int64_t budget)
{
    const GifImageDesc& frame = gif->Image;
    // The frame's local colour table takes precedence over the global one.
    const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colours == nullptr || colours->Colors == nullptr || frame.Width < 0 || frame.Height < 0) {
        return std::nullopt;
    }
    // The logical screen size has already passed `fitsBudget` in `decodeGIF`, so this allocation
    // is bounded.
    Image canvas = transparentImage(gif->SWidth, gif->SHeight);
    if (frame.Width == 0 || frame.Height == 0) {
        return canvas;
    }
    // The frame's own rows are decoded in full even where they fall off the canvas.
    if (!fitsBudget(frame.Width, frame.Height, budget)) {
        return std::nullopt;
    }
    std::vector<GifPixelType> line(std::size_t(frame.Width));
    // Every row is read in order, even rows that get skipped, because each `DGifGetLine` call
    // moves the decoder to the next stored row.
    for (const int y : gifRowOrder(frame.Height, frame.Interlace)) {
        if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) {
            return std::nullopt;
        }
        const int canvasY = frame.Top + y;
        if (canvasY >= canvas.height) {
            continue;
        }
        for (int x = 0; x < frame.Width && frame.Left + x < canvas.width; ++x) {
            const int index = line[std::size_t(x)];
            // The transparent index and indexes beyond the colour table both leave the canvas
            // pixel transparent black.
            if (index == transparentIndex || index >= colours->ColorCount) {
                continue;
            }
            const GifColorType& colour = colours->Colors[index];
            Byte* p = &canvas.rgba[(std::size_t(canvasY) * canvas.width + frame.Left + x) * 4];
            p[0] = colour.Red;
            p[1] = colour.Green;
            p[2] = colour.Blue;
            p[3] = 255;
        }
    }
    return canvas;
}

// Walks the records up to the first image descriptor. A graphic control extension sets or clears
// the transparent index for that frame. Every extension's sub-blocks are drained until giflib
// returns a null block, so the next record type reads from the right place.
std::optional<Image> decodeGIF(std::string_view bytes, std::int64_t budget)
{
    MemorySource source{bytesOf(bytes), bytes.size()};
    int error = 0;
    std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&source, gifRead, &error));
    if (!gif || !fitsBudget(gif->SWidth, gif->SHeight, budget)) {
        return std::nullopt;
    }
    int transparentIndex = -1;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
            return std::nullopt;
        }
        switch (record) {
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
                return std::nullopt;
            }
            // Graphic control: block[0] is the length, block[1] the flags, block[4] the index.
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                // Bit 0 of the flags says whether a transparent index is present. A later control
                // block without it turns transparency off again.
                transparentIndex = (block[1] & 0x01) != 0 ? block[4] : -1;
            }
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                    return std::nullopt;
                }
            }
            break;
        }
        case IMAGE_DESC_RECORD_TYPE:
            if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
                return std::nullopt;
            }
            return gifFirstFrame(gif.get(), transparentIndex, budget);
        default:
            return std::nullopt;  // the trailer before any frame, or garbage
        }
    }
}

// The logical screen width and height are little-endian 16-bit values right after the 6-byte
// signature. No budget applies here.
std::optional<ImageHeader> inspectGIF(std::string_view bytes)
{
    if (bytes.size() < 10) {
        return std::nullopt;
    }
    const int width = readLE16(bytesOf(bytes) + 6);
    const int height = readLE16(bytesOf(bytes) + 8);
    if (width == 0 || height == 0) {
        return std::nullopt;
    }
    return ImageHeader{Format::gif, width, height};
}

// --- HEIF --------------------------------------------------------------------

void initialiseHEIF()
{
    // A function-local static runs `heif_init` exactly once, even with several threads calling at
    // the same time.
    static const bool initialised = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)initialised;
}

// One deleter type, with an overload for each libheif object it frees.
struct HeifRelease {
    void operator()(heif_context* context) const { heif_context_free(context); }
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
    void operator()(heif_image* image) const { heif_image_release(image); }
};

struct HeifPrimary {
    std::unique_ptr<heif_context, HeifRelease> context;
    // Declared after `context`, so it is destroyed first: members are destroyed in reverse order.
    std::unique_ptr<heif_image_handle, HeifRelease> handle;
};

// The data must outlive the result: libheif reads it in place.
std::optional<HeifPrimary> heifPrimary(std::string_view bytes)
{
    initialiseHEIF();
    HeifPrimary primary;
    // Reads without copying, which is why `bytes` must stay alive while the result is in use.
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

std::optional<ImageHeader> inspectHEIF(std::string_view bytes)
{
    // The budget is not applied, because only the handle's size is read.
    const auto primary = heifPrimary(bytes);
    if (!primary) {
        return std::nullopt;
    }
    const int width = heif_image_handle_get_width(primary->handle.get());
    const int height = heif_image_handle_get_height(primary->handle.get());
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    return ImageHeader{Format::heif, width, height};
}

// Divides each colour by alpha, rounds, and clamps to 255. Pixels with alpha 0 are left alone.
// Example: colour 64 at alpha 128 gives (64·255+64)/128 = 128.
void unpremultiply(std::vector<Byte>& pixels)
{
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const unsigned alpha = pixels[i + 3];
        for (std::size_t c = 0; c < 3 && alpha != 0; ++c) {
            pixels[i + c] = Byte(std::min(255u, (pixels[i + c] * 255u + alpha / 2) / alpha));
        }
    }
}

std::optional<Image> decodeHEIF(std::string_view bytes, std::int64_t budget)
{
    const auto primary = heifPrimary(bytes);
    if (!primary) {
        return std::nullopt;
    }
    heif_image_handle* handle = primary->handle.get();
    // The handle's reported size is checked before any pixels are decoded.
    if (!fitsBudget(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle), budget)) {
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
    // The decoded plane is checked again because the copy below uses its own width, height and
    // stride. The stride must cover at least a full RGBA row.
    if (plane == nullptr || !fitsBudget(width, height, budget) || stride < width * 4) {
        return std::nullopt;
    }
    Image image = transparentImage(width, height);
    for (int y = 0; y < height; ++y) {
        // Rows are copied one at a time to drop any padding libheif adds beyond width*4.
        std::memcpy(&image.rgba[std::size_t(y) * width * 4], plane + std::size_t(y) * stride, std::size_t(width) * 4);
    }
    // Colours are unpremultiplied only when libheif marks the alpha as premultiplied.
    if (heif_image_handle_has_alpha_channel(handle) && heif_image_handle_is_premultiplied_alpha(handle)) {
        unpremultiply(image.rgba);
    }
    return image;
}

// --- BMP ---------------------------------------------------------------------

struct BitField {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    // Finds where a channel mask starts and how many bits it spans. The mask must be one unbroken
    // run of bits: 0x03e0 gives shift 5 and 5 bits, while 0x05 is refused. A zero mask is allowed
    // and means the channel is absent.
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

    // An absent channel reads as 255. Channels of 8 bits or more keep their top 8 bits; narrower
    // ones are scaled with rounding. Example with 5 bits: a value of 16 becomes (16·255+15)/31 =
    // 132, and 31 becomes 255.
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

struct BmpLayout {
    int width = 0;
    int height = 0;
    // True when the header's height was negative, meaning rows are stored from the top; `height`
    // itself is always positive.
    bool topDown = false;
    int bitsPerPixel = 0;
    BitField red, green, blue, alpha;
    std::uint64_t pixelOffset = 0;
    // Bytes per stored row, padded to a multiple of 4.
    std::uint64_t stride = 0;
};

constexpr std::uint32_t bmpRGB = 0;
constexpr std::uint32_t bmpBitFields = 3;
constexpr std::uint32_t bmpAlphaBitFields = 6;

// Uncompressed 16-, 24- and 32-bit bitmaps, with or without bit fields.
std::optional<BmpLayout> readBmpLayout(std::string_view bytes)
{
    const Byte* p = bytesOf(bytes);
    const std::size_t size = bytes.size();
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
    // INT_MIN is refused because negating it would overflow int.
    if (planes != 1 || layout.width <= 0 || height == 0 || height == INT_MIN) {
        return std::nullopt;
    }
    layout.topDown = height < 0;
    layout.height = int(height < 0 ? -height : height);

    std::uint32_t masks[4] = {};
    if (compression == bmpRGB) {
        switch (layout.bitsPerPixel) {
        // The defaults for uncompressed data: 16-bit pixels use five bits per colour, 24-bit use
        // one byte each, and 32-bit add a top-byte alpha.
        case 16: masks[0] = 0x7c00; masks[1] = 0x03e0; masks[2] = 0x001f; break;
        case 24: masks[0] = 0xff0000; masks[1] = 0x00ff00; masks[2] = 0x0000ff; break;
        // The fourth byte is nominally unused; writers that fill it mean alpha.
        case 32: masks[0] = 0xff0000; masks[1] = 0x00ff00; masks[2] = 0x0000ff; masks[3] = 0xff000000; break;
        default: return std::nullopt;
        }
    } else if (compression == bmpBitFields || compression == bmpAlphaBitFields) {
        if (layout.bitsPerPixel != 16 && layout.bitsPerPixel != 32) {
            return std::nullopt;
        }
        // After a 40-byte header the masks follow it; later headers hold them at the same place.
        const bool withAlpha = compression == bmpAlphaBitFields || headerSize >= 56;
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
    // Red, green and blue must each have a mask; alpha may be zero, which reads as opaque.
    if (!red || !green || !blue || !alpha || masks[0] == 0 || masks[1] == 0 || masks[2] == 0) {
        return std::nullopt;
    }
    layout.red = *red;
    layout.green = *green;
    layout.blue = *blue;
    layout.alpha = *alpha;
    // Rounds each row up to a whole number of 32-bit words. For example, 3 pixels at 24 bits is 72
    // bits, giving (72+31)/32 = 3 words, or 12 bytes.
    layout.stride = (std::uint64_t(layout.width) * layout.bitsPerPixel + 31) / 32 * 4;
    return layout;
}

std::optional<Image> decodeBMP(std::string_view bytes, std::int64_t budget)
{
    const auto layout = readBmpLayout(bytes);
    if (!layout || !fitsBudget(layout->width, layout->height, budget) ||
        layout->pixelOffset + layout->stride * std::uint64_t(layout->height) > bytes.size()) {
        return std::nullopt;
    }
    const Byte* data = bytesOf(bytes);
    const int bytesPerPixel = layout->bitsPerPixel / 8;
    Image image = transparentImage(layout->width, layout->height);
    bool anyAlpha = false;
    for (int y = 0; y < layout->height; ++y) {
        // Bottom-up files store the last row first, so output row 0 comes from the final stored
        // row.
        const int storedRow = layout->topDown ? y : layout->height - 1 - y;
        const Byte* row = data + layout->pixelOffset + layout->stride * std::uint64_t(storedRow);
        Byte* out = &image.rgba[std::size_t(y) * layout->width * 4];
        for (int x = 0; x < layout->width; ++x, out += 4) {
            const Byte* s = row + std::size_t(x) * bytesPerPixel;
            // 24-bit pixels are assembled from three little-endian bytes, so the default masks
            // pick red from the third byte.
            const std::uint32_t pixel = bytesPerPixel == 2 ? readLE16(s)
                                        : bytesPerPixel == 3 ? std::uint32_t(s[0] | s[1] << 8 | s[2] << 16)
                                                             : readLE32(s);
            out[0] = layout->red.extract(pixel);
            out[1] = layout->green.extract(pixel);
            out[2] = layout->blue.extract(pixel);
            out[3] = layout->alpha.extract(pixel);
            // Records whether any pixel has nonzero alpha in its mask bits.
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

std::optional<ImageHeader> inspectBMP(std::string_view bytes)
{
    const auto layout = readBmpLayout(bytes);
    if (!layout) {
        return std::nullopt;
    }
    return ImageHeader{Format::bmp, layout->width, layout->height};
}

// --- resizing ----------------------------------------------------------------

// Which source samples make one destination sample, and how much each counts.
struct Taps {
    int first = 0;
    std::vector<float> weights;
};

// When shrinking, each output sample averages the source span [i·scale, (i+1)·scale), weighting
// each sample by its overlap so the weights add up to 1. Example from 4 to 3: output 0 uses
// sources 0 and 1 with weights 0.75 and 0.25. When growing from 2 to 4, output 1's centre maps to
// 0.25, giving weights 0.75 and 0.25 on sources 0 and 1.
std::vector<Taps> tapsFor(int source, int destination)
{
    std::vector<Taps> taps(static_cast<std::size_t>(destination));
    const double scale = double(source) / destination;
    for (int i = 0; i < destination; ++i) {
        Taps& tap = taps[std::size_t(i)];
        if (destination < source) {
            // Shrinking: the mean over the source span this sample covers.
            const double begin = i * scale;
            const double end = (i + 1) * scale;
            tap.first = int(std::floor(begin));
            const int last = std::min(source - 1, int(std::ceil(end)) - 1);
            for (int j = tap.first; j <= last; ++j) {
                const double overlap = std::min<double>(j + 1, end) - std::max<double>(j, begin);
                tap.weights.push_back(float(std::max(0.0, overlap) / scale));
            }
        } else {
            // Growing (or the same size): bilinear between the two nearest sample centres.
            const double centre = std::clamp((i + 0.5) * scale - 0.5, 0.0, double(source - 1));
            tap.first = int(std::floor(centre));
            const double fraction = centre - tap.first;
            tap.weights.push_back(float(1.0 - fraction));
            if (fraction > 0 && tap.first + 1 < source) {
                tap.weights.push_back(float(fraction));
            }
        }
    }
    return taps;
}

}  // namespace

// Reads only headers and applies no budget. A size returned here can still fail to decode.
std::optional<ImageHeader> inspect(std::string_view bytes)
{
    const auto format = formatOf(bytes);
    if (!format) {
        return std::nullopt;
    }
    switch (*format) {
    case Format::png: return inspectPNG(bytes);
    case Format::jpeg: return inspectJPEG(bytes);
    case Format::webp: {
        const auto features = webpFeatures(bytes);
        if (!features) {
            return std::nullopt;
        }
        return ImageHeader{Format::webp, features->width, features->height};
    }
    case Format::gif: return inspectGIF(bytes);
    case Format::heif: return inspectHEIF(bytes);
    case Format::bmp: return inspectBMP(bytes);
    }
    // Reached only for a format value outside the cases above.
    return std::nullopt;
}

std::optional<Image> decode(std::string_view bytes, std::int64_t pixelBudget)
{
    const auto format = formatOf(bytes);
    if (!format) {
        return std::nullopt;
    }
    // Only bad_alloc is caught. It may come from `transparentImage` or from any vector or string
    // growth in the decoders.
    try {
        switch (*format) {
        case Format::png: return decodePNG(bytes, pixelBudget);
        case Format::jpeg: return decodeJPEG(bytes, pixelBudget);
        case Format::webp: return decodeWebP(bytes, pixelBudget);
        case Format::gif: return decodeGIF(bytes, pixelBudget);
        case Format::heif: return decodeHEIF(bytes, pixelBudget);
        case Format::bmp: return decodeBMP(bytes, pixelBudget);
        }
    } catch (const std::bad_alloc&) {
        // An image within the budget can still be more than this machine has free.
    }
    return std::nullopt;
}

// Refuses images whose buffer does not hold exactly width·height·4 bytes. `pngWriteImage` would
// otherwise read past the end.
std::optional<std::string> encodePNG(const Image& image)
{
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != std::size_t(image.width) * std::size_t(image.height) * 4) {
        return std::nullopt;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngIgnoreWarning);
    if (png == nullptr) {
        return std::nullopt;
    }
    png_infop info = png_create_info_struct(png);
    // Frees both write structs on every return, including when `pngWriteImage` reports a libpng
    // failure.
    struct Release {
        png_structp* png;
        png_infop* info;
        ~Release() { png_destroy_write_struct(png, info); }
    } release{&png, &info};
    if (info == nullptr) {
        return std::nullopt;
    }
    std::string out;
    if (!pngWriteImage(png, info, &image, &out)) {
        return std::nullopt;
    }
    return out;
}

Image resized(const Image& image, int width, int height)
{
    // A target with no area gives a default-constructed, empty Image.
    if (width <= 0 || height <= 0) {
        return {};
    }
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != std::size_t(image.width) * std::size_t(image.height) * 4) {
        // A malformed source gives a fully transparent image of the requested size.
        return transparentImage(width, height);
    }
    if (width == image.width && height == image.height) {
        return image;  // also keeps the colour that fully transparent pixels hold
    }
    // The filtering is done in two passes: rows are first narrowed into a float buffer with the
    // target width and the source height, then columns are filtered down to the target height.
    const std::vector<Taps> across = tapsFor(image.width, width);
    const std::vector<Taps> down = tapsFor(image.height, height);

    // Colour is weighted by alpha (premultiplied) so that transparent pixels,
    // whatever colour they hold, add no colour to their neighbours.
    std::vector<float> narrowed(std::size_t(width) * image.height * 4);
    std::vector<float> row(std::size_t(image.width) * 4);
    for (int y = 0; y < image.height; ++y) {
        const Byte* source = &image.rgba[std::size_t(y) * image.width * 4];
        for (int x = 0; x < image.width; ++x) {
            const float alpha = source[x * 4 + 3];
            for (int c = 0; c < 3; ++c) {
                // Premultiplies each colour by alpha/255, so a pixel at alpha 0 contributes
                // nothing whatever colour it holds.
                row[std::size_t(x) * 4 + c] = source[x * 4 + c] * alpha / 255.0f;
            }
            row[std::size_t(x) * 4 + 3] = alpha;
        }
        float* out = &narrowed[std::size_t(y) * width * 4];
        for (int x = 0; x < width; ++x) {
            const Taps& tap = across[std::size_t(x)];
            for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                const float* s = &row[(std::size_t(tap.first) + k) * 4];
                for (int c = 0; c < 4; ++c) {
                    out[x * 4 + c] += s[c] * tap.weights[k];
                }
            }
        }
    }

    Image result = transparentImage(width, height);
    for (int y = 0; y < height; ++y) {
        const Taps& tap = down[std::size_t(y)];
        Byte* out = &result.rgba[std::size_t(y) * width * 4];
        for (int x = 0; x < width; ++x) {
            float sum[4] = {};
            for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                const float* s = &narrowed[((std::size_t(tap.first) + k) * width + x) * 4];
                for (int c = 0; c < 4; ++c) {
                    sum[c] += s[c] * tap.weights[k];
                }
            }
            // Colour is divided back by the unrounded alpha sum. Example: shrinking opaque red
            // next to a fully transparent blue pixel from 2×1 to 1×1 gives alpha sum 127.5, which
            // rounds to 128, and red 127.5·255/127.5 = 255, with no blue mixed in.
            const float alpha = std::clamp(std::round(sum[3]), 0.0f, 255.0f);
            if (alpha == 0) {
                continue;  // stays transparent black
            }
            for (int c = 0; c < 3; ++c) {
                out[x * 4 + c] = Byte(std::clamp(std::round(sum[c] * 255.0f / sum[3]), 0.0f, 255.0f));
            }
            out[x * 4 + 3] = Byte(alpha);
        }
    }
    return result;
}

// Performs the same signature test as the first check in `formatOf`.
bool isPNG(std::string_view bytes) { return bytes.starts_with(pngSignature); }

}  // namespace Platform::ImageCodec
