#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/Geometry.h"

// The marks the annotation editor puts on an image, as plain values. Every
// length is in canvas units: pixels of the decoded, upright image, origin at
// its top left, y growing downward.

// The platform's pair of coordinates, here in canvas units.
using ImageAnnotationPoint = Platform::Point;

struct ImageAnnotationSize {
    double width = 0;
    double height = 0;
    bool operator==(const ImageAnnotationSize&) const = default;
};

// The platform's rectangle, here in canvas units.
using ImageAnnotationRect = Platform::Rect;

// A colour in sRGB, each component 0 to 1; colours are equal when all four
// components are exactly equal.
struct ImageAnnotationColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    // The system red of the editor: #FF3B30, opaque.
    static ImageAnnotationColor systemRed();
    ImageAnnotationColor withAlpha(double newAlpha) const;

    bool operator==(const ImageAnnotationColor&) const = default;
};

enum class ImageAnnotationKind {
    outlineRectangle,
    filledRectangle,
    line,
    arrow,
    text,
    mosaic,
    highlight,
    counter,
    pen,
    brush,
};

// The editor's tools, in the order the editor lists them.
enum class ImageAnnotationTool {
    select,
    outlineRectangle,
    filledRectangle,
    line,
    arrow,
    mosaic,
    highlight,
    counter,
    pen,
    brush,
    text,
};

namespace ImageAnnotationTools {

inline constexpr auto allCases = std::to_array<ImageAnnotationTool>({
    ImageAnnotationTool::select,    ImageAnnotationTool::outlineRectangle, ImageAnnotationTool::filledRectangle,
    ImageAnnotationTool::line,      ImageAnnotationTool::arrow,            ImageAnnotationTool::mosaic,
    ImageAnnotationTool::highlight, ImageAnnotationTool::counter,          ImageAnnotationTool::pen,
    ImageAnnotationTool::brush,     ImageAnnotationTool::text,
});

std::string_view title(ImageAnnotationTool tool);
// The design's symbol name, for Platform::SymbolIcon.
std::string_view symbolName(ImageAnnotationTool tool);
// The kind the tool creates; none for `select`.
std::optional<ImageAnnotationKind> annotationKind(ImageAnnotationTool tool);

}  // namespace ImageAnnotationTools

namespace ImageAnnotationShapes {

struct Line {
    ImageAnnotationPoint start;
    ImageAnnotationPoint end;
    bool operator==(const Line&) const = default;
};

// The quadratic curve from start to end pulled by control (a straight arrow
// has control at the midpoint).
struct Arrow {
    ImageAnnotationPoint start;
    ImageAnnotationPoint control;
    ImageAnnotationPoint end;
    bool operator==(const Arrow&) const = default;
};

struct Text {
    ImageAnnotationRect rect;
    std::string value;  // lines separated by line feeds
    bool operator==(const Text&) const = default;
};

struct Counter {
    ImageAnnotationPoint center;
    double radius = 0;
    std::int64_t value = 0;
    bool operator==(const Counter&) const = default;
};

struct Pen {
    std::vector<ImageAnnotationPoint> points;  // in drawing order
    bool operator==(const Pen&) const = default;
};

}  // namespace ImageAnnotationShapes

// One form per kind: rect (rectangles, mosaic, highlight), line, arrow, text,
// counter, pen (pen and brush).
using ImageAnnotationGeometry = std::variant<ImageAnnotationRect, ImageAnnotationShapes::Line,
                                             ImageAnnotationShapes::Arrow, ImageAnnotationShapes::Text,
                                             ImageAnnotationShapes::Counter, ImageAnnotationShapes::Pen>;

namespace ImageAnnotationGeometries {

ImageAnnotationGeometry movingBy(const ImageAnnotationGeometry& geometry, double dx, double dy);
// Maps the geometry from the box `from` onto the box `to`; a counter stays a
// disc centred in `to` with a radius of at least 6.
ImageAnnotationGeometry resizing(const ImageAnnotationGeometry& geometry, const ImageAnnotationRect& from,
                                 const ImageAnnotationRect& to);

}  // namespace ImageAnnotationGeometries

struct ImageAnnotationStyle {
    ImageAnnotationColor strokeColor = ImageAnnotationColor::systemRed();
    ImageAnnotationColor fillColor = ImageAnnotationColor::systemRed().withAlpha(0.24);
    double lineWidth = 4;
    double fontSize = 24;
    double mosaicScale = 18;
    double fillOpacity = 0.35;

    // The style of a new document (the defaults above).
    static ImageAnnotationStyle defaultStyle() { return {}; }

    bool operator==(const ImageAnnotationStyle&) const = default;
};

struct ImageAnnotation {
    std::string id;  // a UUID, fixed for the annotation's lifetime
    ImageAnnotationKind kind = ImageAnnotationKind::outlineRectangle;
    ImageAnnotationGeometry geometry;
    ImageAnnotationStyle style;

    // The bounding box; lines, arrows and strokes grown by their line width.
    ImageAnnotationRect bounds() const;
    ImageAnnotation movingBy(double dx, double dy) const;
    ImageAnnotation resizing(const ImageAnnotationRect& from, const ImageAnnotationRect& to) const;

    bool operator==(const ImageAnnotation&) const = default;
};
