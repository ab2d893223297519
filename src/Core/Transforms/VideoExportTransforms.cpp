/*
 * Routes each movie export to a stream copy into an MP4 or m4a container, an AAC audio encode, or
 * a full transcode through VideoTranscoder, as exportRoute chooses from the codecs Platform::Media
 * reports. exportVideo and convertVideoToGIF first run prepareOutput, so a requested stop ends
 * them before any work and whatever lay at the output path is removed. For a GIF, a frame source
 * boxed to gifBoxSide is opened and writeGIF pulls frames at fixed intervals. It creates the
 * AnimatedGifWriter from the first frame's size and finishes it after the last frame. Media
 * failures become videoExportUnavailable and write or limit failures imageWriteFailed, with
 * cancellation reported on its own.
 */
#include "Core/Transforms/VideoExportTransforms.h"

#include <algorithm>
#include <thread>

#include "Core/Transforms/TransformFileSupport.h"
#include "Core/Transforms/VideoTranscoder.h"
#include "Platform/ImageCodec/AnimatedGifWriter.h"
#include "Platform/Media.h"

namespace VideoExportTransforms {

namespace {

using Error = ClipboardDropTransformError;
using Platform::Media::MovieFileType;
using Platform::Media::MovieStreams;

Result exportUnavailable()
{
    return std::unexpected(Error::videoExportUnavailable());
}

// Only a cancelled copy is told apart; every other stream-copy failure becomes
// videoExportUnavailable.
Result copied(const Path& sourceURL, const Path& outputURL, Platform::Media::CopyContainer container,
              std::stop_token stopToken)
{
    const auto copy = Platform::Media::copyStreams(sourceURL, outputURL, container, std::move(stopToken));
    if (!copy) {
        return std::unexpected(copy.error() == Platform::Media::StreamCopyFailure::cancelled
                                   ? Error::cancelled()
                                   : Error::videoExportUnavailable());
    }
    return {};
}

// The source's best audio track alone as AAC by the transcoder's sound rule
// (96 kb/s, at most 48 kHz, at most two channels), index in front.
Result encodedAsAAC(const Path& sourceURL, const Path& outputURL, MovieFileType fileType, std::stop_token stopToken)
{
    // Without facts about a sound track there is nothing to encode, so the export is unavailable.
    const auto track = Platform::Media::soundFacts(sourceURL);
    if (!track) {
        return exportUnavailable();
    }
    Platform::Media::TranscodeSettings settings;
    settings.fileType = fileType;
    settings.audio = VideoTranscoder::audioOutputSettings(*track);
    settings.indexInFront = true;
    return VideoTranscoder::transcodeOutcome(
        Platform::Media::transcodeSound(sourceURL, outputURL, settings, std::move(stopToken)), sourceURL);
}

}  // namespace

// For m4a only the audio counts: AAC is copied, any other codec is encoded, and no audio is
// unavailable. For MP4 a missing stream counts as copyable, so an AAC-only file or a video-only
// file copies. A single stream that cannot be copied sends the whole file to transcodeVideo.
ExportRoute exportRoute(const MovieStreams& streams, ExportType type)
{
    if (type == ExportType::appleM4A) {
        if (!streams.audio) {
            return ExportRoute::unavailable;
        }
        return streams.audio == MovieStreams::Audio::aac ? ExportRoute::copyStreams : ExportRoute::encodeAudioAsAAC;
    }
    if (!streams.video && !streams.audio) {
        return ExportRoute::unavailable;
    }
    // Any video codec but `other` copies. Video that copies paired with non-AAC audio therefore
    // still gives transcodeVideo.
    const bool videoCopies = !streams.video || streams.video != MovieStreams::Video::other;
    const bool audioCopies = !streams.audio || streams.audio == MovieStreams::Audio::aac;
    return videoCopies && audioCopies ? ExportRoute::copyStreams : ExportRoute::transcodeVideo;
}

Result exportVideo(const Path& sourceURL, const Path& outputURL, ExportType type, std::stop_token stopToken)
{
    if (auto prepared = TransformFileSupport::prepareOutput(outputURL, stopToken); !prepared) {
        return prepared;
    }
    // A source whose streams cannot be read is reported as unavailable.
    const auto streams = Platform::Media::movieStreams(sourceURL);
    if (!streams) {
        return exportUnavailable();
    }
    switch (exportRoute(*streams, type)) {
    case ExportRoute::copyStreams:
        // The container follows the requested type, not the route: MP4 for mpeg4, m4a otherwise.
        return copied(sourceURL, outputURL,
                      type == ExportType::mpeg4 ? Platform::Media::CopyContainer::mpeg4
                                                : Platform::Media::CopyContainer::appleM4A,
                      std::move(stopToken));
    case ExportRoute::transcodeVideo:
        // transcodeVideo without a video stream arises only for an MP4 holding non-AAC audio
        // alone. That audio is encoded as AAC into an MPEG-4 file instead of running the video
        // transcoder.
        if (!streams->video) {
            return encodedAsAAC(sourceURL, outputURL, MovieFileType::mpeg4, std::move(stopToken));
        }
        // The highest quality the transcoder gives: the source's size and its own bit rate.
        return VideoTranscoder::transcodeVideoAs(
            sourceURL, outputURL, 1, 1, {.fileType = MovieFileType::mpeg4, .indexInFront = true}, std::move(stopToken));
    case ExportRoute::encodeAudioAsAAC:
        return encodedAsAAC(sourceURL, outputURL, MovieFileType::appleM4A, std::move(stopToken));
    // unavailable falls out of the switch to the shared refusal below.
    case ExportRoute::unavailable: break;
    }
    return exportUnavailable();
}

// Ceiling division on whole microseconds: 1,000,001 µs gives (1,000,001 + 99,999) / 100,000 = 11
// frames and exactly 1 s gives 10. A zero or negative duration still yields 1.
std::int64_t gifFrameCount(std::chrono::microseconds duration)
{
    const std::int64_t interval = gifFrameInterval.count();
    return std::max<std::int64_t>(1, (duration.count() + interval - 1) / interval);
}

Result convertVideoToGIF(const Path& sourceURL, const Path& outputURL, std::stop_token stopToken)
{
    if (auto prepared = TransformFileSupport::prepareOutput(outputURL, stopToken); !prepared) {
        return prepared;
    }
    // The frame source is asked to fit its frames within 720 × 720.
    const auto source = Platform::Media::openVideoFrameSource(sourceURL, gifBoxSide);
    if (!source) {
        return exportUnavailable();
    }
    return writeGIF(*source, outputURL, std::move(stopToken));
}

// Frames are requested at i × 100 ms, clamped to the duration, so the last one sits at the end at
// most. The frame count is checked against maxFrames before any frame is decoded or any writer is
// made.
Result writeGIF(Platform::Media::VideoFrameSource& source, const Path& outputURL, std::stop_token stopToken,
                const GIFLimits& limits)
{
    const std::chrono::microseconds duration = source.duration();
    if (duration.count() <= 0) {
        return exportUnavailable();
    }
    const std::int64_t frameCount = gifFrameCount(duration);
    // With the default limits, 3001 frames (just over five minutes) are refused before a writer or
    // output file exists.
    if (frameCount > limits.maxFrames) {
        return std::unexpected(Error::imageWriteFailed());
    }
    // Made on the first frame, because only a decoded frame gives the canvas size.
    std::unique_ptr<Platform::ImageCodec::AnimatedGifWriter> writer;
    for (std::int64_t i = 0; i < frameCount; ++i) {
        if (stopToken.stop_requested()) {
            return std::unexpected(Error::cancelled());
        }
        // Held only while it is written: the source reuses its buffer for the next one.
        const auto frame = source.frameAt(std::min(i * gifFrameInterval, duration));
        // One frame the source cannot give abandons the whole GIF.
        if (!frame) {
            return exportUnavailable();
        }
        if (!writer) {
            // The first frame gives the canvas its size. Frames are quantised
            // on up to four cores while this thread and the decoder's make the
            // next ones; more quantisers cost memory (some 15 MiB each at
            // 720 × 720) and win nothing while the decoder shares the cores.
            const int quantizers = int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
            writer = Platform::ImageCodec::AnimatedGifWriter::create(outputURL, {.width = frame->width,
                                                                                 .height = frame->height,
                                                                                 .loopCount = 0,
                                                                                 .maxBytes = limits.maxBytes,
                                                                                 .parallelFrames = quantizers});
            if (!writer) {
                return std::unexpected(Error::imageWriteFailed());
            }
        }
        // Each frame is shown for 10 cs, matching the 100 ms step between sampled times.
        if (!writer->addFrame(*frame, gifFrameDelayCentiseconds)) {
            return std::unexpected(Error::imageWriteFailed());
        }
    }
    // writer cannot be null here: frameCount is at least 1, and the first iteration either returns
    // or creates it.
    if (!writer->finish()) {
        return std::unexpected(Error::imageWriteFailed());
    }
    return {};
}

}  // namespace VideoExportTransforms
