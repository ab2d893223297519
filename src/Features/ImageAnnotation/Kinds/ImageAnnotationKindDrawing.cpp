/*
 * Shared painting helpers for the per-kind drawings: mapping canvas points and rects into the draw
 * target through the renderer with the target's image rect and scale, bounding boxes, colour and
 * path setup, and fills and strokes. Each stroke or fill brackets its Cairo state in a SavedState,
 * so a caller's source, width, cap and join survive the call. Helpers taking canvas rects or
 * points map them and multiply the line width by the target scale, while strokeSegment takes
 * points and width already in target units. paintImage lays a bitmap onto the context from its own
 * pixel buffer, with no copy.
 */
#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawing.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>

#include "Features/ImageAnnotation/ImageAnnotationRenderer.h"

namespace ImageAnnotationPainting {

namespace {

// Cairo reads the shared pixels in place: the surface only borrows them for
// one draw, and nothing writes through it.
struct BorrowedSurface {
    cairo_surface_t* surface;

    // Rows are taken as width × 4 bytes apart, one 32-bit pixel each with no padding: a
    // 10-pixel-wide bitmap gives a 40-byte stride.
    explicit BorrowedSurface(const ImageAnnotationBitmap& image)
        : surface(cairo_image_surface_create_for_data(
              reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image.pixels().data())), CAIRO_FORMAT_ARGB32,
              image.width(), image.height(), image.width() * 4))
    {
    }
    ~BorrowedSurface() { cairo_surface_destroy(surface); }
    BorrowedSurface(const BorrowedSurface&) = delete;
    BorrowedSurface& operator=(const BorrowedSurface&) = delete;
};

}  // namespace

// Pairs cairo_save with cairo_restore in the destructor, so an early return still restores the
// context.
SavedState::SavedState(cairo_t* cr) : cr_(cr)
{
    cairo_save(cr_);
}

SavedState::~SavedState()
{
    cairo_restore(cr_);
}

ImageAnnotationPoint toTarget(const ImageAnnotationDrawTarget& target, ImageAnnotationPoint canvasPoint)
{
    return ImageAnnotationRenderer::map(canvasPoint, target.imageRect, target.scale);
}

ImageAnnotationRect toTarget(const ImageAnnotationDrawTarget& target, const ImageAnnotationRect& canvasRect)
{
    return ImageAnnotationRenderer::map(canvasRect, target.imageRect, target.scale);
}

// Empty input gives a default rect. For example, points (0,0) and (10,4) with margin 2 give {-2,
// -2, 14, 8}.
ImageAnnotationRect boxAround(const std::vector<ImageAnnotationPoint>& points, double margin)
{
    if (points.empty()) {
        return {};
    }
    double minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
    for (const auto& p : points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return {minX - margin, minY - margin, maxX - minX + 2 * margin, maxY - minY + 2 * margin};
}

void setColor(cairo_t* cr, const Platform::Color& color)
{
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
}

void addRect(cairo_t* cr, const ImageAnnotationRect& r)
{
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
}

double distance(ImageAnnotationPoint a, ImageAnnotationPoint b)
{
    return std::hypot(b.x - a.x, b.y - a.y);
}

ImageAnnotationPoint lerp(ImageAnnotationPoint a, ImageAnnotationPoint b, double t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

void fillBox(const ImageAnnotationDrawTarget& target, const ImageAnnotationRect& canvasRect,
             const Platform::Color& color)
{
    SavedState saved(target.cr);
    addRect(target.cr, toTarget(target, canvasRect));
    setColor(target.cr, color);
    cairo_fill(target.cr);
}

void strokeBox(const ImageAnnotationDrawTarget& target, const ImageAnnotationRect& canvasRect,
               const Platform::Color& color, double lineWidth)
{
    SavedState saved(target.cr);
    addRect(target.cr, toTarget(target, canvasRect));
    setColor(target.cr, color);
    // The width is in canvas units, so it grows with the target scale like the box does.
    cairo_set_line_width(target.cr, lineWidth * target.scale);
    cairo_set_line_join(target.cr, CAIRO_LINE_JOIN_MITER);
    cairo_stroke(target.cr);
}

void strokeSegment(cairo_t* cr, ImageAnnotationPoint a, ImageAnnotationPoint b, const Platform::Color& color,
                   double width, int cairoLineCap)
{
    SavedState saved(cr);
    cairo_new_path(cr);
    cairo_move_to(cr, a.x, a.y);
    cairo_line_to(cr, b.x, b.y);
    setColor(cr, color);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, static_cast<cairo_line_cap_t>(cairoLineCap));
    cairo_stroke(cr);
}

void strokeSmoothed(const ImageAnnotationDrawTarget& target, const std::vector<ImageAnnotationPoint>& canvasPoints,
                    const Platform::Color& color, double lineWidth)
{
    std::vector<ImageAnnotationPoint> points;
    for (const auto& point : canvasPoints) {
        points.push_back(toTarget(target, point));
    }
    // A stroke of fewer than two points paints nothing.
    if (points.size() < 2) {
        return;
    }
    cairo_t* cr = target.cr;
    SavedState saved(cr);
    cairo_new_path(cr);
    // Through the midpoints of neighbouring points, each point a control.
    cairo_move_to(cr, points[0].x, points[0].y);
    // With exactly two points the path is one straight line. With p0, p1, p2: a curve to
    // mid(p0,p1) with controls p0 and p1, then to mid(p1,p2) with controls p1 and p2, then a line
    // to p2.
    if (points.size() >= 3) {
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            const auto mid = lerp(points[i], points[i + 1], 0.5);
            cairo_curve_to(cr, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, mid.x, mid.y);
        }
    }
    cairo_line_to(cr, points.back().x, points.back().y);
    setColor(cr, color);
    cairo_set_line_width(cr, lineWidth * target.scale);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
}

ImageAnnotationRect smoothedStrokeBounds(const ImageAnnotationDrawTarget& target,
                                         const std::vector<ImageAnnotationPoint>& canvasPoints, double lineWidth)
{
    // Returns an empty rect in the same cases strokeSmoothed draws nothing. Each curve stays
    // inside the hull of its points, so boxing the mapped points plus half the scaled width covers
    // the round caps and joins.
    if (canvasPoints.size() < 2) {
        return {};
    }
    std::vector<ImageAnnotationPoint> points;
    points.reserve(canvasPoints.size());
    for (const auto& point : canvasPoints) {
        points.push_back(toTarget(target, point));
    }
    return boxAround(points, lineWidth * target.scale / 2);
}

void paintImage(cairo_t* cr, const ImageAnnotationBitmap& image, ImageAnnotationPoint origin, double sx, double sy,
                bool crisp)
{
    // Declared before the saved state so that it is destroyed after the restore, which drops the
    // context's source pattern that still refers to this surface.
    BorrowedSurface source(image);
    SavedState saved(cr);
    cairo_translate(cr, origin.x, origin.y);
    cairo_scale(cr, sx, sy);
    cairo_set_source_surface(cr, source.surface, 0, 0);
    // Crisp scaling repeats whole pixels. Otherwise the source is filtered, and padding repeats
    // the edge pixels so the border does not blend into transparency.
    cairo_pattern_set_filter(cairo_get_source(cr), crisp ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    if (!crisp) {
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    }
    cairo_paint(cr);
}

}  // namespace ImageAnnotationPainting
