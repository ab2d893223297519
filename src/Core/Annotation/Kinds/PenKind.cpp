#include "Core/Annotation/Kinds/ImageAnnotationKindBehavior.h"

namespace {

// A freehand stroke in the line width.
class PenKind final : public ImageAnnotationKindBehavior {
public:
    ImageAnnotationKind kind() const override { return ImageAnnotationKind::pen; }
    ImageAnnotationTool tool() const override { return ImageAnnotationTool::pen; }
    std::string_view toolTitle() const override { return "ペン"; }
    std::string_view toolSymbolName() const override { return "pencil.tip"; }
    ImageAnnotationCreation creation() const override { return ImageAnnotationCreation::stroke; }
    std::vector<ImageAnnotationStyleOption> options() const override
    {
        return {ImageAnnotationStyleOption::color, ImageAnnotationStyleOption::lineWidth};
    }
};

}  // namespace

namespace ImageAnnotationKinds {

// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& penKind()
{
    static const PenKind kind;
    return kind;
}

}  // namespace ImageAnnotationKinds
