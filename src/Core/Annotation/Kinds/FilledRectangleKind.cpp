#include "Core/Annotation/Kinds/ImageAnnotationKindBehavior.h"

namespace {

// A rectangle filled with its colour at the fill opacity; a colour chosen for
// it becomes its fill colour too.
class FilledRectangleKind final : public ImageAnnotationBoxKind {
public:
    ImageAnnotationKind kind() const override { return ImageAnnotationKind::filledRectangle; }
    ImageAnnotationTool tool() const override { return ImageAnnotationTool::filledRectangle; }
    std::string_view toolTitle() const override { return "長方形（塗り）"; }
    std::string_view toolSymbolName() const override { return "rectangle.fill"; }
    bool colorSetsFill() const override { return true; }
    std::vector<ImageAnnotationStyleOption> options() const override
    {
        return {ImageAnnotationStyleOption::color, ImageAnnotationStyleOption::fillOpacity};
    }
};

}  // namespace

namespace ImageAnnotationKinds {

// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& filledRectangleKind()
{
    static const FilledRectangleKind kind;
    return kind;
}

}  // namespace ImageAnnotationKinds
