#include <cairo.h>

#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawings.h"
#include "Platform/PangoTextMetrics.h"

using namespace ImageAnnotationPainting;

namespace {

// The text in the bold face at the font size, wrapped at its box's width from
// the box's top, no background. Laid out in canvas units and drawn under the
// scale, so the glyphs match the box the document measured at every zoom.
void paintText(const ImageAnnotationDrawTarget& target, const ImageAnnotationShapes::Text& text,
               const ImageAnnotationStyle& style)
{
    const auto box = text.rect.standardized();
    const auto origin = toTarget(target, ImageAnnotationPoint{box.x, box.y});
    cairo_t* cr = target.cr;
    SavedState saved(cr);
    cairo_translate(cr, origin.x, origin.y);
    cairo_scale(cr, target.scale, target.scale);
    cairo_move_to(cr, 0, 0);
    setColor(cr, style.strokeColor);
    target.text.draw(cr, text.value, style.fontSize, box.width);
}

}  // namespace

namespace ImageAnnotationKindDrawings {

// Its row in ImageAnnotationKindDrawings.cpp.
const ImageAnnotationKindDrawing& textDrawing()
{
    static const ImageAnnotationShapeDrawing<ImageAnnotationShapes::Text> drawing(
        ImageAnnotationKind::text, ImageAnnotationToolGroup::labels, paintText);
    return drawing;
}

}  // namespace ImageAnnotationKindDrawings
