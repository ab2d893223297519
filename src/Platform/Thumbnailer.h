#pragma once

#include <filesystem>
#include <optional>

#include "Platform/ImageCodec.h"
#include "Platform/Geometry.h"

namespace Platform {

// Small pictures of files: a file's own image where one can be made, and the
// icon the desktop shows for its type where not.
class Thumbnailer {
public:
    virtual ~Thumbnailer() = default;

    // The file's picture, scaled to fit within `size` with its aspect ratio
    // kept (never enlarged): every image ImageCodec reads (a GIF's first frame,
    // a TIFF's first page), turned upright. Nothing for folders, videos and
    // other files. Blocks: called on a worker.
    virtual std::optional<ImageCodec::Image> thumbnail(const std::filesystem::path& file, PixelSize size) = 0;

    // The icon theme's icon for the file (a folder's, or its type's), exactly
    // `pixelSize` pixels square; nothing when the theme has none. Main thread.
    virtual std::optional<ImageCodec::Image> fileIcon(const std::filesystem::path& file, int pixelSize) = 0;

    // The primary display's scale factor (pixels per point); 2 when there is
    // no display. Main thread.
    virtual int displayScale() = 0;

    // Images through ImageCodec, icons from GTK's icon theme of the default display.
    static Thumbnailer& system();
};

}  // namespace Platform
