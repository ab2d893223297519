#pragma once

// Platform-internal: owners of FFmpeg's objects for the transcoder's pieces.
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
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
struct FilterGraphFree {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
struct ScalerFree {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};
struct ResamplerFree {
    void operator()(SwrContext* resampler) const { swr_free(&resampler); }
};
struct AudioFifoFree {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};

using PacketHandle = std::unique_ptr<AVPacket, PacketFree>;
using FrameHandle = std::unique_ptr<AVFrame, FrameFree>;
using CodecHandle = std::unique_ptr<AVCodecContext, CodecFree>;
using FilterGraphHandle = std::unique_ptr<AVFilterGraph, FilterGraphFree>;
using ScalerHandle = std::unique_ptr<SwsContext, ScalerFree>;
using ResamplerHandle = std::unique_ptr<SwrContext, ResamplerFree>;
using AudioFifoHandle = std::unique_ptr<AVAudioFifo, AudioFifoFree>;

// "what: FFmpeg's text for the code".
inline std::string ffmpegFailure(const std::string& what, int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return what + ": " + text;
}

}  // namespace Platform::Media
