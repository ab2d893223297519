#pragma once

#include "Platform/Geometry.h"

// The one place where the product's coordinates (origin at the bottom left of
// the primary monitor, y upwards) meet X11's (origin at the top left of the
// root window, y downwards). Everything else in the program speaks the
// product's coordinates. Only the platform layer includes this header.
namespace Platform::ScreenCoordinates {

struct X11Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const X11Rect&) const = default;
};

// The primary monitor's bottom edge in root-window coordinates.
int primaryBottomInRoot();

// Frames are rounded to whole pixels here, once, before the flip.
X11Rect toX11(const Rect& rect, int primaryBottom = primaryBottomInRoot());
Rect fromX11(const X11Rect& rect, int primaryBottom = primaryBottomInRoot());
Point pointFromX11(double x, double y, int primaryBottom = primaryBottomInRoot());

}  // namespace Platform::ScreenCoordinates
