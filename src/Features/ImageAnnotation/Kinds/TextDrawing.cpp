#include <cairo.h>

#include "Features/ImageAnnotation/ImageAnnotationRenderer.h"
#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawing.h"
#include "Platform/PangoTextMetrics.h"

namespace {

// The text in the bold face at the font size, wrapped at its box's width from
// the box's top, no background. Laid out in canvas units and drawn under the
// scale, so the glyphs match the box the document measured at every zoom.
class TextDrawing final : public ImageAnnotationKindDrawing {
public:
    ImageAnnotationKind kind() const override { return ImageAnnotationKind::text; }
    ImageAnnotationToolGroup toolGroup() const override { return ImageAnnotationToolGroup::labels; }
    void draw(const ImageAnnotationDrawTarget& target, const ImageAnnotation& annotation) const override
    {
        const auto* text = std::get_if<ImageAnnotationShapes::Text>(&annotation.geometry);
        if (!text)
            return;
        const auto box = text->rect.standardized();
        const auto origin = ImageAnnotationRenderer::map(ImageAnnotationPoint{box.x, box.y}, target.imageRect,
                                                         target.scale);
        cairo_t* cr = target.cr;
        cairo_save(cr);
        cairo_translate(cr, origin.x, origin.y);
        cairo_scale(cr, target.scale, target.scale);
        cairo_move_to(cr, 0, 0);
        ImageAnnotationPainting::setColor(cr, annotation.style.strokeColor);
        target.text.draw(cr, text->value, annotation.style.fontSize, box.width);
        cairo_restore(cr);
    }
};

}  // namespace

namespace ImageAnnotationKindDrawings {

// Its row in ImageAnnotationKindDrawings.cpp.
const ImageAnnotationKindDrawing& textDrawing()
{
    static const TextDrawing drawing;
    return drawing;
}

}  // namespace ImageAnnotationKindDrawings
