#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"

// A box left bright while everything around it is dimmed; it has no options.
// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& ImageAnnotationKinds::highlightKind()
{
    static const ImageAnnotationBoxKind kind(
        {ImageAnnotationKind::highlight, ImageAnnotationTool::highlight, "ハイライト", "rectangle.center.inset.filled", {}});
    return kind;
}
