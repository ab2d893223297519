#include <cairo.h>

#include "Features/ImageAnnotation/ImageAnnotationRenderer.h"
#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawing.h"

namespace {

using namespace ImageAnnotationPainting;

// The document's pixellated image at the mosaic size, shown through the box:
// crisp blocks on one grid from the image's origin, so mosaics of one size
// line up. Nothing when the cache has no image.
class MosaicDrawing final : public ImageAnnotationKindDrawing {
public:
    ImageAnnotationKind kind() const override { return ImageAnnotationKind::mosaic; }
    ImageAnnotationToolGroup toolGroup() const override { return ImageAnnotationToolGroup::masks; }
    void draw(const ImageAnnotationDrawTarget& target, const ImageAnnotation& annotation) const override
    {
        const auto* rect = std::get_if<ImageAnnotationRect>(&annotation.geometry);
        if (!rect)
            return;
        const auto* mosaic = target.mosaicCache.mosaicImage(annotation.style.mosaicScale);
        if (!mosaic)
            return;
        const auto& base = *target.mosaicCache.baseImage();
        const auto canvas = target.mosaicCache.canvasSize();
        const auto& imageRect = target.imageRect;
        cairo_t* cr = target.cr;
        cairo_save(cr);
        addRect(cr, ImageAnnotationRenderer::map(*rect, imageRect, target.scale));
        cairo_clip(cr);
        addRect(cr, imageRect);
        cairo_clip(cr);
        // One block pixel covers key × key base pixels.
        paintImage(cr, *mosaic->blocks, {imageRect.x, imageRect.y},
                   target.scale * canvas.width / base.width() * mosaic->blockSize,
                   target.scale * canvas.height / base.height() * mosaic->blockSize, true);
        cairo_restore(cr);
    }
};

}  // namespace

namespace ImageAnnotationKindDrawings {

// Its row in ImageAnnotationKindDrawings.cpp.
const ImageAnnotationKindDrawing& mosaicDrawing()
{
    static const MosaicDrawing drawing;
    return drawing;
}

}  // namespace ImageAnnotationKindDrawings
