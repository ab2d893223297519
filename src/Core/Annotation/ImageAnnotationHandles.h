#pragma once

#include <vector>

#include "Core/Annotation/ImageAnnotation.h"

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

// The resize handles an annotation offers, as its kind says.
std::vector<ImageAnnotationResizeHandle> resizeHandles(const ImageAnnotation& annotation);

}  // namespace ImageAnnotationResizeHandles
