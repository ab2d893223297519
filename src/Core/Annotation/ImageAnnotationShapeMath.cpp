/*
 * Computes points and lengths of quadratic curves and distances to segments, and uses them to
 * decide whether a point hits an annotation's geometry. isOnShape visits the geometry variant and
 * picks a test for each alternative. Boxes and text test containment in a grown box. Lines and
 * arrows measure to a segment or to 24 chords of the curve. Counters measure to the centre, and
 * every other alternative is tested as a polyline built by adjacentPairs. quadraticPoint is the
 * one evaluator the curve functions share.
 */
#include "Core/Annotation/ImageAnnotationShapeMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ImageAnnotationShapeMath {

namespace {

using namespace ImageAnnotationShapes;

// Closed on every edge.
bool contains(const ImageAnnotationRect& rect, ImageAnnotationPoint p)
{
    return p.x >= rect.minX() && p.x <= rect.maxX() && p.y >= rect.minY() && p.y <= rect.maxY();
}

// An empty or one-point list gives no pairs, so the result is false whatever the reach.
bool withinStroke(const std::vector<ImageAnnotationPoint>& points, ImageAnnotationPoint p, double reach)
{
    const auto pairs = adjacentPairs(points);
    return std::any_of(pairs.begin(), pairs.end(),
                       [&](const auto& pair) { return distanceToSegment(p, pair.first, pair.second) <= reach; });
}

}  // namespace

ImageAnnotationPoint quadraticPoint(ImageAnnotationPoint start, ImageAnnotationPoint control, ImageAnnotationPoint end,
                                    double t)
{
    // Clamping makes any t below 0 give start and any t above 1 give end. For t = 0.5, a = 0.25, b
    // = 0.5 and c = 0.25, so start (0,0), control (2,2), end (4,0) give (2,1).
    const double u = std::clamp(t, 0.0, 1.0);
    const double a = (1 - u) * (1 - u);
    const double b = 2 * (1 - u) * u;
    const double c = u * u;
    return {a * start.x + b * control.x + c * end.x, a * start.y + b * control.y + c * end.y};
}

double approximateQuadraticLength(ImageAnnotationPoint start, ImageAnnotationPoint control, ImageAnnotationPoint end,
                                  int samples)
{
    // Sums the chords between successive samples, which never exceed the arc. A samples of zero or
    // less skips the loop and returns 0.
    double length = 0;
    auto previous = start;
    for (int i = 1; i <= samples; ++i) {
        const auto next = quadraticPoint(start, control, end, static_cast<double>(i) / samples);
        length += std::hypot(next.x - previous.x, next.y - previous.y);
        previous = next;
    }
    return length;
}

double distanceToSegment(ImageAnnotationPoint p, ImageAnnotationPoint a, ImageAnnotationPoint b)
{
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double lengthSquared = dx * dx + dy * dy;
    // A zero-length segment would divide by zero below, so it falls back to the distance to its
    // one point.
    if (lengthSquared == 0) {
        return std::hypot(p.x - a.x, p.y - a.y);
    }
    // t projects p onto the segment's line, then is clamped so the nearest point stays on the
    // segment. For a = (0,0), b = (10,0) and p = (15,3), t = 150 / 100 = 1.5, which clamps to 1,
    // giving hypot(5,3) ≈ 5.83.
    const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

double distanceToQuadratic(ImageAnnotationPoint p, ImageAnnotationPoint start, ImageAnnotationPoint control,
                           ImageAnnotationPoint end)
{
    constexpr int chords = 24;
    std::vector<ImageAnnotationPoint> points;
    // Samples 25 points from t = 0 to 1, so both ends of the curve are included.
    for (int i = 0; i <= chords; ++i) {
        points.push_back(quadraticPoint(start, control, end, double(i) / chords));
    }
    // Starts at infinity so the first chord always wins. With 25 points there are 24 chords, so a
    // finite distance always comes back.
    double least = std::numeric_limits<double>::infinity();
    for (const auto& [a, b] : adjacentPairs(points)) {
        least = std::min(least, distanceToSegment(p, a, b));
    }
    return least;
}

std::vector<std::pair<ImageAnnotationPoint, ImageAnnotationPoint>> adjacentPairs(
    const std::vector<ImageAnnotationPoint>& points)
{
    std::vector<std::pair<ImageAnnotationPoint, ImageAnnotationPoint>> pairs;
    // n points give n − 1 pairs, and fewer than two give none.
    for (std::size_t i = 1; i < points.size(); ++i) {
        pairs.emplace_back(points[i - 1], points[i]);
    }
    return pairs;
}

bool isOnShape(const ImageAnnotationGeometry& geometry, ImageAnnotationPoint p, double tolerance, double lineWidth)
{
    return std::visit(
        [&](const auto& shape) {
            using Shape = std::decay_t<decltype(shape)>;
            if constexpr (std::is_same_v<Shape, ImageAnnotationRect>) {
                // The negative inset grows the standardized box by tolerance on every side. The
                // line width is not added here, nor for text or counters.
                return contains(shape.standardized().insetBy(-tolerance, -tolerance), p);
            } else if constexpr (std::is_same_v<Shape, Text>) {
                return contains(shape.rect.standardized().insetBy(-tolerance, -tolerance), p);
            } else if constexpr (std::is_same_v<Shape, Line>) {
                return distanceToSegment(p, shape.start, shape.end) <= tolerance + lineWidth;
            } else if constexpr (std::is_same_v<Shape, Arrow>) {
                return distanceToQuadratic(p, shape.start, shape.control, shape.end) <= tolerance + lineWidth;
            } else if constexpr (std::is_same_v<Shape, Counter>) {
                return std::hypot(p.x - shape.center.x, p.y - shape.center.y) <= shape.radius + tolerance;
            } else {
                // Every alternative not named above reaches this branch and must have a points
                // member, or the visit does not compile.
                return withinStroke(shape.points, p, tolerance + lineWidth);
            }
        },
        geometry);
}

}  // namespace ImageAnnotationShapeMath
