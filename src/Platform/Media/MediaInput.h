#pragma once

// Platform-internal: the one way media files are opened for reading. Nothing
// outside src/Platform includes this header; callers use Platform/Media.h.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>

extern "C" {
#include <libavformat/avformat.h>
}

namespace Platform::Media {

// An input file opened by FFmpeg's demuxer under the guards every reader
// shares:
// - the "file" protocol only, so no name can reach the network, another
//   protocol or a playlist of other files;
// - real containers only: mov (MP4, QuickTime, 3GP), matroska (and WebM),
//   avi, mpeg, mpegts and gif; never hls, concat or any other demuxer;
// - a probe of at most 1 MiB and two seconds of stream;
// - a deadline after which every blocking call of FFmpeg gives up, as it
//   does at once when the stop token given to open() is stopped.
// Opening reads the container's headers only: no decoder is opened.
class MediaInput {
public:
    static constexpr std::int64_t probeBytes = 1 << 20;
    static constexpr std::chrono::seconds defaultTimeLimit{10};

    // Nothing when the file is not a regular file or FFmpeg refuses it.
    static std::unique_ptr<MediaInput> open(const std::filesystem::path& file,
                                            std::chrono::steady_clock::duration timeLimit = defaultTimeLimit,
                                            std::stop_token stopToken = {});

    ~MediaInput();
    MediaInput(const MediaInput&) = delete;
    MediaInput& operator=(const MediaInput&) = delete;

    AVFormatContext* context() const { return context_; }

    // The first video stream that is a picture sequence (a cover picture does
    // not count); nothing when there is none.
    AVStream* firstVideoStream() const;

    // The audio stream FFmpeg rates best (the default one, say); nothing when
    // there is none.
    AVStream* bestAudioStream() const;

    // Whether streams may appear only once packets are read (an MPEG program
    // stream announces none in its header): readStreamInfo finds them.
    bool mayHideStreams() const { return (context_->ctx_flags & AVFMTCTX_NOHEADER) != 0; }

    // Fills in what the headers left out (an MPEG stream's picture size, say)
    // by opening decoders on the first packets; no decoder accepts a picture
    // above `pixelBudget` pixels. False when FFmpeg fails.
    bool readStreamInfo(std::int64_t pixelBudget);

private:
    MediaInput() = default;
    static int interruptWhenLate(void* opaque);

    AVFormatContext* context_ = nullptr;
    std::chrono::steady_clock::time_point deadline_;
    std::stop_token stopToken_;
};

}  // namespace Platform::Media
