#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"

// A freehand stroke in the line width; its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& ImageAnnotationKinds::penKind()
{
    using enum ImageAnnotationStyleOption;
    static const ImageAnnotationStrokeKind kind(
        {ImageAnnotationKind::pen, ImageAnnotationTool::pen, "ペン", "pencil.tip", {color, lineWidth}});
    return kind;
}
