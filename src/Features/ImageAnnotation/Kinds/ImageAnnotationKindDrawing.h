#pragma once

#include <optional>
#include <vector>

#include "Core/Annotation/ImageAnnotation.h"
#include "Core/Annotation/ImageAnnotationBitmap.h"
#include "Core/Annotation/ImageAnnotationMosaicCache.h"

typedef struct _cairo cairo_t;

namespace Platform {
class PangoTextMetrics;
}

// Where a kind's tool stands in the title bar: the tools of one group sit
// together, the groups in this order after the pointer tool.
enum class ImageAnnotationToolGroup { shapes, strokes, labels, masks };

// One draw call of the renderer: the Cairo target, where the whole canvas
// lies in it, target units per canvas unit, the document's mosaics, and the
// face that texts and numbers are laid out and drawn in.
struct ImageAnnotationDrawTarget {
    cairo_t* cr;
    ImageAnnotationRect imageRect;
    double scale;
    ImageAnnotationMosaicCache& mosaicCache;
    const Platform::PangoTextMetrics& text;
};

// How one annotation kind is painted, and where its tool is shown. One
// instance per kind, each made in a file of its own beside this one, listed
// in ImageAnnotationKindDrawings.cpp; the kind's display-free behaviour is
// the matching file in Core/Annotation/Kinds/.
class ImageAnnotationKindDrawing {
public:
    ImageAnnotationKindDrawing(ImageAnnotationKind kind, ImageAnnotationToolGroup toolGroup)
        : kind_(kind), toolGroup_(toolGroup)
    {
    }
    virtual ~ImageAnnotationKindDrawing() = default;

    ImageAnnotationKind kind() const { return kind_; }
    ImageAnnotationToolGroup toolGroup() const { return toolGroup_; }

    // Paints one annotation of the kind; a geometry the kind does not make
    // paints nothing. Stroke widths, fonts and sizes scale with the target.
    virtual void draw(const ImageAnnotationDrawTarget& target, const ImageAnnotation& annotation) const = 0;

    // Where draw() paints in the target, in target units before
    // antialiasing (the target's cr is not used): an empty rectangle when it
    // paints nothing, none when the kind cannot tell (a redraw of the whole
    // canvas then stands in for it). For a kind painted together, the area
    // whose pixels depend on this one annotation while others of its kind
    // are painted with it.
    virtual std::optional<ImageAnnotationRect> paintedBounds(const ImageAnnotationDrawTarget&,
                                                             const ImageAnnotation&) const
    {
        return std::nullopt;
    }

    // A kind painted together, in one pass above every other annotation
    // (draw() then paints one of them alone). While any annotation of the
    // kind is drawn, the pass paints over the whole canvas.
    virtual bool isDrawnTogether() const { return false; }
    virtual void drawTogether(const ImageAnnotationDrawTarget&, const std::vector<const ImageAnnotation*>&) const {}

private:
    ImageAnnotationKind kind_;
    ImageAnnotationToolGroup toolGroup_;
};

// The drawing of a kind made of one geometry alternative: `paint` draws each
// annotation whose geometry is a `Shape` (in canvas units, as stored), and
// any other geometry paints nothing; `bounds`, when given, tells where
// `paint` paints.
template <class Shape>
class ImageAnnotationShapeDrawing final : public ImageAnnotationKindDrawing {
public:
    using Paint = void (*)(const ImageAnnotationDrawTarget&, const Shape&, const ImageAnnotationStyle&);
    using Bounds = ImageAnnotationRect (*)(const ImageAnnotationDrawTarget&, const Shape&, const ImageAnnotationStyle&);

    ImageAnnotationShapeDrawing(ImageAnnotationKind kind, ImageAnnotationToolGroup toolGroup, Paint paint,
                                Bounds bounds = nullptr)
        : ImageAnnotationKindDrawing(kind, toolGroup), paint_(paint), bounds_(bounds)
    {
    }

    void draw(const ImageAnnotationDrawTarget& target, const ImageAnnotation& annotation) const override
    {
        if (const auto* shape = std::get_if<Shape>(&annotation.geometry)) {
            paint_(target, *shape, annotation.style);
        }
    }

    std::optional<ImageAnnotationRect> paintedBounds(const ImageAnnotationDrawTarget& target,
                                                     const ImageAnnotation& annotation) const override
    {
        if (!bounds_) {
            return std::nullopt;
        }
        if (const auto* shape = std::get_if<Shape>(&annotation.geometry)) {
            return bounds_(target, *shape, annotation.style);
        }
        return ImageAnnotationRect{};
    }

private:
    Paint paint_;
    Bounds bounds_;
};

// Cairo steps several kinds share.
namespace ImageAnnotationPainting {

// Saves the Cairo state (not the path) and restores it when it goes out of
// scope.
class SavedState {
public:
    explicit SavedState(cairo_t* cr);
    ~SavedState();
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;

private:
    cairo_t* cr_;
};

void setColor(cairo_t* cr, const Platform::Color& color);
void addRect(cairo_t* cr, const ImageAnnotationRect& rect);
ImageAnnotationPoint lerp(ImageAnnotationPoint a, ImageAnnotationPoint b, double t);
double distance(ImageAnnotationPoint a, ImageAnnotationPoint b);
// A point or box given in canvas units, mapped into the target.
ImageAnnotationPoint toTarget(const ImageAnnotationDrawTarget& target, ImageAnnotationPoint canvasPoint);
ImageAnnotationRect toTarget(const ImageAnnotationDrawTarget& target, const ImageAnnotationRect& canvasRect);
// The smallest box holding the points (target units), grown by `margin` on
// every side.
ImageAnnotationRect boxAround(const std::vector<ImageAnnotationPoint>& points, double margin);
// A box given in canvas units, filled with one colour, or outlined in it with
// mitred corners at a line width in canvas units.
void fillBox(const ImageAnnotationDrawTarget& target, const ImageAnnotationRect& canvasRect,
             const Platform::Color& color);
void strokeBox(const ImageAnnotationDrawTarget& target, const ImageAnnotationRect& canvasRect,
               const Platform::Color& color, double lineWidth);
// A straight segment in one colour, width and cap.
void strokeSegment(cairo_t* cr, ImageAnnotationPoint a, ImageAnnotationPoint b, const Platform::Color& color,
                   double width, int cairoLineCap);
// A freehand stroke through the points (canvas units), smoothed through the
// midpoints of neighbours, in the line width (canvas units) with round caps
// and joins; fewer than two points paint nothing.
void strokeSmoothed(const ImageAnnotationDrawTarget& target, const std::vector<ImageAnnotationPoint>& points,
                    const Platform::Color& color, double lineWidth);
// Where that stroke paints: its curves stay within the points' hull.
ImageAnnotationRect smoothedStrokeBounds(const ImageAnnotationDrawTarget& target,
                                         const std::vector<ImageAnnotationPoint>& points, double lineWidth);
// Paints the whole image scaled by (sx, sy) from `origin`, clipped to what
// the caller clipped, sampled smoothly or as crisp blocks.
void paintImage(cairo_t* cr, const ImageAnnotationBitmap& image, ImageAnnotationPoint origin, double sx, double sy,
                bool crisp);

}  // namespace ImageAnnotationPainting
