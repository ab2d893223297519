#include <algorithm>
#include <cairo.h>
#include <numbers>
#include <string>

#include "Features/ImageAnnotation/ImageAnnotationRenderer.h"
#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawings.h"
#include "Platform/PangoTextMetrics.h"

using namespace ImageAnnotationPainting;

namespace {

// A disc in the stroke colour without outline, its number centred on it in
// the bold face at 1.12 × the radius: black on an effectively white disc,
// white on any other.
void paintCounter(const ImageAnnotationDrawTarget& target, const ImageAnnotationShapes::Counter& counter,
                  const ImageAnnotationStyle& style)
{
    const double scale = target.scale;
    const auto center = toTarget(target, counter.center);
    const auto& color = style.strokeColor;
    cairo_t* cr = target.cr;
    SavedState saved(cr);
    cairo_new_path(cr);
    cairo_arc(cr, center.x, center.y, counter.radius * scale, 0, 2 * std::numbers::pi);
    setColor(cr, color);
    cairo_fill(cr);

    const auto& metrics = target.text;
    const std::string label = std::to_string(counter.value);
    const double fontSize = 1.12 * counter.radius;
    const double width = metrics.lineWidth(label, fontSize);
    const double height = metrics.lineHeight(fontSize);
    cairo_translate(cr, center.x, center.y);
    cairo_scale(cr, scale, scale);
    cairo_move_to(cr, -width / 2, -height / 2);
    if (ImageAnnotationRenderer::isEffectivelyWhite(color)) {
        cairo_set_source_rgb(cr, 0, 0, 0);
    } else {
        cairo_set_source_rgb(cr, 1, 1, 1);
    }
    metrics.draw(cr, label, fontSize, 0);
}

// The disc, and its number's line box wherever that reaches past the disc
// (a long number in a small disc), with room for the glyphs' ink.
ImageAnnotationRect counterBounds(const ImageAnnotationDrawTarget& target,
                                  const ImageAnnotationShapes::Counter& counter, const ImageAnnotationStyle&)
{
    const auto center = toTarget(target, counter.center);
    const double fontSize = 1.12 * counter.radius;
    const double halfWidth = target.text.lineWidth(std::to_string(counter.value), fontSize) / 2 + 0.25 * fontSize;
    const double halfHeight = target.text.lineHeight(fontSize) / 2 + 0.25 * fontSize;
    const double reachX = std::max(counter.radius, halfWidth) * target.scale;
    const double reachY = std::max(counter.radius, halfHeight) * target.scale;
    return {center.x - reachX, center.y - reachY, 2 * reachX, 2 * reachY};
}

}  // namespace

namespace ImageAnnotationKindDrawings {

// Its row in ImageAnnotationKindDrawings.cpp.
const ImageAnnotationKindDrawing& counterDrawing()
{
    static const ImageAnnotationShapeDrawing<ImageAnnotationShapes::Counter> drawing(
        ImageAnnotationKind::counter, ImageAnnotationToolGroup::labels, paintCounter, counterBounds);
    return drawing;
}

}  // namespace ImageAnnotationKindDrawings
