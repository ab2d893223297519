#pragma once

// Platform-internal: the transcoder's picture path from a file.
#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>

#include "Platform/Media/CodecSteps.h"
#include "Platform/Media/FFmpegHandles.h"
#include "Platform/Media/MovieMuxer.h"
#include "Platform/Media/PacketQueue.h"

namespace Platform::Media {

// The clockwise quarter turns (0 to 3) that stand the stream's pictures
// upright, from its display matrix rounded to the nearest quarter turn.
int clockwiseQuarterTurns(const AVStream& stream);

// Decodes one picture stream's packets and encodes them with libx264. The
// pictures stay YUV throughout: the frame rate through libavfilter's fps,
// one sws_scale to the target size and 4:2:0 (its scale filter), then the
// turn by transposing the planes. The display matrix is not carried over:
// the output's pictures are upright as stored.
class VideoPump {
public:
    // origin: the time, in the stream's time base, that becomes the movie's zero.
    static std::expected<std::unique_ptr<VideoPump>, std::string> open(const AVStream& stream, std::int64_t origin,
                                                                       const TranscodeSettings& settings,
                                                                       std::int64_t pixelBudget, MovieMuxer& muxer);

    // On the pump's own thread: until the queue ends (then the decoder,
    // filters and encoder are drained), a stop request or a failure. The
    // queue is finished on every way out.
    StepOutcome run(PacketQueue& queue, std::stop_token stopToken);

private:
    VideoPump() = default;
    StepOutcome filterAndEncode(AVFrame& frame);
    StepOutcome buildFilters(const AVFrame& frame);
    StepOutcome encodeFiltered();

    AVRational streamTimeBase_{};
    std::int64_t origin_ = 0;
    // In the stream's time base: a picture's length when the packet tells none,
    // and where the last picture ends.
    std::int64_t nominalFrameDuration_ = 1;
    std::int64_t endPts_ = 0;
    int quarterTurns_ = 0;
    int threads_ = 0;
    VideoEncodeSettings settings_;
    CodecHandle decoder_;
    CodecHandle encoder_;
    FilterGraphHandle graph_;
    AVFilterContext* filterInput_ = nullptr;
    AVFilterContext* filterOutput_ = nullptr;
    FrameHandle filtered_{av_frame_alloc()};
    std::int64_t lastPts_ = INT64_MIN;
    MovieMuxer* muxer_ = nullptr;
    int streamIndex_ = 0;
};

}  // namespace Platform::Media
