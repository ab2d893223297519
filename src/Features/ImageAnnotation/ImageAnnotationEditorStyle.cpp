/*
 * Picks the editor's header background by whether the widget's theme looks dark, judged from the
 * luminance of its normal-state text colour, and paints that colour over a widget's whole
 * allocation inside a saved and restored Cairo state.
 */
#include "Features/ImageAnnotation/ImageAnnotationEditorStyle.h"

#include <gtkmm/stylecontext.h>

namespace ImageAnnotationEditorStyle {

Gdk::RGBA headerBackgroundColor(bool darkAppearance)
{
    const double white = darkAppearance ? 0.18 : 0.9;
    Gdk::RGBA color;
    color.set_rgba(white, white, white, 1.0);
    return color;
}

bool isDarkAppearance(const Gtk::Widget& widget)
{
    const Gdk::RGBA text = widget.get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
    // Rec. 709 luma weights; white text (1, 1, 1) gives 1.0 > 0.5, so the theme counts as dark and
    // the header gets 0.18.
    const double luminance = 0.2126 * text.get_red() + 0.7152 * text.get_green() + 0.0722 * text.get_blue();
    return luminance > 0.5;
}

Gdk::RGBA headerBackgroundColor(const Gtk::Widget& widget)
{
    return headerBackgroundColor(isDarkAppearance(widget));
}

void drawHeaderBackground(const Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr)
{
    const Gdk::RGBA color = headerBackgroundColor(widget);
    // Saving and restoring keeps the source colour and path from leaking into the caller's drawing
    // that follows.
    cr->save();
    cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), color.get_alpha());
    cr->rectangle(0, 0, widget.get_allocated_width(), widget.get_allocated_height());
    cr->fill();
    cr->restore();
}

}  // namespace ImageAnnotationEditorStyle
