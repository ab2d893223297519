#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"

namespace ImageAnnotationKinds {

// A box of the image shown in coarse blocks of the mosaic size; its row in
// ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& mosaicKind()
{
    using enum ImageAnnotationStyleOption;
    static const ImageAnnotationBoxKind kind({.kind = ImageAnnotationKind::mosaic,
                                              .toolOrder = 50,
                                              .toolTitle = "モザイク",
                                              .toolSymbolName = "checkerboard.rectangle",
                                              .options = {mosaicScale}});
    return kind;
}

}  // namespace ImageAnnotationKinds
