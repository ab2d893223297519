#pragma once

#include <vector>

#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawing.h"

// The one list of how annotation kinds are drawn.
namespace ImageAnnotationKindDrawings {

// Every kind's drawing, in the order the title bar shows their tools.
const std::vector<const ImageAnnotationKindDrawing*>& all();
const ImageAnnotationKindDrawing& of(ImageAnnotationKind kind);

}  // namespace ImageAnnotationKindDrawings
