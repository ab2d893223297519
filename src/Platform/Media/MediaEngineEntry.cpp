// The entry point of the media engine library: its table of FFmpeg-based
// functions. Everything else in the library stays hidden inside it.
#include "Platform/Media/MediaEngine.h"

extern "C" __attribute__((visibility("default"))) const Platform::Media::MediaEngine* quorvelai_media_engine()
{
    using namespace Platform::Media;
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
