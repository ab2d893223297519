#include "Platform/ImageCodec/FormatCodec.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <png.h>

// libpng reports fatal errors by longjmp. Each function that calls setjmp
// holds no object with a destructor, and the jump only ever crosses library
// frames and our plain callbacks; the buffers live in the caller.

namespace Platform::ImageCodec {

namespace {

constexpr std::string_view pngSignature{"\x89PNG\r\n\x1a\n", 8};

[[noreturn]] void pngFail(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}
void pngIgnoreWarning(png_structp, png_const_charp) {}

// libpng's read or write struct with its info struct, released together.
class PngStructs {
public:
    enum class Direction { read, write };

    explicit PngStructs(Direction direction) : direction_(direction)
    {
        png_ = direction == Direction::read
                   ? png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngIgnoreWarning)
                   : png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngIgnoreWarning);
        if (png_ != nullptr) {
            info_ = png_create_info_struct(png_);
        }
    }
    ~PngStructs()
    {
        if (direction_ == Direction::read) {
            png_destroy_read_struct(&png_, &info_, nullptr);
        } else {
            png_destroy_write_struct(&png_, &info_);
        }
    }
    PngStructs(const PngStructs&) = delete;
    PngStructs& operator=(const PngStructs&) = delete;

    // Both were made.
    explicit operator bool() const { return png_ != nullptr && info_ != nullptr; }
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

private:
    Direction direction_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

void pngRead(png_structp png, png_bytep out, std::size_t length)
{
    auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
    if (length > source->size - source->position) {
        png_error(png, "truncated");
    }
    std::memcpy(out, source->data + source->position, length);
    source->position += length;
}

std::optional<StoredHeader> inspectPNG(std::string_view bytes)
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
    return StoredHeader{int(width), int(height)};
}

// What a read may cost, checked against the header before libpng sizes its
// row buffers (png_read_update_info) by it.
struct PngLimits {
    // Width × height at most.
    std::int64_t pixels = 0;
    // One row's width at most.
    std::int64_t rowPixels = 0;

    bool admit(png_uint_32 width, png_uint_32 height) const
    {
        return fitsBudget(width, height, pixels) && fitsBudget(width, 1, rowPixels);
    }
};

// Reads the header and asks libpng for 8-bit RGBA rows. Without `passes`,
// an interlaced image comes as the small images of its passes, one by one.
bool pngPrepare(png_structp png, png_infop info, const PngLimits* limits, png_uint_32* width, png_uint_32* height,
                int* passes)
{
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_info(png, info);
    if (!limits->admit(png_get_image_width(png, info), png_get_image_height(png, info))) {
        return false;
    }
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const bool hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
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
    if (passes != nullptr) {
        *passes = png_set_interlace_handling(png);
    }
    png_read_update_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    return png_get_bit_depth(png, info) == 8 && png_get_rowbytes(png, info) == std::size_t(*width) * 4;
}

bool pngReadInfo(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_info(png, info);
    return true;
}

void pngReadRows(png_structp png, Byte* pixels, png_uint_32 width, png_uint_32 height, int passes)
{
    // With interlace handling, every pass fills in the rows the earlier ones began.
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, pixels + std::size_t(y) * width * 4, nullptr);
        }
    }
}

bool pngReadPixels(png_structp png, Byte* pixels, png_uint_32 width, png_uint_32 height, int passes)
{
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    pngReadRows(png, pixels, width, height, passes);
    return true;
}

// Each row into the sink as it is read; an interlaced image's passes each
// add the pixels they hold.
void pngShrinkRows(png_structp png, png_infop info, ShrinkingSink* sink, Byte* row, png_uint_32 width,
                   png_uint_32 height)
{
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_ADAM7) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, row, nullptr);
            sink->addRow(int(y), row, 0, 1, int(width));
        }
        return;
    }
    for (int pass = 0; pass < PNG_INTERLACE_ADAM7_PASSES; ++pass) {
        const png_uint_32 columns = PNG_PASS_COLS(width, pass);
        const png_uint_32 rows = PNG_PASS_ROWS(height, pass);
        if (columns == 0 || rows == 0) {
            continue;  // libpng skips a pass without pixels too
        }
        for (png_uint_32 i = 0; i < rows; ++i) {
            png_read_row(png, row, nullptr);
            sink->addRow(int(PNG_ROW_FROM_PASS_ROW(i, pass)), row, int(PNG_PASS_START_COL(pass)),
                         1 << PNG_PASS_COL_SHIFT(pass), int(columns));
        }
    }
}

bool pngShrinkPixels(png_structp png, png_infop info, ShrinkingSink* sink, Byte* row, png_uint_32 width,
                     png_uint_32 height)
{
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    pngShrinkRows(png, info, sink, row, width, height);
    return true;
}

// libpng reading PNG bytes in memory, up to the header (see pngPrepare).
class PngReading {
public:
    explicit PngReading(std::string_view bytes)
        : structs_(PngStructs::Direction::read), source_{bytesOf(bytes), bytes.size()}
    {
        if (structs_) {
            png_set_read_fn(structs_.png(), &source_, pngRead);
            // The pixel budget is the limit, not libpng's default million per side.
            png_set_user_limits(structs_.png(), PNG_UINT_31_MAX, PNG_UINT_31_MAX);
        }
    }

    // The header, refused when it is beyond `limits`, and libpng set up to read its rows.
    bool readHeader(const PngLimits& limits, png_uint_32* width, png_uint_32* height, int* passes)
    {
        return structs_ && pngPrepare(structs_.png(), structs_.info(), &limits, width, height, passes);
    }
    // The header and the chunks before the pixels, without preparing to read them.
    bool readInfo() { return structs_ && pngReadInfo(structs_.png(), structs_.info()); }
    png_structp png() const { return structs_.png(); }
    png_infop info() const { return structs_.info(); }

private:
    PngStructs structs_;
    MemorySource source_;
};

std::optional<StoredImage> decodePNG(std::string_view bytes, std::int64_t budget)
{
    PngReading reading(bytes);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int passes = 1;
    if (!reading.readHeader(PngLimits{budget, budget}, &width, &height, &passes)) {
        return std::nullopt;
    }
    Image image = transparentImage(int(width), int(height));
    if (!pngReadPixels(reading.png(), image.rgba.data(), width, height, passes)) {
        return std::nullopt;
    }
    return image;
}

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

void pngFlush(png_structp) {}

// False when a stop was requested before the last row.
bool pngWriteRows(png_structp png, const Image& image, const std::stop_token& stopToken)
{
    for (int y = 0; y < image.height; ++y) {
        if (stopToken.stop_requested()) {
            return false;
        }
        png_write_row(png, image.rgba.data() + std::size_t(y) * std::size_t(image.width) * 4);
    }
    return true;
}

bool pngWriteImage(png_structp png, png_infop info, const Image* image, bool opaque, PNGCompression compression,
                   const std::stop_token* stopToken, std::string* out)
{
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_write_fn(png, out, pngWrite, pngFlush);
    // A picture without a transparent pixel gets no alpha channel: the same
    // pixels in three quarters of the samples.
    png_set_IHDR(png, info, png_uint_32(image->width), png_uint_32(image->height), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (compression == PNGCompression::fastest) {
        // Stored, unfiltered rows: the reader inflates them as fast as it copies.
        png_set_compression_level(png, 0);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    }
    png_write_info(png, info);
    if (opaque) {
        // The rows stay RGBA in memory; libpng leaves out their fourth byte.
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
    if (!pngWriteRows(png, *image, *stopToken)) {
        return false;
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

const FormatCodec pngCodec{Format::png, isPNG, inspectPNG, decodePNG, decodeShrunkPNG};

// A row at a time into the preview, so the whole image is never held.
std::optional<StoredImage> decodeShrunkPNG(std::string_view bytes, int side, std::int64_t budget)
{
    PngReading reading(bytes);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    // The source is only read, never held: the general budget bounds the time
    // spent, the preview's budget one row of it. A row costs our RGBA and
    // libpng's current and previous rows at up to 16 bits a sample, refused
    // before libpng allocates its own.
    constexpr std::int64_t rowBytesPerPixel = 4 + 2 * 8;
    const std::int64_t rowPixels = std::min(budget, previewByteBudget / rowBytesPerPixel);
    if (!reading.readHeader(PngLimits{defaultPixelBudget, rowPixels}, &width, &height, nullptr)) {
        return std::nullopt;
    }
    const PixelSize size = previewSize(int(width), int(height), side, budget);
    if (std::int64_t(width) * rowBytesPerPixel + ShrinkingSink::bytesFor(size) > previewByteBudget) {
        return std::nullopt;
    }
    ShrinkingSink sink(int(width), int(height), size);
    std::vector<Byte> row(std::size_t(width) * 4);
    if (!pngShrinkPixels(reading.png(), reading.info(), &sink, row.data(), width, height)) {
        return std::nullopt;
    }
    return sink.image();
}

std::optional<std::string> encodePNG(const Image& image, PNGCompression compression, const std::stop_token& stopToken)
{
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != std::size_t(image.width) * std::size_t(image.height) * 4) {
        return std::nullopt;
    }
    const PngStructs structs(PngStructs::Direction::write);
    if (!structs) {
        return std::nullopt;
    }
    std::string out;
    if (compression == PNGCompression::fastest) {
        // Room for the rows, their filter bytes and the stored blocks' few
        // headers at once; without it the buffer only grows in more steps.
        try {
            out.reserve(std::size_t(image.width) * std::size_t(image.height) * 4 + std::size_t(image.height) * 2 +
                        4096);
        } catch (const std::bad_alloc&) {
        }
    }
    if (!pngWriteImage(structs.png(), structs.info(), &image, isOpaque(image), compression, &stopToken, &out)) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> pngColorProfile(std::string_view bytes)
{
    PngReading reading(bytes);
    if (!reading.readInfo()) {
        return std::nullopt;
    }
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(reading.png(), reading.info(), &name, &compression, &profile, &length) != PNG_INFO_iCCP ||
        profile == nullptr || length == 0) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(profile), length);
}

bool isPNG(std::string_view bytes)
{
    return bytes.starts_with(pngSignature);
}

}  // namespace Platform::ImageCodec
