#pragma once

// Platform-internal: opening the transcoder's decoders and encoders, and the
// decoding loop both pumps share.
#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>

#include "Platform/Media/FFmpegHandles.h"
#include "Platform/Media/MovieMuxer.h"
#include "Platform/Media/PacketQueue.h"
#include "Platform/Media/TranscodePipeline.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace Platform::Media {

using StepOutcome = std::expected<void, std::string>;

// How the codecs of a run thread pictures of one size. Pictures of a few
// megapixels keep the threads asked for and the encoder's own look-ahead;
// larger ones get fewer threads (a frame-threaded codec holds a picture per
// thread), a shorter look-ahead and, near the pixel budget, a single
// reference frame, no B-frames, no weighted copies of it and no macroblock
// tree, so that what the codecs hold stays within
// about a gigabyte and a run within 2 GB even at the pixel budget.
struct PictureThreading {
    int decoderThreads = 0;  // 0: the decoder's own choice
    int encoderThreads = 0;  // 0: the encoder's own choice
    // libx264's options ("rc-lookahead=4:sync-lookahead=0"); empty: its defaults.
    std::string x264Options;
};
PictureThreading pictureThreading(std::int64_t pixels, int requestedThreads);

// A decoder for the stream's packets, refusing pictures above the pixel budget.
std::expected<CodecHandle, std::string> openDecoder(const AVStream& stream, int threads, std::int64_t pixelBudget);

// Sends the packet (nothing: the end) and hands every frame the decoder
// completes to onFrame, stopping at its first failure. Damaged packets are
// skipped as FFmpeg's own tools skip them.
StepOutcome decodePacket(AVCodecContext& decoder, const AVPacket* packet, AVFrame& frame,
                         const std::function<StepOutcome(AVFrame&)>& onFrame);

// A pump's input: decodes the queue's packets until its end (then drains
// the decoder), a stop request or a failure, handing every frame to onFrame.
// The queue is finished on every way out; after a stop the outcome is a
// success and the caller sees the stop on its token.
StepOutcome decodeQueue(PacketQueue& queue, AVCodecContext& decoder, std::stop_token stopToken,
                        const std::function<StepOutcome(AVFrame&)>& onFrame);

// An opened encoder and the muxer's stream that carries its packets.
struct EncoderStream {
    CodecHandle encoder;
    int index = 0;
};
// The encoder, or the failure to open it, given a stream of the muxer.
std::expected<EncoderStream, std::string> withStream(std::expected<CodecHandle, std::string> encoder,
                                                     MovieMuxer& muxer);

// libx264 for 4:2:0 pictures of the settings' size in the time base 1/rate
// (1/600 without a rate); High profile, the key-frame interval and constant
// quality under a buffer model when the settings ask for them. Threads and
// look-ahead as pictureThreading gives them for the settings' size.
std::expected<CodecHandle, std::string> openVideoEncoder(const VideoEncodeSettings& settings, int threads,
                                                         bool globalHeader);

// FFmpeg's AAC encoder with planar float samples; the rate raised to one it takes.
std::expected<CodecHandle, std::string> openAudioEncoder(const AudioEncodeSettings& settings, int threads,
                                                         bool globalHeader);

}  // namespace Platform::Media
