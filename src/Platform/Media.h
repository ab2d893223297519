#pragma once

#include <filesystem>
#include <optional>

#include "Platform/Geometry.h"
#include "Platform/ImageCodec.h"
#include "Platform/Media/TranscodePipeline.h"  // transcodeMovie, encodePictures

// Video and audio files through FFmpeg. Every file is opened the same guarded
// way (Platform/Media/MediaInput.h): local files only, real containers only
// (QuickTime/MP4, Matroska/WebM, AVI, MPEG program and transport streams,
// GIF), a small probe and a deadline. FFmpeg itself is reached through the
// media engine library, loaded the first time a file is read
// (Platform/Media/MediaEngine.h).
namespace Platform::Media {

// Whether the file's extension names a movie type (a video/ MIME type in the
// shared MIME database): clip.mp4 is one, song.m4a and clip.txt are not.
bool isMovieFile(const std::filesystem::path& file);

// The size a movie-typed file's first video stream is displayed at: its coded
// size turned by its display matrix (a stream stored 1920 × 1080 with a quarter
// turn gives 1080 × 1920). Nothing for other files, a file without video, one
// FFmpeg cannot open within the guards, or a coded size above the pixel budget
// (refused before any decoder opens). Blocks: call it on a worker.
std::optional<PixelSize> videoPixelSize(const std::filesystem::path& file);

// The first picture of a movie's first video stream, decoded within the pixel
// budget and scaled into `box` (aspect kept, never enlarged). Blocks: call it
// on a worker.
std::optional<ImageCodec::Image> firstVideoPicture(const std::filesystem::path& file, PixelSize box);

}  // namespace Platform::Media
