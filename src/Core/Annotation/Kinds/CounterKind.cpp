#include "Core/Annotation/Kinds/ImageAnnotationKindBehavior.h"

namespace {

// A numbered disc put down with one click; it stays round, so only its
// corners resize it.
class CounterKind final : public ImageAnnotationKindBehavior {
public:
    ImageAnnotationKind kind() const override { return ImageAnnotationKind::counter; }
    ImageAnnotationTool tool() const override { return ImageAnnotationTool::counter; }
    std::string_view toolTitle() const override { return "番号カウンター"; }
    std::string_view toolSymbolName() const override { return "1.circle"; }
    ImageAnnotationCreation creation() const override { return ImageAnnotationCreation::place; }
    std::vector<ImageAnnotationResizeHandle> resizeHandles() const override
    {
        using enum ImageAnnotationResizeHandle;
        return {topLeft, topRight, bottomRight, bottomLeft};
    }
    std::vector<ImageAnnotationStyleOption> options() const override
    {
        return {ImageAnnotationStyleOption::color, ImageAnnotationStyleOption::counterRadius};
    }
};

}  // namespace

namespace ImageAnnotationKinds {

// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& counterKind()
{
    static const CounterKind kind;
    return kind;
}

}  // namespace ImageAnnotationKinds
