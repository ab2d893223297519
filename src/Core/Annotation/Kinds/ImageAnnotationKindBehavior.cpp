/*
 * Gives the default answers for kinds that do not override them: no dragged shape, the pointer
 * left unconstrained, every drag kept, the active style unchanged, all resize handles, and a hit
 * test on the geometry. Segment kinds keep only drags whose end is at least minimumLength from
 * their start.
 */
#include "Core/Annotation/Kinds/ImageAnnotationKindBehavior.h"

#include <cmath>
#include <iterator>

#include "Core/Annotation/ImageAnnotationShapeMath.h"

std::optional<ImageAnnotationGeometry> ImageAnnotationKindBehavior::draggedGeometry(ImageAnnotationPoint,
                                                                                    ImageAnnotationPoint) const
{
    return std::nullopt;
}

ImageAnnotationPoint ImageAnnotationKindBehavior::constrainedDragPoint(ImageAnnotationPoint,
                                                                       ImageAnnotationPoint current,
                                                                       ImageAnnotationSize) const
{
    return current;
}

bool ImageAnnotationKindBehavior::isLargeEnough(ImageAnnotationPoint, ImageAnnotationPoint) const
{
    return true;
}

ImageAnnotationStyle ImageAnnotationKindBehavior::styleForNewAnnotation(ImageAnnotationStyle active,
                                                                        const ImageAnnotationCanvasLength&) const
{
    return active;
}

std::vector<ImageAnnotationResizeHandle> ImageAnnotationKindBehavior::resizeHandles() const
{
    // Copies allCases in its own order, which becomes the hit-testing order.
    return {std::begin(ImageAnnotationResizeHandles::allCases), std::end(ImageAnnotationResizeHandles::allCases)};
}

bool ImageAnnotationKindBehavior::hit(const ImageAnnotation& annotation, ImageAnnotationPoint point,
                                      double tolerance) const
{
    // The line width comes from the annotation's own style. isOnShape adds it only for lines,
    // arrows and strokes.
    return ImageAnnotationShapeMath::isOnShape(annotation.geometry, point, tolerance, annotation.style.lineWidth);
}

bool ImageAnnotationSegmentKind::isLargeEnough(ImageAnnotationPoint start, ImageAnnotationPoint end) const
{
    // Straight-line distance. A drag from (0,0) to (2,2) is about 2.83 long and is dropped, while
    // (0,0) to (3,0) is kept.
    return std::hypot(end.x - start.x, end.y - start.y) >= minimumLength;
}
