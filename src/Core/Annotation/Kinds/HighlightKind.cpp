#include "Core/Annotation/Kinds/ImageAnnotationKindBehavior.h"

namespace {

// A box left bright while everything around it is dimmed; it has no options.
class HighlightKind final : public ImageAnnotationBoxKind {
public:
    ImageAnnotationKind kind() const override { return ImageAnnotationKind::highlight; }
    ImageAnnotationTool tool() const override { return ImageAnnotationTool::highlight; }
    std::string_view toolTitle() const override { return "ハイライト"; }
    std::string_view toolSymbolName() const override { return "highlighter"; }
    std::vector<ImageAnnotationStyleOption> options() const override { return {}; }
};

}  // namespace

namespace ImageAnnotationKinds {

// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& highlightKind()
{
    static const HighlightKind kind;
    return kind;
}

}  // namespace ImageAnnotationKinds
