#pragma once

#include <string>
#include <variant>
#include <vector>

#include "Core/Models/ImageAnnotation.h"
#include "Core/Services/ImageAnnotationDocument.h"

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
