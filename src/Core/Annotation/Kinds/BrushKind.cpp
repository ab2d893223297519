#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"

#include <algorithm>

namespace {

// A broad, translucent freehand stroke: a new one is at least 12 points wide
// on screen.
class BrushKind final : public ImageAnnotationStrokeKind {
public:
    static constexpr double minimumDisplayWidth = 12;

    using ImageAnnotationStrokeKind::ImageAnnotationStrokeKind;

    ImageAnnotationStyle styleForNewAnnotation(ImageAnnotationStyle active,
                                               const ImageAnnotationCanvasLength& canvasLength) const override
    {
        active.lineWidth = std::max(active.lineWidth, canvasLength(minimumDisplayWidth));
        return active;
    }
};

}  // namespace

namespace ImageAnnotationKinds {

// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& brushKind()
{
    using enum ImageAnnotationStyleOption;
    static const BrushKind kind({.kind = ImageAnnotationKind::brush,
                                 .toolOrder = 90,
                                 .toolTitle = "ブラシ",
                                 .toolSymbolName = "paintbrush.pointed",
                                 .options = {color, lineWidth}});
    return kind;
}

}  // namespace ImageAnnotationKinds
