/*
 * Makes fixture images for tests: solid RGBA pixels in memory, and PNGs made either through the
 * application's encoder or row by row with libpng into a string. JPEGs are written through
 * libjpeg's memory destination, with a chosen colour space, sampling, progression and extra marker
 * segments. The PNG makers report refusals through ADD_FAILURE and return an empty string.
 */
#include "ImageFixtures.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <png.h>

namespace TestSupport {

Platform::ImageCodec::Image solidImage(int width, int height, Colour colour)
{
    Platform::ImageCodec::Image image{width, height, {}};
    image.rgba.reserve(std::size_t(width) * std::size_t(height) * 4);
    for (int i = 0; i < width * height; ++i) {
        image.rgba.insert(image.rgba.end(), {std::uint8_t(colour.red), std::uint8_t(colour.green),
                                             std::uint8_t(colour.blue), std::uint8_t(colour.alpha)});
    }
    return image;
}

std::string pngOf(int width, int height, Colour colour)
{
    auto png = Platform::ImageCodec::encodePNG(solidImage(width, height, colour));
    if (!png) {
        ADD_FAILURE() << "cannot make a PNG fixture of " << width << "x" << height;
        return {};
    }
    return *png;
}

namespace {

void appendPNGBytes(png_structp png, png_bytep data, std::size_t length)
{
    // libpng's write callback: the io pointer is the std::string handed to png_set_write_fn, and
    // each block is appended to it.
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// Output goes to a string, so there is nothing to flush.
void flushNothing(png_structp) {}

bool writeOneColourRows(png_structp png, png_infop info, int width, int height, const png_color* colour, png_bytep row,
                        std::string* out)
{
    // libpng reports write errors by a longjmp to this point. Because setjmp sits in a function of
    // its own, only this frame is left, and the caller still destroys its row and output normally
    // before reporting failure.
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    // libpng's writer refuses more than a million pixels a side by default.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_write_fn(png, out, appendPNGBytes, flushNothing);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // One palette entry and a row of zero bytes, so every pixel is index 0, the given colour.
    png_set_PLTE(png, info, colour, 1);
    png_write_info(png, info);
    // Every row is the same buffer, so memory holds width bytes however tall the image: 4,000,000
    // × 1 holds 4 MB, while 1 × 10^8 holds one byte.
    for (int y = 0; y < height; ++y) {
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

std::string hugeOneColourPNG(int width, int height, Colour colour)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    const png_color entry{png_byte(colour.red), png_byte(colour.green), png_byte(colour.blue)};
    std::vector<png_byte> row(std::size_t(width), 0);
    std::string out;
    const bool written = info != nullptr && writeOneColourRows(png, info, width, height, &entry, row.data(), &out);
    png_destroy_write_struct(&png, &info);
    if (!written) {
        ADD_FAILURE() << "cannot make a PNG fixture of " << width << "x" << height;
        return {};
    }
    return out;
}

std::vector<std::uint8_t> rgbSamples(const Platform::ImageCodec::Image& image)
{
    std::vector<std::uint8_t> samples;
    // Drops each pixel's fourth byte: two pixels, 8 bytes, become 6 samples.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        samples.insert(samples.end(), {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2]});
    }
    return samples;
}

std::string writeJPEG(const JpegFixture& fixture)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    const int components = fixture.space == JCS_GRAYSCALE ? 1 : fixture.space == JCS_CMYK ? 4 : 3;
    cinfo.image_width = JDIMENSION(fixture.width);
    cinfo.image_height = JDIMENSION(fixture.height);
    cinfo.input_components = components;
    cinfo.in_color_space = fixture.space;
    // jpeg_set_defaults reads in_color_space, so the colour space and component count must be set
    // before it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, fixture.quality, TRUE);
    if (fixture.fullChroma) {
        // Set after jpeg_set_defaults, since that call chooses the sampling factors and would
        // overwrite these.
        for (int i = 0; i < cinfo.num_components; ++i) {
            cinfo.comp_info[i].h_samp_factor = 1;
            cinfo.comp_info[i].v_samp_factor = 1;
        }
    }
    if (fixture.progressive) {
        jpeg_simple_progression(&cinfo);
    }
    if (fixture.space == JCS_CMYK) {
        cinfo.write_Adobe_marker = fixture.adobeMarker;
    }
    jpeg_start_compress(&cinfo, TRUE);
    // Marker segments can only be written between jpeg_start_compress and the first scanline.
    // Writing APP1 before the others puts it first after the headers libjpeg emits itself.
    if (!fixture.app1.empty()) {
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(fixture.app1.data()),
                          unsigned(fixture.app1.size()));
    }
    for (const auto& [marker, payload] : fixture.markers) {
        jpeg_write_marker(&cinfo, marker, reinterpret_cast<const JOCTET*>(payload.data()), unsigned(payload.size()));
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        // Rows are packed, so row 2 of a 10-pixel RGB fixture starts at 2 × 10 × 3 = 60.
        const std::size_t offset = std::size_t(cinfo.next_scanline) * std::size_t(fixture.width) * components;
        JSAMPROW row = const_cast<JSAMPROW>(&fixture.samples[offset]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Copied out of libjpeg's memory buffer, which is freed with free once the compressor is
    // destroyed.
    std::string out(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

}  // namespace TestSupport
