/*
 * Builds image bytes meant to stress a reader. Each builder reports a gtest failure and returns an
 * empty string when its encoder refuses. Strips come from the one-row PNG writer, or from a full
 * in-memory RGBA image sent through the application's TIFF encoder. AVIFs are encoded at 64 × 64
 * and then edited in place: their "ispe" sizes are rewritten, or their "mif1" brand becomes
 * "avis". The animated PNG splices a hand-built acTL chunk into a still, and webpAnimation reads
 * an animated WebP back through libwebp's demuxer.
 */
#include "HostileImages.h"

#include <vector>

#include <memory>
#include <random>

#include <gtest/gtest.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "ImageFixtures.h"
#include "Platform/ImageCodec.h"

namespace TestSupport {

std::string stripPNG(int width, int height)
{
    // Goes through hugeOneColourPNG, so only one row of width bytes is held in memory rather than
    // the whole picture.
    return hugeOneColourPNG(width, height, {30, 120, 200});
}

std::string stripTIFF(int width, int height)
{
    // solidImage holds every pixel as RGBA before encoding, so 1 × 10^8 pixels come to 400 MB of
    // memory.
    auto tiff = Platform::ImageCodec::encodeTIFF(solidImage(width, height, {30, 120, 200}));
    if (!tiff) {
        ADD_FAILURE() << "cannot make a TIFF strip of " << width << "x" << height;
        return {};
    }
    return *tiff;
}

std::string animatedWebP(int frames, int width, int height, int frameMilliseconds)
{
    WebPAnimEncoderOptions options;
    WebPConfig config;
    if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config)) {
        ADD_FAILURE() << "libwebp refuses its own defaults";
        return {};
    }
    config.lossless = 1;
    config.method = 0;
    const std::unique_ptr<WebPAnimEncoder, decltype(&WebPAnimEncoderDelete)> encoder(
        WebPAnimEncoderNew(width, height, &options), WebPAnimEncoderDelete);
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = width;
    picture.height = height;
    picture.use_argb = 1;
    std::minstd_rand noise(7);
    std::vector<std::uint8_t> rgba(std::size_t(width) * std::size_t(height) * 4);
    // added turns false at the first failing call, which ends the frame loop and skips assembly;
    // out then stays empty and the failure is reported.
    bool added = encoder != nullptr;
    for (int frame = 0; frame < frames && added; ++frame) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t* pixel = &rgba[(std::size_t(y) * width + x) * 4];
                // The red ramp shifts 3 pixels a frame and is cut to 8 bits, so it wraps: width
                // 16, frame 5, x 15 gives 30 × 255 / 16 = 478, stored as 222.
                pixel[0] = std::uint8_t((x + 3 * frame) * 255 / width);
                pixel[1] = std::uint8_t(y * 255 / height);
                pixel[2] = std::uint8_t(noise() % 64 + 96);
                pixel[3] = 255;
            }
        }
        added = WebPPictureImportRGBA(&picture, rgba.data(), width * 4) &&
                WebPAnimEncoderAdd(encoder.get(), &picture, frame * frameMilliseconds, &config);
    }
    WebPPictureFree(&picture);
    WebPData data;
    WebPDataInit(&data);
    // The closing call with no picture, at frames × frameMilliseconds, gives the last frame its
    // duration: 6 frames of 100 ms are stamped 0 to 500 and end at 600, so each lasts 100 ms.
    added = added && WebPAnimEncoderAdd(encoder.get(), nullptr, frames * frameMilliseconds, nullptr) &&
            WebPAnimEncoderAssemble(encoder.get(), &data);
    std::string out = added ? std::string(reinterpret_cast<const char*>(data.bytes), data.size) : std::string();
    WebPDataClear(&data);
    if (out.empty()) {
        ADD_FAILURE() << "cannot make an animated WebP";
    }
    return out;
}

std::string animatedPNG(int width, int height, int frames)
{
    const std::string still = pngOf(width, height, {30, 120, 200});
    // acTL: frame count and plays (0: forever), after the 8-byte signature
    // and the 25-byte IHDR chunk.
    std::string chunk("\0\0\0\x08"
                      "acTL",
                      8);
    // The chunk's data is two big-endian 32-bit numbers: 8 frames gives 00 00 00 08, then 00 00 00
    // 00.
    for (const std::uint32_t value : {std::uint32_t(frames), std::uint32_t(0)}) {
        for (int i = 0; i < 4; ++i) {
            chunk.push_back(char(value >> (24 - 8 * i)));
        }
    }
    std::uint32_t crc = 0xFFFFFFFF;  // PNG's CRC-32 over the type and data
    // Starts at index 4, so the CRC covers the type and data but not the length field.
    for (std::size_t i = 4; i < chunk.size(); ++i) {
        crc ^= std::uint8_t(chunk[i]);
        for (int bit = 0; bit < 8; ++bit) {
            // One bit at a time with the reflected polynomial; 0u - (crc & 1) is all ones only
            // when the low bit is set, so the polynomial is folded in only then.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
    }
    crc ^= 0xFFFFFFFF;
    for (int i = 0; i < 4; ++i) {
        chunk.push_back(char(crc >> (24 - 8 * i)));
    }
    // Splitting at 33 places acTL before the first IDAT, where APNG readers look for it.
    return still.substr(0, 33) + chunk + still.substr(33);
}

std::string sequenceBrandedAVIF()
{
    std::string avif = lyingAVIF(64, 64);
    const std::size_t brand = avif.find("mif1");
    if (avif.empty()) {
        return {};
    }
    // Only a mif1 within the first 32 bytes is taken, so the replaced brand is the one in the file
    // type box at the head of the file, not a match deeper in the data.
    if (brand == std::string::npos || brand > 32) {
        ADD_FAILURE() << "the encoded AVIF names no mif1 brand to replace";
        return {};
    }
    avif.replace(brand, 4, "avis");
    return avif;
}

WebPAnimationSummary webpAnimation(const std::string& bytes)
{
    const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    const std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demuxer(WebPDemux(&data), WebPDemuxDelete);
    if (!demuxer || (WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) == 0) {
        return {};
    }
    WebPAnimationSummary summary;
    WebPIterator frame;
    if (WebPDemuxGetFrame(demuxer.get(), 1, &frame)) {
        do {
            ++summary.frames;
            summary.milliseconds += frame.duration;
        } while (WebPDemuxNextFrame(&frame));
        WebPDemuxReleaseIterator(&frame);
    }
    return summary;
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
    // Each match is taken as a box type, so width sits at at + 8 and height at at + 12. The bound
    // at + 16 keeps both writes inside the string, and the search resumes 4 bytes on, so each box
    // is patched once.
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
