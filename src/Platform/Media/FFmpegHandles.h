/*
 * Deleters that let std::unique_ptr own FFmpeg's packets, frames, codec contexts and scaler
 * contexts, each releasing its object through FFmpeg's matching free call, so a handle frees its
 * object on every way out of a scope.
 */
#pragma once

// Platform-internal: owners of FFmpeg's objects.
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace Platform::Media {

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct CodecFree {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
// sws_freeContext takes the pointer itself, while the three above take its address.
struct ScalerFree {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

using PacketHandle = std::unique_ptr<AVPacket, PacketFree>;
using FrameHandle = std::unique_ptr<AVFrame, FrameFree>;
using CodecHandle = std::unique_ptr<AVCodecContext, CodecFree>;
using ScalerHandle = std::unique_ptr<SwsContext, ScalerFree>;

}  // namespace Platform::Media
