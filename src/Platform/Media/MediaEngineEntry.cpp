// The entry point of the media engine library: its table of FFmpeg-based
// functions. Everything else in the library stays hidden inside it.
#include "Platform/Media/MediaEngine.h"

#include "Platform/EngineLibrary.h"

extern "C" {
#include <libavutil/log.h>
}

QUORVELAI_ENGINE_ENTRY(media, Platform::Media::MediaEngine)
{
    using namespace Platform::Media;
    // FFmpeg's and its encoders' progress and statistics (libx264 prints a
    // dozen lines each time it closes) are no news for the application's
    // standard error; its errors still are.
    static const bool quiet = (av_log_set_level(AV_LOG_ERROR), true);
    (void)quiet;
    static const MediaEngine engine{
        .videoPixelSize = &videoPixelSize,
        .firstVideoPicture = &firstVideoPicture,
        .movieFacts = &movieFacts,
        .soundFacts = &soundFacts,
        .transcodeMovie = &transcodeMovie,
        .transcodeSound = &transcodeSound,
        .encodePictures = &encodePictures,
        .movieStreams = &movieStreams,
        .copyStreams = &copyStreams,
        .openVideoFrameSource = &openVideoFrameSource,
    };
    return &engine;
}
