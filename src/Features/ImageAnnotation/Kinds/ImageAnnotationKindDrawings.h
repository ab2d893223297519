#pragma once

#include <vector>

#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawing.h"

// The one list of how annotation kinds are drawn.
namespace ImageAnnotationKindDrawings {

// Every kind's drawing, in the order the title bar shows their tools.
const std::vector<const ImageAnnotationKindDrawing*>& all();
const ImageAnnotationKindDrawing& of(ImageAnnotationKind kind);

// One row per kind: the drawing its own file in this folder defines.
const ImageAnnotationKindDrawing& outlineRectangleDrawing();
const ImageAnnotationKindDrawing& filledRectangleDrawing();
const ImageAnnotationKindDrawing& lineDrawing();
const ImageAnnotationKindDrawing& arrowDrawing();
const ImageAnnotationKindDrawing& penDrawing();
const ImageAnnotationKindDrawing& brushDrawing();
const ImageAnnotationKindDrawing& textDrawing();
const ImageAnnotationKindDrawing& counterDrawing();
const ImageAnnotationKindDrawing& mosaicDrawing();
const ImageAnnotationKindDrawing& highlightDrawing();

}  // namespace ImageAnnotationKindDrawings
