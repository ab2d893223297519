#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"

namespace ImageAnnotationKinds {

// A box left bright while everything around it is dimmed; it has no options.
// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& highlightKind()
{
    static const ImageAnnotationBoxKind kind({.kind = ImageAnnotationKind::highlight,
                                              .toolOrder = 60,
                                              .toolTitle = "ハイライト",
                                              .toolSymbolName = "rectangle.center.inset.filled",
                                              .options = {}});
    return kind;
}

}  // namespace ImageAnnotationKinds
