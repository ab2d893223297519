#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"

namespace {

// A rectangle filled with its colour at the fill opacity; a colour chosen for
// it becomes its fill colour too.
class FilledRectangleKind final : public ImageAnnotationBoxKind {
public:
    using ImageAnnotationBoxKind::ImageAnnotationBoxKind;

    bool colorSetsFill() const override { return true; }
};

}  // namespace

// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& ImageAnnotationKinds::filledRectangleKind()
{
    using enum ImageAnnotationStyleOption;
    static const FilledRectangleKind kind({ImageAnnotationKind::filledRectangle, ImageAnnotationTool::filledRectangle,
                                           "長方形（塗り）", "rectangle.fill", {color, fillOpacity}});
    return kind;
}
