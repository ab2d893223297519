/*
 * Keeps a copy of the base picture's visible part, painted once by
 * ImageAnnotationRenderer::drawBaseImage, and paints that copy into later frames instead of
 * scaling the picture again. draw uses the copy only when the context's matrix is a whole-unit
 * offset, and draws directly otherwise or when the copy can't be made. The copy is matched against
 * a key of image, rect, whole-unit box, device scale and surface type, and any change rebuilds it
 * through reset, which the destructor also calls.
 */
#include "Features/ImageAnnotation/ImageAnnotationScaledPicture.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>

#include "Features/ImageAnnotation/ImageAnnotationRenderer.h"

namespace {

bool isWholeUnitOffset(cairo_t* cr)
{
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    return m.xx == 1 && m.yy == 1 && m.xy == 0 && m.yx == 0 && m.x0 == std::floor(m.x0) && m.y0 == std::floor(m.y0);
}

}  // namespace

ImageAnnotationScaledPicture::~ImageAnnotationScaledPicture()
{
    reset();
}

void ImageAnnotationScaledPicture::reset()
{
    // Works with no copy held, so reset may run from both draw and the destructor; clearing key_
    // forces the next draw to rebuild.
    if (surface_) {
        cairo_surface_destroy(surface_);
    }
    surface_ = nullptr;
    key_ = {};
}

void ImageAnnotationScaledPicture::draw(cairo_t* cr, const ImageAnnotationImage& image,
                                        const ImageAnnotationRect& imageRect, const ImageAnnotationRect& visible)
{
    if (!image || image->width() == 0 || image->height() == 0) {
        return;
    }
    if (!isWholeUnitOffset(cr)) {
        ImageAnnotationRenderer::drawBaseImage(cr, *image, imageRect);
        return;
    }
    // The picture's visible part in whole units: whole device pixels, so the
    // copy samples the picture at the phase a direct paint would.
    const auto shown = imageRect.standardized();
    // Example: shown x 10.3 to 200.7 and visible x 0 to 150 give left 10 and right 150, a copy 140
    // units wide.
    const double left = std::floor(std::max(shown.minX(), visible.minX()));
    const double top = std::floor(std::max(shown.minY(), visible.minY()));
    const double right = std::ceil(std::min(shown.maxX(), visible.maxX()));
    const double bottom = std::ceil(std::min(shown.maxY(), visible.maxY()));
    // Written as a negation so an empty overlap and NaN bounds both paint nothing.
    if (!(right > left && bottom > top)) {
        return;
    }
    cairo_surface_t* target = cairo_get_target(cr);
    // The device scale starts at 1 and is then read from the target, so a change of output scale
    // forces a new copy.
    Key key{image,
            imageRect,
            int(left),
            int(top),
            int(right - left),
            int(bottom - top),
            1,
            1,
            int(cairo_surface_get_type(target))};
    cairo_surface_get_device_scale(target, &key.deviceScaleX, &key.deviceScaleY);

    if (!surface_ || !(key == key_)) {
        reset();
        // Sized in user units; it takes the target's device scale.
        cairo_surface_t* copy = cairo_surface_create_similar(target, CAIRO_CONTENT_COLOR_ALPHA, key.width, key.height);
        if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(copy);
            ImageAnnotationRenderer::drawBaseImage(cr, *image, imageRect);
            return;
        }
        cairo_t* painter = cairo_create(copy);
        // Moves the copy's origin to (left, top), so it holds exactly the pixels drawBaseImage
        // paints there on the target.
        cairo_translate(painter, -left, -top);
        ImageAnnotationRenderer::drawBaseImage(painter, *image, imageRect);
        cairo_destroy(painter);
        surface_ = copy;
        key_ = std::move(key);
        ++copiesMade_;
    }
    // The copy already holds the antialiased edges of `imageRect`: painted
    // through whole units, they are not faded twice.
    cairo_save(cr);
    cairo_rectangle(cr, left, top, right - left, bottom - top);
    // The offset matches that translation: the copy's pixel (0, 0) lands at (left, top).
    cairo_set_source_surface(cr, surface_, left, top);
    cairo_fill(cr);
    cairo_restore(cr);
}
