#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawing.h"

namespace {

// The smoothed stroke in the stroke colour at alpha 0.4, whatever the
// colour's own alpha, and the line width.
class BrushDrawing final : public ImageAnnotationKindDrawing {
public:
    static constexpr double alpha = 0.4;

    ImageAnnotationKind kind() const override { return ImageAnnotationKind::brush; }
    ImageAnnotationToolGroup toolGroup() const override { return ImageAnnotationToolGroup::strokes; }
    void draw(const ImageAnnotationDrawTarget& target, const ImageAnnotation& annotation) const override
    {
        const auto* pen = std::get_if<ImageAnnotationShapes::Pen>(&annotation.geometry);
        if (!pen)
            return;
        ImageAnnotationPainting::strokeSmoothed(target, pen->points, annotation.style.strokeColor.withAlpha(alpha),
                                                annotation.style.lineWidth);
    }
};

}  // namespace

namespace ImageAnnotationKindDrawings {

// Its row in ImageAnnotationKindDrawings.cpp.
const ImageAnnotationKindDrawing& brushDrawing()
{
    static const BrushDrawing drawing;
    return drawing;
}

}  // namespace ImageAnnotationKindDrawings
