#include <cairo.h>

#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawings.h"

using namespace ImageAnnotationPainting;

namespace {

// The document's pixellated image at the mosaic size, shown through the box:
// crisp blocks on one grid from the image's origin, so mosaics of one size
// line up. Nothing when the cache has no image.
void paintMosaic(const ImageAnnotationDrawTarget& target, const ImageAnnotationRect& rect,
                 const ImageAnnotationStyle& style)
{
    const auto* mosaic = target.mosaicCache.mosaicImage(style.mosaicScale);
    if (!mosaic) {
        return;
    }
    const auto& base = *target.mosaicCache.baseImage();
    const auto canvas = target.mosaicCache.canvasSize();
    const auto& imageRect = target.imageRect;
    cairo_t* cr = target.cr;
    SavedState saved(cr);
    addRect(cr, toTarget(target, rect));
    cairo_clip(cr);
    addRect(cr, imageRect);
    cairo_clip(cr);
    // One block pixel covers key × key base pixels.
    paintImage(cr, *mosaic->blocks, {imageRect.x, imageRect.y},
               target.scale * canvas.width / base.width() * mosaic->blockSize,
               target.scale * canvas.height / base.height() * mosaic->blockSize, true);
}

}  // namespace

namespace ImageAnnotationKindDrawings {

// Its row in ImageAnnotationKindDrawings.cpp.
const ImageAnnotationKindDrawing& mosaicDrawing()
{
    static const ImageAnnotationShapeDrawing<ImageAnnotationRect> drawing(
        ImageAnnotationKind::mosaic, ImageAnnotationToolGroup::masks, paintMosaic,
        [](const ImageAnnotationDrawTarget& target, const ImageAnnotationRect& rect, const ImageAnnotationStyle&) {
            return toTarget(target, rect);
        });
    return drawing;
}

}  // namespace ImageAnnotationKindDrawings
