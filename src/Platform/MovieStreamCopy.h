#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>

namespace Platform::Media {

// What a movie's main streams hold, for choosing between copying them and
// encoding them again.
struct MovieStreams {
    enum class Video { h264, hevc, other };
    enum class Audio { aac, other };

    // The first picture sequence (a cover picture does not count) and the
    // best audio track; nothing where the file has none.
    std::optional<Video> video;
    std::optional<Audio> audio;

    bool operator==(const MovieStreams&) const = default;
};

// Nothing when the file cannot be opened within Media's guards. Blocks.
std::optional<MovieStreams> movieStreams(const std::filesystem::path& file);

// The container a copy is written in, each one muxer by name with its index
// at the front (+faststart); there is no other to fall back to.
enum class CopyContainer {
    mpeg4,     // "mp4": the main video stream and the best audio track
    appleM4A,  // "ipod", as .m4a: the best audio track alone
};

enum class StreamCopyFailure { cancelled, failed };

// Copies the container's streams packet for packet (no decoding), keeping the
// video's display matrix and starting the timeline at zero. The output is
// created or truncated; on failure whatever was written stays there. Fails
// when the source has none of the streams the container takes. Blocks; the
// stop token is checked between packets.
std::expected<void, StreamCopyFailure> copyStreams(const std::filesystem::path& source,
                                                   const std::filesystem::path& output, CopyContainer container,
                                                   std::stop_token stopToken);

}  // namespace Platform::Media
