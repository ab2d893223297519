#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Core/Annotation/ImageAnnotation.h"
#include "Core/Annotation/ImageAnnotationGestureGeometry.h"
#include "Core/Annotation/ImageAnnotationHandles.h"

// How a press with a kind's tool makes an annotation of it.
enum class ImageAnnotationCreation {
    drag,    // a shape dragged from the press to the release
    stroke,  // a freehand stroke along the pointer's path
    place,   // a numbered counter put down by one click
    type,    // text typed into an editor opened at the click
};

// How the canvas reshapes a selected annotation of the kind.
enum class ImageAnnotationReshaping {
    box,          // its resize handles on its bounds; the geometry is mapped onto the new box
    width,        // its left and right handles change its width, the height follows its text
    lineEnds,     // a handle on each end of its line
    arrowPoints,  // handles on its arrow's start, middle (on the curve) and end
};

// The style values the title bar's options offer for a kind, in its order.
enum class ImageAnnotationStyleOption { color, lineWidth, fillOpacity, fontSize, counterRadius, mosaicScale };

// A length on screen in canvas units at the document's display scale.
using ImageAnnotationCanvasLength = std::function<double(double displayLength)>;

// What names a kind and its tool, where the tool stands in the list of
// tools, and the style options the title bar offers for the kind, in their
// order.
struct ImageAnnotationKindTraits {
    ImageAnnotationKind kind;
    // The tool's place after the pointer tool in ImageAnnotationTools::allCases,
    // lowest first. The kinds of today are ten apart, so a new tool finds a
    // place between two without moving the others.
    int toolOrder = 0;
    // The title of the tool that makes it, and the design's symbol name for
    // the tool's button.
    std::string_view toolTitle;
    std::string_view toolSymbolName;
    std::vector<ImageAnnotationStyleOption> options;
};

// Everything the editor does differently for one annotation kind that needs
// no display: its tool, how it is made, constrained and reshaped, where it is
// hit, and which style options it uses. One instance per kind, each made in a
// file of its own beside this one from its traits and, where it differs from
// its base, a few overrides; listed in ImageAnnotationKinds.cpp. Its drawing
// is the matching file in Features/ImageAnnotation/Kinds/, its tool's icon a
// row of Platform's symbol table.
class ImageAnnotationKindBehavior {
public:
    explicit ImageAnnotationKindBehavior(ImageAnnotationKindTraits traits) : traits_(std::move(traits)) {}
    virtual ~ImageAnnotationKindBehavior() = default;

    ImageAnnotationKind kind() const { return traits_.kind; }
    // The tool that makes the kind, named as the kind.
    ImageAnnotationTool tool() const { return ImageAnnotationTool(traits_.kind); }
    int toolOrder() const { return traits_.toolOrder; }
    std::string_view toolTitle() const { return traits_.toolTitle; }
    std::string_view toolSymbolName() const { return traits_.toolSymbolName; }
    const std::vector<ImageAnnotationStyleOption>& options() const { return traits_.options; }

    virtual ImageAnnotationCreation creation() const = 0;
    // A dragged kind's shape from `start` to `end` (also the shape shown while
    // dragging); none for the other ways of making.
    virtual std::optional<ImageAnnotationGeometry> draggedGeometry(ImageAnnotationPoint start,
                                                                   ImageAnnotationPoint end) const;
    // The point a drag with Shift held ends at.
    virtual ImageAnnotationPoint constrainedDragPoint(ImageAnnotationPoint start, ImageAnnotationPoint current,
                                                      ImageAnnotationSize canvas) const;
    // Whether a drag from `start` to `end` is big enough to keep.
    virtual bool isLargeEnough(ImageAnnotationPoint start, ImageAnnotationPoint end) const;
    // The style a new annotation gets from the active one.
    virtual ImageAnnotationStyle styleForNewAnnotation(ImageAnnotationStyle active,
                                                       const ImageAnnotationCanvasLength& canvasLength) const;
    // Whether choosing a colour sets the fill colour too.
    virtual bool colorSetsFill() const { return false; }

    virtual ImageAnnotationReshaping reshaping() const { return ImageAnnotationReshaping::box; }
    // The resize handles offered, in hit-testing order (all eight unless the kind says otherwise).
    virtual std::vector<ImageAnnotationResizeHandle> resizeHandles() const;

    // Whether `point` (canvas units) lies on the annotation, `tolerance` canvas
    // units around its shape (strokes also grown by their line width).
    virtual bool hit(const ImageAnnotation& annotation, ImageAnnotationPoint point, double tolerance) const;

private:
    ImageAnnotationKindTraits traits_;
};

// A kind dragged out as a box: Shift makes it square within the canvas, and
// a box under 4 × 4 is not kept.
class ImageAnnotationBoxKind : public ImageAnnotationKindBehavior {
public:
    static constexpr double minimumSide = 4;

    using ImageAnnotationKindBehavior::ImageAnnotationKindBehavior;
    ImageAnnotationCreation creation() const override { return ImageAnnotationCreation::drag; }
    std::optional<ImageAnnotationGeometry> draggedGeometry(ImageAnnotationPoint start,
                                                           ImageAnnotationPoint end) const override
    {
        return ImageAnnotationGestureGeometry::rectFrom(start, end);
    }
    ImageAnnotationPoint constrainedDragPoint(ImageAnnotationPoint start, ImageAnnotationPoint current,
                                              ImageAnnotationSize canvas) const override
    {
        return ImageAnnotationGestureGeometry::squarePoint(current, start, canvas);
    }
    bool isLargeEnough(ImageAnnotationPoint start, ImageAnnotationPoint end) const override
    {
        const auto box = ImageAnnotationGestureGeometry::rectFrom(start, end);
        return box.width >= minimumSide && box.height >= minimumSide;
    }
};

// A kind dragged from one end to the other: Shift makes it horizontal or
// vertical, and one shorter than 3 is not kept.
class ImageAnnotationSegmentKind : public ImageAnnotationKindBehavior {
public:
    static constexpr double minimumLength = 3;

    using ImageAnnotationKindBehavior::ImageAnnotationKindBehavior;
    ImageAnnotationCreation creation() const override { return ImageAnnotationCreation::drag; }
    ImageAnnotationPoint constrainedDragPoint(ImageAnnotationPoint start, ImageAnnotationPoint current,
                                              ImageAnnotationSize) const override
    {
        return ImageAnnotationGestureGeometry::axisLockedPoint(current, start);
    }
    bool isLargeEnough(ImageAnnotationPoint start, ImageAnnotationPoint end) const override;
    std::vector<ImageAnnotationResizeHandle> resizeHandles() const override { return {}; }
};

// A kind drawn freehand along the pointer's path.
class ImageAnnotationStrokeKind : public ImageAnnotationKindBehavior {
public:
    using ImageAnnotationKindBehavior::ImageAnnotationKindBehavior;

    ImageAnnotationCreation creation() const override { return ImageAnnotationCreation::stroke; }
};
