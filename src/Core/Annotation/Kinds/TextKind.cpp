#include "Core/Annotation/Kinds/ImageAnnotationKindBehavior.h"

namespace {

// Text typed on the canvas; its side handles change its width and the font
// size with it.
class TextKind final : public ImageAnnotationKindBehavior {
public:
    ImageAnnotationKind kind() const override { return ImageAnnotationKind::text; }
    ImageAnnotationTool tool() const override { return ImageAnnotationTool::text; }
    std::string_view toolTitle() const override { return "テキスト"; }
    std::string_view toolSymbolName() const override { return "textformat"; }
    ImageAnnotationCreation creation() const override { return ImageAnnotationCreation::type; }
    ImageAnnotationReshaping reshaping() const override { return ImageAnnotationReshaping::width; }
    std::vector<ImageAnnotationResizeHandle> resizeHandles() const override
    {
        return {ImageAnnotationResizeHandle::right, ImageAnnotationResizeHandle::left};
    }
    std::vector<ImageAnnotationStyleOption> options() const override
    {
        return {ImageAnnotationStyleOption::color, ImageAnnotationStyleOption::fontSize};
    }
};

}  // namespace

namespace ImageAnnotationKinds {

// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& textKind()
{
    static const TextKind kind;
    return kind;
}

}  // namespace ImageAnnotationKinds
