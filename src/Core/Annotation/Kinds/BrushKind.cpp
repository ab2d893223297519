#include "Core/Annotation/Kinds/ImageAnnotationKindBehavior.h"

#include <algorithm>

namespace {

// A broad, translucent freehand stroke: a new one is at least 12 points wide
// on screen.
class BrushKind final : public ImageAnnotationKindBehavior {
public:
    static constexpr double minimumDisplayWidth = 12;

    ImageAnnotationKind kind() const override { return ImageAnnotationKind::brush; }
    ImageAnnotationTool tool() const override { return ImageAnnotationTool::brush; }
    std::string_view toolTitle() const override { return "ブラシ"; }
    std::string_view toolSymbolName() const override { return "paintbrush.pointed"; }
    ImageAnnotationCreation creation() const override { return ImageAnnotationCreation::stroke; }
    ImageAnnotationStyle styleForNewAnnotation(ImageAnnotationStyle active,
                                               const ImageAnnotationCanvasLength& canvasLength) const override
    {
        active.lineWidth = std::max(active.lineWidth, canvasLength(minimumDisplayWidth));
        return active;
    }
    std::vector<ImageAnnotationStyleOption> options() const override
    {
        return {ImageAnnotationStyleOption::color, ImageAnnotationStyleOption::lineWidth};
    }
};

}  // namespace

namespace ImageAnnotationKinds {

// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& brushKind()
{
    static const BrushKind kind;
    return kind;
}

}  // namespace ImageAnnotationKinds
