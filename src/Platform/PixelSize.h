#pragma once

namespace Platform {

// Width and height in whole pixels, as a picture or a video is displayed.
struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

}  // namespace Platform
