#pragma once

// Platform-internal: the transcoder's sound path.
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

// Decodes one audio stream's packets and encodes them as AAC. The sound is
// resampled to the encoder's rate and mixed down to its channels (a 192 kHz
// or six-channel track becomes 48 kHz stereo) and cut into the encoder's
// frames of 1024 samples.
class AudioPump {
public:
    // origin: the time, in the stream's time base, that becomes the movie's
    // zero. The settings' audio must be present.
    static std::expected<std::unique_ptr<AudioPump>, std::string> open(const AVStream& stream, std::int64_t origin,
                                                                       const TranscodeSettings& settings,
                                                                       MovieMuxer& muxer);

    // On the pump's own thread, as VideoPump::run.
    StepOutcome run(PacketQueue& queue, std::stop_token stopToken);

private:
    AudioPump() = default;
    // Nothing: flushes the resampler.
    StepOutcome resampleAndEncode(const AVFrame* frame);
    StepOutcome buildResampler(const AVFrame& frame);
    // Encodes whole encoder frames from the FIFO; with `all`, the rest too.
    StepOutcome encodeBuffered(bool all);
    FrameHandle samplesFrame(int count) const;

    AVRational streamTimeBase_{};
    std::int64_t origin_ = 0;
    CodecHandle decoder_;
    CodecHandle encoder_;
    ResamplerHandle resampler_;
    AudioFifoHandle buffered_;
    std::int64_t nextPts_ = 0;
    MovieMuxer* muxer_ = nullptr;
    int streamIndex_ = 0;
};

}  // namespace Platform::Media
