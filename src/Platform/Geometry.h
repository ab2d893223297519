#pragma once

#include <algorithm>
#include <cmath>

namespace Platform {

// Points and rectangles in the product's screen coordinates: origin at the
// bottom left of the primary screen, y growing upwards, in pixels.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double maxX() const { return x + width; }
    double minY() const { return y; }
    double maxY() const { return y + height; }
    bool isEmpty() const { return width <= 0 || height <= 0; }

    // Half-open on the far edges, so neighbouring rectangles never both
    // contain a point on their shared edge.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }

    // The same centre, `inset` nearer it on every side.
    Rect insetBy(double inset) const { return {x + inset, y + inset, width - 2 * inset, height - 2 * inset}; }

    // Moved, never resized, to lie inside `bounds`; the minimum edges win
    // where it is larger than the bounds.
    Rect movedInside(const Rect& bounds) const
    {
        Rect moved = *this;
        if (moved.maxX() > bounds.maxX()) {
            moved.x = bounds.maxX() - width;
        }
        if (moved.minX() < bounds.minX()) {
            moved.x = bounds.minX();
        }
        if (moved.maxY() > bounds.maxY()) {
            moved.y = bounds.maxY() - height;
        }
        if (moved.minY() < bounds.minY()) {
            moved.y = bounds.minY();
        }
        return moved;
    }

    bool operator==(const Rect&) const = default;
};

// Width and height in whole pixels, as a picture or a video is displayed.
struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// The largest size within `box` with the picture's aspect ratio, never
// larger than the picture itself.
inline PixelSize fittedSize(int width, int height, PixelSize box)
{
    const double scale = std::min({1.0, double(box.width) / width, double(box.height) / height});
    return PixelSize{std::max(1, int(std::lround(width * scale))), std::max(1, int(std::lround(height * scale)))};
}

// Whole pixels: the edges are rounded, not the size, so two frames that share
// an edge still share it after rounding.
inline Rect roundedToPixels(const Rect& r)
{
    const double left = std::round(r.minX());
    const double right = std::round(r.maxX());
    const double bottom = std::round(r.minY());
    const double top = std::round(r.maxY());
    return Rect{left, bottom, right - left, top - bottom};
}

}  // namespace Platform
