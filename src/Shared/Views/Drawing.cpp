/*
 * Cairo and GTK drawing helpers for views. They cover rounded-rectangle paths and a clip test
 * against their corners, theme colour lookups with fixed fallbacks, a dark rounded label, an RGBA
 * visual for composited screens, and conversion of RGBA images to Cairo surfaces. No helper keeps
 * state.
 */
#include "Shared/Views/Drawing.h"

#include <algorithm>
#include <cstdint>
#include <numbers>

namespace Drawing {

void roundedRectangle(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double width, double height,
                      CornerRadii radii)
{
    // Each radius is clamped to half the shorter side, and to zero for a negative size. Example: a
    // 30 by 10 rectangle asked for radius 8 gets 5, so its two ends become half circles.
    const double limit = std::max(0.0, std::min(width, height) / 2);
    auto clamped = [limit](double radius) { return std::clamp(radius, 0.0, limit); };
    const double topLeft = clamped(radii.topLeft);
    const double topRight = clamped(radii.topRight);
    const double bottomRight = clamped(radii.bottomRight);
    const double bottomLeft = clamped(radii.bottomLeft);
    constexpr double quarter = std::numbers::pi / 2;
    // Starting a new sub-path keeps the first arc from being joined to the current point. The arcs
    // then run clockwise from the top-right corner, and straight edges join each arc to the next.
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

bool clipClearOfRoundedEdges(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double width, double height,
                             double radius)
{
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    cr->get_clip_extents(left, top, right, bottom);
    // True only when the clip lies inside the rectangle and also sits either between its side
    // insets or between its top and bottom insets. Example: for a 100 by 40 rectangle with radius
    // 8, a full-height clip from x 10 to 90 is clear of every corner.
    const bool inside = left >= x && top >= y && right <= x + width && bottom <= y + height;
    const bool clearOfCorners =
        (left >= x + radius && right <= x + width - radius) || (top >= y + radius && bottom <= y + height - radius);
    return inside && clearOfCorners;
}

// Views ask for it while they draw. Asking a style context for a state other
// than its own sets that state on the widget's CSS node and back, which
// restyles the node and its whole subtree on the next frame: a view asking
// while it draws would restyle itself on every frame it draws. A saved
// context asks a node of its own, which restyles nothing.
Gdk::RGBA primaryColor(Gtk::Widget& widget)
{
    const auto context = widget.get_style_context();
    context->context_save();
    context->set_state(Gtk::STATE_FLAG_NORMAL);
    const Gdk::RGBA color = context->get_color(Gtk::STATE_FLAG_NORMAL);
    context->context_restore();
    return color;
}

Gdk::RGBA themeColor(const Glib::RefPtr<Gtk::StyleContext>& style, const char* name, const Gdk::RGBA& fallback)
{
    Gdk::RGBA color;
    // A null style context, or a name the theme does not define, gives the fallback.
    if (style && style->lookup_color(name, color)) {
        return color;
    }
    return fallback;
}

Gdk::RGBA themeColor(Gtk::Widget& widget, const char* name, const Gdk::RGBA& fallback)
{
    return themeColor(widget.get_style_context(), name, fallback);
}

Gdk::RGBA opaqueColor(double red, double green, double blue)
{
    Gdk::RGBA color;
    color.set_rgba(red, green, blue, 1.0);
    return color;
}

Gdk::RGBA accentColor(Gtk::Widget& widget)
{
    return themeColor(widget, "theme_selected_bg_color", opaqueColor(0.21, 0.52, 0.89));
}

Gdk::RGBA windowBackgroundColor(Gtk::Widget& widget)
{
    // Adwaita's, where the theme names none.
    return themeColor(widget, "theme_bg_color", Gdk::RGBA("#f6f5f4"));
}

void setSourceColor(const Cairo::RefPtr<Cairo::Context>& cr, const Gdk::RGBA& color, double alpha)
{
    // The extra alpha scales the colour's own alpha: 0.5 times 0.4 paints at 0.2.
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
    // The text is centred using its pixel size, over a fill that covers the whole rectangle with
    // 5-pixel corners.
    cr->move_to((width - textWidth) / 2, (height - textHeight) / 2);
    layout->show_in_cairo_context(cr);
}

bool useTranslucentVisualWhereComposited(Gtk::Widget& window)
{
    auto screen = window.get_screen();
    // Without a compositor or an RGBA visual, the window keeps its current visual and the function
    // returns false.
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
    // Cairo requires a flush before writing pixels directly and mark_dirty afterwards.
    surface->flush();
    unsigned char* data = surface->get_data();
    const int stride = surface->get_stride();
    for (int y = 0; y < image.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * stride);
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = &image.rgba[(std::size_t(y) * image.width + x) * 4];
            const std::uint32_t a = p[3];
            // Cairo's ARGB32 keeps premultiplied alpha in a native-endian 32-bit word, so each
            // channel is scaled by alpha: RGBA (255, 128, 0, 128) becomes 0x80804000.
            row[x] = a << 24 | (p[0] * a / 255) << 16 | (p[1] * a / 255) << 8 | (p[2] * a / 255);
        }
    }
    surface->mark_dirty();
    return surface;
}

}  // namespace Drawing
