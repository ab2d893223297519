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

namespace ImageAnnotationKinds {

// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& arrowKind()
{
    using enum ImageAnnotationStyleOption;
    static const ArrowKind kind({.kind = ImageAnnotationKind::arrow,
                                 .toolOrder = 40,
                                 .toolTitle = "矢印",
                                 .toolSymbolName = "arrow.down.left",
                                 .options = {color, lineWidth}});
    return kind;
}

}  // namespace ImageAnnotationKinds
