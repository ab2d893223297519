#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawings.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace ImageAnnotationKindDrawings {

// Each kind's drawing, made in its own file beside this one.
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
    // One row per kind and line, in the order the title bar shows their tools.
    // clang-format off
    static const std::vector<const ImageAnnotationKindDrawing*> drawings = {
        &outlineRectangleDrawing(),
        &filledRectangleDrawing(),
        &lineDrawing(),
        &arrowDrawing(),
        &penDrawing(),
        &brushDrawing(),
        &textDrawing(),
        &counterDrawing(),
        &mosaicDrawing(),
        &highlightDrawing(),
    };
    // clang-format on
    return drawings;
}

const ImageAnnotationKindDrawing& of(ImageAnnotationKind kind)
{
    const auto& drawings = all();
    const auto found =
        std::find_if(drawings.begin(), drawings.end(), [kind](const auto* each) { return each->kind() == kind; });
    if (found == drawings.end()) {
        throw std::out_of_range("no drawing listed for the annotation kind " + std::string(kind.name()));
    }
    return **found;
}

}  // namespace ImageAnnotationKindDrawings
