#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawing.h"

namespace {

// The smoothed stroke in the stroke colour and the line width.
class PenDrawing final : public ImageAnnotationKindDrawing {
public:
    ImageAnnotationKind kind() const override { return ImageAnnotationKind::pen; }
    ImageAnnotationToolGroup toolGroup() const override { return ImageAnnotationToolGroup::strokes; }
    void draw(const ImageAnnotationDrawTarget& target, const ImageAnnotation& annotation) const override
    {
        const auto* pen = std::get_if<ImageAnnotationShapes::Pen>(&annotation.geometry);
        if (!pen)
            return;
        ImageAnnotationPainting::strokeSmoothed(target, pen->points, annotation.style.strokeColor,
                                                annotation.style.lineWidth);
    }
};

}  // namespace

namespace ImageAnnotationKindDrawings {

// Its row in ImageAnnotationKindDrawings.cpp.
const ImageAnnotationKindDrawing& penDrawing()
{
    static const PenDrawing drawing;
    return drawing;
}

}  // namespace ImageAnnotationKindDrawings
