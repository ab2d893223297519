#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"

namespace {

// A numbered disc put down with one click; it stays round, so only its
// corners resize it.
class CounterKind final : public ImageAnnotationKindBehavior {
public:
    using ImageAnnotationKindBehavior::ImageAnnotationKindBehavior;

    ImageAnnotationCreation creation() const override { return ImageAnnotationCreation::place; }
    std::vector<ImageAnnotationResizeHandle> resizeHandles() const override
    {
        using enum ImageAnnotationResizeHandle;
        return {topLeft, topRight, bottomRight, bottomLeft};
    }
};

}  // namespace

// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& ImageAnnotationKinds::counterKind()
{
    using enum ImageAnnotationStyleOption;
    static const CounterKind kind(
        {ImageAnnotationKind::counter, ImageAnnotationTool::counter, "番号カウンター", "1.circle", {color, counterRadius}});
    return kind;
}
