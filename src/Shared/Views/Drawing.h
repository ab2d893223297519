#pragma once

#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <gdkmm/rgba.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/widget.h>
#include <pangomm/layout.h>

#include "Platform/ImageCodec.h"

// Drawing helpers every custom-drawn view uses.
namespace Drawing {
// The radius of each corner, in Cairo's orientation (y grows downwards).
struct CornerRadii {
    double topLeft = 0;
    double topRight = 0;
    double bottomRight = 0;
    double bottomLeft = 0;
};

// A rectangle with rounded corners as a new sub-path of the current path;
// each radius is at most half the shorter side and never negative.
void roundedRectangle(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double width, double height,
                      CornerRadii radii);
// The same with one radius for all four corners.
void roundedRectangle(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double width, double height,
                      double radius);
// Whether the clip lies inside the rectangle and clear of its corner squares
// of side `radius`: there a rounded rectangle of that radius (or one a
// fraction outside it) covers every pixel, so a fill is a plain paint and
// an outline on its edge leaves nothing to draw.
bool clipClearOfRoundedEdges(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double width, double height,
                             double radius);
// The colour a theme defines under `name` (theme_bg_color, borders, …) for a
// style or a widget's style, or `fallback` where the theme defines none (or
// there is no style).
Gdk::RGBA themeColor(const Glib::RefPtr<Gtk::StyleContext>& style, const char* name, const Gdk::RGBA& fallback);
Gdk::RGBA themeColor(Gtk::Widget& widget, const char* name, const Gdk::RGBA& fallback);
// An opaque colour from red, green and blue between 0 and 1.
Gdk::RGBA opaqueColor(double red, double green, double blue);
// The theme's text colour and accent colour for a widget.
Gdk::RGBA primaryColor(Gtk::Widget& widget);
Gdk::RGBA accentColor(Gtk::Widget& widget);
// The theme's window background colour for a widget.
Gdk::RGBA windowBackgroundColor(Gtk::Widget& widget);
// `color` as the source, its alpha multiplied by `alpha`.
void setSourceColor(const Cairo::RefPtr<Cairo::Context>& cr, const Gdk::RGBA& color, double alpha);
// The pixels as a Cairo image of the same size (premultiplied ARGB).
Cairo::RefPtr<Cairo::ImageSurface> imageSurface(const Platform::ImageCodec::Image& image);

// The dark label of a tooltip: the whole size as a rounded rectangle of radius
// 5 in black at 82 %, the layout centred on it in white.
void darkLabel(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height,
               const Glib::RefPtr<Pango::Layout>& layout);
// Gives a window not yet shown an alpha channel where a compositor blends
// windows; false (the window stays opaque) otherwise.
bool useTranslucentVisualWhereComposited(Gtk::Widget& window);
}  // namespace Drawing
