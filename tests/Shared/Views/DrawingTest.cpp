// The kit's drawing helpers against a widget whose style defines colours of
// its own.
#include <gtest/gtest.h>

#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>
#include <gtkmm/stylecontext.h>

#include "Shared/Views/Drawing.h"

namespace {

TEST(DrawingTest, ThemeColorIsTheStylesNamedColourElseTheFallback)
{
    Gtk::Label widget;
    auto provider = Gtk::CssProvider::create();
    // One named colour defined at application priority; themeColor must find it whether it is
    // given the widget or the widget's style context.
    provider->load_from_data("@define-color probe_colour rgb(10, 20, 30);");
    widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    const Gdk::RGBA fallback = Drawing::opaqueColor(0.25, 0.5, 0.75);

    EXPECT_EQ(Drawing::themeColor(widget, "probe_colour", fallback).to_string(), "rgb(10,20,30)");
    EXPECT_EQ(Drawing::themeColor(widget.get_style_context(), "probe_colour", fallback).to_string(), "rgb(10,20,30)");
    // An unknown name yields the fallback, compared as a colour rather than as text.
    EXPECT_EQ(Drawing::themeColor(widget, "no_such_colour", fallback), fallback);
    // A null style context reference also yields the fallback.
    EXPECT_EQ(Drawing::themeColor(Glib::RefPtr<Gtk::StyleContext>(), "probe_colour", fallback), fallback)
        << "no style: the fallback";
    // opaqueColor sets alpha to exactly 1.
    EXPECT_EQ(fallback.get_alpha(), 1.0);
}

}  // namespace
