#include "Shared/Views/Drawing.h"

#include <algorithm>
#include <cstdint>
#include <numbers>
#include <optional>

namespace Drawing {

void roundedRectangle(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double width, double height,
                      CornerRadii radii)
{
    const double limit = std::max(0.0, std::min(width, height) / 2);
    auto clamped = [limit](double radius) { return std::clamp(radius, 0.0, limit); };
    const double topLeft = clamped(radii.topLeft);
    const double topRight = clamped(radii.topRight);
    const double bottomRight = clamped(radii.bottomRight);
    const double bottomLeft = clamped(radii.bottomLeft);
    constexpr double quarter = std::numbers::pi / 2;
    cr->begin_new_sub_path();
    cr->arc(x + width - topRight, y + topRight, topRight, -quarter, 0);
    cr->arc(x + width - bottomRight, y + height - bottomRight, bottomRight, 0, quarter);
    cr->arc(x + bottomLeft, y + height - bottomLeft, bottomLeft, quarter, 2 * quarter);
    cr->arc(x + topLeft, y + topLeft, topLeft, 2 * quarter, 3 * quarter);
    cr->close_path();
}

void roundedRectangle(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double width, double height,
                      double radius)
{
    roundedRectangle(cr, x, y, width, height, CornerRadii{radius, radius, radius, radius});
}

namespace {

// The theme colours of one widget, each asked of its style context once and
// again only after the widget's style changed.
struct ThemeColorCache {
    std::optional<Gdk::RGBA> primary;
    std::optional<Gdk::RGBA> accent;
    std::optional<Gdk::RGBA> windowBackground;
};

void forgetThemeColors(GtkWidget*, gpointer cache) { *static_cast<ThemeColorCache*>(cache) = {}; }

ThemeColorCache& themeColors(Gtk::Widget& widget)
{
    static const GQuark quark = g_quark_from_static_string("quorvelai-drawing-theme-colors");
    GObject* object = G_OBJECT(widget.gobj());
    auto* cache = static_cast<ThemeColorCache*>(g_object_get_qdata(object, quark));
    if (cache == nullptr) {
        cache = new ThemeColorCache;
        g_object_set_qdata_full(object, quark, cache, [](gpointer data) { delete static_cast<ThemeColorCache*>(data); });
        g_signal_connect(object, "style-updated", G_CALLBACK(forgetThemeColors), cache);
    }
    return *cache;
}

// A colour the theme names; the given one where it names none.
Gdk::RGBA namedColor(Gtk::Widget& widget, const char* name, double red, double green, double blue)
{
    GdkRGBA color{red, green, blue, 1};
    gtk_style_context_lookup_color(widget.get_style_context()->gobj(), name, &color);
    return Gdk::RGBA(&color, true);
}

}  // namespace

// Views ask for these while they draw, on every frame they draw. Asking a
// style context for a state other than its own sets that state on the
// widget's CSS node and back, which restyles the node and its subtree on the
// next frame, and a named colour is looked up through every style provider:
// each is asked once and kept until the widget's style changes.
Gdk::RGBA primaryColor(Gtk::Widget& widget)
{
    auto& cache = themeColors(widget);
    if (!cache.primary) {
        GdkRGBA color;
        gtk_style_context_get_color(widget.get_style_context()->gobj(), GTK_STATE_FLAG_NORMAL, &color);
        cache.primary = Gdk::RGBA(&color, true);
    }
    return *cache.primary;
}

Gdk::RGBA accentColor(Gtk::Widget& widget)
{
    auto& cache = themeColors(widget);
    if (!cache.accent) {
        cache.accent = namedColor(widget, "theme_selected_bg_color", 0.21, 0.52, 0.89);
    }
    return *cache.accent;
}

Gdk::RGBA windowBackgroundColor(Gtk::Widget& widget)
{
    auto& cache = themeColors(widget);
    if (!cache.windowBackground) {
        // Adwaita's, where the theme names none.
        cache.windowBackground = namedColor(widget, "theme_bg_color", 0xf6 / 255.0, 0xf5 / 255.0, 0xf4 / 255.0);
    }
    return *cache.windowBackground;
}

void setSourceColor(const Cairo::RefPtr<Cairo::Context>& cr, const Gdk::RGBA& color, double alpha)
{
    cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), color.get_alpha() * alpha);
}

void darkLabel(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height,
               const Glib::RefPtr<Pango::Layout>& layout)
{
    roundedRectangle(cr, 0, 0, width, height, 5);
    cr->set_source_rgba(0, 0, 0, 0.82);
    cr->fill();
    int textWidth = 0;
    int textHeight = 0;
    layout->get_pixel_size(textWidth, textHeight);
    cr->set_source_rgb(1, 1, 1);
    cr->move_to((width - textWidth) / 2, (height - textHeight) / 2);
    layout->show_in_cairo_context(cr);
}

bool useTranslucentVisualWhereComposited(Gtk::Widget& window)
{
    auto screen = window.get_screen();
    if (!screen || !screen->is_composited()) {
        return false;
    }
    auto visual = screen->get_rgba_visual();
    if (!visual) {
        return false;
    }
    gtk_widget_set_visual(window.gobj(), visual->gobj());
    return true;
}

Cairo::RefPtr<Cairo::ImageSurface> imageSurface(const Platform::ImageCodec::Image& image)
{
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, image.width, image.height);
    surface->flush();
    unsigned char* data = surface->get_data();
    const int stride = surface->get_stride();
    for (int y = 0; y < image.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * stride);
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = &image.rgba[(std::size_t(y) * image.width + x) * 4];
            const std::uint32_t a = p[3];
            row[x] = a << 24 | (p[0] * a / 255) << 16 | (p[1] * a / 255) << 8 | (p[2] * a / 255);
        }
    }
    surface->mark_dirty();
    return surface;
}

}  // namespace Drawing
