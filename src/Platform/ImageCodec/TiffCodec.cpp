/*
 * Serves libtiff from memory: a TiffStream holds the bytes to read or the string being written,
 * and the callbacks below hand its data and position to libtiff through the handle. openStream
 * caps libtiff's single allocations and silences its messages. Decoding reads the header, checks
 * the pixel budget, lets TIFFRGBAImage fill the image's own buffer with packed pixels, and then
 * unpacks them in place into R, G, B, A bytes. Encoding writes 8-bit RGB or RGBA scanlines,
 * deflated with the horizontal predictor, and the string is complete only once the file is flushed
 * and closed.
 */
#include "Platform/ImageCodec/FormatCodec.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>

#include <tiffio.h>

// TIFF through libtiff: the first page only, read from memory and written to
// memory. Whatever the page's layout (strips or tiles, any photometric
// interpretation libtiff converts), it arrives as RGBA.

namespace Platform::ImageCodec {

namespace {

bool isTIFF(std::string_view bytes)
{
    using namespace std::string_view_literals;
    // The sv literals keep their embedded NUL bytes, which a plain C string would cut short.
    return bytes.starts_with("II*\0"sv) || bytes.starts_with("MM\0*"sv)      // classic
           || bytes.starts_with("II+\0"sv) || bytes.starts_with("MM\0+"sv);  // BigTIFF
}

// The bytes libtiff reads, or the buffer it writes, with its position.
struct TiffStream {
    std::string_view input;
    std::string* output = nullptr;
    std::uint64_t position = 0;

    // While writing, reads, the size and SEEK_END all see the bytes written so far rather than the
    // empty input.
    std::string_view contents() const { return output != nullptr ? std::string_view(*output) : input; }
};

TiffStream& streamOf(thandle_t handle)
{
    return *static_cast<TiffStream*>(handle);
}

tmsize_t readStream(thandle_t handle, void* buffer, tmsize_t size)
{
    TiffStream& stream = streamOf(handle);
    const std::string_view contents = stream.contents();
    // A seek may leave the position past the end, so this guards against it as well as against an
    // empty request.
    if (size <= 0 || stream.position >= contents.size()) {
        return 0;
    }
    // Short reads are clipped: a request for 100 bytes at position 950 of 1000 copies 50 and
    // returns 50.
    const std::size_t count = std::min<std::uint64_t>(std::uint64_t(size), contents.size() - stream.position);
    std::memcpy(buffer, contents.data() + stream.position, count);
    stream.position += count;
    return tmsize_t(count);
}

tmsize_t writeStream(thandle_t handle, void* buffer, tmsize_t size)
{
    TiffStream& stream = streamOf(handle);
    if (stream.output == nullptr || size < 0) {
        return -1;
    }
    const std::uint64_t end = stream.position + std::uint64_t(size);
    // A write after a seek past the end grows the string, and std::string::resize fills the gap
    // with zero bytes: writing 2 bytes at position 10 into 4 bytes gives 12 bytes, with bytes 4 to
    // 9 zero.
    if (end > stream.output->size()) {
        stream.output->resize(std::size_t(end));
    }
    std::memcpy(stream.output->data() + stream.position, buffer, std::size_t(size));
    stream.position = end;
    return size;
}

toff_t seekStream(thandle_t handle, toff_t offset, int whence)
{
    TiffStream& stream = streamOf(handle);
    // Any whence other than SEEK_CUR or SEEK_END counts as SEEK_SET.
    const std::uint64_t base = whence == SEEK_CUR ? stream.position : whence == SEEK_END ? stream.contents().size() : 0;
    stream.position = base + offset;
    return stream.position;
}

int closeStream(thandle_t)
{
    return 0;
}

toff_t sizeOfStream(thandle_t handle)
{
    return streamOf(handle).contents().size();
}

int mapNothing(thandle_t, void**, toff_t*)
{
    // Reporting no mapping keeps libtiff on readStream and seekStream.
    return 0;
}

void unmapNothing(thandle_t, void*, toff_t) {}

// libtiff's messages go nowhere: a damaged file is simply no image.
int quietly(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct TiffClose {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffFile = std::unique_ptr<TIFF, TiffClose>;

// `mode` is libtiff's: "rm" reads, "wm" writes. No single allocation of
// libtiff's own grows beyond `largestAllocation` bytes.
TiffFile openStream(TiffStream& stream, const char* mode, tmsize_t largestAllocation)
{
    const std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                                   TIFFOpenOptionsFree);
    if (!options) {
        return nullptr;
    }
    // Called with 0 when writing, which leaves libtiff's single allocations uncapped.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), largestAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quietly, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quietly, nullptr);
    return TiffFile(TIFFClientOpenExt("memory", mode, &stream, readStream, writeStream, seekStream, closeStream,
                                      sizeOfStream, mapNothing, unmapNothing, options.get()));
}

// The first page's header fields, as stored.
std::optional<StoredHeader> storedHeader(TIFF* tiff)
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    // Image sizes are ints, so larger stored sizes are refused here rather than narrowed.
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1 ||
        width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) {
        return std::nullopt;
    }
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    // Orientation values outside the eight defined ones fall back to 1, top-left.
    return StoredHeader{int(width), int(height), orientation >= 1 && orientation <= 8 ? int(orientation) : 1};
}

// What libtiff may allocate for itself while reading a page within the
// budget: a strip or tile of up to 16 bits in each of four samples.
constexpr tmsize_t readAllocationLimit(std::int64_t budget)
{
    // Four 16-bit samples are 8 bytes a pixel, plus 1 MiB of slack. The clamp keeps the product
    // from overflowing: a budget of 1,000,000 pixels allows 9,048,576 bytes.
    return tmsize_t(std::clamp<std::int64_t>(budget, 1, INT64_MAX / 16) * 8 + (1 << 20));
}

std::optional<StoredHeader> inspectTIFF(std::string_view bytes)
{
    TiffStream stream{bytes};
    const TiffFile tiff = openStream(stream, "rm", readAllocationLimit(defaultPixelBudget));
    return tiff ? storedHeader(tiff.get()) : std::nullopt;
}

// The stored rows top to bottom, the orientation tag handed on for the
// dispatch to apply (libtiff itself would only flip, never turn).
std::optional<StoredImage> decodeTIFF(std::string_view bytes, std::int64_t budget)
{
    TiffStream stream{bytes};
    const TiffFile tiff = openStream(stream, "rm", readAllocationLimit(budget));
    if (!tiff) {
        return std::nullopt;
    }
    const auto header = storedHeader(tiff.get());
    if (!header || !fitsBudget(header->width, header->height, budget)) {
        return std::nullopt;
    }
    char message[1024] = {};
    TIFFRGBAImage reader{};
    // The message text is filled in but never read; only the return values decide.
    if (TIFFRGBAImageOK(tiff.get(), message) != 1 || TIFFRGBAImageBegin(&reader, tiff.get(), 0, message) != 1) {
        return std::nullopt;
    }
    // From here on, every return ends the reader that TIFFRGBAImageBegin set up.
    const std::unique_ptr<TIFFRGBAImage, decltype(&TIFFRGBAImageEnd)> readerEnd(&reader, TIFFRGBAImageEnd);
    // Setting both orientations to top-left makes libtiff copy rows top to bottom without
    // flipping, whatever the tag says.
    reader.orientation = ORIENTATION_TOPLEFT;
    reader.req_orientation = ORIENTATION_TOPLEFT;
    Image image = transparentImage(header->width, header->height);
    // The width × height × 4 bytes hold exactly width × height packed 32-bit pixels.
    auto* raster = reinterpret_cast<std::uint32_t*>(image.rgba.data());
    if (TIFFRGBAImageGet(&reader, raster, std::uint32_t(image.width), std::uint32_t(image.height)) != 1) {
        return std::nullopt;
    }
    // Each packed value is read in host byte order and split with libtiff's macros, so the bytes
    // come out as R, G, B, A on any host.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, &image.rgba[i], 4);
        image.rgba[i] = Byte(TIFFGetR(pixel));
        image.rgba[i + 1] = Byte(TIFFGetG(pixel));
        image.rgba[i + 2] = Byte(TIFFGetB(pixel));
        image.rgba[i + 3] = Byte(TIFFGetA(pixel));
    }
    if (reader.alpha != 0) {
        // libtiff hands alpha over premultiplied, also for unassociated alpha.
        unpremultiply(image.rgba);
    }
    return StoredImage(std::move(image), header->orientation);
}

bool writeFields(TIFF* tiff, const Image& image, std::uint16_t samples)
{
    // EXTRASAMPLES takes a pointer to its values, so the value needs a named object.
    const std::uint16_t unassociatedAlpha = EXTRASAMPLE_UNASSALPHA;
    return TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(image.width)) == 1 &&
           TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(image.height)) == 1 &&
           TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) == 1 &&
           TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples) == 1 &&
           (samples == 3 || TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &unassociatedAlpha) == 1) &&
           TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) == 1 &&
           TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
           TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1 &&
           TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) == 1 &&
           TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1 &&
           TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0)) == 1;
}

}  // namespace

const FormatCodec tiffCodec{Format::tiff, isTIFF, inspectTIFF, decodeTIFF};

bool isOpaque(const Image& image)
{
    // Starts at the first alpha byte, so an empty buffer counts as opaque.
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) {
        if (image.rgba[i] != 255) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> encodeTIFF(const Image& image)
{
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != std::size_t(image.width) * std::size_t(image.height) * 4) {
        return std::nullopt;
    }
    std::string out;
    TiffStream stream{{}, &out};
    TiffFile tiff = openStream(stream, "wm", 0);
    // Opaque pictures are written without an alpha sample.
    const std::uint16_t samples = isOpaque(image) ? 3 : 4;
    if (!tiff || !writeFields(tiff.get(), image, samples)) {
        return std::nullopt;
    }
    std::vector<Byte> row(std::size_t(image.width) * samples);
    for (int y = 0; y < image.height; ++y) {
        const Byte* source = &image.rgba[std::size_t(y) * image.width * 4];
        for (int x = 0; x < image.width; ++x) {
            // Copying only `samples` bytes of each 4-byte pixel drops alpha when samples is 3.
            std::memcpy(&row[std::size_t(x) * samples], source + std::size_t(x) * 4, samples);
        }
        // Scanlines go in order from row 0, as the loop requires for a compressed strip layout.
        if (TIFFWriteScanline(tiff.get(), row.data(), std::uint32_t(y), 0) != 1) {
            return std::nullopt;
        }
    }
    if (TIFFFlush(tiff.get()) != 1) {
        return std::nullopt;
    }
    // Closing here releases libtiff's state while `stream` and `out`, which its callbacks use, are
    // still alive.
    tiff.reset();
    return out;
}

}  // namespace Platform::ImageCodec
