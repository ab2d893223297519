#include <cairo.h>

#include "Features/ImageAnnotation/ImageAnnotationRenderer.h"
#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawing.h"

namespace {

using namespace ImageAnnotationPainting;

// The box filled with the stroke colour at the fill opacity (the fill colour
// plays no part).
class FilledRectangleDrawing final : public ImageAnnotationKindDrawing {
public:
    ImageAnnotationKind kind() const override { return ImageAnnotationKind::filledRectangle; }
    ImageAnnotationToolGroup toolGroup() const override { return ImageAnnotationToolGroup::shapes; }
    void draw(const ImageAnnotationDrawTarget& target, const ImageAnnotation& annotation) const override
    {
        const auto* rect = std::get_if<ImageAnnotationRect>(&annotation.geometry);
        if (!rect)
            return;
        cairo_t* cr = target.cr;
        cairo_save(cr);
        addRect(cr, ImageAnnotationRenderer::map(*rect, target.imageRect, target.scale));
        setColor(cr, annotation.style.strokeColor.withAlpha(annotation.style.fillOpacity));
        cairo_fill(cr);
        cairo_restore(cr);
    }
};

}  // namespace

namespace ImageAnnotationKindDrawings {

// Its row in ImageAnnotationKindDrawings.cpp.
const ImageAnnotationKindDrawing& filledRectangleDrawing()
{
    static const FilledRectangleDrawing drawing;
    return drawing;
}

}  // namespace ImageAnnotationKindDrawings
