#include <cairo.h>

#include "Features/ImageAnnotation/ImageAnnotationRenderer.h"
#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawing.h"

namespace {

// The segment in the stroke colour and the line width, round caps.
class LineDrawing final : public ImageAnnotationKindDrawing {
public:
    ImageAnnotationKind kind() const override { return ImageAnnotationKind::line; }
    ImageAnnotationToolGroup toolGroup() const override { return ImageAnnotationToolGroup::shapes; }
    void draw(const ImageAnnotationDrawTarget& target, const ImageAnnotation& annotation) const override
    {
        const auto* line = std::get_if<ImageAnnotationShapes::Line>(&annotation.geometry);
        if (!line)
            return;
        ImageAnnotationPainting::strokeSegment(
            target.cr, ImageAnnotationRenderer::map(line->start, target.imageRect, target.scale),
            ImageAnnotationRenderer::map(line->end, target.imageRect, target.scale), annotation.style.strokeColor,
            annotation.style.lineWidth * target.scale, CAIRO_LINE_CAP_ROUND);
    }
};

}  // namespace

namespace ImageAnnotationKindDrawings {

// Its row in ImageAnnotationKindDrawings.cpp.
const ImageAnnotationKindDrawing& lineDrawing()
{
    static const LineDrawing drawing;
    return drawing;
}

}  // namespace ImageAnnotationKindDrawings
