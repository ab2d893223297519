#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"

namespace ImageAnnotationKinds {

// A rectangle drawn as its outline in the line width; its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& outlineRectangleKind()
{
    using enum ImageAnnotationStyleOption;
    static const ImageAnnotationBoxKind kind({.kind = ImageAnnotationKind::outlineRectangle,
                                              .toolOrder = 10,
                                              .toolTitle = "長方形（枠線）",
                                              .toolSymbolName = "rectangle",
                                              .options = {color, lineWidth}});
    return kind;
}

}  // namespace ImageAnnotationKinds
