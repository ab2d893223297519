#include "PdfFixtures.h"

#include <memory>
#include <sstream>

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include "CompressionCorpus.h"
#include "Platform/ProcessRunner.h"
#include "TestFiles.h"

namespace TestSupport {

namespace {

constexpr double a4Width = 595;
constexpr double a4Height = 842;

struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

// The photograph as a Cairo image (premultiplied where it is translucent).
Surface photoSurface(const PdfPhoto& photo)
{
    const auto image = photoImage(photo.width, photo.height);
    Surface surface(cairo_image_surface_create(photo.translucent ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24,
                                               photo.width, photo.height));
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < photo.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * stride);
        for (int x = 0; x < photo.width; ++x) {
            const std::uint8_t* p = &image.rgba[(std::size_t(y) * photo.width + x) * 4];
            const std::uint32_t alpha = photo.translucent ? 255 - std::uint32_t(x) * 200 / photo.width : 255;
            const auto premultiplied = [&](std::uint8_t value) { return std::uint32_t(value) * alpha / 255; };
            row[x] = alpha << 24 | premultiplied(p[0]) << 16 | premultiplied(p[1]) << 8 | premultiplied(p[2]);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

void drawPhoto(cairo_t* cr, cairo_surface_t* surface, double x, double y, double dpi, bool inGroup)
{
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, 72 / dpi, 72 / dpi);
    if (inGroup) {
        cairo_push_group(cr);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, 0.9);
    } else {
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
    }
    cairo_restore(cr);
}

void drawText(cairo_t* cr)
{
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK JP 14");
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, photoPDFText, -1);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_move_to(cr, 48, 60);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
}

}  // namespace

void writePhotoPDF(const std::filesystem::path& file, const std::vector<std::vector<PdfPhoto>>& pages)
{
    Surface pdf(cairo_pdf_surface_create(file.c_str(), a4Width, a4Height));
    cairo_t* cr = cairo_create(pdf.get());
    for (const auto& photos : pages) {
        drawText(cr);
        for (const PdfPhoto& photo : photos) {
            const Surface surface = photoSurface(photo);
            drawPhoto(cr, surface.get(), photo.x, photo.y, photo.dpi, photo.inGroup);
            if (photo.secondUseDPI) {
                const double below = photo.y + photo.height * 72 / photo.dpi + 12;
                drawPhoto(cr, surface.get(), photo.x, below, *photo.secondUseDPI, photo.inGroup);
            }
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(pdf.get());
    ASSERT_EQ(cairo_surface_status(pdf.get()), CAIRO_STATUS_SUCCESS);
}

std::string handWrittenImagePDF(const std::string& imageDictionaryEntries, const std::string& streamData,
                                const PageContent& content)
{
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 4 0 R " +
            content.xobjects + " >> >> /Contents 5 0 R >>",
        "<< /Type /XObject /Subtype /Image " + imageDictionaryEntries + " /Length " +
            std::to_string(streamData.size()) + " >>\nstream\n" + streamData + "\nendstream",
        "<< " + content.dictionaryEntries + " /Length " + std::to_string(content.data.size()) + " >>\nstream\n" +
            content.data + "\nendstream",
    };
    objects.insert(objects.end(), content.objects.begin(), content.objects.end());
    std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::optional<std::string> toolOutput(const std::vector<std::string>& arguments)
{
    Platform::ProcessRequest request;
    request.arguments = arguments;
    request.parsesOutput = true;
    const auto result = Platform::ProcessRunner::run(request);
    if (!result || !(result->succeeded() || (arguments.front().ends_with("qpdf") && result->exitStatus == 3))) {
        ADD_FAILURE() << arguments.front() << " failed: " << (result ? result->standardError : result.error().detail);
        return std::nullopt;
    }
    return result->standardOutput;
}

std::vector<ListedImage> listedImages(const std::filesystem::path& file)
{
    std::vector<ListedImage> images;
    const auto listing = toolOutput({"/usr/bin/pdfimages", "-list", file.string()});
    if (!listing) {
        return images;
    }
    std::istringstream lines(*listing);
    std::string line;
    std::getline(lines, line);  // the heading
    std::getline(lines, line);  // its rule
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        ListedImage image;
        std::string number, color, components, bits, interpolate, generation;
        fields >> image.page >> number >> image.type >> image.width >> image.height >> color >> components >> bits >>
            image.encoding >> interpolate >> image.objectNumber >> generation >> image.xPPI >> image.yPPI;
        if (fields) {
            images.push_back(image);
        }
    }
    return images;
}

std::optional<std::string> pdfInfoField(const std::filesystem::path& file, const std::string& field)
{
    const auto info = toolOutput({"/usr/bin/pdfinfo", file.string()});
    if (!info) {
        return std::nullopt;
    }
    std::istringstream lines(*info);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with(field + ":")) {
            const auto value = line.find_first_not_of(' ', field.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return std::nullopt;
}

}  // namespace TestSupport
