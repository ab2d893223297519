#pragma once

#include "Platform/Geometry.h"

// The one place where the product's coordinates (origin at the bottom left of
// the primary monitor, y upwards) meet X11's (origin at the top left of the
// root window, y downwards). Everything else in the program speaks the
// product's coordinates. Only the platform layer includes this header.
namespace Platform::ScreenCoordinates {

// The primary monitor's bottom edge in root-window coordinates.
int primaryBottomInRoot();

// Frames are rounded to whole pixels here, once, before the flip.
// Whole pixels of the root window.
PixelRect toX11(const Rect& rect, int primaryBottom = primaryBottomInRoot());
Rect fromX11(const PixelRect& rect, int primaryBottom = primaryBottomInRoot());
Point pointFromX11(double x, double y, int primaryBottom = primaryBottomInRoot());

}  // namespace Platform::ScreenCoordinates
