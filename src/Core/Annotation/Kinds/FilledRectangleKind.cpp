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

namespace ImageAnnotationKinds {

// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& filledRectangleKind()
{
    using enum ImageAnnotationStyleOption;
    static const FilledRectangleKind kind({.kind = ImageAnnotationKind::filledRectangle,
                                           .toolOrder = 20,
                                           .toolTitle = "長方形（塗り）",
                                           .toolSymbolName = "rectangle.fill",
                                           .options = {color, fillOpacity}});
    return kind;
}

}  // namespace ImageAnnotationKinds
