#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawings.h"

namespace ImageAnnotationKindDrawings {

// The box filled with the stroke colour at the fill opacity (the fill colour
// plays no part). Its row in ImageAnnotationKindDrawings.cpp.
const ImageAnnotationKindDrawing& filledRectangleDrawing()
{
    static const ImageAnnotationShapeDrawing<ImageAnnotationRect> drawing(
        ImageAnnotationKind::filledRectangle, ImageAnnotationToolGroup::shapes,
        [](const ImageAnnotationDrawTarget& target, const ImageAnnotationRect& rect,
           const ImageAnnotationStyle& style) {
            ImageAnnotationPainting::fillBox(target, rect, style.strokeColor.withAlpha(style.fillOpacity));
        },
        [](const ImageAnnotationDrawTarget& target, const ImageAnnotationRect& rect, const ImageAnnotationStyle&) {
            return ImageAnnotationPainting::toTarget(target, rect);
        });
    return drawing;
}

}  // namespace ImageAnnotationKindDrawings
