#pragma once

#include <vector>

#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawing.h"

// The one list of how annotation kinds are drawn:
// ImageAnnotationKindDrawings.cpp, one row per kind.
namespace ImageAnnotationKindDrawings {

// Every kind's drawing, in the order the title bar shows their tools.
const std::vector<const ImageAnnotationKindDrawing*>& all();
// The drawing of a listed kind; a kind without a row is a fault of the
// tables and throws std::out_of_range.
const ImageAnnotationKindDrawing& of(ImageAnnotationKind kind);

}  // namespace ImageAnnotationKindDrawings
