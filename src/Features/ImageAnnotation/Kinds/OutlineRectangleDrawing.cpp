#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawings.h"

namespace ImageAnnotationKindDrawings {

// The box's outline in the stroke colour and the line width, mitred corners.
// Its row in ImageAnnotationKindDrawings.cpp.
const ImageAnnotationKindDrawing& outlineRectangleDrawing()
{
    static const ImageAnnotationShapeDrawing<ImageAnnotationRect> drawing(
        ImageAnnotationKind::outlineRectangle, ImageAnnotationToolGroup::shapes,
        [](const ImageAnnotationDrawTarget& target, const ImageAnnotationRect& rect,
           const ImageAnnotationStyle& style) {
            ImageAnnotationPainting::strokeBox(target, rect, style.strokeColor, style.lineWidth);
        },
        [](const ImageAnnotationDrawTarget& target, const ImageAnnotationRect& rect,
           const ImageAnnotationStyle& style) {
            // Mitred right angles reach half the width out on both axes.
            const auto box = ImageAnnotationPainting::toTarget(target, rect);
            return ImageAnnotationPainting::boxAround({{box.minX(), box.minY()}, {box.maxX(), box.maxY()}},
                                                      style.lineWidth * target.scale / 2);
        });
    return drawing;
}

}  // namespace ImageAnnotationKindDrawings
