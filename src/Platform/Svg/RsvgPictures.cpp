/*
 * Renders SVG bytes into an image whose longer edge is `side` pixels, keeping the document's
 * proportions. librsvg parses the bytes and draws into a cairo image surface of that size, which
 * CairoImage turns into the returned image. Bad input, a side of zero or less, or a failed drawing
 * gives nothing.
 */
#include "Platform/Svg/SvgEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include "Platform/Cairo/CairoImage.h"

namespace Platform::SvgPictures {

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// The document's width over its height: from its size in pixels, else from
// its view box; 1 when it gives neither.
double aspectRatio(RsvgHandle* handle)
{
    double width = 0;
    double height = 0;
    // Pixel size first; this fails when width and height cannot be resolved to pixels.
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height) && width > 0 && height > 0) {
        return width / height;
    }
    gboolean hasWidth = FALSE;
    gboolean hasHeight = FALSE;
    gboolean hasViewBox = FALSE;
    RsvgLength lengthWidth{};
    RsvgLength lengthHeight{};
    RsvgRectangle viewBox{};
    rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &lengthWidth, &hasHeight, &lengthHeight, &hasViewBox,
                                         &viewBox);
    // Then the view box's proportions.
    if (hasViewBox && viewBox.width > 0 && viewBox.height > 0) {
        return viewBox.width / viewBox.height;
    }
    return 1;
}

}  // namespace

std::optional<ImageCodec::Image> render(std::string_view bytes, int side)
{
    // Nothing for empty data or a side that is not positive.
    if (side <= 0 || bytes.empty()) {
        return std::nullopt;
    }
    GError* error = nullptr;
    // No base file: librsvg then loads no other file or address the
    // document names.
    const std::unique_ptr<RsvgHandle, GObjectUnref> handle(
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &error));
    // Bytes that librsvg cannot parse give nothing.
    if (!handle) {
        g_clear_error(&error);
        return std::nullopt;
    }
    const double ratio = aspectRatio(handle.get());
    // The longer edge becomes `side` and the shorter one is rounded, at least 1: with side 100,
    // ratio 2 gives 100 × 50 and ratio 0.25 gives 25 × 100.
    const int width = ratio >= 1 ? side : std::max(1, int(std::lround(side * ratio)));
    const int height = ratio >= 1 ? std::max(1, int(std::lround(side / ratio))) : side;

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    // The document is drawn into the whole surface.
    const RsvgRectangle viewport{0, 0, double(width), double(height)};
    const bool drawn = rsvg_handle_render_document(handle.get(), cr, &viewport, &error);
    g_clear_error(&error);
    cairo_destroy(cr);
    std::optional<ImageCodec::Image> image;
    // Both the drawing and the surface must have succeeded.
    if (drawn && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        image = CairoImage::imageOfSurface(surface);
    }
    cairo_surface_destroy(surface);
    return image;
}

}  // namespace Platform::SvgPictures
