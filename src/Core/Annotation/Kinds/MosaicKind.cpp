#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"

// A box of the image shown in coarse blocks of the mosaic size; its row in
// ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& ImageAnnotationKinds::mosaicKind()
{
    static const ImageAnnotationBoxKind kind({ImageAnnotationKind::mosaic, ImageAnnotationTool::mosaic, "モザイク",
                                              "checkerboard.rectangle", {ImageAnnotationStyleOption::mosaicScale}});
    return kind;
}
