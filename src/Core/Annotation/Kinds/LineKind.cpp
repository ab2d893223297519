#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"

namespace {

// A straight line, reshaped by its two ends.
class LineKind final : public ImageAnnotationSegmentKind {
public:
    using ImageAnnotationSegmentKind::ImageAnnotationSegmentKind;

    std::optional<ImageAnnotationGeometry> draggedGeometry(ImageAnnotationPoint start,
                                                           ImageAnnotationPoint end) const override
    {
        return ImageAnnotationShapes::Line{start, end};
    }
    ImageAnnotationReshaping reshaping() const override { return ImageAnnotationReshaping::lineEnds; }
};

}  // namespace

// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& ImageAnnotationKinds::lineKind()
{
    using enum ImageAnnotationStyleOption;
    static const LineKind kind(
        {ImageAnnotationKind::line, ImageAnnotationTool::line, "直線", "line.diagonal", {color, lineWidth}});
    return kind;
}
