/*
 * Paints the keep-awake frame. Each draw first clears the whole view to transparent, then strokes
 * one rectangle outline in the red below. Its alpha comes from drawnAlpha.
 */
#include "Features/KeepAwake/MacAwakeBorderView.h"

#include <cmath>

#include <gdkmm/screen.h>

namespace {

// The theme's red, as error texts use it.
constexpr double red = 0xe0 / 255.0;
constexpr double green = 0x1b / 255.0;
constexpr double blue = 0x24 / 255.0;

}  // namespace

MacAwakeBorderView::MacAwakeBorderView(const Platform::Rect& frame, double borderWidth) : borderWidth_(borderWidth)
{
    get_style_context()->add_class("mac-awake-border");
    // Frame sizes are rounded, so 1919.6 becomes 1920.
    set_size_request(static_cast<int>(std::lround(frame.width)), static_cast<int>(std::lround(frame.height)));
}

double MacAwakeBorderView::drawnAlpha() const
{
    const auto screen = get_screen();
    // A view with no screen yet also draws fully opaque.
    return screen && screen->is_composited() ? borderAlpha : 1.0;
}

bool MacAwakeBorderView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    const double width = get_allocated_width();
    const double height = get_allocated_height();
    // SOURCE replaces pixels instead of blending, so the clear leaves fully transparent pixels.
    cr->set_operator(Cairo::OPERATOR_SOURCE);
    cr->set_source_rgba(0, 0, 0, 0);
    cr->paint();
    // The frame's outer edge is the view's edge.
    cr->set_source_rgba(red, green, blue, drawnAlpha());
    cr->set_line_width(borderWidth_);
    // The stroke is centred on the path. With width 6 in a 1920×1080 view, the rectangle is
    // 1914×1074 at (3,3), and the stroke covers 0–6 and 1914–1920.
    cr->rectangle(borderWidth_ / 2, borderWidth_ / 2, width - borderWidth_, height - borderWidth_);
    cr->stroke();
    return true;
}
