#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"

namespace ImageAnnotationKinds {

// A freehand stroke in the line width; its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& penKind()
{
    using enum ImageAnnotationStyleOption;
    static const ImageAnnotationStrokeKind kind({.kind = ImageAnnotationKind::pen,
                                                 .toolOrder = 80,
                                                 .toolTitle = "ペン",
                                                 .toolSymbolName = "pencil.tip",
                                                 .options = {color, lineWidth}});
    return kind;
}

}  // namespace ImageAnnotationKinds
