#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Core/Annotation/ImageAnnotation.h"
#include "Core/Annotation/ImageAnnotationDocument.h"
#include "Core/Annotation/ImageAnnotationGestureGeometry.h"
#include "Core/Annotation/ImageAnnotationHandles.h"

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

// On the annotation's body, as its kind hits it.
bool hit(const ImageAnnotation& annotation, ImageAnnotationPoint imagePoint, double scale);
// The topmost (latest) annotation hit; null when none is.
const ImageAnnotation* hitAnnotation(const std::vector<ImageAnnotation>& annotations, ImageAnnotationPoint imagePoint,
                                     double scale);

}  // namespace ImageAnnotationHitTesting
