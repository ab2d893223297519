#include "Core/Transforms/GIFToMP4Converter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "Core/Transforms/TransformFileSupport.h"
#include "Core/Transforms/VideoTranscoder.h"
#include "Platform/ImageCodec/GifFrameReader.h"
#include "Platform/Media.h"

namespace GIFToMP4Converter {

namespace {

using Error = ClipboardDropTransformError;
using Platform::ImageCodec::GifFrameReader;
using Platform::Media::SourcePicture;

constexpr std::int64_t minimumBitrate = 600000;
constexpr std::int64_t bitsPerPixel = 5;

// The GIF's frames as the movie's pictures: each canvas laid over white in a
// picture of the movie's even size (by the pump, a band at a time, straight
// from the reader's canvas), at the sum of the delays before it; after the
// last frame, that picture once more at the sum of all delays, so that the
// last frame lasts its own delay too.
class GifPictures : public Platform::Media::PictureSource {
public:
    explicit GifPictures(std::unique_ptr<GifFrameReader> reader) : reader_(std::move(reader)) {}

    // Reads the first frame; false when no frame of the GIF decodes.
    bool readFirstFrame() { return readFrame(); }

    std::optional<SourcePicture> nextPicture(std::stop_token stopToken) override
    {
        if (stopToken.stop_requested() || finished_) {
            return std::nullopt;
        }
        if (!hasPendingFrame_ && !readFrame()) {
            finished_ = true;  // the last frame again, at the end of its delay
            SourcePicture again;
            again.repeatsPrevious = true;
            again.time = std::chrono::duration<double>(elapsed_).count();
            return again;
        }
        hasPendingFrame_ = false;
        return SourcePicture{canvas_->rgba.data(),
                             {canvas_->width, canvas_->height},
                             std::ptrdiff_t(canvas_->width) * 4,
                             std::chrono::duration<double>(frameTime_).count(),
                             true};
    }

private:
    // The reader's next canvas; its delay moves the clock on.
    bool readFrame()
    {
        const auto frame = reader_->nextFrame();
        if (!frame) {
            return false;
        }
        canvas_ = &frame->canvas;
        frameTime_ = elapsed_;
        elapsed_ += frame->delay;
        hasPendingFrame_ = true;
        return true;
    }

    std::unique_ptr<GifFrameReader> reader_;
    const Platform::ImageCodec::Image* canvas_ = nullptr;  // the reader's, valid until its next frame
    std::chrono::milliseconds elapsed_{0};                 // the delays of the frames composed so far
    std::chrono::milliseconds frameTime_{0};               // when the frame read last starts
    bool hasPendingFrame_ = false;                         // read, not handed out yet
    bool finished_ = false;
};

}  // namespace

std::int64_t averageBitrate(Platform::PixelSize movieSize)
{
    return std::max(minimumBitrate, std::int64_t(movieSize.width) * movieSize.height * bitsPerPixel);
}

int plannedFrameRate(std::chrono::milliseconds typicalDelay)
{
    if (typicalDelay.count() <= 0) {
        return 10;
    }
    return int(std::clamp<std::int64_t>(std::llround(1000.0 / double(typicalDelay.count())), 1, 50));
}

Result convertGIFToMP4(const Path& sourceURL, const Path& outputURL, std::stop_token stopToken)
{
    if (auto prepared = TransformFileSupport::prepareOutput(outputURL, stopToken); !prepared) {
        return prepared;
    }
    std::unique_ptr<GifFrameReader> reader;
    std::chrono::milliseconds typicalDelay{0};
    auto bytes = TransformFileSupport::readImageSource(sourceURL);
    if (!bytes && bytes.error().code != Error::Code::imageDecodeFailed) {
        return std::unexpected(bytes.error());  // too large to read, or no memory for it
    }
    if (bytes) {
        // Every frame goes into the movie, however many there are; a stop request ends a long one.
        reader = GifFrameReader::open(*bytes, Platform::ImageCodec::defaultPixelBudget,
                                      GifFrameReader::FrameTotal::unbounded);
        // Walks the blocks without decoding a frame.
        if (const auto survey = GifFrameReader::survey(*bytes, GifFrameReader::FrameData::skipped,
                                                       Platform::ImageCodec::defaultPixelBudget,
                                                       std::numeric_limits<std::int64_t>::max())) {
            typicalDelay = survey->typicalDelay;
        }
    }
    if (reader == nullptr || reader->canvasWidth() < 1 || reader->canvasHeight() < 1) {
        return std::unexpected(Error::imageDecodeFailed());
    }
    const Platform::PixelSize size{VideoTranscoder::evenDimension(reader->canvasWidth()),
                                   VideoTranscoder::evenDimension(reader->canvasHeight())};
    GifPictures pictures(std::move(reader));
    // No frame at all is no movie: nothing is written.
    if (!pictures.readFirstFrame()) {
        return std::unexpected(Error::imageDecodeFailed());
    }
    Platform::Media::TranscodeSettings settings;
    settings.fileType = Platform::Media::MovieFileType::mpeg4;
    settings.video.size = size;
    settings.video.bitrate = averageBitrate(size);
    // Without it the encoder would plan for the pictures' 1/600 s grid as
    // their rate and starve every picture, the first key frame most.
    settings.video.plannedFrameRate = plannedFrameRate(typicalDelay);
    return VideoTranscoder::transcodeOutcome(
        Platform::Media::encodePictures(pictures, outputURL, settings, std::move(stopToken)), sourceURL);
}

}  // namespace GIFToMP4Converter
