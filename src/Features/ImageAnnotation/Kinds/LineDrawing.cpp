/*
 * Paints the line kind as one round-capped segment and reports the box it covers, both worked out
 * from the segment's two ends mapped from canvas to target units.
 */
#include <cairo.h>

#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawings.h"

using namespace ImageAnnotationPainting;

namespace ImageAnnotationKindDrawings {

// The segment in the stroke colour and the line width, round caps. Its row in
// ImageAnnotationKindDrawings.cpp.
const ImageAnnotationKindDrawing& lineDrawing()
{
    static const ImageAnnotationShapeDrawing<ImageAnnotationShapes::Line> drawing(
        ImageAnnotationKind::line, ImageAnnotationToolGroup::shapes,
        [](const ImageAnnotationDrawTarget& target, const ImageAnnotationShapes::Line& line,
           const ImageAnnotationStyle& style) {
            // strokeSegment takes target units, so the width is scaled here: a line width of 4 at
            // scale 2 strokes 8 target units.
            strokeSegment(target.cr, toTarget(target, line.start), toTarget(target, line.end), style.strokeColor,
                          style.lineWidth * target.scale, CAIRO_LINE_CAP_ROUND);
        },
        [](const ImageAnnotationDrawTarget& target, const ImageAnnotationShapes::Line& line,
           const ImageAnnotationStyle& style) {
            // Round caps reach half the width past each end and to each side; e.g. ends (0,0) and
            // (10,0), width 4, scale 1 give the box (-2,-2) to (12,2).
            return boxAround({toTarget(target, line.start), toTarget(target, line.end)},
                             style.lineWidth * target.scale / 2);
        });
    return drawing;
}

}  // namespace ImageAnnotationKindDrawings
