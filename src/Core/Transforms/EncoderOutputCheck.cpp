/*
 * Reads the encoder's file without following links and judges it by format. A PNG or JPEG must end
 * with its closing bytes and also decode, and a GIF must pass a survey that decodes every frame
 * within the pixel budget and finds the file complete.
 */
#include "Core/Transforms/EncoderOutputCheck.h"

#include <string_view>

#include "Platform/AtomicFile.h"
#include "Platform/ImageCodec.h"
#include "Platform/ImageCodec/GifFrameReader.h"

namespace EncoderOutputCheck {

namespace {

using Platform::ImageCodec::GifFrameReader;

// A PNG's last chunk: no data, the type IEND and its CRC.
constexpr std::string_view pngEnd{"\0\0\0\0IEND\xAE\x42\x60\x82", 12};
constexpr std::string_view jpegEnd{"\xFF\xD9"};

bool decodes(std::string_view bytes)
{
    return Platform::ImageCodec::decode(bytes).has_value();
}

}  // namespace

bool isWhole(const std::filesystem::path& file, Format format)
{
    const auto bytes = Platform::AtomicFile::read(file, Platform::AtomicFile::Links::notFollowed);
    if (!bytes) {
        return false;
    }
    switch (format) {
    // The tail check runs first, so a file cut short is refused without a full decode.
    case Format::png: return bytes->ends_with(pngEnd) && decodes(*bytes);
    case Format::jpeg: return bytes->ends_with(jpegEnd) && decodes(*bytes);
    case Format::gif: {
        // INT64_MAX leaves the frames' total unbounded; only each canvas is held to the budget.
        const auto survey = GifFrameReader::survey(*bytes, GifFrameReader::FrameData::decoded,
                                                   Platform::ImageCodec::defaultPixelBudget, INT64_MAX);
        return survey && survey->withinBudget && survey->complete;
    }
    }
    return false;
}

}  // namespace EncoderOutputCheck
