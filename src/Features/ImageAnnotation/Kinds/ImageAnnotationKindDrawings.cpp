#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawings.h"

#include <algorithm>

namespace ImageAnnotationKindDrawings {

// One row per kind: the drawing its own file beside this one defines.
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
