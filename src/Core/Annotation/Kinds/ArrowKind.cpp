#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"

namespace {

// An arrow from its start to its head: straight when drawn, bent later by
// its middle handle.
class ArrowKind final : public ImageAnnotationSegmentKind {
public:
    using ImageAnnotationSegmentKind::ImageAnnotationSegmentKind;

    std::optional<ImageAnnotationGeometry> draggedGeometry(ImageAnnotationPoint start,
                                                           ImageAnnotationPoint end) const override
    {
        return ImageAnnotationShapes::Arrow{start, ImageAnnotationGestureGeometry::midpoint(start, end), end};
    }
    ImageAnnotationReshaping reshaping() const override { return ImageAnnotationReshaping::arrowPoints; }
};

}  // namespace

// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& ImageAnnotationKinds::arrowKind()
{
    using enum ImageAnnotationStyleOption;
    static const ArrowKind kind(
        {ImageAnnotationKind::arrow, ImageAnnotationTool::arrow, "矢印", "arrow.down.left", {color, lineWidth}});
    return kind;
}
