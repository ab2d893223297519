#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawings.h"

#include <algorithm>

namespace ImageAnnotationKindDrawings {

const std::vector<const ImageAnnotationKindDrawing*>& all()
{
    static const std::vector<const ImageAnnotationKindDrawing*> drawings = {
        &outlineRectangleDrawing(), &filledRectangleDrawing(), &lineDrawing(),    &arrowDrawing(),
        &penDrawing(),              &brushDrawing(),           &textDrawing(),    &counterDrawing(),
        &mosaicDrawing(),           &highlightDrawing(),
    };
    return drawings;
}

const ImageAnnotationKindDrawing& of(ImageAnnotationKind kind)
{
    const auto& drawings = all();
    return **std::find_if(drawings.begin(), drawings.end(), [kind](const auto* each) { return each->kind() == kind; });
}

}  // namespace ImageAnnotationKindDrawings
