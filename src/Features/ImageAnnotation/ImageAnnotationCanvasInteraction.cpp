#include "Features/ImageAnnotation/ImageAnnotationCanvasInteraction.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Features/ImageAnnotation/ImageAnnotationRenderer.h"

namespace ImageAnnotationResizeHandles {

using enum ImageAnnotationResizeHandle;

ImageAnnotationPoint point(ImageAnnotationResizeHandle handle, const ImageAnnotationRect& r)
{
    const double x = affectsMinX(handle) ? r.minX() : affectsMaxX(handle) ? r.maxX() : r.midX();
    const double y = affectsMinY(handle) ? r.minY() : affectsMaxY(handle) ? r.maxY() : r.midY();
    return {x, y};
}

ImageAnnotationPoint oppositePoint(ImageAnnotationResizeHandle handle, const ImageAnnotationRect& r)
{
    const double x = affectsMinX(handle) ? r.maxX() : affectsMaxX(handle) ? r.minX() : r.midX();
    const double y = affectsMinY(handle) ? r.maxY() : affectsMaxY(handle) ? r.minY() : r.midY();
    return {x, y};
}

bool affectsMinX(ImageAnnotationResizeHandle handle)
{
    return handle == topLeft || handle == bottomLeft || handle == left;
}

bool affectsMaxX(ImageAnnotationResizeHandle handle)
{
    return handle == topRight || handle == right || handle == bottomRight;
}

bool affectsMinY(ImageAnnotationResizeHandle handle)
{
    return handle == topLeft || handle == top || handle == topRight;
}

bool affectsMaxY(ImageAnnotationResizeHandle handle)
{
    return handle == bottomRight || handle == bottom || handle == bottomLeft;
}

std::vector<ImageAnnotationResizeHandle> resizeHandles(const ImageAnnotation& annotation)
{
    switch (annotation.kind) {
    case ImageAnnotationKind::counter: return {topLeft, topRight, bottomRight, bottomLeft};
    case ImageAnnotationKind::text: return {right, left};
    case ImageAnnotationKind::line:
    case ImageAnnotationKind::arrow: return {};
    default: return {std::begin(allCases), std::end(allCases)};
    }
}

}  // namespace ImageAnnotationResizeHandles

ImageAnnotationPoint ImageAnnotationCanvasTransform::toView(ImageAnnotationPoint point) const
{
    return ImageAnnotationRenderer::map(point, imageRect, scale);
}

ImageAnnotationRect ImageAnnotationCanvasTransform::toView(const ImageAnnotationRect& rect) const
{
    return ImageAnnotationRenderer::map(rect, imageRect, scale);
}

double ImageAnnotationCanvasTransform::canvasLength(double displayLength) const
{
    return displayLength / std::max(scale, 0.001);
}

namespace {

using namespace ImageAnnotationShapes;

ImageAnnotationRect boxAround(ImageAnnotationPoint center, double width, double height)
{
    return {center.x - width / 2, center.y - height / 2, width, height};
}

// Closed on every edge, as a handle's hit area is.
bool contains(const ImageAnnotationRect& rect, ImageAnnotationPoint p)
{
    return p.x >= rect.minX() && p.x <= rect.maxX() && p.y >= rect.minY() && p.y <= rect.maxY();
}

// The first handle, in the order given, whose hit area holds the point.
template <class Handle, class AreaOf>
std::optional<Handle> firstHit(std::initializer_list<Handle> handles, ImageAnnotationPoint viewPoint, AreaOf areaOf)
{
    for (Handle handle : handles)
        if (contains(areaOf(handle), viewPoint))
            return handle;
    return std::nullopt;
}

bool withinStroke(const std::vector<ImageAnnotationPoint>& points, ImageAnnotationPoint p, double reach)
{
    const auto pairs = ImageAnnotationHitTesting::adjacentPairs(points);
    return std::any_of(pairs.begin(), pairs.end(), [&](const auto& pair) {
        return ImageAnnotationHitTesting::distanceToSegment(p, pair.first, pair.second) <= reach;
    });
}

}  // namespace

namespace ImageAnnotationHitTesting {

ImageAnnotationRect resizeHandleBox(ImageAnnotationPoint center)
{
    return boxAround(center, resizeHandleSize, resizeHandleSize);
}

ImageAnnotationRect textWidthHandleBox(ImageAnnotationPoint center)
{
    return boxAround(center, textWidthHandleWidth, textWidthHandleHeight);
}

ImageAnnotationRect pointHandleBox(ImageAnnotationPoint center)
{
    return boxAround(center, pointHandleSize, pointHandleSize);
}

ImageAnnotationPoint arrowHandlePoint(ImageAnnotationArrowHandle handle, const Arrow& arrow)
{
    switch (handle) {
    case ImageAnnotationArrowHandle::start: return arrow.start;
    case ImageAnnotationArrowHandle::middle:
        return ImageAnnotationRenderer::quadraticPoint(arrow.start, arrow.control, arrow.end, 0.5);
    case ImageAnnotationArrowHandle::end: return arrow.end;
    }
    return arrow.start;
}

std::optional<ImageAnnotationLineHandle> hitLineHandle(const ImageAnnotationCanvasTransform& transform,
                                                       ImageAnnotationPoint viewPoint,
                                                       const ImageAnnotation& annotation)
{
    const auto* line = std::get_if<Line>(&annotation.geometry);
    if (annotation.kind != ImageAnnotationKind::line || !line)
        return std::nullopt;
    return firstHit({ImageAnnotationLineHandle::start, ImageAnnotationLineHandle::end}, viewPoint, [&](auto handle) {
        const auto point = handle == ImageAnnotationLineHandle::start ? line->start : line->end;
        return pointHandleBox(transform.toView(point)).insetBy(-3, -3);
    });
}

std::optional<ImageAnnotationArrowHandle> hitArrowHandle(const ImageAnnotationCanvasTransform& transform,
                                                         ImageAnnotationPoint viewPoint,
                                                         const ImageAnnotation& annotation)
{
    const auto* arrow = std::get_if<Arrow>(&annotation.geometry);
    if (annotation.kind != ImageAnnotationKind::arrow || !arrow)
        return std::nullopt;
    using enum ImageAnnotationArrowHandle;
    return firstHit({start, middle, end}, viewPoint, [&](auto handle) {
        return pointHandleBox(transform.toView(arrowHandlePoint(handle, *arrow))).insetBy(-3, -3);
    });
}

std::optional<ImageAnnotationResizeHandle> hitResizeHandle(const ImageAnnotationCanvasTransform& transform,
                                                           ImageAnnotationPoint viewPoint,
                                                           const ImageAnnotation& annotation)
{
    const auto bounds = transform.toView(annotation.bounds());
    if (annotation.kind == ImageAnnotationKind::text) {
        using enum ImageAnnotationResizeHandle;
        return firstHit({left, right}, viewPoint, [&](auto handle) {
            return textWidthHandleBox(ImageAnnotationResizeHandles::point(handle, bounds)).insetBy(-3, -3);
        });
    }
    for (auto handle : ImageAnnotationResizeHandles::resizeHandles(annotation))
        if (contains(resizeHandleBox(ImageAnnotationResizeHandles::point(handle, bounds)).insetBy(-2, -2),
                     viewPoint))
            return handle;
    return std::nullopt;
}

bool hit(const ImageAnnotation& annotation, ImageAnnotationPoint p, double scale)
{
    const double tolerance = std::max(4.0, 8 / std::max(scale, 0.001));
    const double lineWidth = annotation.style.lineWidth;
    return std::visit(
        [&](const auto& shape) {
            using Shape = std::decay_t<decltype(shape)>;
            if constexpr (std::is_same_v<Shape, ImageAnnotationRect>)
                return contains(shape.standardized().insetBy(-tolerance, -tolerance), p);
            else if constexpr (std::is_same_v<Shape, Text>)
                return contains(shape.rect.standardized().insetBy(-tolerance, -tolerance), p);
            else if constexpr (std::is_same_v<Shape, Line>)
                return distanceToSegment(p, shape.start, shape.end) <= tolerance + lineWidth;
            else if constexpr (std::is_same_v<Shape, Arrow>)
                return distanceToQuadratic(p, shape.start, shape.control, shape.end) <= tolerance + lineWidth;
            else if constexpr (std::is_same_v<Shape, Counter>)
                return std::hypot(p.x - shape.center.x, p.y - shape.center.y) <= shape.radius + tolerance;
            else
                return withinStroke(shape.points, p, tolerance + lineWidth);
        },
        annotation.geometry);
}

const ImageAnnotation* hitAnnotation(const std::vector<ImageAnnotation>& annotations, ImageAnnotationPoint imagePoint,
                                     double scale)
{
    const auto found = std::find_if(annotations.rbegin(), annotations.rend(),
                                    [&](const ImageAnnotation& a) { return hit(a, imagePoint, scale); });
    return found == annotations.rend() ? nullptr : &*found;
}

double distanceToSegment(ImageAnnotationPoint p, ImageAnnotationPoint a, ImageAnnotationPoint b)
{
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double lengthSquared = dx * dx + dy * dy;
    if (lengthSquared == 0)
        return std::hypot(p.x - a.x, p.y - a.y);
    const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

double distanceToQuadratic(ImageAnnotationPoint p, ImageAnnotationPoint start, ImageAnnotationPoint control,
                           ImageAnnotationPoint end)
{
    constexpr int chords = 24;
    std::vector<ImageAnnotationPoint> points;
    for (int i = 0; i <= chords; ++i)
        points.push_back(ImageAnnotationRenderer::quadraticPoint(start, control, end, double(i) / chords));
    double least = std::numeric_limits<double>::infinity();
    for (const auto& [a, b] : adjacentPairs(points))
        least = std::min(least, distanceToSegment(p, a, b));
    return least;
}

std::vector<std::pair<ImageAnnotationPoint, ImageAnnotationPoint>> adjacentPairs(
    const std::vector<ImageAnnotationPoint>& points)
{
    std::vector<std::pair<ImageAnnotationPoint, ImageAnnotationPoint>> pairs;
    for (std::size_t i = 1; i < points.size(); ++i)
        pairs.emplace_back(points[i - 1], points[i]);
    return pairs;
}

}  // namespace ImageAnnotationHitTesting

namespace ImageAnnotationGestureGeometry {

ImageAnnotationPoint midpoint(ImageAnnotationPoint a, ImageAnnotationPoint b)
{
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

ImageAnnotationRect rectFrom(ImageAnnotationPoint start, ImageAnnotationPoint end)
{
    return {std::min(start.x, end.x), std::min(start.y, end.y), std::abs(end.x - start.x), std::abs(end.y - start.y)};
}

ImageAnnotationPoint axisLockedPoint(ImageAnnotationPoint p, ImageAnnotationPoint r)
{
    if (std::abs(p.y - r.y) <= std::abs(p.x - r.x))
        return {p.x, r.y};
    return {r.x, p.y};
}

ImageAnnotationPoint squarePoint(ImageAnnotationPoint p, ImageAnnotationPoint s, ImageAnnotationSize canvas)
{
    if (p == s)
        return p;
    const double sx = p.x >= s.x ? 1 : -1;
    const double sy = p.y >= s.y ? 1 : -1;
    const double roomX = sx > 0 ? canvas.width - s.x : s.x;
    const double roomY = sy > 0 ? canvas.height - s.y : s.y;
    const double side = std::min({std::max(std::abs(p.x - s.x), std::abs(p.y - s.y)), roomX, roomY});
    return {s.x + sx * side, s.y + sy * side};
}

ImageAnnotationPoint drawingPoint(ImageAnnotationKind kind, ImageAnnotationPoint start, ImageAnnotationPoint current,
                                  bool isAxisLocked, ImageAnnotationSize canvas)
{
    if (!isAxisLocked)
        return current;
    switch (kind) {
    case ImageAnnotationKind::outlineRectangle:
    case ImageAnnotationKind::filledRectangle:
    case ImageAnnotationKind::mosaic:
    case ImageAnnotationKind::highlight: return squarePoint(current, start, canvas);
    case ImageAnnotationKind::line:
    case ImageAnnotationKind::arrow: return axisLockedPoint(current, start);
    default: return current;
    }
}

ImageAnnotationRect resizedBounds(const ImageAnnotationRect& rect, ImageAnnotationResizeHandle handle,
                                  ImageAnnotationPoint p, ImageAnnotationSize canvas)
{
    using namespace ImageAnnotationResizeHandles;
    const double minX = affectsMinX(handle) ? p.x : rect.minX();
    const double maxX = affectsMaxX(handle) ? p.x : rect.maxX();
    const double minY = affectsMinY(handle) ? p.y : rect.minY();
    const double maxY = affectsMaxY(handle) ? p.y : rect.maxY();
    const auto moved = ImageAnnotationRect{minX, minY, maxX - minX, maxY - minY}.standardized();
    // Within the canvas, then at least the minimum size with the origin kept.
    const double left = std::clamp(moved.minX(), 0.0, canvas.width);
    const double top = std::clamp(moved.minY(), 0.0, canvas.height);
    const double right = std::clamp(moved.maxX(), 0.0, canvas.width);
    const double bottom = std::clamp(moved.maxY(), 0.0, canvas.height);
    return {left, top, std::max(right - left, minimumResizeLength), std::max(bottom - top, minimumResizeLength)};
}

ImageAnnotation clamped(const ImageAnnotation& annotation, ImageAnnotationSize canvas)
{
    const auto b = annotation.bounds().standardized();
    const double dx = b.minX() < 0 ? -b.minX() : b.maxX() > canvas.width ? canvas.width - b.maxX() : 0;
    const double dy = b.minY() < 0 ? -b.minY() : b.maxY() > canvas.height ? canvas.height - b.maxY() : 0;
    if (dx == 0 && dy == 0)
        return annotation;
    return annotation.movingBy(dx, dy);
}

Line movingHandle(ImageAnnotationLineHandle handle, ImageAnnotationPoint p, const Line& original)
{
    if (handle == ImageAnnotationLineHandle::start)
        return {p, original.end};
    return {original.start, p};
}

namespace {

// How far the curve's midpoint lies off the chord's midpoint.
ImageAnnotationPoint arrowBendOffset(const Arrow& arrow)
{
    const auto curveMiddle = ImageAnnotationRenderer::quadraticPoint(arrow.start, arrow.control, arrow.end, 0.5);
    const auto chordMiddle = midpoint(arrow.start, arrow.end);
    return {curveMiddle.x - chordMiddle.x, curveMiddle.y - chordMiddle.y};
}

// The control point that puts the curve's midpoint at `handle`.
ImageAnnotationPoint arrowControlPoint(ImageAnnotationPoint handle, ImageAnnotationPoint start,
                                       ImageAnnotationPoint end)
{
    const auto chordMiddle = midpoint(start, end);
    return {2 * handle.x - chordMiddle.x, 2 * handle.y - chordMiddle.y};
}

}  // namespace

Arrow movingHandle(ImageAnnotationArrowHandle handle, ImageAnnotationPoint p, const Arrow& original)
{
    const auto bend = arrowBendOffset(original);
    const auto keepingBend = [&](ImageAnnotationPoint start, ImageAnnotationPoint end) {
        const auto chordMiddle = midpoint(start, end);
        return Arrow{start, arrowControlPoint({chordMiddle.x + bend.x, chordMiddle.y + bend.y}, start, end), end};
    };
    switch (handle) {
    case ImageAnnotationArrowHandle::start: return keepingBend(p, original.end);
    case ImageAnnotationArrowHandle::end: return keepingBend(original.start, p);
    case ImageAnnotationArrowHandle::middle:
        return {original.start, arrowControlPoint(p, original.start, original.end), original.end};
    }
    return original;
}

ImageAnnotationPoint axisLockReference(ImageAnnotationLineHandle handle, const Line& line)
{
    return handle == ImageAnnotationLineHandle::start ? line.end : line.start;
}

ImageAnnotationPoint axisLockReference(ImageAnnotationArrowHandle handle, const Arrow& arrow)
{
    switch (handle) {
    case ImageAnnotationArrowHandle::start: return arrow.end;
    case ImageAnnotationArrowHandle::end: return arrow.start;
    case ImageAnnotationArrowHandle::middle: return midpoint(arrow.start, arrow.end);
    }
    return arrow.start;
}

}  // namespace ImageAnnotationGestureGeometry
