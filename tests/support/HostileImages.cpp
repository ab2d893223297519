#include "HostileImages.h"

#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "ImageFixtures.h"
#include "Platform/ImageCodec.h"

namespace TestSupport {

namespace {

void appendBytes(png_structp png, png_bytep data, std::size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void flushNothing(png_structp) {}

bool writeStripRows(png_structp png, png_infop info, int width, int height, png_bytep row, std::string* out)
{
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    // libpng's writer refuses more than a million pixels a side by default.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_write_fn(png, out, appendBytes, flushNothing);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const png_color colour{30, 120, 200};
    png_set_PLTE(png, info, &colour, 1);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

std::string stripPNG(int width, int height)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> row(std::size_t(width), 0);
    std::string out;
    const bool written = info != nullptr && writeStripRows(png, info, width, height, row.data(), &out);
    png_destroy_write_struct(&png, &info);
    if (!written) {
        ADD_FAILURE() << "cannot make a PNG strip of " << width << "x" << height;
        return {};
    }
    return out;
}

std::string stripTIFF(int width, int height)
{
    auto tiff = Platform::ImageCodec::encodeTIFF(solidImage(width, height, {30, 120, 200}));
    if (!tiff) {
        ADD_FAILURE() << "cannot make a TIFF strip of " << width << "x" << height;
        return {};
    }
    return *tiff;
}

std::string lyingAVIF(int claimedWidth, int claimedHeight)
{
    namespace ImageCodec = Platform::ImageCodec;
    if (!ImageCodec::canEncodeAVIF()) {
        return {};
    }
    auto avif = ImageCodec::encodeAVIF(solidImage(64, 64, {30, 120, 200}), 50);
    if (!avif) {
        ADD_FAILURE() << "cannot encode an AVIF";
        return {};
    }
    // Every "ispe" box: size, type, version and flags, then width and height.
    const auto putBE32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            (*avif)[at + std::size_t(i)] = char(value >> (24 - 8 * i));
        }
    };
    int patched = 0;
    for (std::size_t at = avif->find("ispe"); at != std::string::npos && at + 16 <= avif->size();
         at = avif->find("ispe", at + 4)) {
        putBE32(at + 8, std::uint32_t(claimedWidth));
        putBE32(at + 12, std::uint32_t(claimedHeight));
        ++patched;
    }
    if (patched == 0) {
        ADD_FAILURE() << "the encoded AVIF has no ispe box";
        return {};
    }
    return *avif;
}

}  // namespace TestSupport
