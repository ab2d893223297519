/*
 * Draws the base image and annotations with Cairo and flattens them into PNG bytes. Non-grouped
 * kinds are drawn in list order; kinds marked to draw together are collected per kind and drawn
 * after the walk. Saving renders at scale 1 with the canvas at the origin of an ARGB32 surface. It
 * then copies the pixels out row by row, converts them to straight alpha, and hands them to the
 * encoder, mapping each failure to an error value.
 */
#include "Features/ImageAnnotation/ImageAnnotationRenderer.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <map>

#include "Core/Annotation/ImageAnnotationShapeMath.h"
#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawings.h"
#include "Platform/ImageCodec.h"

std::string description(ImageAnnotationRenderError error)
{
    switch (error) {
    case ImageAnnotationRenderError::bitmapCreationFailed: return "画像の描画領域を作成できませんでした。";
    case ImageAnnotationRenderError::pngEncodingFailed: return "編集済み画像をPNGへ変換できませんでした。";
    }
    // Reached only for a value outside the enum's two cases; it gives an empty string.
    return {};
}

namespace ImageAnnotationRenderer {

ImageAnnotationPoint map(ImageAnnotationPoint point, const ImageAnnotationRect& imageRect, double scale)
{
    // E.g. imageRect.x 10, scale 2, point x 5 gives 20.
    return {imageRect.x + point.x * scale, imageRect.y + point.y * scale};
}

ImageAnnotationRect map(const ImageAnnotationRect& rect, const ImageAnnotationRect& imageRect, double scale)
{
    const auto r = rect.standardized();
    // Standardizing again keeps the width and height non-negative even when scale is negative.
    return ImageAnnotationRect{imageRect.x + r.x * scale, imageRect.y + r.y * scale, r.width * scale, r.height * scale}
        .standardized();
}

ImageAnnotationPoint quadraticPoint(ImageAnnotationPoint start, ImageAnnotationPoint control, ImageAnnotationPoint end,
                                    double t)
{
    return ImageAnnotationShapeMath::quadraticPoint(start, control, end, t);
}

double approximateQuadraticLength(ImageAnnotationPoint start, ImageAnnotationPoint control, ImageAnnotationPoint end,
                                  int samples)
{
    return ImageAnnotationShapeMath::approximateQuadraticLength(start, control, end, samples);
}

void drawBaseImage(cairo_t* cr, const ImageAnnotationBitmap& image, const ImageAnnotationRect& rect)
{
    // Also keeps the per-axis scale factors below from dividing by zero.
    if (image.width() == 0 || image.height() == 0) {
        return;
    }
    cairo_save(cr);
    ImageAnnotationPainting::addRect(cr, rect);
    // The clip keeps the stretched image inside `rect`.
    cairo_clip(cr);
    ImageAnnotationPainting::paintImage(cr, image, {rect.x, rect.y}, rect.width / image.width(),
                                        rect.height / image.height(), false);
    cairo_restore(cr);
}

void drawAnnotations(cairo_t* cr, const std::vector<ImageAnnotation>& annotations, const ImageAnnotationRect& imageRect,
                     double scale, ImageAnnotationMosaicCache& mosaicCache, const Platform::PangoTextMetrics& text)
{
    const ImageAnnotationDrawTarget target{cr, imageRect, scale, mosaicCache, text};
    // Kinds drawn together wait for the end of the walk, in the list's order.
    std::map<ImageAnnotationKind, std::vector<const ImageAnnotation*>> together;
    for (const auto& annotation : annotations) {
        const auto& drawing = ImageAnnotationKindDrawings::of(annotation.kind);
        if (drawing.isDrawnTogether()) {
            // Pointers into `annotations`, which must outlive this call; each kind's list keeps
            // the input order.
            together[annotation.kind].push_back(&annotation);
        } else {
            drawing.draw(target, annotation);
        }
    }
    // Run in the order all() gives; operator[] hands an empty list to a grouped kind with no
    // annotations.
    for (const auto* drawing : ImageAnnotationKindDrawings::all()) {
        if (drawing->isDrawnTogether()) {
            drawing->drawTogether(target, together[drawing->kind()]);
        }
    }
}

void drawAnnotation(cairo_t* cr, const ImageAnnotation& annotation, const ImageAnnotationRect& imageRect, double scale,
                    ImageAnnotationMosaicCache& mosaicCache, const Platform::PangoTextMetrics& text)
{
    ImageAnnotationKindDrawings::of(annotation.kind).draw({cr, imageRect, scale, mosaicCache, text}, annotation);
}

bool isEffectivelyWhite(const Platform::Color& color)
{
    // E.g. (0.95, 0.95, 0.95, 1) counts as white, while the same colour at alpha 0.5 does not.
    return color.red > 0.92 && color.green > 0.92 && color.blue > 0.92 && color.alpha > 0.8;
}

std::expected<std::string, ImageAnnotationRenderError> pngData(ImageAnnotationDocument& document,
                                                               const Platform::PangoTextMetrics& text)
{
    return pngData(document.baseImage(), document.canvasSize(), document.annotations(), document.mosaicCache(), text);
}

std::expected<std::string, ImageAnnotationRenderError> pngData(const ImageAnnotationImage& baseImage,
                                                               ImageAnnotationSize canvasSize,
                                                               const std::vector<ImageAnnotation>& annotations,
                                                               ImageAnnotationMosaicCache& mosaicCache,
                                                               const Platform::PangoTextMetrics& text)
{
    // Rounded to whole pixels, at least 1: a width of 0.4 rounds to 0 and becomes 1.
    const int width = std::max(1, static_cast<int>(std::round(canvasSize.width)));
    const int height = std::max(1, static_cast<int>(std::round(canvasSize.height)));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo returns an error surface rather than null, for example when the size is too large; it
    // must still be destroyed.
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
    if (baseImage) {
        drawBaseImage(cr, *baseImage, canvasRect);
    }
    // Canvas units are pixels here, so the mapping is the identity.
    drawAnnotations(cr, annotations, canvasRect, 1, mosaicCache, text);
    cairo_destroy(cr);
    // Flushing before reading the data makes sure every pending draw has reached the pixel buffer.
    cairo_surface_flush(surface);

    // Premultiplied ARGB32 back to straight RGBA once, for the encoder.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        // Copied per row because the stride may exceed width × 4 bytes; e.g. a width of 3 copies
        // 12 bytes from each stride-sized row.
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * width, data + static_cast<std::size_t>(y) * stride,
                    static_cast<std::size_t>(width) * 4);
    }
    cairo_surface_destroy(surface);
    auto png =
        Platform::ImageCodec::encodePNG(ImageAnnotationBitmap(width, height, std::move(pixels)).toStraightRGBA());
    if (!png) {
        return std::unexpected(ImageAnnotationRenderError::pngEncodingFailed);
    }
    // Moved out of the result so the PNG bytes are not copied again.
    return std::move(*png);
}

}  // namespace ImageAnnotationRenderer
