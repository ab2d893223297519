#pragma once

#include <gtkmm/widget.h>

// The header's look for a single widget where the stylesheet has no rule
// for it: the font of a label, the colour of the toast's text.
namespace HeaderStyle {

// Adds `css` to `widget` alone, above the application's stylesheet.
void addCss(Gtk::Widget& widget, const char* css);

}  // namespace HeaderStyle
