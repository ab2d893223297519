#pragma once

#include "Core/Annotation/ImageAnnotation.h"
#include "Core/Annotation/ImageAnnotationHandles.h"

// The geometry of a drag on the canvas, in canvas units.
namespace ImageAnnotationGestureGeometry {

inline constexpr double minimumResizeLength = 4;

ImageAnnotationPoint midpoint(ImageAnnotationPoint a, ImageAnnotationPoint b);
// Origin the component-wise minimum, size the absolute differences.
ImageAnnotationRect rectFrom(ImageAnnotationPoint start, ImageAnnotationPoint end);
// Horizontal from the reference when |dy| <= |dx| (a tie goes horizontal),
// vertical otherwise.
ImageAnnotationPoint axisLockedPoint(ImageAnnotationPoint point, ImageAnnotationPoint reference);
// The corner of the square from `start` towards `point`, kept on the canvas.
ImageAnnotationPoint squarePoint(ImageAnnotationPoint point, ImageAnnotationPoint start, ImageAnnotationSize canvas);
// The point a drawing gesture ends at, squared or axis-locked with Shift.
ImageAnnotationPoint drawingPoint(ImageAnnotationKind kind, ImageAnnotationPoint start, ImageAnnotationPoint current,
                                  bool isAxisLocked, ImageAnnotationSize canvas);
// The box with the handle's edges moved to `point`, flipped when dragged
// across, within the canvas and at least 4 × 4.
ImageAnnotationRect resizedBounds(const ImageAnnotationRect& rect, ImageAnnotationResizeHandle handle,
                                  ImageAnnotationPoint point, ImageAnnotationSize canvas);
// The annotation shifted back inside the canvas (aligned at its left or top
// edge when larger than it).
ImageAnnotation clamped(const ImageAnnotation& annotation, ImageAnnotationSize canvas);
// The line or arrow with the handle moved to `point`: a line's other end
// stays; an arrow's ends keep the curve's bend, and its middle makes the
// curve pass through `point`.
ImageAnnotationShapes::Line movingHandle(ImageAnnotationLineHandle handle, ImageAnnotationPoint point,
                                         const ImageAnnotationShapes::Line& original);
ImageAnnotationShapes::Arrow movingHandle(ImageAnnotationArrowHandle handle, ImageAnnotationPoint point,
                                          const ImageAnnotationShapes::Arrow& original);
// The point a Shift drag of the handle is locked to.
ImageAnnotationPoint axisLockReference(ImageAnnotationLineHandle handle, const ImageAnnotationShapes::Line& line);
ImageAnnotationPoint axisLockReference(ImageAnnotationArrowHandle handle, const ImageAnnotationShapes::Arrow& arrow);

}  // namespace ImageAnnotationGestureGeometry
