#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"

// A rectangle drawn as its outline in the line width; its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& ImageAnnotationKinds::outlineRectangleKind()
{
    using enum ImageAnnotationStyleOption;
    static const ImageAnnotationBoxKind kind({ImageAnnotationKind::outlineRectangle,
                                              ImageAnnotationTool::outlineRectangle, "長方形（枠線）", "rectangle",
                                              {color, lineWidth}});
    return kind;
}
