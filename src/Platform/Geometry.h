#pragma once

#include <algorithm>
#include <cmath>

namespace Platform {

// Points and rectangles in the product's screen coordinates: origin at the
// bottom left of the primary screen, y growing upwards, in pixels. Other
// layers use them in coordinates of their own (the annotation canvas: top
// left, y downwards), where the names minY and maxY keep their order.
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

    // The edges whatever the sign of the size: a negative width or height
    // reaches from the origin towards smaller coordinates.
    double minX() const { return width < 0 ? x + width : x; }
    double maxX() const { return width < 0 ? x : x + width; }
    double minY() const { return height < 0 ? y + height : y; }
    double maxY() const { return height < 0 ? y : y + height; }
    double midX() const { return (minX() + maxX()) / 2; }
    double midY() const { return (minY() + maxY()) / 2; }
    bool isEmpty() const { return width <= 0 || height <= 0; }

    // Half-open on the far edges, so neighbouring rectangles never both
    // contain a point on their shared edge. An empty rectangle holds none.
    bool contains(Point p) const
    {
        return !isEmpty() && p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
    }

    // Negative sizes made positive by moving the origin.
    Rect standardized() const { return {minX(), minY(), std::abs(width), std::abs(height)}; }
    // The same centre, `dx` and `dy` nearer it on each side (of the
    // standardized rectangle); negative insets grow it.
    Rect insetBy(double dx, double dy) const
    {
        const Rect r = standardized();
        return {r.x + dx, r.y + dy, r.width - 2 * dx, r.height - 2 * dy};
    }
    Rect insetBy(double inset) const { return insetBy(inset, inset); }
    // The smallest rectangle holding both (both taken in standard form).
    Rect united(const Rect& other) const
    {
        const double left = std::min(minX(), other.minX());
        const double bottom = std::min(minY(), other.minY());
        return {left, bottom, std::max(maxX(), other.maxX()) - left, std::max(maxY(), other.maxY()) - bottom};
    }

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

// A width and a height in the units of Point and Rect (screen points, canvas
// units), which may have fractions.
struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

// Width and height in whole pixels, as a picture or a video is displayed.
struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// A rectangle of whole pixels (or whole points of a view) in a picture, a
// surface, a view or the X11 root window: origin at the top left, y growing
// downwards.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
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
