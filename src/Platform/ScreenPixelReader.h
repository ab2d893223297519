#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "Platform/Color.h"
#include "Platform/Geometry.h"

namespace Platform {

// A pixel of the root window, in physical pixels.
struct PhysicalPixel {
    int x = 0;
    int y = 0;
    bool operator==(const PhysicalPixel&) const = default;
};

enum class ScreenPixelReadError {
    // No monitor has that frame any more, or the display cannot be opened.
    displayUnavailable,
    // The display refused to give out its pixels.
    readRefused,
};

// Reads single pixels of the screen for the colour picker: a 1 × 1 GetImage
// of the root window on a connection of its own, so reading never waits on
// (or disturbs) the connection GDK draws with.
class ScreenPixelReader {
public:
    virtual ~ScreenPixelReader() = default;

    // Main thread. The physical pixel at `offset` (points right of and below
    // the top left corner) of the monitor whose frame is `screenFrame`, with
    // the monitor's scale applied; nothing when no monitor has that frame.
    virtual std::optional<PhysicalPixel> locate(const Rect& screenFrame, Point offset) const = 0;
    // Any thread; one read at a time. The pixel as the display shows it, 8 bits
    // a channel, opaque.
    virtual std::expected<Color, ScreenPixelReadError> read(PhysicalPixel pixel) = 0;

    // The pixels of GDK's default display.
    static ScreenPixelReader& system();
};

}  // namespace Platform
