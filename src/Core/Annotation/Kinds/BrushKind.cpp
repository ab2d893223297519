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

// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& ImageAnnotationKinds::brushKind()
{
    using enum ImageAnnotationStyleOption;
    static const BrushKind kind(
        {ImageAnnotationKind::brush, ImageAnnotationTool::brush, "ブラシ", "paintbrush.pointed", {color, lineWidth}});
    return kind;
}
