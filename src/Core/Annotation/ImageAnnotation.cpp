/*
 * Answers the editor's tools with titles, symbols and kinds by looking each one up in the kinds'
 * table, and moves, resizes and measures annotation geometries. The tool list is built once from
 * that table, with the pointer first. title and symbolName answer the pointer themselves and throw
 * for any tool no kind lists, while annotationKind only answers nothing. Each geometry operation
 * visits the variant with one lambda per shape and returns a new value, and ImageAnnotation's
 * methods wrap those operations.
 */
#include "Core/Annotation/ImageAnnotation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"

namespace ImageAnnotationTools {

namespace {

constexpr std::string_view selectTitle = "選択／移動";
constexpr std::string_view selectSymbolName = "cursorarrow";

// The kind a listed tool other than the pointer makes; a tool of no kind's
// row is a fault of the caller.
const ImageAnnotationKindBehavior& kindMadeBy(ImageAnnotationTool tool)
{
    // Here a null answer becomes an exception, so title and symbolName never return a view for an
    // unknown tool.
    const auto* kind = ImageAnnotationKinds::forTool(tool);
    if (!kind) {
        throw std::out_of_range("no kind listed for the annotation tool " + std::string(tool.name()));
    }
    return *kind;
}

}  // namespace

const std::vector<ImageAnnotationTool>& allCases()
{
    // Built on the first call only, so the order is fixed for the rest of the process.
    static const std::vector<ImageAnnotationTool> tools = [] {
        auto kinds = ImageAnnotationKinds::all();
        // The sort is stable, so kinds with equal toolOrder keep the order the table lists them
        // in.
        std::ranges::stable_sort(kinds, {}, &ImageAnnotationKindBehavior::toolOrder);
        std::vector<ImageAnnotationTool> result = {ImageAnnotationTool::select};
        for (const auto* kind : kinds) {
            result.push_back(kind->tool());
        }
        return result;
    }();
    return tools;
}

std::string_view title(ImageAnnotationTool tool)
{
    return tool == ImageAnnotationTool::select ? selectTitle : kindMadeBy(tool).toolTitle();
}

std::string_view symbolName(ImageAnnotationTool tool)
{
    return tool == ImageAnnotationTool::select ? selectSymbolName : kindMadeBy(tool).toolSymbolName();
}

std::optional<ImageAnnotationKind> annotationKind(ImageAnnotationTool tool)
{
    const auto* kind = ImageAnnotationKinds::forTool(tool);
    // Unlike title and symbolName, this never throws: the pointer and any tool no kind lists both
    // give nothing.
    return kind ? std::optional(kind->kind()) : std::nullopt;
}

}  // namespace ImageAnnotationTools

namespace {

using namespace ImageAnnotationShapes;

// A zero-sized box at the point, so that uniting the boxes of single points gives the points'
// bounding box.
ImageAnnotationRect pointRect(ImageAnnotationPoint p)
{
    return {p.x, p.y, 0, 0};
}

ImageAnnotationRect unionOfPoints(const std::vector<ImageAnnotationPoint>& points)
{
    // Needs at least one point, because front() of an empty vector is undefined; the pen case
    // checks for that first.
    ImageAnnotationRect box = pointRect(points.front());
    for (const auto& point : points) {
        box = box.united(pointRect(point));
    }
    return box;
}

ImageAnnotationPoint moved(ImageAnnotationPoint p, double dx, double dy)
{
    return {p.x + dx, p.y + dy};
}

// Maps points of one box onto another; a box under one unit wide or high
// counts as one unit, so degenerate boxes never blow a shape up.
struct BoxMapping {
    ImageAnnotationRect from;
    ImageAnnotationRect to;
    double sx;
    double sy;

    // Example: mapping from {0,0,10,20} onto {100,100,20,10} gives sx 2 and sy 0.5. A zero-wide
    // from box, as for a vertical line, is divided by 1 instead of 0.
    BoxMapping(const ImageAnnotationRect& f, const ImageAnnotationRect& t)
        : from(f.standardized()),
          to(t.standardized()),
          sx(to.width / std::max(1.0, from.width)),
          sy(to.height / std::max(1.0, from.height))
    {
    }

    ImageAnnotationPoint operator()(ImageAnnotationPoint p) const
    {
        // Keeps each point's scaled offset from the from box's top left; with the mapping above,
        // (5,10) becomes (100+5·2, 100+10·0.5) = (110,105).
        return {to.minX() + (p.x - from.minX()) * sx, to.minY() + (p.y - from.minY()) * sy};
    }
};

// Merges the lambdas into one visitor, so std::visit calls the lambda for the variant's current
// shape.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace

namespace ImageAnnotationGeometries {

ImageAnnotationGeometry movingBy(const ImageAnnotationGeometry& geometry, double dx, double dy)
{
    return std::visit(Overloaded{
                          [&](const ImageAnnotationRect& r) -> ImageAnnotationGeometry {
                              return ImageAnnotationRect{r.x + dx, r.y + dy, r.width, r.height};
                          },
                          [&](const Line& l) -> ImageAnnotationGeometry {
                              return Line{moved(l.start, dx, dy), moved(l.end, dx, dy)};
                          },
                          [&](const Arrow& a) -> ImageAnnotationGeometry {
                              return Arrow{moved(a.start, dx, dy), moved(a.control, dx, dy), moved(a.end, dx, dy)};
                          },
                          [&](const Text& t) -> ImageAnnotationGeometry {
                              return Text{{t.rect.x + dx, t.rect.y + dy, t.rect.width, t.rect.height}, t.value};
                          },
                          [&](const Counter& c) -> ImageAnnotationGeometry {
                              return Counter{moved(c.center, dx, dy), c.radius, c.value};
                          },
                          [&](const Pen& p) -> ImageAnnotationGeometry {
                              Pen result;
                              for (const auto& point : p.points) {
                                  result.points.push_back(moved(point, dx, dy));
                              }
                              return result;
                          },
                      },
                      geometry);
}

ImageAnnotationGeometry resizing(const ImageAnnotationGeometry& geometry, const ImageAnnotationRect& from,
                                 const ImageAnnotationRect& to)
{
    const BoxMapping map(from, to);
    return std::visit(Overloaded{
                          [&](const ImageAnnotationRect&) -> ImageAnnotationGeometry { return map.to; },
                          [&](const Line& l) -> ImageAnnotationGeometry {
                              return Line{map(l.start), map(l.end)};
                          },
                          [&](const Arrow& a) -> ImageAnnotationGeometry {
                              return Arrow{map(a.start), map(a.control), map(a.end)};
                          },
                          [&](const Text& t) -> ImageAnnotationGeometry {
                              // Text takes the whole target box; its string is kept, and the font
                              // size in the style is not scaled.
                              return Text{map.to, t.value};
                          },
                          [&](const Counter& c) -> ImageAnnotationGeometry {
                              // The radius is half the shorter side of the target box, but at
                              // least 6: a 40×20 box gives 10, and an 8×8 box gives 6 rather than
                              // 4.
                              const double radius = std::max(6.0, std::min(map.to.width, map.to.height) * 0.5);
                              return Counter{{map.to.midX(), map.to.midY()}, radius, c.value};
                          },
                          [&](const Pen& p) -> ImageAnnotationGeometry {
                              Pen result;
                              for (const auto& point : p.points) {
                                  result.points.push_back(map(point));
                              }
                              return result;
                          },
                      },
                      geometry);
}

}  // namespace ImageAnnotationGeometries

ImageAnnotationRect ImageAnnotation::bounds() const
{
    // Only line, arrow and pen boxes grow by the stroke width; rectangles, text boxes and counters
    // use their geometry as it is.
    const double margin = style.lineWidth;
    return std::visit(
        Overloaded{
            [](const ImageAnnotationRect& r) { return r.standardized(); },
            [&](const Line& l) { return pointRect(l.start).united(pointRect(l.end)).insetBy(-margin, -margin); },
            [&](const Arrow& a) {
                // The control point is included, and a quadratic curve lies within the triangle of
                // its three points, so the whole curved arrow fits inside the box.
                return unionOfPoints({a.start, a.control, a.end}).insetBy(-margin, -margin);
            },
            [](const Text& t) { return t.rect.standardized(); },
            [](const Counter& c) {
                // Example: centre (10,10) with radius 5 gives the box {5,5,10,10}.
                return ImageAnnotationRect{c.center.x - c.radius, c.center.y - c.radius, 2 * c.radius, 2 * c.radius};
            },
            [&](const Pen& p) {
                // A pen with no points yet gets a default rect instead of reaching unionOfPoints
                // with nothing.
                if (p.points.empty()) {
                    return ImageAnnotationRect{};
                }
                return unionOfPoints(p.points).insetBy(-margin, -margin);
            },
        },
        geometry);
}

ImageAnnotation ImageAnnotation::movingBy(double dx, double dy) const
{
    // Only the geometry changes; id, kind and style are carried into the new value.
    return {id, kind, ImageAnnotationGeometries::movingBy(geometry, dx, dy), style};
}

ImageAnnotation ImageAnnotation::resizing(const ImageAnnotationRect& from, const ImageAnnotationRect& to) const
{
    return {id, kind, ImageAnnotationGeometries::resizing(geometry, from, to), style};
}
