#pragma once

#include <expected>
#include <string>
#include <vector>

#include "Core/Annotation/ImageAnnotation.h"
#include "Core/Annotation/ImageAnnotationBitmap.h"
#include "Core/Annotation/ImageAnnotationDocument.h"
#include "Core/Annotation/ImageAnnotationMosaicCache.h"

typedef struct _cairo cairo_t;

namespace Platform {
class PangoTextMetrics;
}

enum class ImageAnnotationRenderError {
    bitmapCreationFailed,
    pngEncodingFailed,
};

// The Japanese sentence the editor shows for the failure.
std::string description(ImageAnnotationRenderError error);

// Paints annotations with Cairo for the canvas (on screen, at its zoom) and
// for saving (the flattened PNG at the canvas's pixel size). A draw call names
// `imageRect`, where the whole canvas lies in the target, and `scale`, target
// units per canvas unit; stroke widths, font sizes, arrow heads and counter
// radii are multiplied by it, so an annotation keeps its size relative to the
// image at any zoom. Cairo's y grows downward, as the canvas's does.
//
// Each kind's own drawing is its file in Kinds/; texts and counter numbers
// are laid out and drawn in the face the caller hands in. Stateless; main
// thread only.
namespace ImageAnnotationRenderer {

// Canvas → target. A rectangle is standardized before and after mapping.
ImageAnnotationPoint map(ImageAnnotationPoint point, const ImageAnnotationRect& imageRect, double scale);
ImageAnnotationRect map(const ImageAnnotationRect& rect, const ImageAnnotationRect& imageRect, double scale);

// The point of the quadratic curve at t (clamped to 0...1).
ImageAnnotationPoint quadraticPoint(ImageAnnotationPoint start, ImageAnnotationPoint control, ImageAnnotationPoint end,
                                    double t);
// The length of the polyline through the curve's points at t = i / samples.
double approximateQuadraticLength(ImageAnnotationPoint start, ImageAnnotationPoint control, ImageAnnotationPoint end,
                                  int samples);

// The whole image stretched into `rect` with smooth interpolation.
void drawBaseImage(cairo_t* cr, const ImageAnnotationBitmap& image, const ImageAnnotationRect& rect);

// Every annotation in list order as its kind draws it, then the kinds drawn
// together (the highlights' one dimming pass) above everything else.
void drawAnnotations(cairo_t* cr, const std::vector<ImageAnnotation>& annotations, const ImageAnnotationRect& imageRect,
                     double scale, ImageAnnotationMosaicCache& mosaicCache, const Platform::PangoTextMetrics& text);
// One annotation (the canvas's draft). A geometry that does not fit its kind
// draws nothing.
void drawAnnotation(cairo_t* cr, const ImageAnnotation& annotation, const ImageAnnotationRect& imageRect, double scale,
                    ImageAnnotationMosaicCache& mosaicCache, const Platform::PangoTextMetrics& text);

// Whether a counter in this colour gets a black number.
bool isEffectivelyWhite(const Platform::Color& color);

// The base image and every annotation flattened at the canvas's pixel size
// (at least 1 × 1), transparent pixels kept.
std::expected<std::string, ImageAnnotationRenderError> pngData(ImageAnnotationDocument& document,
                                                               const Platform::PangoTextMetrics& text);
std::expected<std::string, ImageAnnotationRenderError> pngData(const ImageAnnotationImage& baseImage,
                                                               ImageAnnotationSize canvasSize,
                                                               const std::vector<ImageAnnotation>& annotations,
                                                               ImageAnnotationMosaicCache& mosaicCache,
                                                               const Platform::PangoTextMetrics& text);

}  // namespace ImageAnnotationRenderer
