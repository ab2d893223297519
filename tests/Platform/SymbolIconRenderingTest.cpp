// A program of its own: whether the SVG renderer is loaded is a property of
// the whole process, so nothing else may have shown an icon before.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/image.h>
#include <gtkmm/window.h>

#include "Platform/AppPaths.h"
#include "Platform/SymbolIcon.h"

namespace SymbolIcon = Platform::SymbolIcon;

namespace {

// Reads this process's memory map and reports true if any mapped line names librsvg or the
// gdk-pixbuf SVG loader; this relies on the Linux /proc filesystem.
bool svgRendererLoaded()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("librsvg") != std::string::npos || line.find("pixbufloader-svg") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Drains pending GTK events without blocking, so windows shown before it are laid out and realised
// when it returns.
void runPendingEvents()
{
    while (gtk_events_pending()) {
        gtk_main_iteration_do(FALSE);
    }
}

using Pixbuf = std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)>;

// The icon as GTK draws it in red: through the icon theme's symbolic loader.
Pixbuf loadSymbolic(GtkIconInfo* info)
{
    // Only the foreground is given, as opaque red; the success, warning and error colours are left
    // null.
    const GdkRGBA red{1, 0, 0, 1};
    GdkPixbuf* pixbuf =
        info ? gtk_icon_info_load_symbolic(info, &red, nullptr, nullptr, nullptr, nullptr, nullptr) : nullptr;
    // Takes ownership of info and releases it whether or not loading worked; a null info gives a
    // null Pixbuf.
    if (info) {
        g_object_unref(info);
    }
    return {pixbuf, g_object_unref};
}

// Wraps the file in a GFileIcon and looks it up through the default theme at a forced size, so the
// PNG goes through the same symbolic loader and recolouring as a theme icon.
Pixbuf loadRendered(const std::filesystem::path& file, int size)
{
    GFile* path = g_file_new_for_path(file.c_str());
    GIcon* icon = g_file_icon_new(path);
    GtkIconInfo* info =
        gtk_icon_theme_lookup_by_gicon(gtk_icon_theme_get_default(), icon, size, GTK_ICON_LOOKUP_FORCE_SIZE);
    // The icon and the GFile are released once the lookup has produced its info.
    g_object_unref(icon);
    g_object_unref(path);
    return loadSymbolic(info);
}

// Looks the icon up by name; a name the theme lacks gives a null info and so a null Pixbuf.
Pixbuf loadFromTheme(const std::string& name, int size)
{
    return loadSymbolic(
        gtk_icon_theme_lookup_icon(gtk_icon_theme_get_default(), name.c_str(), size, GTK_ICON_LOOKUP_FORCE_SIZE));
}

// The largest per-byte absolute difference and the mean over every byte compared.
struct Difference {
    int largest = 0;
    double mean = 0;
};

// Compares byte by byte over a's width × height × channels and steps each image by its own
// rowstride, because rows may be padded. b must be at least that large, which the caller asserts
// first. For 16×16 with 4 channels, 1024 bytes are compared and mean = total / 1024.
Difference difference(GdkPixbuf* a, GdkPixbuf* b)
{
    const int width = gdk_pixbuf_get_width(a);
    const int height = gdk_pixbuf_get_height(a);
    const int channels = gdk_pixbuf_get_n_channels(a);
    Difference found;
    long total = 0;
    for (int y = 0; y < height; ++y) {
        const guint8* rowA = gdk_pixbuf_read_pixels(a) + y * gdk_pixbuf_get_rowstride(a);
        const guint8* rowB = gdk_pixbuf_read_pixels(b) + y * gdk_pixbuf_get_rowstride(b);
        for (int i = 0; i < width * channels; ++i) {
            const int delta = std::abs(rowA[i] - rowB[i]);
            found.largest = std::max(found.largest, delta);
            total += delta;
        }
    }
    found.mean = static_cast<double>(total) / (width * height * channels);
    return found;
}

TEST(SymbolIconRenderingTest, EverySymbolShowsFromItsPreRenderedPictureWithoutTheSvgRenderer)
{
    // Loading is process-wide, so this check means anything only before the first icon in the
    // process.
    ASSERT_FALSE(svgRendererLoaded()) << "loaded before any icon was shown";

    // Every mapped symbol at every size the views use, shown in red text.
    Gtk::Window window;
    // Image colour red, so symbolic icons recolour to red and every drawn pixel can be checked
    // against it.
    auto css = Gtk::CssProvider::create();
    css->load_from_data("image { color: #ff0000; }");
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
    window.add(column);
    std::vector<Gtk::Image*> images;
    // One row of images per size, holding each table entry at that size.
    for (const int size : SymbolIcon::renderedPixelSizes) {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
        for (const auto& [symbol, icon] : SymbolIcon::table()) {
            SCOPED_TRACE(std::string(symbol) + " at " + std::to_string(size));
            // Each symbol needs a PNG for each rendered size, named after its table icon plus
            // ".symbolic.png".
            const auto file = SymbolIcon::renderedFile(symbol, size);
            ASSERT_FALSE(file.empty()) << "no pre-rendered picture";
            EXPECT_EQ(file.filename(), std::string(icon) + ".symbolic.png");
            auto* image = SymbolIcon::named(symbol, size);
            // Shown as a GIcon, the PNG's path, while shownIconName still reports the table's icon
            // name.
            EXPECT_EQ(image->get_storage_type(), Gtk::IMAGE_GICON);
            EXPECT_EQ(SymbolIcon::shownIconName(*image), icon);
            images.push_back(image);
            row->pack_start(*image, Gtk::PACK_SHRINK);
        }
        column.pack_start(*row, Gtk::PACK_SHRINK);
    }
    // Showing the window and running events gives each image an allocation before it is drawn
    // off-screen.
    window.show_all();
    runPendingEvents();

    // Drawn at their size and recoloured like the theme's symbolic icons.
    for (std::size_t i = 0; i < images.size(); ++i) {
        Gtk::Image* image = images[i];
        const int size = image->get_pixel_size();
        SCOPED_TRACE("image " + std::to_string(i) + " at " + std::to_string(size));
        // A surface the size of the allocation, drawn into directly with gtk_widget_draw.
        auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, image->get_allocated_width(),
                                                   image->get_allocated_height());
        auto context = Cairo::Context::create(surface);
        gtk_widget_draw(GTK_WIDGET(image->gobj()), context->cobj());
        // Flushed so that get_data sees everything cairo drew.
        surface->flush();
        int inked = 0;
        int red = 0;
        for (int y = 0; y < surface->get_height(); ++y) {
            const auto* pixels = reinterpret_cast<const guint32*>(surface->get_data() + y * surface->get_stride());
            for (int x = 0; x < surface->get_width(); ++x) {
                // Premultiplied: red of any coverage is (a, 0, 0) under alpha a.
                const int alpha = static_cast<int>(pixels[x] >> 24);
                if (alpha > 0) {
                    ++inked;
                    const int r = static_cast<int>((pixels[x] >> 16) & 0xff);
                    const int g = static_cast<int>((pixels[x] >> 8) & 0xff);
                    const int b = static_cast<int>(pixels[x] & 0xff);
                    red += (std::abs(r - alpha) <= 1 && g <= 1 && b <= 1) ? 1 : 0;
                }
            }
        }
        EXPECT_GT(inked, 0) << "nothing drawn";
        // Every pixel with any coverage must be red; partial coverage is allowed.
        EXPECT_EQ(red, inked) << "not in the text's colour";
    }
    // After every image is drawn, the SVG renderer must still be unmapped, so the PNGs alone were
    // used.
    EXPECT_FALSE(svgRendererLoaded()) << "an icon was drawn through the SVG renderer";

    // The same pixels as the theme draws (which may load the SVG renderer now),
    // the application's own icons among it as the application adds them.
    SymbolIcon::addApplicationIcons(Platform::AppPaths::shared().resourcesDirectory() / "icons");
    for (const int size : SymbolIcon::renderedPixelSizes) {
        for (const auto& [symbol, icon] : SymbolIcon::table()) {
            SCOPED_TRACE(std::string(symbol) + " at " + std::to_string(size));
            // The same symbol at the same size, once from its PNG and once from the theme by name;
            // no byte may differ by more than 2.
            const auto ours = loadRendered(SymbolIcon::renderedFile(symbol, size), size);
            const auto theirs = loadFromTheme(std::string(icon), size);
            ASSERT_TRUE(ours && theirs);
            // The size and channel checks keep difference() within both buffers.
            ASSERT_EQ(gdk_pixbuf_get_width(ours.get()), size);
            ASSERT_EQ(gdk_pixbuf_get_height(ours.get()), size);
            ASSERT_EQ(gdk_pixbuf_get_width(theirs.get()), size);
            ASSERT_EQ(gdk_pixbuf_get_n_channels(ours.get()), gdk_pixbuf_get_n_channels(theirs.get()));
            const auto delta = difference(ours.get(), theirs.get());
            EXPECT_LE(delta.largest, 2) << "mean " << delta.mean;
        }
    }
}

}  // namespace
