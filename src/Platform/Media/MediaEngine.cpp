// The program's side of Media: each function loads the media engine library
// on first use and calls its FFmpeg-based counterpart. When the library
// cannot be loaded (the reason is logged), every file reads as one FFmpeg
// could not open and every conversion fails as unavailable.
#include "Platform/Media/MediaEngine.h"

#include <string_view>

#include "Platform/EngineLibrary.h"
#include "Platform/TypeRegistry.h"

namespace Platform::Media {

namespace {

// Null when the "media" library's table cannot be had; each function below asks again on every
// call instead of keeping the pointer.
const MediaEngine* engine()
{
    return EngineLibrary::table<MediaEngine>("media");
}

// The one failure every transcoding entry returns without the library; Kind::unavailable sets it
// apart from a conversion that ran and failed.
TranscodeFailure engineUnavailable()
{
    return TranscodeFailure{TranscodeFailure::Kind::unavailable, "the media engine library is not loaded"};
}

}  // namespace

// Decided by the file name's MIME type alone, with no file read: "clip.mp4" counts when the
// registry maps it to a video/ type, while a name with no mapping, or with an audio/ or image/
// type, does not.
bool isMovieFile(const std::filesystem::path& file)
{
    const auto mime = TypeRegistry::mimeTypeForFileName(file.filename().string());
    return mime && std::string_view(*mime).starts_with("video/");
}

std::optional<PixelSize> videoPixelSize(const std::filesystem::path& file)
{
    // Other files never load the engine.
    if (!isMovieFile(file) || engine() == nullptr) {
        return std::nullopt;
    }
    return engine()->videoPixelSize(file);
}

std::optional<ImageCodec::Image> firstVideoPicture(const std::filesystem::path& file, PixelSize box)
{
    // Without the library this returns nothing, the same answer as for a file FFmpeg could not
    // open; unlike videoPixelSize, no file-type check comes first, so any file may load the
    // engine.
    return engine() ? engine()->firstVideoPicture(file, box) : std::nullopt;
}

std::optional<MovieFacts> movieFacts(const std::filesystem::path& file)
{
    return engine() ? engine()->movieFacts(file) : std::nullopt;
}

std::optional<MovieFacts::Audio> soundFacts(const std::filesystem::path& file)
{
    return engine() ? engine()->soundFacts(file) : std::nullopt;
}

// std::unexpected puts the failure on TranscodeResult's error side; the stop token is moved
// through unchanged so a stop request reaches the engine's run.
TranscodeResult transcodeMovie(const std::filesystem::path& source, const std::filesystem::path& output,
                               const TranscodeSettings& settings, std::stop_token stopToken)
{
    if (engine() == nullptr) {
        return std::unexpected(engineUnavailable());
    }
    return engine()->transcodeMovie(source, output, settings, std::move(stopToken));
}

TranscodeResult transcodeSound(const std::filesystem::path& source, const std::filesystem::path& output,
                               const TranscodeSettings& settings, std::stop_token stopToken)
{
    if (engine() == nullptr) {
        return std::unexpected(engineUnavailable());
    }
    return engine()->transcodeSound(source, output, settings, std::move(stopToken));
}

TranscodeResult encodePictures(PictureSource& source, const std::filesystem::path& output,
                               const TranscodeSettings& settings, std::stop_token stopToken)
{
    if (engine() == nullptr) {
        return std::unexpected(engineUnavailable());
    }
    return engine()->encodePictures(source, output, settings, std::move(stopToken));
}

std::optional<MovieStreams> movieStreams(const std::filesystem::path& file)
{
    return engine() ? engine()->movieStreams(file) : std::nullopt;
}

std::expected<void, StreamCopyFailure> copyStreams(const std::filesystem::path& source,
                                                   const std::filesystem::path& output, CopyContainer container,
                                                   std::stop_token stopToken)
{
    if (engine() == nullptr) {
        // copyStreams has no unavailable kind of its own: a missing library reads as
        // StreamCopyFailure::failed, the same as a copy that failed.
        return std::unexpected(StreamCopyFailure::failed);
    }
    return engine()->copyStreams(source, output, container, std::move(stopToken));
}

std::unique_ptr<VideoFrameSource> openVideoFrameSource(const std::filesystem::path& file, int boxSide)
{
    // Null both when the library is missing and when the engine opens no source, so callers cannot
    // tell the two apart.
    return engine() ? engine()->openVideoFrameSource(file, boxSide) : nullptr;
}

}  // namespace Platform::Media
