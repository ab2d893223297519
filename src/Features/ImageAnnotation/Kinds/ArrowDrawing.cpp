#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <numbers>

#include "Core/Annotation/ImageAnnotationShapeMath.h"
#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawings.h"

namespace {

using namespace ImageAnnotationPainting;

double headSize(double width, double scale)
{
    return std::max(14 * scale, 3 * width);
}

// A filled triangle at `end` pointing away from `from`, half-angle π/7.
void drawArrowHead(cairo_t* cr, ImageAnnotationPoint from, ImageAnnotationPoint end, const Platform::Color& color,
                   double size)
{
    const double theta = std::atan2(end.y - from.y, end.x - from.x);
    const double spread = std::numbers::pi / 7;
    SavedState saved(cr);
    cairo_new_path(cr);
    cairo_move_to(cr, end.x, end.y);
    cairo_line_to(cr, end.x - size * std::cos(theta - spread), end.y - size * std::sin(theta - spread));
    cairo_line_to(cr, end.x - size * std::cos(theta + spread), end.y - size * std::sin(theta + spread));
    cairo_close_path(cr);
    setColor(cr, color);
    cairo_fill(cr);
}

// The shaft's end, pulled back toward the start by 0.72 × the head, never
// past the start.
ImageAnnotationPoint arrowLineEnd(ImageAnnotationPoint start, ImageAnnotationPoint end, double head)
{
    const double length = std::max(distance(start, end), 0.001);
    const double pull = std::min(0.72 * head, length);
    return lerp(end, start, pull / length);
}

// Target points; the shaft stops short of the head, which keeps its full size.
void drawStraightArrow(cairo_t* cr, const ImageAnnotationStyle& style, ImageAnnotationPoint start,
                       ImageAnnotationPoint end, double scale)
{
    const double width = style.lineWidth * scale;
    const double head = headSize(width, scale);
    strokeSegment(cr, start, arrowLineEnd(start, end, head), style.strokeColor, width, CAIRO_LINE_CAP_BUTT);
    drawArrowHead(cr, start, end, style.strokeColor, head);
}

void drawCurvedArrow(cairo_t* cr, const ImageAnnotationStyle& style, ImageAnnotationPoint start,
                     ImageAnnotationPoint control, ImageAnnotationPoint end, double scale)
{
    const double width = style.lineWidth * scale;
    const double head = headSize(width, scale);
    const double length = ImageAnnotationShapeMath::approximateQuadraticLength(start, control, end, 24);
    const double tEnd = std::clamp(1 - std::min(length, 0.72 * head) / std::max(length, 0.001), 0.001, 1.0);
    // The sub-curve from 0 to tEnd, drawn as its one cubic.
    const auto shaftControl = lerp(start, control, tEnd);
    const auto shaftEnd = ImageAnnotationShapeMath::quadraticPoint(start, control, end, tEnd);
    const auto c1 = lerp(start, shaftControl, 2.0 / 3.0);
    const auto c2 = lerp(shaftEnd, shaftControl, 2.0 / 3.0);
    {
        SavedState saved(cr);
        cairo_new_path(cr);
        cairo_move_to(cr, start.x, start.y);
        cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, shaftEnd.x, shaftEnd.y);
        setColor(cr, style.strokeColor);
        cairo_set_line_width(cr, width);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(cr);
    }
    const auto aimFrom = distance(control, end) <= 0.001 ? start : control;
    drawArrowHead(cr, aimFrom, end, style.strokeColor, head);
}

// The quadratic curve from start to end pulled by its control, with a head
// at the end aimed along the curve; a line geometry is drawn as a straight
// arrow.
class ArrowDrawing final : public ImageAnnotationKindDrawing {
public:
    using ImageAnnotationKindDrawing::ImageAnnotationKindDrawing;

    void draw(const ImageAnnotationDrawTarget& target, const ImageAnnotation& annotation) const override
    {
        if (const auto* arrow = std::get_if<ImageAnnotationShapes::Arrow>(&annotation.geometry)) {
            drawCurvedArrow(target.cr, annotation.style, toTarget(target, arrow->start),
                            toTarget(target, arrow->control), toTarget(target, arrow->end), target.scale);
        } else if (const auto* line = std::get_if<ImageAnnotationShapes::Line>(&annotation.geometry)) {
            drawStraightArrow(target.cr, annotation.style, toTarget(target, line->start), toTarget(target, line->end),
                              target.scale);
        }
    }

    // The curve stays within its points' hull; the head reaches its size
    // from the end.
    std::optional<ImageAnnotationRect> paintedBounds(const ImageAnnotationDrawTarget& target,
                                                     const ImageAnnotation& annotation) const override
    {
        const double width = annotation.style.lineWidth * target.scale;
        const double reach = std::max(width / 2, headSize(width, target.scale));
        if (const auto* arrow = std::get_if<ImageAnnotationShapes::Arrow>(&annotation.geometry)) {
            return boxAround(
                {toTarget(target, arrow->start), toTarget(target, arrow->control), toTarget(target, arrow->end)},
                reach);
        }
        if (const auto* line = std::get_if<ImageAnnotationShapes::Line>(&annotation.geometry)) {
            return boxAround({toTarget(target, line->start), toTarget(target, line->end)}, reach);
        }
        return ImageAnnotationRect{};
    }
};

}  // namespace

namespace ImageAnnotationKindDrawings {

// Its row in ImageAnnotationKindDrawings.cpp.
const ImageAnnotationKindDrawing& arrowDrawing()
{
    static const ArrowDrawing drawing(ImageAnnotationKind::arrow, ImageAnnotationToolGroup::shapes);
    return drawing;
}

}  // namespace ImageAnnotationKindDrawings
