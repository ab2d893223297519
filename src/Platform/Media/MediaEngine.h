#pragma once

#include "Platform/Media.h"
#include "Platform/MovieStreamCopy.h"
#include "Platform/VideoFrameSource.h"

namespace Platform::Media {

// The functions of Media that need FFmpeg, as the media engine library
// (libquorvelai-media.so) gives them. The library holds FFmpeg's own
// definitions of these functions; the program's definitions
// (MediaEngine.cpp) load the library the first time one is called and call
// through this table, so starting the program maps none of FFmpeg.
struct MediaEngine {
    decltype(&Media::videoPixelSize) videoPixelSize;
    decltype(&Media::firstVideoPicture) firstVideoPicture;
    decltype(&Media::movieFacts) movieFacts;
    decltype(&Media::soundFacts) soundFacts;
    decltype(&Media::transcodeMovie) transcodeMovie;
    decltype(&Media::transcodeSound) transcodeSound;
    decltype(&Media::encodePictures) encodePictures;
    decltype(&Media::movieStreams) movieStreams;
    decltype(&Media::copyStreams) copyStreams;
    decltype(&Media::openVideoFrameSource) openVideoFrameSource;
};

}  // namespace Platform::Media
