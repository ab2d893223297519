#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Core/Support/RowName.h"
#include "Platform/Color.h"
#include "Platform/Geometry.h"

// The marks the annotation editor puts on an image, as plain values. Every
// length is in canvas units: pixels of the decoded, upright image, origin at
// its top left, y growing downward.

// The platform's pair of coordinates, here in canvas units.
using ImageAnnotationPoint = Platform::Point;

// The platform's size, here in canvas units.
using ImageAnnotationSize = Platform::Size;

// The platform's rectangle, here in canvas units.
using ImageAnnotationRect = Platform::Rect;

// The system red of the editor: #FF3B30, opaque.
inline constexpr Platform::Color imageAnnotationSystemRed{1.0, 59.0 / 255.0, 48.0 / 255.0, 1.0};

// What an annotation is. The kinds made today have a name here; a further
// kind's row names itself (`ImageAnnotationKind{"ellipse"}`). Each kind's
// behaviour is one file in Core/Annotation/Kinds/, listed in
// ImageAnnotationKinds.cpp.
class ImageAnnotationKind : public RowName<ImageAnnotationKind> {
public:
    using RowName::RowName;

    static const ImageAnnotationKind outlineRectangle;
    static const ImageAnnotationKind filledRectangle;
    static const ImageAnnotationKind line;
    static const ImageAnnotationKind arrow;
    static const ImageAnnotationKind text;
    static const ImageAnnotationKind mosaic;
    static const ImageAnnotationKind highlight;
    static const ImageAnnotationKind counter;
    static const ImageAnnotationKind pen;
    static const ImageAnnotationKind brush;
};

inline constexpr ImageAnnotationKind ImageAnnotationKind::outlineRectangle{"outlineRectangle"};
inline constexpr ImageAnnotationKind ImageAnnotationKind::filledRectangle{"filledRectangle"};
inline constexpr ImageAnnotationKind ImageAnnotationKind::line{"line"};
inline constexpr ImageAnnotationKind ImageAnnotationKind::arrow{"arrow"};
inline constexpr ImageAnnotationKind ImageAnnotationKind::text{"text"};
inline constexpr ImageAnnotationKind ImageAnnotationKind::mosaic{"mosaic"};
inline constexpr ImageAnnotationKind ImageAnnotationKind::highlight{"highlight"};
inline constexpr ImageAnnotationKind ImageAnnotationKind::counter{"counter"};
inline constexpr ImageAnnotationKind ImageAnnotationKind::pen{"pen"};
inline constexpr ImageAnnotationKind ImageAnnotationKind::brush{"brush"};

// One of the editor's tools: the pointer tool, or the tool that makes a
// kind, named as its kind.
class ImageAnnotationTool : public RowName<ImageAnnotationTool> {
public:
    using RowName::RowName;
    constexpr explicit ImageAnnotationTool(ImageAnnotationKind kind) : RowName(kind.name()) {}

    static const ImageAnnotationTool select;
    static const ImageAnnotationTool outlineRectangle;
    static const ImageAnnotationTool filledRectangle;
    static const ImageAnnotationTool line;
    static const ImageAnnotationTool arrow;
    static const ImageAnnotationTool mosaic;
    static const ImageAnnotationTool highlight;
    static const ImageAnnotationTool counter;
    static const ImageAnnotationTool pen;
    static const ImageAnnotationTool brush;
    static const ImageAnnotationTool text;
};

inline constexpr ImageAnnotationTool ImageAnnotationTool::select{"select"};
inline constexpr ImageAnnotationTool ImageAnnotationTool::outlineRectangle{ImageAnnotationKind::outlineRectangle};
inline constexpr ImageAnnotationTool ImageAnnotationTool::filledRectangle{ImageAnnotationKind::filledRectangle};
inline constexpr ImageAnnotationTool ImageAnnotationTool::line{ImageAnnotationKind::line};
inline constexpr ImageAnnotationTool ImageAnnotationTool::arrow{ImageAnnotationKind::arrow};
inline constexpr ImageAnnotationTool ImageAnnotationTool::mosaic{ImageAnnotationKind::mosaic};
inline constexpr ImageAnnotationTool ImageAnnotationTool::highlight{ImageAnnotationKind::highlight};
inline constexpr ImageAnnotationTool ImageAnnotationTool::counter{ImageAnnotationKind::counter};
inline constexpr ImageAnnotationTool ImageAnnotationTool::pen{ImageAnnotationKind::pen};
inline constexpr ImageAnnotationTool ImageAnnotationTool::brush{ImageAnnotationKind::brush};
inline constexpr ImageAnnotationTool ImageAnnotationTool::text{ImageAnnotationKind::text};

namespace ImageAnnotationTools {

// The pointer tool, then each kind's tool in the order the kinds' table
// places them.
const std::vector<ImageAnnotationTool>& allCases();

// A tool that is neither the pointer nor a listed kind's throws
// std::out_of_range.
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
using ImageAnnotationGeometry =
    std::variant<ImageAnnotationRect, ImageAnnotationShapes::Line, ImageAnnotationShapes::Arrow,
                 ImageAnnotationShapes::Text, ImageAnnotationShapes::Counter, ImageAnnotationShapes::Pen>;

namespace ImageAnnotationGeometries {

ImageAnnotationGeometry movingBy(const ImageAnnotationGeometry& geometry, double dx, double dy);
// Maps the geometry from the box `from` onto the box `to`; a counter stays a
// disc centred in `to` with a radius of at least 6.
ImageAnnotationGeometry resizing(const ImageAnnotationGeometry& geometry, const ImageAnnotationRect& from,
                                 const ImageAnnotationRect& to);

}  // namespace ImageAnnotationGeometries

struct ImageAnnotationStyle {
    Platform::Color strokeColor = imageAnnotationSystemRed;
    Platform::Color fillColor = imageAnnotationSystemRed.withAlpha(0.24);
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
