#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawings.h"

namespace ImageAnnotationKindDrawings {

// The smoothed stroke in the stroke colour at alpha 0.4, whatever the
// colour's own alpha, and the line width. Its row in
// ImageAnnotationKindDrawings.cpp.
const ImageAnnotationKindDrawing& brushDrawing()
{
    static const ImageAnnotationShapeDrawing<ImageAnnotationShapes::Pen> drawing(
        ImageAnnotationKind::brush, ImageAnnotationToolGroup::strokes,
        [](const ImageAnnotationDrawTarget& target, const ImageAnnotationShapes::Pen& brush,
           const ImageAnnotationStyle& style) {
            constexpr double alpha = 0.4;
            ImageAnnotationPainting::strokeSmoothed(target, brush.points, style.strokeColor.withAlpha(alpha),
                                                    style.lineWidth);
        },
        [](const ImageAnnotationDrawTarget& target, const ImageAnnotationShapes::Pen& brush,
           const ImageAnnotationStyle& style) {
            return ImageAnnotationPainting::smoothedStrokeBounds(target, brush.points, style.lineWidth);
        });
    return drawing;
}

}  // namespace ImageAnnotationKindDrawings
