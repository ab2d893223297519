#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/FreeProcessors.h"

namespace Platform::ImageCodec {

enum class Format { png, jpeg, webp, gif, heif, bmp, tiff, avif };

// What the header tells without decoding the pixels.
struct ImageHeader {
    Format format;
    int width = 0;
    int height = 0;
};

// Pixels in straight (not premultiplied) RGBA, 8 bits per channel, rows top
// to bottom without padding.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// No decode ever allocates more pixels than this.
inline constexpr std::int64_t defaultPixelBudget = 100'000'000;

// Reads only the headers. A JPEG's size is given upright, as decode() returns it.
std::optional<ImageHeader> inspect(std::string_view bytes);

// Decodes PNG, JPEG (turned upright by its EXIF orientation), WebP, GIF
// (first frame), HEIF/HEIC, BMP, TIFF (first page, turned upright by its
// orientation tag) and AVIF. Nothing for anything else, damaged data, or
// images above the pixel budget.
std::optional<Image> decode(std::string_view bytes, std::int64_t pixelBudget = defaultPixelBudget);

// What a preview holds at most, in its one source row and in the preview
// itself: 256 × 256 pixels, far below the general budget.
inline constexpr std::int64_t previewPixelBudget = 256 * 256;

// What a preview's decode holds at most in bytes, whatever its pixel budget
// allows: the source rows a shrinking decoder reads (its library's buffers
// included) and the preview's sums together. A row costs several bytes per
// pixel, so a strip a few pixels high can be within every pixel budget and
// still far beyond this.
inline constexpr std::int64_t previewByteBudget = std::int64_t(256) << 20;

// What a preview's decode holds at most in bytes where its library needs
// the whole picture at its stored size (a lossless WebP's, HEIF, AVIF, TIFF,
// BMP, GIF): the picture and the library's own buffers, as each format
// reckons them. Thumbnails are made two at a time, so together they stay
// below a gigabyte however large each source is.
inline constexpr std::int64_t previewWholeDecodeByteBudget = std::int64_t(448) << 20;

// How many times the square's side a preview's longer side may be.
inline constexpr int previewStripRatio = 4;

// A preview: the image shrunk, aspect kept and never enlarged, until it just
// covers a side × side square (and further, to stay within the budget); a
// strip no longer than previewStripRatio × side on either side. PNG and JPEG
// shrink while they decode, a row at a time (JPEG first by libjpeg's own
// scaling), so no buffer of the full size is ever made; their source may be
// as large as the general budget, its rows within previewByteBudget. WebP
// decodes through libwebp's scaler at the preview's size (an animation its
// first frame alone, never a canvas of the stored size); HEIF and AVIF
// shrink from libheif's decoded picture without a copy of it. The other
// formats are decoded whole within `pixelBudget`, then shrunk a row at a
// time. Whatever a library holds whole stays within
// previewWholeDecodeByteBudget. Nothing where decode() gives nothing, or
// where the preview would need more than the budgets.
std::optional<Image> decodePreview(std::string_view bytes, int side, std::int64_t pixelBudget = previewPixelBudget);

// An image decoded for a target size: its pixels at exactly that size, and
// the upright size the format's decoder itself gave before area averaging
// brought it there (below the stored size only where the decoder scaled).
struct ScaledImage {
    Image image;
    int decodedWidth = 0;
    int decodedHeight = 0;
};

// The image upright and stretched to exactly width × height (the aspect ratio
// is not kept), as resized(decode(bytes), width, height) gives it, without
// the full size being decoded where the format allows: a JPEG decodes at the
// smallest of libjpeg's DCT scalings (1/8 to 8/8) still covering the target,
// and only that is area-averaged the rest of the way. The other formats are
// decoded whole, then resized. The budget is decode()'s, on the stored size.
std::optional<ScaledImage> decodeScaled(std::string_view bytes, int width, int height,
                                        std::int64_t pixelBudget = defaultPixelBudget);

// How hard a PNG's encoder compresses: `smallest` for a file that is kept,
// `fastest` for a work file another program reads at once (the same pixels
// and colour type, several times the bytes, in a fraction of the time).
// A stop requested while it runs ends the encode, with nothing.
enum class PNGCompression { smallest, fastest };
std::optional<std::string> encodePNG(const Image& image, PNGCompression compression = PNGCompression::smallest,
                                     const std::stop_token& stopToken = {});

// One page of Deflate-compressed RGB, or RGBA when any pixel is translucent.
std::optional<std::string> encodeTIFF(const Image& image);
// 24-bit, or 32-bit with an alpha mask when any pixel is translucent.
std::optional<std::string> encodeBMP(const Image& image);
// AV1 through libheif's encoder, at a quality from 0 to 100; nothing when
// this machine's libheif has no AV1 encoder (see canEncodeAVIF).
std::optional<std::string> encodeAVIF(const Image& image, int quality = 80);
bool canEncodeAVIF();

// Progressive JPEG with optimised Huffman tables and 4:2:0 chroma, at a
// quality from 1 to 100; alpha is dropped and no metadata is written. A stop
// requested while it runs ends the encode, with nothing. Where `processors`
// leaves a second line of work free, two encoders each write a part of the
// scans, joined into the file one writes (the same bytes).
std::optional<std::string> encodeJPEG(const Image& image, int quality, const std::stop_token& stopToken = {},
                                      const FreeProcessors::Reading& processors = FreeProcessors::readNow());
// encodeJPEG(decodeInSRGB(bytes), quality) in one, with the same bytes: for
// a JPEG stored upright, each row goes to the encoder on a second thread as
// soon as it is decoded, so the two overlap. What failed is told apart:
// nothing decodable within the budget, or the encode (a stop request
// included, which ends the encode as encodeJPEG's does).
enum class RecompressionFailure { decodeFailed, encodeFailed };
std::expected<std::string, RecompressionFailure> recompressAsJPEG(
    std::string_view bytes, int quality, std::int64_t pixelBudget = defaultPixelBudget,
    const std::stop_token& stopToken = {}, const FreeProcessors::Reading& processors = FreeProcessors::readNow());
// How hard a JPEG was compressed, read from its header alone: the quality
// (1 to 100) whose libjpeg standard luminance table, scaled as libjpeg's
// encoder scales it, lies nearest the file's own. Nothing for anything but a
// JPEG whose header libjpeg reads.
std::optional<int> estimatedJPEGQuality(std::string_view bytes);
// HEVC through libheif's encoder (x265), at a quality from 0 to 100; nothing
// when this machine's libheif has no HEVC encoder (see canEncodeHEIC).
std::optional<std::string> encodeHEIC(const Image& image, int quality);
bool canEncodeHEIC();

// The longest side a WebP can have (libwebp's WEBP_MAX_DIMENSION): a larger
// picture cannot be written as WebP at all.
inline constexpr int webpMaximumSide = 16383;

// WebP through libwebp's advanced interface, method 4 in one pass. Lossless
// keeps every pixel exactly, the colour of transparent ones too; lossy uses
// sharp YUV and keeps alpha lossless.
struct WebPEncoding {
    bool lossless = false;
    float quality = 75;  // 0 to 100
};
// A stop requested while it runs ends the encode, with nothing.
std::optional<std::string> encodeWebP(const Image& image, const WebPEncoding& encoding,
                                      const std::stop_token& stopToken = {});

// Whether the bytes hold an animation that a still decode would flatten to
// one frame: an animated WebP, an animated PNG (acTL before the pixels), or
// a HEIF or AVIF that calls itself an image sequence.
bool isAnimated(std::string_view bytes);

// An animated WebP encoded again frame by frame through libwebp's animation
// encoder, each frame's timing and the loop count kept, its pixels carried
// into sRGB. Nothing for anything but an animated WebP, damaged data, a
// canvas above pixelBudget, more than framePixelBudget pixels over all the
// frames, a failed encode, or a stop request.
std::optional<std::string> reencodeAnimatedWebP(std::string_view bytes, const WebPEncoding& encoding,
                                                std::int64_t pixelBudget, std::int64_t framePixelBudget,
                                                const std::stop_token& stopToken);

// decode(), then the pixels carried from the file's embedded RGB colour
// profile into sRGB (an sRGB profile, or none, leaves them as they are). For
// re-encoding: the output carries no profile, so its pixels must be sRGB.
std::optional<Image> decodeInSRGB(std::string_view bytes, std::int64_t pixelBudget = defaultPixelBudget);
// decodeScaled(), then carried into sRGB as decodeInSRGB() does.
std::optional<ScaledImage> decodeScaledInSRGB(std::string_view bytes, int width, int height,
                                              std::int64_t pixelBudget = defaultPixelBudget);

// The whole image stretched to exactly width × height (the aspect ratio is
// not kept), with area averaging when it shrinks. Beside its source it holds
// the result, a source row and a few narrowed rows per thread, never a
// narrowed copy of the whole picture.
Image resized(const Image& image, int width, int height);
// What resized() holds at its peak, in bytes, besides its source: known
// before anything is allocated.
std::int64_t resizeWorkingBytes(int sourceWidth, int sourceHeight, int width, int height);

bool isPNG(std::string_view bytes);

}  // namespace Platform::ImageCodec
