#include "Features/ImageAnnotation/ImageAnnotationRenderer.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <numbers>

#include "Platform/ImageCodec.h"
#include "Platform/PangoTextMetrics.h"

std::string description(ImageAnnotationRenderError error)
{
    switch (error) {
    case ImageAnnotationRenderError::bitmapCreationFailed: return "画像の描画領域を作成できませんでした。";
    case ImageAnnotationRenderError::pngEncodingFailed: return "編集済み画像をPNGへ変換できませんでした。";
    }
    return {};
}

namespace ImageAnnotationRenderer {

namespace {

using namespace ImageAnnotationShapes;

// Cairo reads the shared pixels in place: the surface only borrows them for
// one draw, and nothing writes through it.
struct BorrowedSurface {
    cairo_surface_t* surface;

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

void setColor(cairo_t* cr, const ImageAnnotationColor& color)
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

void drawMosaic(cairo_t* cr, const ImageAnnotationRect& rect, const ImageAnnotationStyle& style,
                const ImageAnnotationRect& imageRect, double scale, ImageAnnotationMosaicCache& mosaicCache)
{
    const auto* mosaic = mosaicCache.mosaicImage(style.mosaicScale);
    if (!mosaic)
        return;
    const auto& base = *mosaicCache.baseImage();
    const auto canvas = mosaicCache.canvasSize();
    BorrowedSurface blocks(*mosaic->blocks);
    cairo_save(cr);
    addRect(cr, map(rect, imageRect, scale));
    cairo_clip(cr);
    addRect(cr, imageRect);
    cairo_clip(cr);
    // One block pixel covers key × key base pixels: crisp blocks on one grid
    // from the image origin.
    cairo_translate(cr, imageRect.x, imageRect.y);
    cairo_scale(cr, scale * canvas.width / base.width() * mosaic->blockSize,
                scale * canvas.height / base.height() * mosaic->blockSize);
    cairo_set_source_surface(cr, blocks.surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
}

void drawRectAnnotation(cairo_t* cr, const ImageAnnotation& annotation, const ImageAnnotationRect& rect,
                        const ImageAnnotationRect& imageRect, double scale, ImageAnnotationMosaicCache& mosaicCache);

// A spotlight: the whole canvas with every highlight cut out, even-odd, so an
// overlap of two highlights (inside three times) is dimmed once like the
// outside.
void drawCombinedHighlights(cairo_t* cr, const std::vector<const ImageAnnotation*>& highlights,
                            const ImageAnnotationRect& imageRect, double scale)
{
    std::vector<ImageAnnotationRect> holes;
    for (const auto* highlight : highlights)
        if (const auto* rect = std::get_if<ImageAnnotationRect>(&highlight->geometry))
            holes.push_back(map(*rect, imageRect, scale));
    if (holes.empty())
        return;
    cairo_save(cr);
    cairo_new_path(cr);
    addRect(cr, imageRect);
    for (const auto& hole : holes)
        addRect(cr, hole);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.34);
    cairo_fill(cr);
    cairo_restore(cr);
}

void drawRectAnnotation(cairo_t* cr, const ImageAnnotation& annotation, const ImageAnnotationRect& rect,
                        const ImageAnnotationRect& imageRect, double scale, ImageAnnotationMosaicCache& mosaicCache)
{
    const auto& style = annotation.style;
    switch (annotation.kind) {
    case ImageAnnotationKind::outlineRectangle:
        cairo_save(cr);
        addRect(cr, map(rect, imageRect, scale));
        setColor(cr, style.strokeColor);
        cairo_set_line_width(cr, style.lineWidth * scale);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_stroke(cr);
        cairo_restore(cr);
        break;
    case ImageAnnotationKind::filledRectangle:
        cairo_save(cr);
        addRect(cr, map(rect, imageRect, scale));
        setColor(cr, style.strokeColor.withAlpha(style.fillOpacity));
        cairo_fill(cr);
        cairo_restore(cr);
        break;
    case ImageAnnotationKind::mosaic:
        drawMosaic(cr, rect, style, imageRect, scale, mosaicCache);
        break;
    case ImageAnnotationKind::highlight:
        drawCombinedHighlights(cr, {&annotation}, imageRect, scale);
        break;
    default:
        break;
    }
}

double headSize(double width, double scale)
{
    return std::max(14 * scale, 3 * width);
}

// A filled triangle at `end` pointing away from `from`, half-angle π/7.
void drawArrowHead(cairo_t* cr, ImageAnnotationPoint from, ImageAnnotationPoint end, const ImageAnnotationColor& color,
                   double size)
{
    const double theta = std::atan2(end.y - from.y, end.x - from.x);
    const double spread = std::numbers::pi / 7;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_move_to(cr, end.x, end.y);
    cairo_line_to(cr, end.x - size * std::cos(theta - spread), end.y - size * std::sin(theta - spread));
    cairo_line_to(cr, end.x - size * std::cos(theta + spread), end.y - size * std::sin(theta + spread));
    cairo_close_path(cr);
    setColor(cr, color);
    cairo_fill(cr);
    cairo_restore(cr);
}

// The shaft's end, pulled back toward the start by 0.72 × the head, never
// past the start.
ImageAnnotationPoint arrowLineEnd(ImageAnnotationPoint start, ImageAnnotationPoint end, double head)
{
    const double length = std::max(distance(start, end), 0.001);
    const double pull = std::min(0.72 * head, length);
    return lerp(end, start, pull / length);
}

void strokeSegment(cairo_t* cr, ImageAnnotationPoint a, ImageAnnotationPoint b, const ImageAnnotationColor& color,
                   double width, cairo_line_cap_t cap)
{
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_move_to(cr, a.x, a.y);
    cairo_line_to(cr, b.x, b.y);
    setColor(cr, color);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, cap);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void drawLineAnnotation(cairo_t* cr, const ImageAnnotation& annotation, ImageAnnotationPoint start,
                        ImageAnnotationPoint end, double scale)
{
    const double width = annotation.style.lineWidth * scale;
    const auto& color = annotation.style.strokeColor;
    if (annotation.kind != ImageAnnotationKind::arrow) {
        strokeSegment(cr, start, end, color, width, CAIRO_LINE_CAP_ROUND);
        return;
    }
    const double head = headSize(width, scale);
    strokeSegment(cr, start, arrowLineEnd(start, end, head), color, width, CAIRO_LINE_CAP_BUTT);
    drawArrowHead(cr, start, end, color, head);
}

void drawCurvedArrowAnnotation(cairo_t* cr, const ImageAnnotation& annotation, ImageAnnotationPoint start,
                               ImageAnnotationPoint control, ImageAnnotationPoint end, double scale)
{
    const double width = annotation.style.lineWidth * scale;
    const double head = headSize(width, scale);
    const double length = approximateQuadraticLength(start, control, end, 24);
    const double tEnd = std::clamp(1 - std::min(length, 0.72 * head) / std::max(length, 0.001), 0.001, 1.0);
    // The sub-curve from 0 to tEnd, drawn as its one cubic.
    const auto shaftControl = lerp(start, control, tEnd);
    const auto shaftEnd = quadraticPoint(start, control, end, tEnd);
    const auto c1 = lerp(start, shaftControl, 2.0 / 3.0);
    const auto c2 = lerp(shaftEnd, shaftControl, 2.0 / 3.0);
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_move_to(cr, start.x, start.y);
    cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, shaftEnd.x, shaftEnd.y);
    setColor(cr, annotation.style.strokeColor);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    cairo_restore(cr);
    const auto aimFrom = distance(control, end) <= 0.001 ? start : control;
    drawArrowHead(cr, aimFrom, end, annotation.style.strokeColor, head);
}

// Laid out in canvas units and drawn under the scale, so the glyphs match the
// box the document measured at every zoom.
void drawTextAnnotation(cairo_t* cr, const ImageAnnotation& annotation, const Text& text,
                        const ImageAnnotationRect& imageRect, double scale)
{
    const auto box = text.rect.standardized();
    const auto origin = map(ImageAnnotationPoint{box.x, box.y}, imageRect, scale);
    cairo_save(cr);
    cairo_translate(cr, origin.x, origin.y);
    cairo_scale(cr, scale, scale);
    cairo_move_to(cr, 0, 0);
    setColor(cr, annotation.style.strokeColor);
    Platform::PangoTextMetrics::shared().draw(cr, text.value, annotation.style.fontSize, box.width);
    cairo_restore(cr);
}

void drawCounterAnnotation(cairo_t* cr, const ImageAnnotation& annotation, const Counter& counter,
                           const ImageAnnotationRect& imageRect, double scale)
{
    const auto center = map(counter.center, imageRect, scale);
    const auto& color = annotation.style.strokeColor;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_arc(cr, center.x, center.y, counter.radius * scale, 0, 2 * std::numbers::pi);
    setColor(cr, color);
    cairo_fill(cr);

    const auto& metrics = Platform::PangoTextMetrics::shared();
    const std::string label = std::to_string(counter.value);
    const double fontSize = 1.12 * counter.radius;
    const double width = metrics.lineWidth(label, fontSize);
    const double height = metrics.lineHeight(fontSize);
    cairo_translate(cr, center.x, center.y);
    cairo_scale(cr, scale, scale);
    cairo_move_to(cr, -width / 2, -height / 2);
    if (isEffectivelyWhite(color))
        cairo_set_source_rgb(cr, 0, 0, 0);
    else
        cairo_set_source_rgb(cr, 1, 1, 1);
    metrics.draw(cr, label, fontSize, 0);
    cairo_restore(cr);
}

// Through the midpoints of neighbouring points, each point a control.
void addSmoothedPath(cairo_t* cr, const std::vector<ImageAnnotationPoint>& points)
{
    cairo_move_to(cr, points[0].x, points[0].y);
    if (points.size() >= 3) {
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            const auto mid = lerp(points[i], points[i + 1], 0.5);
            cairo_curve_to(cr, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, mid.x, mid.y);
        }
    }
    cairo_line_to(cr, points.back().x, points.back().y);
}

void drawPenAnnotation(cairo_t* cr, const ImageAnnotation& annotation, const Pen& pen,
                       const ImageAnnotationRect& imageRect, double scale)
{
    std::vector<ImageAnnotationPoint> points;
    for (const auto& point : pen.points)
        points.push_back(map(point, imageRect, scale));
    if (points.size() < 2)
        return;
    const auto& stroke = annotation.style.strokeColor;
    cairo_save(cr);
    cairo_new_path(cr);
    addSmoothedPath(cr, points);
    setColor(cr, annotation.kind == ImageAnnotationKind::brush ? stroke.withAlpha(0.4) : stroke);
    cairo_set_line_width(cr, annotation.style.lineWidth * scale);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    cairo_restore(cr);
}

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace

ImageAnnotationPoint map(ImageAnnotationPoint point, const ImageAnnotationRect& imageRect, double scale)
{
    return {imageRect.x + point.x * scale, imageRect.y + point.y * scale};
}

ImageAnnotationRect map(const ImageAnnotationRect& rect, const ImageAnnotationRect& imageRect, double scale)
{
    const auto r = rect.standardized();
    return ImageAnnotationRect{imageRect.x + r.x * scale, imageRect.y + r.y * scale, r.width * scale,
                               r.height * scale}
        .standardized();
}

ImageAnnotationPoint quadraticPoint(ImageAnnotationPoint start, ImageAnnotationPoint control,
                                    ImageAnnotationPoint end, double t)
{
    const double u = std::clamp(t, 0.0, 1.0);
    const double a = (1 - u) * (1 - u);
    const double b = 2 * (1 - u) * u;
    const double c = u * u;
    return {a * start.x + b * control.x + c * end.x, a * start.y + b * control.y + c * end.y};
}

double approximateQuadraticLength(ImageAnnotationPoint start, ImageAnnotationPoint control,
                                  ImageAnnotationPoint end, int samples)
{
    double length = 0;
    auto previous = start;
    for (int i = 1; i <= samples; ++i) {
        const auto next = quadraticPoint(start, control, end, static_cast<double>(i) / samples);
        length += distance(previous, next);
        previous = next;
    }
    return length;
}

void drawBaseImage(cairo_t* cr, const ImageAnnotationBitmap& image, const ImageAnnotationRect& rect)
{
    if (image.width() == 0 || image.height() == 0)
        return;
    BorrowedSurface source(image);
    cairo_save(cr);
    addRect(cr, rect);
    cairo_clip(cr);
    cairo_translate(cr, rect.x, rect.y);
    cairo_scale(cr, rect.width / image.width(), rect.height / image.height());
    cairo_set_source_surface(cr, source.surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
}

void drawAnnotations(cairo_t* cr, const std::vector<ImageAnnotation>& annotations,
                     const ImageAnnotationRect& imageRect, double scale, ImageAnnotationMosaicCache& mosaicCache)
{
    std::vector<const ImageAnnotation*> highlights;
    for (const auto& annotation : annotations) {
        if (annotation.kind == ImageAnnotationKind::highlight)
            highlights.push_back(&annotation);
        else
            drawAnnotation(cr, annotation, imageRect, scale, mosaicCache);
    }
    drawCombinedHighlights(cr, highlights, imageRect, scale);
}

void drawAnnotation(cairo_t* cr, const ImageAnnotation& annotation, const ImageAnnotationRect& imageRect, double scale,
                    ImageAnnotationMosaicCache& mosaicCache)
{
    std::visit(Overloaded{
                   [&](const ImageAnnotationRect& rect) {
                       drawRectAnnotation(cr, annotation, rect, imageRect, scale, mosaicCache);
                   },
                   [&](const Line& line) {
                       drawLineAnnotation(cr, annotation, map(line.start, imageRect, scale),
                                          map(line.end, imageRect, scale), scale);
                   },
                   [&](const Arrow& arrow) {
                       drawCurvedArrowAnnotation(cr, annotation, map(arrow.start, imageRect, scale),
                                                 map(arrow.control, imageRect, scale),
                                                 map(arrow.end, imageRect, scale), scale);
                   },
                   [&](const Text& text) { drawTextAnnotation(cr, annotation, text, imageRect, scale); },
                   [&](const Counter& counter) { drawCounterAnnotation(cr, annotation, counter, imageRect, scale); },
                   [&](const Pen& pen) { drawPenAnnotation(cr, annotation, pen, imageRect, scale); },
               },
               annotation.geometry);
}

bool isEffectivelyWhite(const ImageAnnotationColor& color)
{
    return color.red > 0.92 && color.green > 0.92 && color.blue > 0.92 && color.alpha > 0.8;
}

std::expected<std::string, ImageAnnotationRenderError> pngData(ImageAnnotationDocument& document)
{
    return pngData(document.baseImage(), document.canvasSize(), document.annotations(), document.mosaicCache());
}

std::expected<std::string, ImageAnnotationRenderError> pngData(const ImageAnnotationImage& baseImage,
                                                               ImageAnnotationSize canvasSize,
                                                               const std::vector<ImageAnnotation>& annotations,
                                                               ImageAnnotationMosaicCache& mosaicCache)
{
    const int width = std::max(1, static_cast<int>(std::round(canvasSize.width)));
    const int height = std::max(1, static_cast<int>(std::round(canvasSize.height)));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::unexpected(ImageAnnotationRenderError::bitmapCreationFailed);
    }
    cairo_t* cr = cairo_create(surface);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        return std::unexpected(ImageAnnotationRenderError::bitmapCreationFailed);
    }
    const ImageAnnotationRect canvasRect{0, 0, canvasSize.width, canvasSize.height};
    if (baseImage)
        drawBaseImage(cr, *baseImage, canvasRect);
    drawAnnotations(cr, annotations, canvasRect, 1, mosaicCache);
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    // Premultiplied ARGB32 back to straight RGBA once, for the encoder.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * width, data + static_cast<std::size_t>(y) * stride,
                    static_cast<std::size_t>(width) * 4);
    cairo_surface_destroy(surface);
    auto png = Platform::ImageCodec::encodePNG(ImageAnnotationBitmap(width, height, std::move(pixels)).toStraightRGBA());
    if (!png)
        return std::unexpected(ImageAnnotationRenderError::pngEncodingFailed);
    return std::move(*png);
}

}  // namespace ImageAnnotationRenderer
