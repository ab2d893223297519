#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"

namespace {

// Text typed on the canvas; its side handles change its width and the font
// size with it.
class TextKind final : public ImageAnnotationKindBehavior {
public:
    using ImageAnnotationKindBehavior::ImageAnnotationKindBehavior;

    ImageAnnotationCreation creation() const override { return ImageAnnotationCreation::type; }
    ImageAnnotationReshaping reshaping() const override { return ImageAnnotationReshaping::width; }
    std::vector<ImageAnnotationResizeHandle> resizeHandles() const override
    {
        return {ImageAnnotationResizeHandle::right, ImageAnnotationResizeHandle::left};
    }
};

}  // namespace

namespace ImageAnnotationKinds {

// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& textKind()
{
    using enum ImageAnnotationStyleOption;
    static const TextKind kind({.kind = ImageAnnotationKind::text,
                                .toolOrder = 100,
                                .toolTitle = "テキスト",
                                .toolSymbolName = "textformat",
                                .options = {color, fontSize}});
    return kind;
}

}  // namespace ImageAnnotationKinds
