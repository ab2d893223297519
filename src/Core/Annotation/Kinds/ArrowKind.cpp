#include "Core/Annotation/Kinds/ImageAnnotationKindBehavior.h"

namespace {

// An arrow from its start to its head: straight when drawn, bent later by
// its middle handle.
class ArrowKind final : public ImageAnnotationSegmentKind {
public:
    ImageAnnotationKind kind() const override { return ImageAnnotationKind::arrow; }
    ImageAnnotationTool tool() const override { return ImageAnnotationTool::arrow; }
    std::string_view toolTitle() const override { return "矢印"; }
    std::string_view toolSymbolName() const override { return "arrow.down.left"; }
    std::optional<ImageAnnotationGeometry> draggedGeometry(ImageAnnotationPoint start,
                                                           ImageAnnotationPoint end) const override
    {
        return ImageAnnotationShapes::Arrow{start, ImageAnnotationGestureGeometry::midpoint(start, end), end};
    }
    ImageAnnotationReshaping reshaping() const override { return ImageAnnotationReshaping::arrowPoints; }
    std::vector<ImageAnnotationStyleOption> options() const override
    {
        return {ImageAnnotationStyleOption::color, ImageAnnotationStyleOption::lineWidth};
    }
};

}  // namespace

namespace ImageAnnotationKinds {

// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& arrowKind()
{
    static const ArrowKind kind;
    return kind;
}

}  // namespace ImageAnnotationKinds
