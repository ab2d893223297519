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

namespace ImageAnnotationKinds {

// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& counterKind()
{
    using enum ImageAnnotationStyleOption;
    static const CounterKind kind({.kind = ImageAnnotationKind::counter,
                                   .toolOrder = 70,
                                   .toolTitle = "番号カウンター",
                                   .toolSymbolName = "1.circle",
                                   .options = {color, counterRadius}});
    return kind;
}

}  // namespace ImageAnnotationKinds
