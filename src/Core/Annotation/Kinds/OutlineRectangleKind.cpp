#include "Core/Annotation/Kinds/ImageAnnotationKindBehavior.h"

namespace {

// A rectangle drawn as its outline in the line width.
class OutlineRectangleKind final : public ImageAnnotationBoxKind {
public:
    ImageAnnotationKind kind() const override { return ImageAnnotationKind::outlineRectangle; }
    ImageAnnotationTool tool() const override { return ImageAnnotationTool::outlineRectangle; }
    std::string_view toolTitle() const override { return "長方形（枠線）"; }
    std::string_view toolSymbolName() const override { return "rectangle"; }
    std::vector<ImageAnnotationStyleOption> options() const override
    {
        return {ImageAnnotationStyleOption::color, ImageAnnotationStyleOption::lineWidth};
    }
};

}  // namespace

namespace ImageAnnotationKinds {

// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& outlineRectangleKind()
{
    static const OutlineRectangleKind kind;
    return kind;
}

}  // namespace ImageAnnotationKinds
