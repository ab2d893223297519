/*
 * Defines the line kind, a segment dragged from start to end and kept as a Line of those two
 * points. Its segment base supplies the Shift axis lock, the minimum length and the empty handle
 * list. lineKind() makes the single instance on its first call.
 */
#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"

namespace {

// A straight line, reshaped by its two ends.
class LineKind final : public ImageAnnotationSegmentKind {
public:
    using ImageAnnotationSegmentKind::ImageAnnotationSegmentKind;

    std::optional<ImageAnnotationGeometry> draggedGeometry(ImageAnnotationPoint start,
                                                           ImageAnnotationPoint end) const override
    {
        // Only the two points are stored, with no control point, so the ends are all that
        // reshaping can move.
        return ImageAnnotationShapes::Line{start, end};
    }
    ImageAnnotationReshaping reshaping() const override { return ImageAnnotationReshaping::lineEnds; }
};

}  // namespace

namespace ImageAnnotationKinds {

// Its row in ImageAnnotationKinds.cpp.
const ImageAnnotationKindBehavior& lineKind()
{
    using enum ImageAnnotationStyleOption;
    // toolOrder 30 places the tool between the filled rectangle (20) and the arrow (40). Its
    // lineWidth option also widens its hit area.
    static const LineKind kind({.kind = ImageAnnotationKind::line,
                                .toolOrder = 30,
                                .toolTitle = "直線",
                                .toolSymbolName = "line.diagonal",
                                .options = {color, lineWidth}});
    return kind;
}

}  // namespace ImageAnnotationKinds
