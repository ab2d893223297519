#pragma once

// Platform-internal: the transcoder's picture path from a picture source.
#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/Media/CodecSteps.h"
#include "Platform/Media/FFmpegHandles.h"
#include "Platform/Media/MovieMuxer.h"

namespace Platform::Media {

// Takes RGBA pictures from the source and encodes them with libx264: one
// sws_scale each to the target size in 4:2:0, timed by the pictures' own
// times (on the frame rate's grid when the settings give one).
class PicturePump {
public:
    static std::expected<std::unique_ptr<PicturePump>, std::string> open(const TranscodeSettings& settings,
                                                                         MovieMuxer& muxer);

    // On the pump's own thread: until the source has no more pictures (then
    // the encoder is drained), a stop request or a failure.
    StepOutcome run(PictureSource& source, std::stop_token stopToken);

private:
    PicturePump() = default;
    StepOutcome encode(const SourcePicture& picture);
    StepOutcome encodeOverWhite(const SourcePicture& picture);
    StepOutcome send(double time);

    CodecHandle encoder_;
    ScalerHandle scaler_;
    FrameHandle frame_{av_frame_alloc()};
    std::int64_t lastPts_ = INT64_MIN;
    // One band of composed rows (overWhite pictures).
    std::vector<std::uint8_t> band_;
    bool hasPrevious_ = false;
    MovieMuxer* muxer_ = nullptr;
    int streamIndex_ = 0;
};

}  // namespace Platform::Media
