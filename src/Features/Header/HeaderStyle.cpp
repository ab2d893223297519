/*
 * Gives a single widget its own CSS through a fresh provider, ranked one step above application
 * priority so its rules win.
 */
#include "Features/Header/HeaderStyle.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

namespace HeaderStyle {

void addCss(Gtk::Widget& widget, const char* css)
{
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(css);
    widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

}  // namespace HeaderStyle
