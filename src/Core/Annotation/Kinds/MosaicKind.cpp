#include "Core/Annotation/Kinds/ImageAnnotationKindBehavior.h"

namespace {

// A box of the image shown in coarse blocks of the mosaic size.
class MosaicKind final : public ImageAnnotationBoxKind {
public:
    ImageAnnotationKind kind() const override { return ImageAnnotationKind::mosaic; }
    ImageAnnotationTool tool() const override { return ImageAnnotationTool::mosaic; }
    std::string_view toolTitle() const override { return "モザイク"; }
    std::string_view toolSymbolName() const override { return "checkerboard.rectangle"; }
    std::vector<ImageAnnotationStyleOption> options() const override
    {
        return {ImageAnnotationStyleOption::mosaicScale};
    }
};

}  // namespace

namespace ImageAnnotationKinds {

// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& mosaicKind()
{
    static const MosaicKind kind;
    return kind;
}

}  // namespace ImageAnnotationKinds
