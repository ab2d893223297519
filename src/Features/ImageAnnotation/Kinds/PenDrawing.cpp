/*
 * Paints the pen kind as one smoothed freehand stroke through its points and reports the box that
 * stroke covers.
 */
#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawings.h"

namespace ImageAnnotationKindDrawings {

// The smoothed stroke in the stroke colour and the line width. Its row in
// ImageAnnotationKindDrawings.cpp.
const ImageAnnotationKindDrawing& penDrawing()
{
    static const ImageAnnotationShapeDrawing<ImageAnnotationShapes::Pen> drawing(
        ImageAnnotationKind::pen, ImageAnnotationToolGroup::strokes,
        [](const ImageAnnotationDrawTarget& target, const ImageAnnotationShapes::Pen& pen,
           const ImageAnnotationStyle& style) {
            // The width goes in unscaled, in canvas units, because strokeSmoothed maps both the
            // points and the width into the target itself.
            ImageAnnotationPainting::strokeSmoothed(target, pen.points, style.strokeColor, style.lineWidth);
        },
        [](const ImageAnnotationDrawTarget& target, const ImageAnnotationShapes::Pen& pen,
           const ImageAnnotationStyle& style) {
            // Uses the same points and width as the paint, so the box matches what was stroked.
            return ImageAnnotationPainting::smoothedStrokeBounds(target, pen.points, style.lineWidth);
        });
    return drawing;
}

}  // namespace ImageAnnotationKindDrawings
