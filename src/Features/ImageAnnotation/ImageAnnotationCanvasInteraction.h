#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Core/Annotation/ImageAnnotation.h"
#include "Core/Annotation/ImageAnnotationDocument.h"

// The handles of a selected annotation, each enumeration in hit-testing order.
enum class ImageAnnotationResizeHandle {
    topLeft,
    top,
    topRight,
    right,
    bottomRight,
    bottom,
    bottomLeft,
    left,
};

enum class ImageAnnotationLineHandle { start, end };

enum class ImageAnnotationArrowHandle { start, middle, end };

namespace ImageAnnotationResizeHandles {

inline constexpr ImageAnnotationResizeHandle allCases[] = {
    ImageAnnotationResizeHandle::topLeft,     ImageAnnotationResizeHandle::top,
    ImageAnnotationResizeHandle::topRight,    ImageAnnotationResizeHandle::right,
    ImageAnnotationResizeHandle::bottomRight, ImageAnnotationResizeHandle::bottom,
    ImageAnnotationResizeHandle::bottomLeft,  ImageAnnotationResizeHandle::left,
};

ImageAnnotationPoint point(ImageAnnotationResizeHandle handle, const ImageAnnotationRect& rect);
ImageAnnotationPoint oppositePoint(ImageAnnotationResizeHandle handle, const ImageAnnotationRect& rect);
// The edges a drag of the handle moves.
bool affectsMinX(ImageAnnotationResizeHandle handle);
bool affectsMaxX(ImageAnnotationResizeHandle handle);
bool affectsMinY(ImageAnnotationResizeHandle handle);
bool affectsMaxY(ImageAnnotationResizeHandle handle);

// The resize handles an annotation offers: all eight for rectangles, mosaics,
// highlights and strokes, the four corners for a counter, left and right (its
// width) for a text, none for lines and arrows (they have their own handles).
std::vector<ImageAnnotationResizeHandle> resizeHandles(const ImageAnnotation& annotation);

}  // namespace ImageAnnotationResizeHandles

// The pointer gesture in progress on the canvas; points in canvas units.
namespace ImageAnnotationCanvasInteractions {

// A press with a rectangle, line, arrow, mosaic or highlight tool.
struct Drawing {
    ImageAnnotationKind kind;
    ImageAnnotationPoint start;
    ImageAnnotationPoint current;
};

// A press with the pen or brush tool.
struct Pen {
    ImageAnnotationKind kind;
    std::vector<ImageAnnotationPoint> points;
};

// A press on an annotation's body.
struct Moving {
    std::string id;
    ImageAnnotationPoint start;
    ImageAnnotation original;
    ImageAnnotationDocument::Snapshot snapshot;
};

// A press on a resize or text-width handle.
struct Resizing {
    std::string id;
    ImageAnnotationResizeHandle handle;
    ImageAnnotation original;
    ImageAnnotationRect originalBounds;
    ImageAnnotationDocument::Snapshot snapshot;
};

struct AdjustingLineHandle {
    std::string id;
    ImageAnnotationLineHandle handle;
    ImageAnnotation original;
    ImageAnnotationDocument::Snapshot snapshot;
};

struct AdjustingArrowHandle {
    std::string id;
    ImageAnnotationArrowHandle handle;
    ImageAnnotation original;
    ImageAnnotationDocument::Snapshot snapshot;
};

}  // namespace ImageAnnotationCanvasInteractions

using ImageAnnotationCanvasInteraction =
    std::variant<ImageAnnotationCanvasInteractions::Drawing, ImageAnnotationCanvasInteractions::Pen,
                 ImageAnnotationCanvasInteractions::Moving, ImageAnnotationCanvasInteractions::Resizing,
                 ImageAnnotationCanvasInteractions::AdjustingLineHandle,
                 ImageAnnotationCanvasInteractions::AdjustingArrowHandle>;

// Where the canvas lies in the view: the displayed image rectangle in view
// points and the view points per canvas unit. Handle sizes are view points at
// any zoom; annotations are hit in canvas units.
struct ImageAnnotationCanvasTransform {
    ImageAnnotationRect imageRect;
    double scale = 1;
    ImageAnnotationSize canvasSize;

    ImageAnnotationPoint toView(ImageAnnotationPoint point) const;
    // Standardized.
    ImageAnnotationRect toView(const ImageAnnotationRect& rect) const;
    // A length in view points, in canvas units at this scale.
    double canvasLength(double displayLength) const;
};

// What lies under the pointer: the handles of a selected annotation (view
// points) and the annotations' bodies (canvas units, with a tolerance of 8
// view points but never under 4 canvas units).
namespace ImageAnnotationHitTesting {

inline constexpr double resizeHandleSize = 8;
inline constexpr double textWidthHandleWidth = 8;
inline constexpr double textWidthHandleHeight = 18;
inline constexpr double pointHandleSize = 10;

// The drawn boxes of the handles, centred on their points, in view points.
ImageAnnotationRect resizeHandleBox(ImageAnnotationPoint center);
ImageAnnotationRect textWidthHandleBox(ImageAnnotationPoint center);
ImageAnnotationRect pointHandleBox(ImageAnnotationPoint center);
// The point of an arrow handle on the curve (the middle one at t = 0.5).
ImageAnnotationPoint arrowHandlePoint(ImageAnnotationArrowHandle handle, const ImageAnnotationShapes::Arrow& arrow);

std::optional<ImageAnnotationLineHandle> hitLineHandle(const ImageAnnotationCanvasTransform& transform,
                                                       ImageAnnotationPoint viewPoint,
                                                       const ImageAnnotation& annotation);
std::optional<ImageAnnotationArrowHandle> hitArrowHandle(const ImageAnnotationCanvasTransform& transform,
                                                         ImageAnnotationPoint viewPoint,
                                                         const ImageAnnotation& annotation);
// A text's left width handle is tried before its right one.
std::optional<ImageAnnotationResizeHandle> hitResizeHandle(const ImageAnnotationCanvasTransform& transform,
                                                           ImageAnnotationPoint viewPoint,
                                                           const ImageAnnotation& annotation);

bool hit(const ImageAnnotation& annotation, ImageAnnotationPoint imagePoint, double scale);
// The topmost (latest) annotation hit; null when none is.
const ImageAnnotation* hitAnnotation(const std::vector<ImageAnnotation>& annotations, ImageAnnotationPoint imagePoint,
                                     double scale);

double distanceToSegment(ImageAnnotationPoint point, ImageAnnotationPoint start, ImageAnnotationPoint end);
// The least distance to the 24 chords of the curve.
double distanceToQuadratic(ImageAnnotationPoint point, ImageAnnotationPoint start, ImageAnnotationPoint control,
                           ImageAnnotationPoint end);
std::vector<std::pair<ImageAnnotationPoint, ImageAnnotationPoint>> adjacentPairs(
    const std::vector<ImageAnnotationPoint>& points);

}  // namespace ImageAnnotationHitTesting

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
