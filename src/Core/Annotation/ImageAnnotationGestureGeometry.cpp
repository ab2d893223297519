/*
 * Turns the pointer positions of a canvas drag into annotation geometry, all in canvas units and
 * with no state. Drawing gestures take the pointer as is, or, with Shift, the point the kind's
 * behavior constrains it to. Resizing moves the edges a handle names, while clamped pushes a whole
 * annotation back onto the canvas. Line and arrow handles move endpoints or an arrow's middle. The
 * arrow helpers convert between a quadratic curve's control point and its visible midpoint, so a
 * handle drag works on the drawn curve rather than on the control point.
 */
#include "Core/Annotation/ImageAnnotationGestureGeometry.h"

#include <algorithm>
#include <cmath>

#include "Core/Annotation/ImageAnnotationShapeMath.h"
#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"

using namespace ImageAnnotationShapes;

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
    // Ties go horizontal: p=(10,10), r=(0,0) gives |dy|=10 <= |dx|=10, so the result is (10,0).
    if (std::abs(p.y - r.y) <= std::abs(p.x - r.x)) {
        return {p.x, r.y};
    }
    return {r.x, p.y};
}

ImageAnnotationPoint squarePoint(ImageAnnotationPoint p, ImageAnnotationPoint s, ImageAnnotationSize canvas)
{
    // A drag that has not moved gives the start itself.
    if (p == s) {
        return p;
    }
    const double sx = p.x >= s.x ? 1 : -1;
    const double sy = p.y >= s.y ? 1 : -1;
    // The room is the distance from the start to the canvas edge in the drag's direction, and it
    // caps the side. On a 100 × 100 canvas with s=(90,10) and p=(120,40), the room is 10 across
    // and 90 down, so side=min(30,10,90)=10, giving (100,20).
    const double roomX = sx > 0 ? canvas.width - s.x : s.x;
    const double roomY = sy > 0 ? canvas.height - s.y : s.y;
    const double side = std::min({std::max(std::abs(p.x - s.x), std::abs(p.y - s.y)), roomX, roomY});
    return {s.x + sx * side, s.y + sy * side};
}

ImageAnnotationPoint drawingPoint(ImageAnnotationKind kind, ImageAnnotationPoint start, ImageAnnotationPoint current,
                                  bool isAxisLocked, ImageAnnotationSize canvas)
{
    if (!isAxisLocked) {
        return current;
    }
    // Without Shift the pointer is used unchanged; with it, each kind's behavior decides how the
    // point is constrained.
    return ImageAnnotationKinds::behavior(kind).constrainedDragPoint(start, current, canvas);
}

ImageAnnotationRect resizedBounds(const ImageAnnotationRect& rect, ImageAnnotationResizeHandle handle,
                                  ImageAnnotationPoint p, ImageAnnotationSize canvas)
{
    using namespace ImageAnnotationResizeHandles;
    const double minX = affectsMinX(handle) ? p.x : rect.minX();
    const double maxX = affectsMaxX(handle) ? p.x : rect.maxX();
    const double minY = affectsMinY(handle) ? p.y : rect.minY();
    const double maxY = affectsMaxY(handle) ? p.y : rect.maxY();
    // Dragging an edge past its opposite edge gives a negative size, which standardized flips. For
    // (10,10,20,20) with the left handle at x=40, minX=40 and maxX=30, so the result is origin x
    // 30 with width 10.
    const auto moved = ImageAnnotationRect{minX, minY, maxX - minX, maxY - minY}.standardized();
    // Within the canvas, then at least the minimum size with the origin kept.
    const double left = std::clamp(moved.minX(), 0.0, canvas.width);
    const double top = std::clamp(moved.minY(), 0.0, canvas.height);
    const double right = std::clamp(moved.maxX(), 0.0, canvas.width);
    const double bottom = std::clamp(moved.maxY(), 0.0, canvas.height);
    // The minimum size is added after the clamp, and it grows from the kept left and top edges.
    return {left, top, std::max(right - left, minimumResizeLength), std::max(bottom - top, minimumResizeLength)};
}

ImageAnnotation clamped(const ImageAnnotation& annotation, ImageAnnotationSize canvas)
{
    const auto b = annotation.bounds().standardized();
    // When both edges overflow, the left test wins, so an annotation wider than the canvas ends up
    // aligned at x=0. A box at minX -5 moves by dx=5.
    const double dx = b.minX() < 0 ? -b.minX() : b.maxX() > canvas.width ? canvas.width - b.maxX() : 0;
    const double dy = b.minY() < 0 ? -b.minY() : b.maxY() > canvas.height ? canvas.height - b.maxY() : 0;
    // An annotation already inside comes back unchanged, without calling movingBy.
    if (dx == 0 && dy == 0) {
        return annotation;
    }
    return annotation.movingBy(dx, dy);
}

Line movingHandle(ImageAnnotationLineHandle handle, ImageAnnotationPoint p, const Line& original)
{
    if (handle == ImageAnnotationLineHandle::start) {
        return {p, original.end};
    }
    return {original.start, p};
}

namespace {

// How far the curve's midpoint lies off the chord's midpoint.
ImageAnnotationPoint arrowBendOffset(const Arrow& arrow)
{
    // At t=0.5 the quadratic point is (start + 2·control + end)/4, so this offset equals half of
    // the control point's distance from the chord middle.
    const auto curveMiddle = ImageAnnotationShapeMath::quadraticPoint(arrow.start, arrow.control, arrow.end, 0.5);
    const auto chordMiddle = midpoint(arrow.start, arrow.end);
    return {curveMiddle.x - chordMiddle.x, curveMiddle.y - chordMiddle.y};
}

// The control point that puts the curve's midpoint at `handle`.
ImageAnnotationPoint arrowControlPoint(ImageAnnotationPoint handle, ImageAnnotationPoint start,
                                       ImageAnnotationPoint end)
{
    const auto chordMiddle = midpoint(start, end);
    // This inverts the relation handle = (chordMiddle + control)/2. For start (0,0), end (10,0)
    // and handle (5,4), the control point is (5,8).
    return {2 * handle.x - chordMiddle.x, 2 * handle.y - chordMiddle.y};
}

}  // namespace

Arrow movingHandle(ImageAnnotationArrowHandle handle, ImageAnnotationPoint p, const Arrow& original)
{
    // The bend is measured once from the original curve and reapplied at the new chord middle, so
    // moving an end keeps the curve's bulge in the same direction and size.
    const auto bend = arrowBendOffset(original);
    const auto keepingBend = [&](ImageAnnotationPoint start, ImageAnnotationPoint end) {
        const auto chordMiddle = midpoint(start, end);
        return Arrow{start, arrowControlPoint({chordMiddle.x + bend.x, chordMiddle.y + bend.y}, start, end), end};
    };
    switch (handle) {
    case ImageAnnotationArrowHandle::start: return keepingBend(p, original.end);
    case ImageAnnotationArrowHandle::end: return keepingBend(original.start, p);
    case ImageAnnotationArrowHandle::middle:
        // The ends stay where they are; only the control point changes, so the curve's midpoint
        // lands on p.
        return {original.start, arrowControlPoint(p, original.start, original.end), original.end};
    }
    // Reached only for a value outside the enumeration; the arrow is returned unchanged.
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
    // The middle handle locks to the chord's middle.
    case ImageAnnotationArrowHandle::middle: return midpoint(arrow.start, arrow.end);
    }
    return arrow.start;
}

}  // namespace ImageAnnotationGestureGeometry
