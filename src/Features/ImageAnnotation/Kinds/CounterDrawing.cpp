#include <cairo.h>
#include <numbers>
#include <string>

#include "Features/ImageAnnotation/ImageAnnotationRenderer.h"
#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawing.h"
#include "Platform/PangoTextMetrics.h"

namespace {

// A disc in the stroke colour without outline, its number centred on it in
// the bold face at 1.12 × the radius: black on an effectively white disc,
// white on any other.
class CounterDrawing final : public ImageAnnotationKindDrawing {
public:
    ImageAnnotationKind kind() const override { return ImageAnnotationKind::counter; }
    ImageAnnotationToolGroup toolGroup() const override { return ImageAnnotationToolGroup::labels; }
    void draw(const ImageAnnotationDrawTarget& target, const ImageAnnotation& annotation) const override
    {
        const auto* counter = std::get_if<ImageAnnotationShapes::Counter>(&annotation.geometry);
        if (!counter)
            return;
        const double scale = target.scale;
        const auto center = ImageAnnotationRenderer::map(counter->center, target.imageRect, scale);
        const auto& color = annotation.style.strokeColor;
        cairo_t* cr = target.cr;
        cairo_save(cr);
        cairo_new_path(cr);
        cairo_arc(cr, center.x, center.y, counter->radius * scale, 0, 2 * std::numbers::pi);
        ImageAnnotationPainting::setColor(cr, color);
        cairo_fill(cr);

        const auto& metrics = target.text;
        const std::string label = std::to_string(counter->value);
        const double fontSize = 1.12 * counter->radius;
        const double width = metrics.lineWidth(label, fontSize);
        const double height = metrics.lineHeight(fontSize);
        cairo_translate(cr, center.x, center.y);
        cairo_scale(cr, scale, scale);
        cairo_move_to(cr, -width / 2, -height / 2);
        if (ImageAnnotationRenderer::isEffectivelyWhite(color))
            cairo_set_source_rgb(cr, 0, 0, 0);
        else
            cairo_set_source_rgb(cr, 1, 1, 1);
        metrics.draw(cr, label, fontSize, 0);
        cairo_restore(cr);
    }
};

}  // namespace

namespace ImageAnnotationKindDrawings {

// Its row in ImageAnnotationKindDrawings.cpp.
const ImageAnnotationKindDrawing& counterDrawing()
{
    static const CounterDrawing drawing;
    return drawing;
}

}  // namespace ImageAnnotationKindDrawings
