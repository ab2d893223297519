/*
 * Converts between rectangles and points whose y grows upward from the primary monitor's bottom
 * edge and X11 root-window pixels whose y grows downward. The conversions flip y around
 * primaryBottom, which callers obtain from primaryBottomInRoot().
 */
#include "Platform/ScreenCoordinates.h"

#include <cmath>

#include <gdk/gdk.h>

namespace Platform::ScreenCoordinates {

int primaryBottomInRoot()
{
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return 0;
    }
    // With no monitor marked primary, the first monitor stands in. With no display or no monitors,
    // the bottom is 0.
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (primary == nullptr && gdk_display_get_n_monitors(display) > 0) {
        primary = gdk_display_get_monitor(display, 0);
    }
    if (primary == nullptr) {
        return 0;
    }
    GdkRectangle geometry;
    gdk_monitor_get_geometry(primary, &geometry);
    // A monitor at y 0 that is 1080 tall gives 1080.
    return geometry.y + geometry.height;
}

PixelRect toX11(const Rect& rect, int primaryBottom)
{
    // Rounded first, so the integer casts below take whole-pixel edges.
    const Rect whole = roundedToPixels(rect);
    return PixelRect{
        .x = static_cast<int>(whole.minX()),
        .y = primaryBottom - static_cast<int>(whole.maxY()),
        .width = static_cast<int>(whole.width),
        .height = static_cast<int>(whole.height),
    };
}

Rect fromX11(const PixelRect& rect, int primaryBottom)
{
    return Rect{static_cast<double>(rect.x), static_cast<double>(primaryBottom - rect.y - rect.height),
                static_cast<double>(rect.width), static_cast<double>(rect.height)};
}

Point pointFromX11(double x, double y, int primaryBottom)
{
    return Point{x, primaryBottom - y};
}

}  // namespace Platform::ScreenCoordinates
