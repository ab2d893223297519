#include "Platform/Pdf/PdfEngine.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <cairo.h>
#include <poppler.h>

namespace Platform::PdfPages {

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// An opaque RGB24 surface's pixels as straight RGBA.
ImageCodec::Image imageOfSurface(cairo_surface_t* surface)
{
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    ImageCodec::Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
        for (int x = 0; x < width; ++x) {
            std::uint8_t* out = &image.rgba[(std::size_t(y) * width + x) * 4];
            out[0] = std::uint8_t(row[x] >> 16);
            out[1] = std::uint8_t(row[x] >> 8);
            out[2] = std::uint8_t(row[x]);
            out[3] = 255;
        }
    }
    return image;
}

// `width` wide, and at most `maxHeight` high when one is given (then
// narrower for a tall page).
std::optional<ImageCodec::Image> renderPage(PopplerPage* page, int width, std::optional<int> maxHeight = std::nullopt)
{
    double pageWidth = 0;
    double pageHeight = 0;
    poppler_page_get_size(page, &pageWidth, &pageHeight);
    if (!(pageWidth > 0 && pageHeight > 0)) {
        return std::nullopt;
    }
    double scale = width / pageWidth;
    if (maxHeight && pageHeight * scale > *maxHeight) {
        scale = *maxHeight / pageHeight;
        width = std::max(1, int(std::lround(pageWidth * scale)));
    }
    const int height = std::clamp(int(std::lround(pageHeight * scale)), 1, 8 * width);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    poppler_page_render(page, cr);
    cairo_destroy(cr);
    auto image = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS ? std::optional(imageOfSurface(surface))
                                                                         : std::nullopt;
    cairo_surface_destroy(surface);
    return image;
}

}  // namespace

std::optional<std::vector<ImageCodec::Image>> render(const std::filesystem::path& file, int width, int maxPages)
{
    if (width <= 0) {
        return std::nullopt;
    }
    const std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(file.c_str(), nullptr, nullptr), g_free);
    if (!uri) {
        return std::nullopt;
    }
    const std::unique_ptr<PopplerDocument, GObjectUnref> document(
        poppler_document_new_from_file(uri.get(), nullptr, nullptr));
    if (!document) {
        return std::nullopt;
    }
    std::vector<ImageCodec::Image> pages;
    const int count = std::min(poppler_document_get_n_pages(document.get()), maxPages);
    for (int index = 0; index < count; ++index) {
        const std::unique_ptr<PopplerPage, GObjectUnref> page(poppler_document_get_page(document.get(), index));
        if (!page) {
            continue;
        }
        if (auto image = renderPage(page.get(), width)) {
            pages.push_back(std::move(*image));
        }
    }
    return pages;
}

std::optional<ImageCodec::Image> renderFirstPage(std::string_view bytes, int side)
{
    if (side <= 0 || bytes.empty()) {
        return std::nullopt;
    }
    const std::unique_ptr<GBytes, decltype(&g_bytes_unref)> data(g_bytes_new(bytes.data(), bytes.size()),
                                                                 g_bytes_unref);
    const std::unique_ptr<PopplerDocument, GObjectUnref> document(
        poppler_document_new_from_bytes(data.get(), nullptr, nullptr));
    if (!document || poppler_document_get_n_pages(document.get()) < 1) {
        return std::nullopt;
    }
    const std::unique_ptr<PopplerPage, GObjectUnref> page(poppler_document_get_page(document.get(), 0));
    return page ? renderPage(page.get(), side, side) : std::nullopt;
}

}  // namespace Platform::PdfPages
