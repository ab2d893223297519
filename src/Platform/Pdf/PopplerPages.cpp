/*
 * Opens a PDF with poppler and renders up to `maxPages` pages, each a fixed pixel width, handing
 * each image to a callback as soon as it is done. drawPages turns the path into a file URI, opens
 * the document and fetches pages in order; renderPage scales each page onto a white RGB24 cairo
 * surface and converts it through CairoImage. Pages that fail to load or render are skipped.
 */
#include "Platform/Pdf/PopplerPages.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <cairo.h>
#include <poppler.h>

#include "Platform/Cairo/CairoImage.h"

namespace Platform::PopplerPages {

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

std::optional<ImageCodec::Image> renderPage(PopplerPage* page, int width)
{
    double pageWidth = 0;
    double pageHeight = 0;
    poppler_page_get_size(page, &pageWidth, &pageHeight);
    // Written negated so that NaN sizes are rejected too.
    if (!(pageWidth > 0 && pageHeight > 0)) {
        return std::nullopt;
    }
    const double scale = width / pageWidth;
    // Example: a 612×792 page at width 600 gives scale ≈0.980 and height 776. The clamp keeps
    // height between 1 and 8×width.
    const int height = std::clamp(int(std::lround(pageHeight * scale)), 1, 8 * width);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    poppler_page_render(page, cr);
    cairo_destroy(cr);
    auto image = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS
                     ? std::optional(CairoImage::imageOfSurface(surface))
                     : std::nullopt;
    cairo_surface_destroy(surface);
    return image;
}

}  // namespace

bool drawPages(const std::filesystem::path& file, int width, int maxPages,
               const std::function<void(const ImageCodec::Image&)>& onPage)
{
    if (width <= 0) {
        return false;
    }
    const std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(file.c_str(), nullptr, nullptr), g_free);
    if (!uri) {
        return false;
    }
    const std::unique_ptr<PopplerDocument, GObjectUnref> document(
        poppler_document_new_from_file(uri.get(), nullptr, nullptr));
    if (!document) {
        return false;
    }
    // A `maxPages` of zero or less draws nothing but still answers true.
    const int count = std::min(poppler_document_get_n_pages(document.get()), maxPages);
    for (int index = 0; index < count; ++index) {
        const std::unique_ptr<PopplerPage, GObjectUnref> page(poppler_document_get_page(document.get(), index));
        if (!page) {
            continue;
        }
        if (auto image = renderPage(page.get(), width)) {
            onPage(*image);
        }
    }
    return true;
}

}  // namespace Platform::PopplerPages
