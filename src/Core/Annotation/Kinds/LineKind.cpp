#include "Core/Annotation/Kinds/ImageAnnotationKindBehavior.h"

namespace {

// A straight line, reshaped by its two ends.
class LineKind final : public ImageAnnotationSegmentKind {
public:
    ImageAnnotationKind kind() const override { return ImageAnnotationKind::line; }
    ImageAnnotationTool tool() const override { return ImageAnnotationTool::line; }
    std::string_view toolTitle() const override { return "直線"; }
    std::string_view toolSymbolName() const override { return "line.diagonal"; }
    std::optional<ImageAnnotationGeometry> draggedGeometry(ImageAnnotationPoint start,
                                                           ImageAnnotationPoint end) const override
    {
        return ImageAnnotationShapes::Line{start, end};
    }
    ImageAnnotationReshaping reshaping() const override { return ImageAnnotationReshaping::lineEnds; }
    std::vector<ImageAnnotationStyleOption> options() const override
    {
        return {ImageAnnotationStyleOption::color, ImageAnnotationStyleOption::lineWidth};
    }
};

}  // namespace

namespace ImageAnnotationKinds {

// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& lineKind()
{
    static const LineKind kind;
    return kind;
}

}  // namespace ImageAnnotationKinds
