#pragma once

// Re-encoding into H.264 and AAC movies. Public through Platform/Media.h: no
// FFmpeg type appears here.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Platform/Geometry.h"

namespace Platform::Media {

// The container an output is written in, by the name of the FFmpeg muxer that
// writes it; there is no other muxer to fall back to. A container of its own
// is one more value, made where it is named (a shelf format's row).
struct MovieFileType {
    std::string_view muxer;

    // The QuickTime and MPEG-4 family: mov, ipod (M4V, or M4A for sound alone) and mp4.
    static const MovieFileType quickTimeMovie;
    static const MovieFileType appleM4V;
    static const MovieFileType mpeg4;
    static const MovieFileType appleM4A;

    bool operator==(const MovieFileType&) const = default;
};

inline constexpr MovieFileType MovieFileType::quickTimeMovie{"mov"};
inline constexpr MovieFileType MovieFileType::appleM4V{"ipod"};
inline constexpr MovieFileType MovieFileType::mpeg4{"mp4"};
inline constexpr MovieFileType MovieFileType::appleM4A{"ipod"};

// The codecs of a movie's pictures and sound, by FFmpeg's codec names.
struct MovieCodecs {
    std::string_view video;
    std::string_view audio;

    // What transcodeMovie writes: H.264 (libx264) and AAC (FFmpeg's own encoder).
    static const MovieCodecs h264AAC;

    bool operator==(const MovieCodecs&) const = default;
};

inline constexpr MovieCodecs MovieCodecs::h264AAC{"h264", "aac"};

// Whether transcodeMovie writes a movie of those codecs in that container: it
// encodes H.264 and AAC only, and only the QuickTime and MPEG-4 family (mov,
// mp4, ipod) and Matroska hold both. WebM holds VP8, VP9 or AV1 with Vorbis or
// Opus alone, so its muxer refuses them when the file is begun; a container
// not named here counts as refusing too.
constexpr bool transcodeMovieWrites(MovieFileType fileType, MovieCodecs codecs)
{
    if (codecs != MovieCodecs::h264AAC) {
        return false;
    }
    for (const std::string_view muxer : {"mov", "mp4", "ipod", "matroska"}) {
        if (fileType.muxer == muxer) {
            return true;
        }
    }
    return false;
}

// What a transcode's settings are computed from: the first picture sequence
// and the first audio track of a movie.
struct MovieFacts {
    struct Audio {
        int channels = 0;    // 0: unknown
        int sampleRate = 0;  // hertz; 0: unknown
    };

    // The coded size with its width stretched by the pixels' aspect ratio (720 ×
    // 480 pixels 32/27 wide show 853 × 480), turned upright by the display matrix.
    PixelSize displaySize;
    double nominalFrameRate = 0;  // frames per second; 0 when unknown
    double dataRate = 0;          // the picture stream's bits per second; 0 when unknown
    double duration = 0;          // seconds; 0 when unknown
    std::optional<Audio> audio;
};

// Nothing when the file cannot be opened within the guards of every media
// file, has no picture sequence, or its coded size is above the pixel budget.
// Blocks: call it on a worker.
std::optional<MovieFacts> movieFacts(const std::filesystem::path& file);

// The best audio track of a file with or without pictures: the track
// transcodeSound reads. Nothing when the file cannot be opened within the
// guards or has no audio. Blocks: call it on a worker.
std::optional<MovieFacts::Audio> soundFacts(const std::filesystem::path& file);

struct VideoEncodeSettings {
    PixelSize size;  // even sides, at least 2
    // Bits per second: the average the encoder aims at, or with a rate
    // factor the maximum rate of the decoder's buffer model (0: constant
    // quality without a buffer model).
    std::int64_t bitrate = 0;
    // Constant quality at libx264's rate factor (lower is better): the
    // pictures get the bits that quality needs, held to the buffer model of
    // bitrate and a buffer of bufferSeconds × bitrate, which starts
    // bufferStartFullness full. Over any span of d seconds the pictures
    // then take at most (d + bufferStartFullness × bufferSeconds) × bitrate
    // bits. The encoder then spends its bits on fidelity to the source:
    // no psycho-visual weighting (which trades measured fidelity for
    // texture), the wider uneven multi-hexagon motion search (its time
    // paid back by the weighting left out) and lighter deblocking.
    // Nothing: an average of bitrate, without a buffer model, and the
    // encoder's own weighting.
    std::optional<double> rateFactor;
    double bufferSeconds = 1.0;
    static constexpr double bufferStartFullness = 0.9;
    // The rate the encoder plans its bit budget with when the pictures keep
    // their own times (frameRate 0); their times are unchanged. 0: none.
    int plannedFrameRate = 0;
    // A constant frame rate (pictures dropped or repeated to meet it) with a
    // key frame at least every keyFrameInterval frames. 0: the pictures keep
    // their own times on a 1/600 s grid and the encoder's default interval.
    int frameRate = 0;
    int keyFrameInterval = 0;
    bool highProfile = false;
    // Pictures of a screen (large flat areas, few pixels changing from one
    // to the next): the encoder looks further back and ahead (more reference
    // frames and B-frames), where the same text, window or cursor returns;
    // not for pictures so large that the memory budget limits the encoder.
    bool screenContent = false;
};

struct AudioEncodeSettings {
    int channels = 2;  // 1 or 2; more are mixed down
    // At least 8000. A rate the AAC encoder does not take becomes the
    // next one it takes above it (22000 Hz: 22050 Hz).
    int sampleRate = 44100;
    std::int64_t bitrate = 96000;
};

struct TranscodeSettings {
    MovieFileType fileType = MovieFileType::mpeg4;
    VideoEncodeSettings video;
    // Nothing: the movie is written without sound, even when the source has some.
    std::optional<AudioEncodeSettings> audio;
    // The index before the sound and pictures (+faststart), so that the file
    // plays while it downloads; the file is rewritten once at the end for it.
    bool indexInFront = false;
    // Threads of each decoder and encoder; 0: as many as each codec chooses.
    int threads = 0;
};

// One picture of a picture source: 8-bit RGBA rows, alpha ignored.
struct SourcePicture {
    const std::uint8_t* rgba = nullptr;
    PixelSize size;
    std::ptrdiff_t bytesPerRow = 0;
    double time = 0;  // seconds from the start of the movie, growing
    // The pixels laid over white (alpha used), at the top left of a white
    // picture of the movie's size, never scaled: the picture must be no larger
    // than the movie. Done a band of rows at a time, so the source needs no
    // composed copy of its own.
    bool overWhite = false;
    // The picture before, once more at this time (rgba and size unused).
    bool repeatsPrevious = false;
};

// Pictures made by the caller (the frames of an animated GIF, say).
class PictureSource {
public:
    virtual ~PictureSource() = default;
    // The next picture, valid until the next call; nothing after the last.
    // It may block, but returns soon after a stop is requested.
    virtual std::optional<SourcePicture> nextPicture(std::stop_token stopToken) = 0;
};

struct TranscodeFailure {
    enum class Kind { cancelled, unavailable };
    Kind kind = Kind::unavailable;
    std::string detail;  // what failed, in FFmpeg's words: for the log, not the user
};
using TranscodeResult = std::expected<void, TranscodeFailure>;

// Writes the source's first picture sequence and its first audio track into
// a new movie at the output (which is replaced): the pictures turned upright,
// scaled to the settings' size, at their frame rate, as H.264 4:2:0; the
// sound as AAC. One thread demuxes into bounded queues, a video pump and an
// audio pump each decode, convert and encode on a thread of their own into
// the one muxer. A stop request reaches all three at once and ends the run
// cancelled; whatever was written stays at the output for the caller. Blocks
// until every thread has ended and the output is closed.
TranscodeResult transcodeMovie(const std::filesystem::path& source, const std::filesystem::path& output,
                               const TranscodeSettings& settings, std::stop_token stopToken);

// The best audio track of the source alone, as AAC by the settings' audio
// (which must be present; the pictures are not used), demuxed on one thread
// and encoded by an audio pump on another, as transcodeMovie. A file without
// sound, or with sound no decoder here takes, fails: never an empty file.
TranscodeResult transcodeSound(const std::filesystem::path& source, const std::filesystem::path& output,
                               const TranscodeSettings& settings, std::stop_token stopToken);

// The same from the pictures of a source instead of a file, without sound
// (the settings' audio is not used). The source is read on the video pump's thread.
TranscodeResult encodePictures(PictureSource& source, const std::filesystem::path& output,
                               const TranscodeSettings& settings, std::stop_token stopToken);

}  // namespace Platform::Media
