#pragma once

// Platform-internal: the output side of the video transcoder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Media/TranscodePipeline.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace Platform::Media {

// One output movie: the muxer its file type names, the file opened through
// the "file" protocol only, and the streams of the encoders that feed it.
// After start() the pumps encode into it from their own threads; every
// packet is written behind one lock, which guards nothing else.
class MovieMuxer {
public:
    using Outcome = std::expected<void, std::string>;

    // With the muxer of the settings' file type (when FFmpeg lacks it there is
    // no other), and its index in front when they ask for it.
    static std::expected<std::unique_ptr<MovieMuxer>, std::string> open(const std::filesystem::path& file,
                                                                        const TranscodeSettings& settings);
    // Closes the file, finished or not.
    ~MovieMuxer();
    MovieMuxer(const MovieMuxer&) = delete;
    MovieMuxer& operator=(const MovieMuxer&) = delete;

    // Whether encoders must keep their codec headers out of the packets.
    bool wantsGlobalHeader() const;
    // Before start(): a stream carrying the (opened) encoder's packets; its index.
    std::expected<int, std::string> addStream(const AVCodecContext& encoder);
    Outcome start();

    // From a pump's thread: sends the frame (nothing: the end) to the stream's
    // encoder and writes every packet it gives back.
    Outcome encode(AVCodecContext& encoder, const AVFrame* frame, int streamIndex);

    // Once both pumps have ended: the index and the end of the file, which is closed.
    Outcome finish();

private:
    MovieMuxer() = default;
    Outcome write(AVPacket& packet, int streamIndex);

    AVFormatContext* context_ = nullptr;
    bool indexInFront_ = false;
    std::vector<AVRational> encoderTimeBases_;
    // A picture's length, in its encoder's time base, for the packets that
    // tell none (libx264's), so that the last picture lasts a frame too; 0: unknown.
    std::vector<std::int64_t> frameDurations_;
    std::mutex writeLock_;
};

}  // namespace Platform::Media
