#pragma once

#include <cairomm/context.h>
#include <gdkmm/rgba.h>
#include <gtkmm/widget.h>

// The annotation editor's colours, shared by its title bar and its views.
namespace ImageAnnotationEditorStyle {

// The title bar's background: white 0.18 in a dark appearance, white 0.9 in
// a light one, opaque.
Gdk::RGBA headerBackgroundColor(bool darkAppearance);
// The same for the appearance the widget is drawn in.
Gdk::RGBA headerBackgroundColor(const Gtk::Widget& widget);
// Whether the widget's theme is dark: its text is lighter than mid-grey.
bool isDarkAppearance(const Gtk::Widget& widget);

// The header background for the editor's own views: fills the widget's whole
// allocation with headerBackgroundColor(widget).
void drawHeaderBackground(const Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr);

}  // namespace ImageAnnotationEditorStyle
