/*
 * Maps between canvas units and view points and hit-tests what lies under the pointer. Handle
 * tests map an annotation's points into view points, build the drawn handle box, widen it, and
 * return the first box holding the point in a fixed order, so handles keep one size at any zoom.
 * Body tests turn an 8-view-point tolerance into canvas units, never under 4, and leave the shape
 * test to the kind's behavior. hitAnnotation scans from the last annotation, so the latest one
 * wins.
 */
#include "Features/ImageAnnotation/ImageAnnotationCanvasInteraction.h"

#include <algorithm>

#include "Core/Annotation/ImageAnnotationShapeMath.h"
#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"
#include "Features/ImageAnnotation/ImageAnnotationRenderer.h"

ImageAnnotationPoint ImageAnnotationCanvasTransform::toView(ImageAnnotationPoint point) const
{
    return ImageAnnotationRenderer::map(point, imageRect, scale);
}

ImageAnnotationRect ImageAnnotationCanvasTransform::toView(const ImageAnnotationRect& rect) const
{
    return ImageAnnotationRenderer::map(rect, imageRect, scale);
}

// Floors the scale at 0.001 so a zero or negative scale never divides; e.g. 8 view points at scale
// 2 are 4 canvas units.
double ImageAnnotationCanvasTransform::canvasLength(double displayLength) const
{
    return displayLength / std::max(scale, 0.001);
}

namespace {

using namespace ImageAnnotationShapes;

// e.g. centre (100, 50) with 8 by 8 gives {96, 46, 8, 8}.
ImageAnnotationRect boxAround(ImageAnnotationPoint center, double width, double height)
{
    return {center.x - width / 2, center.y - height / 2, width, height};
}

// Closed on every edge, as a handle's hit area is.
bool contains(const ImageAnnotationRect& rect, ImageAnnotationPoint p)
{
    return p.x >= rect.minX() && p.x <= rect.maxX() && p.y >= rect.minY() && p.y <= rect.maxY();
}

ImageAnnotationReshaping reshaping(const ImageAnnotation& annotation)
{
    return ImageAnnotationKinds::behavior(annotation.kind).reshaping();
}

// The first handle, in the order given, whose hit area holds the point.
template <class Handle, class AreaOf>
std::optional<Handle> firstHit(std::initializer_list<Handle> handles, ImageAnnotationPoint viewPoint, AreaOf areaOf)
{
    // Order decides overlaps: on a short line whose two boxes overlap, the start handle wins.
    for (Handle handle : handles) {
        if (contains(areaOf(handle), viewPoint)) {
            return handle;
        }
    }
    return std::nullopt;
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
    // The middle handle is a point on the curve computed from start, control and end, not the
    // control point itself.
    switch (handle) {
    case ImageAnnotationArrowHandle::start: return arrow.start;
    case ImageAnnotationArrowHandle::middle:
        return ImageAnnotationShapeMath::quadraticPoint(arrow.start, arrow.control, arrow.end, 0.5);
    case ImageAnnotationArrowHandle::end: return arrow.end;
    }
    // Reached only for a value outside the three enumerators; the start point is returned then.
    return arrow.start;
}

std::optional<ImageAnnotationLineHandle> hitLineHandle(const ImageAnnotationCanvasTransform& transform,
                                                       ImageAnnotationPoint viewPoint,
                                                       const ImageAnnotation& annotation)
{
    const auto* line = std::get_if<Line>(&annotation.geometry);
    // Both the kind's reshaping and the geometry must be a line's; a kind that reshapes by line
    // ends but holds other geometry gets no handles.
    if (reshaping(annotation) != ImageAnnotationReshaping::lineEnds || !line) {
        return std::nullopt;
    }
    return firstHit({ImageAnnotationLineHandle::start, ImageAnnotationLineHandle::end}, viewPoint, [&](auto handle) {
        const auto point = handle == ImageAnnotationLineHandle::start ? line->start : line->end;
        // Widened by an inset of -3, a 10-point box is hit within 16 by 16 view points at any
        // zoom.
        return pointHandleBox(transform.toView(point)).insetBy(-3, -3);
    });
}

std::optional<ImageAnnotationArrowHandle> hitArrowHandle(const ImageAnnotationCanvasTransform& transform,
                                                         ImageAnnotationPoint viewPoint,
                                                         const ImageAnnotation& annotation)
{
    const auto* arrow = std::get_if<Arrow>(&annotation.geometry);
    if (reshaping(annotation) != ImageAnnotationReshaping::arrowPoints || !arrow) {
        return std::nullopt;
    }
    using enum ImageAnnotationArrowHandle;
    // As for lines, each box is hit within 16 by 16 view points, and start is tried before middle
    // and end.
    return firstHit({start, middle, end}, viewPoint, [&](auto handle) {
        return pointHandleBox(transform.toView(arrowHandlePoint(handle, *arrow))).insetBy(-3, -3);
    });
}

std::optional<ImageAnnotationResizeHandle> hitResizeHandle(const ImageAnnotationCanvasTransform& transform,
                                                           ImageAnnotationPoint viewPoint,
                                                           const ImageAnnotation& annotation)
{
    const auto bounds = transform.toView(annotation.bounds());
    // Width-reshaped annotations get only left and right handles, 8 by 18 boxes widened to 14 by
    // 24.
    if (reshaping(annotation) == ImageAnnotationReshaping::width) {
        using enum ImageAnnotationResizeHandle;
        return firstHit({left, right}, viewPoint, [&](auto handle) {
            return textWidthHandleBox(ImageAnnotationResizeHandles::point(handle, bounds)).insetBy(-3, -3);
        });
    }
    // Other kinds try their own handle list in order, with 8-point boxes widened by 2 to 12 by 12.
    for (auto handle : ImageAnnotationResizeHandles::resizeHandles(annotation)) {
        if (contains(resizeHandleBox(ImageAnnotationResizeHandles::point(handle, bounds)).insetBy(-2, -2), viewPoint)) {
            return handle;
        }
    }
    return std::nullopt;
}

bool hit(const ImageAnnotation& annotation, ImageAnnotationPoint p, double scale)
{
    // e.g. scale 1 gives 8 canvas units and scale 0.5 gives 16, while scale 4 gives 2, which is
    // raised to the floor of 4.
    const double tolerance = std::max(4.0, 8 / std::max(scale, 0.001));
    return ImageAnnotationKinds::behavior(annotation.kind).hit(annotation, p, tolerance);
}

const ImageAnnotation* hitAnnotation(const std::vector<ImageAnnotation>& annotations, ImageAnnotationPoint imagePoint,
                                     double scale)
{
    // Searches from the end so the latest annotation is found first; the returned pointer points
    // into the vector and lives only as long as its storage.
    const auto found = std::find_if(annotations.rbegin(), annotations.rend(),
                                    [&](const ImageAnnotation& a) { return hit(a, imagePoint, scale); });
    return found == annotations.rend() ? nullptr : &*found;
}

}  // namespace ImageAnnotationHitTesting
