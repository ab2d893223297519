/*
 * Maps the eight resize handles onto a box's edges. Each handle moves the minimum or maximum edge
 * on one or both axes, and point and oppositePoint use that to place the handle and its fixed
 * anchor. An axis the handle leaves alone takes the box's middle. The handles an annotation offers
 * come from its kind's behavior.
 */
#include "Core/Annotation/ImageAnnotationHandles.h"

#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"

namespace ImageAnnotationResizeHandles {

using enum ImageAnnotationResizeHandle;

ImageAnnotationPoint point(ImageAnnotationResizeHandle handle, const ImageAnnotationRect& r)
{
    // For (0,0,10,20), topLeft sits at (0,0) and top at (5,0).
    const double x = affectsMinX(handle) ? r.minX() : affectsMaxX(handle) ? r.maxX() : r.midX();
    const double y = affectsMinY(handle) ? r.minY() : affectsMaxY(handle) ? r.maxY() : r.midY();
    return {x, y};
}

ImageAnnotationPoint oppositePoint(ImageAnnotationResizeHandle handle, const ImageAnnotationRect& r)
{
    // The point that stays put while the handle is dragged; for right on (0,0,10,20), that is
    // (0,10).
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
    return ImageAnnotationKinds::behavior(annotation.kind).resizeHandles();
}

}  // namespace ImageAnnotationResizeHandles
