#include <cairo.h>

#include "Features/ImageAnnotation/ImageAnnotationRenderer.h"
#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawing.h"

namespace {

using namespace ImageAnnotationPainting;

// The box's outline in the stroke colour and the line width, mitred corners.
class OutlineRectangleDrawing final : public ImageAnnotationKindDrawing {
public:
    ImageAnnotationKind kind() const override { return ImageAnnotationKind::outlineRectangle; }
    ImageAnnotationToolGroup toolGroup() const override { return ImageAnnotationToolGroup::shapes; }
    void draw(const ImageAnnotationDrawTarget& target, const ImageAnnotation& annotation) const override
    {
        const auto* rect = std::get_if<ImageAnnotationRect>(&annotation.geometry);
        if (!rect)
            return;
        cairo_t* cr = target.cr;
        cairo_save(cr);
        addRect(cr, ImageAnnotationRenderer::map(*rect, target.imageRect, target.scale));
        setColor(cr, annotation.style.strokeColor);
        cairo_set_line_width(cr, annotation.style.lineWidth * target.scale);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
};

}  // namespace

namespace ImageAnnotationKindDrawings {

// Its row in ImageAnnotationKindDrawings.cpp.
const ImageAnnotationKindDrawing& outlineRectangleDrawing()
{
    static const OutlineRectangleDrawing drawing;
    return drawing;
}

}  // namespace ImageAnnotationKindDrawings
