#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

#include "Platform/Geometry.h"
#include "Platform/ImageCodec.h"

namespace Platform {

// Small pictures of files: a file's own image where one can be made, and the
// icon the desktop shows for its type where not.
class Thumbnailer {
public:
    // An animated GIF's frames, composed and scaled down, each with how long it shows.
    struct Animation {
        std::vector<ImageCodec::Image> frames;
        std::vector<std::chrono::milliseconds> delays;
    };

    // Frames of one animation together hold at most this many pixels; a
    // longer animation is cut after the frames that fit.
    static constexpr std::int64_t animationPixelBudget = 16'000'000;

    virtual ~Thumbnailer() = default;

    // The file's picture, scaled to fit within `size` with its aspect ratio
    // kept (never enlarged): every image ImageCodec reads (a GIF's first frame,
    // a TIFF's first page), turned upright; a PDF's first page; a movie's first
    // picture. Nothing for folders and other files. Blocks: called on a worker.
    virtual std::optional<ImageCodec::Image> thumbnail(const std::filesystem::path& file, PixelSize size) = 0;
    // The same, given up (nothing) once `stopToken` is triggered. A PDF page
    // is drawn in a process of its own that a stop request ends at once; other
    // files are read within their budgets and end soon anyway.
    virtual std::optional<ImageCodec::Image> thumbnail(const std::filesystem::path& file, PixelSize size,
                                                       std::stop_token stopToken);

    // The icon theme's icon for the file (a folder's, or its type's), exactly
    // `pixelSize` pixels square; nothing when the theme has none. Main thread.
    virtual std::optional<ImageCodec::Image> fileIcon(const std::filesystem::path& file, int pixelSize) = 0;

    // An animated GIF's frames, each scaled down until it just covers `size`
    // (aspect kept, never enlarged); nothing for other files, damaged ones and
    // canvases above the pixel budget. Blocks: called on a worker.
    virtual std::optional<Animation> animation(const std::filesystem::path& file, PixelSize size);

    // The primary display's scale factor (pixels per point); 2 when there is
    // no display. Main thread.
    virtual int displayScale() = 0;

    // Images through ImageCodec, icons from GTK's icon theme of the default display.
    static Thumbnailer& system();
};

}  // namespace Platform
